// The list as the user waits for it: a refresh of the shown main window until the tree is laid
// out and painted, the list shown after a create as the create hands it over, and a deletion from
// a large store until the list is shown again; against the physical read of the same file,
// measured in this run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QItemSelectionModel>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/generated_store.h"
#include "bench/shown_window.h"
#include "client/actions/create_short_link_internal.h"
#include "client/actions/entry_actions.h"
#include "client/history/entry_rows.h"
#include "client/history/store_file.h"
#include "client/ui/entry_list_model.h"
#include "client/ui/entry_tree_view.h"
#include "client/ui/main_window.h"

namespace vemo {

namespace fs = std::filesystem;

namespace {

// The floor: the store file read from the page cache into a buffer that is reused, as the
// fastest reader of the whole file would.
void BM_FloorReadStoreFile(benchmark::State& state) {
    ShownWindow shown(static_cast<int>(state.range(0)));
    std::string buffer(static_cast<std::size_t>(fs::file_size(kStoreFileName)) + 1, '\0');
    for (auto _ : state) {
        const int fd = ::open(kStoreFileName, O_RDONLY | O_CLOEXEC);
        std::size_t total = 0;
        ssize_t got = 0;
        while ((got = ::read(fd, buffer.data() + total, buffer.size() - total)) > 0) {
            total += static_cast<std::size_t>(got);
        }
        ::close(fd);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::DoNotOptimize(total);
    }
}

// The list after a create of a new link, as the program shows it: CreateShortLink's locked step
// (duplicate test, append, fsync) hands back the rows with the record, the append having mapped
// and scanned only the new bytes, and the window shows them and repaints. Timed from the end of
// the locked step: the list's refresh, not the store's write.
void BM_RefreshAfterCreate(benchmark::State& state) {
    ShownWindow shown(static_cast<int>(state.range(0)));
    int created = 0;
    for (auto _ : state) {
        const std::string link = NewLink(++created);
        EntryRows rows;
        bool present = false;
        if (AppendUnlessPresent(link, StoreRecord(link, ""), present, &rows) !=
            StoreWrite::Written) {
            state.SkipWithError("the create stored nothing");
        }
        const auto start = std::chrono::steady_clock::now();
        ShowEntryRows(shown.Window(), std::move(rows));
        shown.ShowList();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

// The whole create after the service answered: CreateShortLink's locked step with its fsync,
// the outcome and the list shown, repainted.
void BM_CreateAndShowList(benchmark::State& state) {
    ShownWindow shown(static_cast<int>(state.range(0)));
    int created = 0;
    for (auto _ : state) {
        const std::string link = NewLink(++created);
        CreateShortLinkWith("http://example.com/long", shown.Window(),
                            [&link](const std::string&, std::int32_t) { return link; });
        shown.ShowList();
    }
}

// The tree's own share of a refresh: rows already read, handed to the model, the tree reset,
// laid out and painted.
void BM_ResetAndPaintTree(benchmark::State& state) {
    ShownWindow shown(static_cast<int>(state.range(0)));
    const std::string line = ReadStoreLine();
    for (auto _ : state) {
        state.PauseTiming();
        EntryRows rows(line);
        state.ResumeTiming();
        shown.Window().SetEntryRows(std::make_unique<EntryRows>(std::move(rows)));
        shown.ShowList();
    }
}

void BM_RefreshShownList(benchmark::State& state) {
    ShownWindow shown(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        RefreshEntryList(shown.Window());
        shown.ShowList();
    }
}

void BM_DeleteAndShowList(benchmark::State& state) {
    ShownWindow shown(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        // The middle entry's link row, selected as a click would.
        const int linkRow = 2 * (shown.Window().EntryModel()->Rows().EntryCount() / 2) - 1;
        shown.Tree().selectionModel()->setCurrentIndex(
            shown.Window().EntryModel()->IndexOfFlatRow(linkRow),
            QItemSelectionModel::ClearAndSelect);
        state.ResumeTiming();
        DeleteSelectedEntry(shown.Window());
        shown.ShowList();
    }
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_FloorReadStoreFile)->Apply(Sizes);
BENCHMARK(BM_ResetAndPaintTree)->Apply(Sizes);
BENCHMARK(BM_RefreshShownList)->Apply(Sizes);
BENCHMARK(BM_RefreshAfterCreate)->Apply(Sizes)->UseManualTime();
BENCHMARK(BM_CreateAndShowList)->Apply(Sizes);
BENCHMARK(BM_DeleteAndShowList)->Apply(Sizes);

}  // namespace

}  // namespace vemo
