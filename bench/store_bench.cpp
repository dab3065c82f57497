// Store operations on stores of 10,000 to 1,000,000 entries, against the floor of reading the
// file from the page cache into a buffer that is already mapped and counting its separators
// 16 bytes at a time: what any reader of the whole line must at least do. Stores on tmpfs have
// their own floor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "bench/generated_store.h"
#include "client/actions/entry_actions.h"
#include "client/history/entry_rows.h"
#include "client/history/store_file.h"
#include "client/ui/entry_list_model.h"
#include "client/window_ops/window_ops.h"

namespace vemo {

namespace fs = std::filesystem;

namespace {

// A link no generated store holds ('-' is not among its codes' letters) and no other new one
// begins with, so every create appends.
std::string NewLink(int number) { return "http://localhost/new-" + std::to_string(number) + "/"; }

// The part of the main window that a refresh reaches: the model and the status text.
class ModelWindow final : public WindowOps {
public:
    std::string ReadText(WidgetNumber) override { return {}; }
    void SetText(WidgetNumber, const std::string&) override {}
    void SetColour(WidgetNumber, ColourAttribute, ColourValue) override {}
    void SetGeometry(WidgetNumber, int, int, int, int) override {}
    void SetImage(WidgetNumber, ImageNumber) override {}
    void SetStatusText(int, const std::string& text) override { status = text; }
    void SetEntryRows(std::unique_ptr<EntryRowList> rows) override {
        model.SetRows(std::move(rows));
    }
    int EntryRowCount() override { return model.Rows().RowCount(); }
    std::string EntryRowText(int row) override { return model.Rows().RowText(row); }
    TreeLevel EntryRowLevel(int row) override { return model.Rows().RowLevel(row); }
    int SelectedEntryRow() override { return -1; }

    EntryListModel model;
    std::string status;
};

// One directory per store size under a temporary root, each holding its url.vlst.
class Stores {
public:
    // Under `base`, the system's temporary directory when empty.
    explicit Stores(fs::path base = {}) : m_base(std::move(base)) {}
    ~Stores() {
        std::error_code ignored;
        fs::current_path(fs::temp_directory_path(), ignored);
        if (!m_root.empty()) fs::remove_all(m_root, ignored);
    }

    // Makes the store of `entries` entries the working directory's store, as first generated.
    void Enter(int entries) {
        if (m_root.empty()) {
            const fs::path base = m_base.empty() ? fs::temp_directory_path() : m_base;
            std::string pattern = (base / "vemo-store-bench-XXXXXX").string();
            if (mkdtemp(pattern.data()) == nullptr) std::abort();
            m_root = pattern;
        }
        const fs::path directory = m_root / std::to_string(entries);
        auto& content = m_contents[entries];
        if (content.empty()) content = GenerateStore(entries);
        fs::create_directories(directory);
        fs::current_path(directory);
        std::ofstream(kStoreFileName, std::ios::binary | std::ios::trunc)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
    }

