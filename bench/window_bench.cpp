// The list as the user waits for it: a refresh of the shown main window until the tree is laid
// out and painted, after an append as a create makes it, and a deletion from a large store until
// the list is shown again; against the physical read of the same file, measured in this run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "entry_actions.h"
#include "entry_list_model.h"
#include "entry_rows.h"
#include "entry_tree_view.h"
#include "generated_store.h"
#include "main_window.h"
#include "store_file.h"

namespace fs = std::filesystem;

namespace {


// A temporary working directory holding the store of `entries` entries, with a shown window.
class ShownWindow {
public:
    explicit ShownWindow(int entries) {
        std::string pattern = (fs::temp_directory_path() / "vemo-window-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        m_directory = pattern;
        m_previous = fs::current_path();
        fs::current_path(m_directory);
        WriteStore(GenerateStore(entries));
        m_window.reset(BuildMainWindow());
        RefreshEntryList(*m_window);
        ShowList();
    }
    ~ShownWindow() {
        m_window.reset();
        std::error_code ignored;
        fs::current_path(m_previous, ignored);
        fs::remove_all(m_directory, ignored);
    }
    ShownWindow(const ShownWindow&) = delete;
    ShownWindow& operator=(const ShownWindow&) = delete;

    MainWindow& Window() { return *m_window; }
    EntryTreeView& Tree() {
        return *static_cast<EntryTreeView*>(m_window->Widget(WidgetNumber::EntryTree));
    }

    static void WriteStore(const std::string& content) {
        std::ofstream(kStoreFileName, std::ios::binary | std::ios::trunc)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
    }

    // What the loop does after a handler: the tree's delayed layout, then one painted frame.
    void ShowList() {
        m_window->repaint();
        QCoreApplication::processEvents();
    }

private:
    fs::path m_directory;
    fs::path m_previous;
    std::unique_ptr<MainWindow> m_window;
};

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

// What follows a create of a new link: the record appended, then the list refreshed from the
// file and the window repainted.
void BM_AppendRefreshShownList(benchmark::State& state) {
    ShownWindow shown(static_cast<int>(state.range(0)));
    int created = 0;
    for (auto _ : state) {
        AppendStoreRecord("http://localhost/new" + std::to_string(++created), "");
        RefreshEntryList(shown.Window());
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
        shown.Window().SetEntryRows(std::move(rows));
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
BENCHMARK(BM_AppendRefreshShownList)->Apply(Sizes);
BENCHMARK(BM_DeleteAndShowList)->Apply(Sizes);

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
