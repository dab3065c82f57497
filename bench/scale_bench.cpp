// The create and the deletion on large stores whose list is shown, as after start-up: at 1, 5
// and 20 million entries each against its floor measured in the same run, the two in turn
// round by round, with minimum and median; and the peak memory a change adds at 1 million.
// One run of each (the rounds are inside), so the stores of up to 850 MB are made once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QItemSelectionModel>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/shown_window.h"
#include "client/actions/create_short_link_internal.h"
#include "client/actions/entry_actions.h"
#include "client/history/entry_rows.h"
#include "client/history/line_scan.h"
#include "client/history/store_file.h"
#include "client/ui/entry_list_model.h"

namespace vemo {

namespace fs = std::filesystem;

namespace {

// Rounds of each interleaved comparison: enough for a stable median, few enough for 20 million
// entries.
constexpr int kRounds = 15;

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Minimum and median of `values` as counters named after `name`.
void Report(benchmark::State& state, const std::string& name, const std::vector<double>& values) {
    state.counters[name + "_min_ms"] = *std::min_element(values.begin(), values.end());
    state.counters[name + "_median_ms"] = Median(values);
}

// The floor of a create's locked step: the store file read from the page cache piece by piece
// into one buffer and searched for the link, then the record appended to a file beside it and
// synced, as the least any duplicate test and durable append must do. The store itself stays as
// the program left it.
void FloorSearchAppendSync(const std::string& link, const std::string& record) {
    constexpr std::size_t kPiece = std::size_t{256} << 10;
    static std::string buffer(kPiece + 4096, '\0');
    const int fd = ::open(kStoreFileName, O_RDONLY | O_CLOEXEC);
    const int appended = ::open("floor-appended", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    bool found = false;
    const std::size_t overlap = link.size() - 1;
    for (off_t at = 0; !found;) {
        const ssize_t got = ::pread(fd, buffer.data(), kPiece + overlap, at);
        if (got <= 0) break;
        found = ContainsBytes(std::string_view(buffer.data(), static_cast<std::size_t>(got)), link);
        if (static_cast<std::size_t>(got) <= overlap) break;
        at += got - static_cast<ssize_t>(overlap);
    }
    if (!found &&
        ::write(appended, record.data(), record.size()) == static_cast<ssize_t>(record.size())) {
        ::fsync(appended);
    }
    ::close(appended);
    ::close(fd);
    benchmark::DoNotOptimize(found);
}

// The create's locked step (duplicate test, append, fsync, the rows handed over) against its
// floor, round by round in turn, on a store whose list is shown, as after start-up.
void BM_CreateLockedStepAgainstFloor(benchmark::State& state) {
    ShownWindow shown(static_cast<int>(state.range(0)));
    int created = 0;
    std::vector<double> floor;
    std::vector<double> create;
    std::vector<double> shownCreate;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            std::string link = NewLink(++created);
            auto start = std::chrono::steady_clock::now();
            FloorSearchAppendSync(link, StoreRecord(link, ""));
            floor.push_back(MillisecondsSince(start));

            link = NewLink(++created);
            EntryRows rows;
            bool present = false;
            start = std::chrono::steady_clock::now();
            if (AppendUnlessPresent(link, StoreRecord(link, ""), present, &rows) !=
                StoreWrite::Written) {
                state.SkipWithError("the create stored nothing");
            }
            create.push_back(MillisecondsSince(start));
            ShowEntryRows(shown.Window(), std::move(rows));
            shown.ShowList();

            // The whole create after the service's answer, until the list is repainted.
            link = NewLink(++created);
            start = std::chrono::steady_clock::now();
            CreateShortLinkWith("http://example.com/long", shown.Window(),
                                [&link](const std::string&, std::int32_t) { return link; });
            shown.ShowList();
            shownCreate.push_back(MillisecondsSince(start));
        }
    }
    Report(state, "floor", floor);
    Report(state, "create", create);
    Report(state, "shown_create", shownCreate);
    state.counters["ratio_min"] = *std::min_element(create.begin(), create.end()) /
                                  *std::min_element(floor.begin(), floor.end());
    state.counters["ratio_median"] = Median(create) / Median(floor);
}

// Which entry a deletion takes, from the shown list's entry count.
enum class DeletedEntry { First, Middle, ThreeQuarters, AmongLastThousand };

long long EntryToDelete(DeletedEntry which, long long count, int round) {
    switch (which) {
        case DeletedEntry::First:
            return 1;
        case DeletedEntry::Middle:
            return count / 2;
        case DeletedEntry::ThreeQuarters:
            return count * 3 / 4;
        case DeletedEntry::AmongLastThousand:
            return count - 500 - round;
    }
    return 1;
}

// A deletion from the shown list, from the click until the list is repainted, against reading
// the file from the page cache, round by round in turn.
void DeleteAgainstFloor(benchmark::State& state, DeletedEntry which) {
    ShownWindow shown(static_cast<int>(state.range(0)));
    std::string buffer(static_cast<std::size_t>(fs::file_size(kStoreFileName)) + 1, '\0');
    std::vector<double> floor;
    std::vector<double> deletion;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            auto start = std::chrono::steady_clock::now();
            const int fd = ::open(kStoreFileName, O_RDONLY | O_CLOEXEC);
            for (std::size_t total = 0;;) {
                const ssize_t got = ::read(fd, buffer.data() + total, buffer.size() - total);
                if (got <= 0) break;
                total += static_cast<std::size_t>(got);
            }
            ::close(fd);
            floor.push_back(MillisecondsSince(start));

            const long long count = shown.Window().EntryModel()->Rows().EntryCount();
            const auto linkRow = static_cast<int>(2 * EntryToDelete(which, count, round) - 1);
            shown.Tree().selectionModel()->setCurrentIndex(
                shown.Window().EntryModel()->IndexOfFlatRow(linkRow),
                QItemSelectionModel::ClearAndSelect);
            start = std::chrono::steady_clock::now();
            DeleteSelectedEntry(shown.Window());
            shown.ShowList();
            deletion.push_back(MillisecondsSince(start));
            if (shown.Window().EntryModel()->Rows().EntryCount() != count - 1) {
                state.SkipWithError("nothing was deleted");
            }
        }
    }
    Report(state, "floor", floor);
    Report(state, "delete", deletion);
}