    std::size_t Size(int entries) { return m_contents[entries].size(); }

private:
    fs::path m_base;
    fs::path m_root;
    std::map<int, std::string> m_contents;
};

Stores& TheStores() {
    static Stores stores;
    return stores;
}

// The same stores in memory (tmpfs), where fsync returns at once: what a locked step costs
// without waiting for the disk.
Stores& TheMemoryStores() {
    static Stores stores("/dev/shm");
    return stores;
}

// Large blocks are mapped separately and counted apart from the arena.
std::size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void SetBytes(benchmark::State& state, int entries) {
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(TheStores().Size(entries)));
}

// Separators in data[0, size), compared 16 bytes at a time and summed in byte lanes.
std::int64_t CountSeparators(const char* data, std::size_t size) {
    std::int64_t count = 0;
    std::size_t at = 0;
#if defined(__SSE2__)
    const __m128i separator = _mm_set1_epi8(kFieldSeparator);
    const __m128i zero = _mm_setzero_si128();
    while (at + 16 <= size) {
        __m128i sums = zero;
        // A byte lane takes at most 255 matches.
        for (int i = 0; i < 255 && at + 16 <= size; ++i, at += 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
            sums = _mm_sub_epi8(sums, _mm_cmpeq_epi8(chunk, separator));
        }
        const __m128i halves = _mm_sad_epu8(sums, zero);
        count += _mm_cvtsi128_si32(halves) + _mm_extract_epi16(halves, 4);
    }
#endif
    for (; at < size; ++at) count += data[at] == kFieldSeparator ? 1 : 0;
    return count;
}

void FloorReadAndCountSeparators(benchmark::State& state, Stores& stores) {
    const int entries = static_cast<int>(state.range(0));
    stores.Enter(entries);
    // Written once before timing, so no page of it is faulted in while timed.
    std::string buffer(stores.Size(entries) + 4096, '\0');
    constexpr std::size_t kPiece = std::size_t{256} << 10;
    for (auto _ : state) {
        const int fd = ::open(kStoreFileName, O_RDONLY | O_CLOEXEC);
        std::int64_t separators = 0;
        std::size_t total = 0;
        ssize_t got = 0;
        while ((got = ::pread(fd, buffer.data() + total, std::min(kPiece, buffer.size() - total),
                              static_cast<off_t>(total))) > 0) {
            separators += CountSeparators(buffer.data() + total, static_cast<std::size_t>(got));
            total += static_cast<std::size_t>(got);
        }
        ::close(fd);
        benchmark::DoNotOptimize(separators);
    }
    SetBytes(state, entries);
}

void BM_FloorReadAndCountSeparators(benchmark::State& state) {
    FloorReadAndCountSeparators(state, TheStores());
}

void BM_FloorReadAndCountSeparatorsInMemory(benchmark::State& state) {
    FloorReadAndCountSeparators(state, TheMemoryStores());
}

void BM_RefreshEntryListIntoModel(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    TheStores().Enter(entries);
    ModelWindow window;
    for (auto _ : state) {
        RefreshEntryList(window);
        benchmark::DoNotOptimize(window.model.rowCount());
    }
    // What the model holds after a refresh, against the size of the file.
    window.model.SetRows(std::make_unique<EntryRows>());
    const std::size_t heapBefore = HeapInUse();
    RefreshEntryList(window);
    const std::size_t heapAfter = HeapInUse();
    state.counters["heap_per_file_byte"] = static_cast<double>(heapAfter - heapBefore) /
                                           static_cast<double>(TheStores().Size(entries));
    SetBytes(state, entries);
}

void BM_EntryRowsFromLine(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    TheStores().Enter(entries);
    const std::string line = ReadStoreLine();
    for (auto _ : state) {
        const EntryRows rows(line);
        benchmark::DoNotOptimize(rows.RowCount());
    }
    SetBytes(state, entries);
}

// The create's locked step when the link is stored already: read and search as it reads,
// nothing written.
void BM_DuplicateTest(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    TheStores().Enter(entries);
    const std::string present(ReadStoreLine().substr(TheStores().Size(entries) - 40, 20));
    for (auto _ : state) {
        bool found = false;
        AppendUnlessPresent(present, StoreRecord(present, ""), found);
        if (!found) state.SkipWithError("the stored link was not found");
    }
    SetBytes(state, entries);
}

// The create's locked step for a new link, as CreateShortLink makes it: the duplicate test over
// the whole line as it is read and the append, in one locked step that also hands back the rows
// with the new record. On tmpfs its fsync costs nothing; on the disk it waits for the disk.
void CreateLockedStep(benchmark::State& state, Stores& stores) {
    const int entries = static_cast<int>(state.range(0));
    stores.Enter(entries);
    int created = 0;
    for (auto _ : state) {
        const std::string link = NewLink(++created);
        EntryRows rows;
        bool present = false;
        if (AppendUnlessPresent(link, StoreRecord(link, "note"), present, &rows) !=
            StoreWrite::Written) {
            state.SkipWithError("the create stored nothing");
        }
        benchmark::DoNotOptimize(rows.RowCount());
    }
    SetBytes(state, entries);
}

void BM_CreateLockedStepInMemory(benchmark::State& state) {
    CreateLockedStep(state, TheMemoryStores());
}

void BM_CreateLockedStepSynced(benchmark::State& state) { CreateLockedStep(state, TheStores()); }

// The deletion's locked step: read, cut the middle entry's record, write the store anew beside
// it (two fsyncs) and rename it over, and the rows without the record handed to the model.
void BM_DeleteMiddleEntry(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    TheStores().Enter(entries);
    ModelWindow window;
    // Each round deletes one more entry; the rounds are far fewer than half the entries.
    const long long middle = entries / 2;
    for (auto _ : state) {
        EntryRows rows;
        RewriteStore(
            [middle](const EntryRows& stored) -> std::optional<LineSplice> {
                return LineSplice{*stored.EntryRecord(middle), {}};
            },
            &rows);
        ShowEntryRows(window, std::move(rows));
    }
    SetBytes(state, entries);
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_FloorReadAndCountSeparators)->Apply(Sizes);
BENCHMARK(BM_FloorReadAndCountSeparatorsInMemory)->Apply(Sizes);
BENCHMARK(BM_RefreshEntryListIntoModel)->Apply(Sizes);
BENCHMARK(BM_EntryRowsFromLine)->Apply(Sizes);
BENCHMARK(BM_DuplicateTest)->Apply(Sizes);
BENCHMARK(BM_CreateLockedStepInMemory)->Apply(Sizes);
BENCHMARK(BM_CreateLockedStepSynced)->Apply(Sizes);
BENCHMARK(BM_DeleteMiddleEntry)->Apply(Sizes);

}  // namespace

}  // namespace vemo

BENCHMARK_MAIN();