void BM_DeleteFirstAgainstFloor(benchmark::State& state) {
    DeleteAgainstFloor(state, DeletedEntry::First);
}
void BM_DeleteMiddleAgainstFloor(benchmark::State& state) {
    DeleteAgainstFloor(state, DeletedEntry::Middle);
}
void BM_DeleteThreeQuartersAgainstFloor(benchmark::State& state) {
    DeleteAgainstFloor(state, DeletedEntry::ThreeQuarters);
}
void BM_DeleteAmongLastThousandAgainstFloor(benchmark::State& state) {
    DeleteAgainstFloor(state, DeletedEntry::AmongLastThousand);
}

// This process's resident memory now and at its peak since ResetPeakMemory, in bytes.
struct Resident {
    double now = 0;
    double peak = 0;
};

Resident ReadResident() {
    Resident resident;
    std::ifstream status("/proc/self/status");
    std::string key;
    double kilobytes = 0;
    std::string unit;
    while (status >> key) {
        if (key == "VmRSS:" && status >> kilobytes >> unit) resident.now = kilobytes * 1024;
        if (key == "VmHWM:" && status >> kilobytes >> unit) resident.peak = kilobytes * 1024;
    }
    return resident;
}

void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Resident memory once rows let go on a thread of their own are gone: unchanged over 20 ms, or
// after 5 s at most.
double SettledResident() {
    double last = ReadResident().now;
    for (int wait = 0; wait < 250; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const double now = ReadResident().now;
        if (now == last) return now;
        last = now;
    }
    return last;
}

// Peak memory of the shown window over the store, against the file's size, above what it held
// without rows: reading the store at start-up, then a create, then two deletions, each peak
// taken from where the step before left it.
void BM_PeakMemoryAfterChange(benchmark::State& state) {
    ShownWindow shown(static_cast<int>(state.range(0)));
    const auto fileBytes = static_cast<double>(fs::file_size(kStoreFileName));
    for (auto _ : state) {
        shown.Window().SetEntryRows(nullptr);
        shown.ShowList();
        const double base = SettledResident();
        ResetPeakMemory();
        RefreshEntryList(shown.Window());
        shown.ShowList();
        state.counters["start_up_per_file"] = (ReadResident().peak - base) / fileBytes;

        ResetPeakMemory();
        const std::string link = NewLink(1);
        CreateShortLinkWith("http://example.com/long", shown.Window(),
                            [&link](const std::string&, std::int32_t) { return link; });
        shown.ShowList();
        state.counters["create_per_file"] = (ReadResident().peak - base) / fileBytes;

        // The last entry, moved in place, then the first, written anew beside the store.
        for (const bool last : {true, false}) {
            ResetPeakMemory();
            const long long count = shown.Window().EntryModel()->Rows().EntryCount();
            shown.Tree().selectionModel()->setCurrentIndex(
                shown.Window().EntryModel()->IndexOfFlatRow(last ? static_cast<int>(2 * count - 1)
                                                                 : 1),
                QItemSelectionModel::ClearAndSelect);
            DeleteSelectedEntry(shown.Window());
            shown.ShowList();
            state.counters[last ? "delete_last_per_file" : "delete_first_per_file"] =
                (ReadResident().peak - base) / fileBytes;
        }
    }
}

void LargeSizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(1'000'000)
        ->Arg(5'000'000)
        ->Arg(20'000'000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

void OneMillion(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);
}

// First, before any larger store has come and gone in this process.
BENCHMARK(BM_PeakMemoryAfterChange)->Apply(OneMillion);
BENCHMARK(BM_CreateLockedStepAgainstFloor)->Apply(LargeSizes);
BENCHMARK(BM_DeleteAmongLastThousandAgainstFloor)->Apply(LargeSizes);
BENCHMARK(BM_DeleteThreeQuartersAgainstFloor)->Apply(OneMillion);
BENCHMARK(BM_DeleteMiddleAgainstFloor)->Apply(OneMillion);
BENCHMARK(BM_DeleteFirstAgainstFloor)->Apply(OneMillion);

}  // namespace

}  // namespace vemo
