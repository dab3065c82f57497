// The store rewritten where it lies, in a folder that cannot take a new file: killed at any
// system call on the way, the store reads as the old or the new one once the next store action
// has finished what the kill cut short from the redo kept in the state folder. A redo is applied
// only to the file it was made for, whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "client/actions/entry_actions.h"
#include "client/history/store_file.h"
#include "client/history/store_redo.h"
#include "tests/support/named_case.h"
#include "tests/support/state_home.h"
#include "tests/support/store_test_helpers.h"
#include "tests/support/temp_dir.h"

namespace vemo {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms kReadOnlyDirectory = fs::perms::owner_read | fs::perms::owner_exec |
                                         fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec;
// Far more than one store action makes; a child past it is stuck.
constexpr int kMostSyscallStops = 200000;
constexpr int kCannotTrace = 101;

const std::string kA = Record("http://l/A", "a");
const std::string kB = Record("http://l/B", "b");
const std::string kC = Record("http://l/C", "c");
// Large enough to be mapped rather than read, and to leave bytes behind when cut too late.
const std::string kLargeB = Record("http://l/B", std::string(100'000, 'b'));

enum class Traced { Finished, Killed, CannotTrace, CannotDropRoot };

// Runs `body` without root's rights in a child process stopped at every system call it makes,
// and kills it on entering the `killAt`-th (from 1), before that call is made; 0 lets it finish.
// `entered` receives how many calls it entered.
Traced RunKilledAtSyscall(const std::function<void()>& body, int killAt, int& entered) {
    const pid_t child = ::fork();
    if (child < 0) return Traced::CannotTrace;
    if (child == 0) {
        if (!DropRoot()) ::_exit(kCannotDropRoot);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(kCannotTrace);
        ::raise(SIGSTOP);
        body();
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return Traced::CannotTrace;
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status) == kCannotDropRoot ? Traced::CannotDropRoot
                                                      : Traced::CannotTrace;
    }
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    entered = 0;
    bool inCall = false;
    int signal = 0;
    for (int stops = 0; stops < kMostSyscallStops; ++stops) {
        ::ptrace(PTRACE_SYSCALL, child, nullptr, signal);
        if (::waitpid(child, &status, 0) != child) break;
        if (WIFEXITED(status) || WIFSIGNALED(status)) return Traced::Finished;
        signal = 0;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status);  // Not ours: passed on.
            continue;
        }
        inCall = !inCall;
        if (inCall && ++entered == killAt) break;
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return Traced::Killed;
}

struct InPlaceCase : NamedCase {
    std::string before;
    std::function<void()> change;
    std::string after;
    // A folder that takes new files, the store the changing user's own: a deletion in the
    // latter half of a mapped store moves the bytes behind it where they lie.
    bool folderWritable = false;
};

// Deletes entry k as the bin button does, without a window.
std::function<void()> DeleteEntry(long long k) {
    return [k] {
        RewriteStore([k](const EntryRows& rows) -> std::optional<LineSplice> {
            return LineSplice{*rows.EntryRecord(k), {}};
        });
    };
}

class InPlaceCrashTest : public ::testing::TestWithParam<InPlaceCase> {
protected:
    // The store of the case in a folder that nobody but root may add files to.
    void MakeStore() {
        fs::permissions(".", fs::perms::all);
        WriteFileBytes(kStoreFileName, GetParam().before);
        fs::permissions(kStoreFileName, fs::perms::all);
        if (!GetParam().folderWritable) {
            fs::permissions(".", kReadOnlyDirectory);
        } else if (::geteuid() == 0) {
            // Only the file's owner may take the lease that tells nobody else has it open.
            ASSERT_EQ(::chown(kStoreFileName, kNobody, kNobody), 0);
        }
    }
    static ino_t StoreInode() {
        struct stat status {};
        return ::stat(kStoreFileName, &status) == 0 ? status.st_ino : 0;
    }
    // Complete redos in the state folder, not their temporary files.
    int RedoCount() const {
        int count = 0;
        std::error_code none;
        for (const auto& entry : fs::directory_iterator(m_state.RedoFolder(), none)) {
            count += entry.path().extension() == ".redo" ? 1 : 0;
        }
        return count;
    }

    ScopedTempDir m_dir;
    ScopedStateHome m_state;
};

TEST_P(InPlaceCrashTest, KilledAtAnySyscallLeavesOldOrNewStore) {
    const InPlaceCase& c = GetParam();
    MakeStore();
    const ino_t inode = StoreInode();
    int calls = 0;
    const Traced whole = RunKilledAtSyscall(c.change, 0, calls);
    if (whole == Traced::CannotDropRoot) GTEST_SKIP() << "cannot run as another user here";
    if (whole == Traced::CannotTrace) {
        if (std::getenv("CI") != nullptr) FAIL() << "CI: cannot trace a child process";
        GTEST_SKIP() << "cannot trace a child process here";
    }
    ASSERT_EQ(ReadFileBytes(kStoreFileName), c.after) << "the change itself";
    ASSERT_EQ(RedoCount(), 0);
    if (c.folderWritable) {
        ASSERT_EQ(StoreInode(), inode) << "replaced, not changed in place";
    }

    int oldStores = 0;
    int newStores = 0;
    int redosLeft = 0;
    for (int killAt = 1; killAt <= calls; ++killAt) {
        MakeStore();
        int entered = 0;
        // Memory may come from the system at other moments than in the first run: a run may
        // make a call more or less, and finish before it is killed.
        const Traced run = RunKilledAtSyscall(c.change, killAt, entered);
        ASSERT_TRUE(run == Traced::Killed || run == Traced::Finished);
        redosLeft += RedoCount();
        // The next start reads the store, which finishes the change first.
        ReadStoreRows();
        const std::string found = ReadFileBytes(kStoreFileName);
        ASSERT_TRUE(found == c.before || found == c.after)
            << "killed at system call " << killAt << " of " << calls << ": " << found.size()
            << " bytes, " << std::count(found.begin(), found.end(), kFieldSeparator)
            << " separators";
        oldStores += found == c.before ? 1 : 0;
        newStores += found == c.after ? 1 : 0;
        EXPECT_EQ(RedoCount(), 0) << "killed at system call " << killAt;
    }
    // Killed before the redo was whole, the change is lost; once it was, it is made.
    EXPECT_GT(oldStores, 0);
    EXPECT_GT(newStores, 0);
    EXPECT_GT(redosLeft, 0) << "no kill came between the redo and the store's change";
}

INSTANTIATE_TEST_SUITE_P(
    Stores, InPlaceCrashTest,
    ::testing::Values(
        InPlaceCase{{"DeleteMiddle"}, kA + kB + kC, DeleteEntry(2), kA + kC},
        InPlaceCase{{"DeleteFirstOfMapped"}, kLargeB + kA + kC, DeleteEntry(1), kA + kC},
        InPlaceCase{
            {"DeleteBeforeLineEnd"}, kA + kLargeB + "\n" + kC, DeleteEntry(1), kLargeB + "\n" + kC},
        InPlaceCase{{"CreateBeforeLineEnd"},
                    kA + "\n" + kC,
                    [] { AppendStoreRecord("http://l/new", "n"); },
                    kA + Record("http://l/new", "n") + "\n" + kC},
        InPlaceCase{
            {"DeleteNearEndOfMapped"}, kLargeB + kA + kC, DeleteEntry(2), kLargeB + kC, true},
        InPlaceCase{{"DeleteLastOfMapped"}, kLargeB + kA + kC, DeleteEntry(3), kLargeB + kA, true},
        InPlaceCase{{"DeleteNearEndBeforeLineEnd"},
                    kLargeB + kA + "\n" + kC,
                    DeleteEntry(2),
                    kLargeB + "\n" + kC,
                    true}),
    CaseName());

// A redo kept for a change of the store, then meddled with before the next store action.
struct RedoCase : NamedCase {
    std::function<void(const fs::path& redo)> meddle;
    bool applied;
    bool redoStays;  // it belongs to another file
};

class RedoTest : public ::testing::TestWithParam<RedoCase> {
protected:
    fs::path OnlyRedo() const {
        std::vector<fs::path> redos;
        for (const auto& entry : fs::directory_iterator(m_state.RedoFolder())) {
            redos.push_back(entry.path());
        }
        return redos.size() == 1 ? redos.front() : fs::path();
    }

    ScopedTempDir m_dir;
    ScopedStateHome m_state;
};

void CutFile(const fs::path& path, std::uintmax_t size) { fs::resize_file(path, size); }

TEST_P(RedoTest, AppliedOnlyWholeAndToItsFile) {
    const std::string before = kA + kB + kC;
    const std::string after = kA + kC;
    WriteFileBytes(kStoreFileName, before);
    {
        const int fd = ::open(kStoreFileName, O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Entry 2 deleted by moving what follows it: the redo of the change, not the change.
        const InPlaceChange change{static_cast<off_t>(kA.size()),
                                   {},
                                   static_cast<off_t>(kA.size() + kB.size()),
                                   static_cast<off_t>(before.size())};
        const bool kept = KeepRedo(fd, change);
        ::close(fd);
        ASSERT_TRUE(kept);
    }
    ASSERT_EQ(ReadFileBytes(kStoreFileName), before);
    const fs::path redo = OnlyRedo();
    ASSERT_FALSE(redo.empty());
    const std::string redoBytes = ReadFileBytes(redo);

    GetParam().meddle(redo);
    const std::string meddled = ReadFileBytes(kStoreFileName);
    ReadStoreRows();

    EXPECT_EQ(ReadFileBytes(kStoreFileName), GetParam().applied ? after : meddled);
    EXPECT_EQ(fs::exists(redo), GetParam().redoStays);
    if (GetParam().applied) {
        // Once more, as after a crash before its removal reached the disk: nothing changes.
        WriteFileBytes(redo, redoBytes);
        ReadStoreRows();
        EXPECT_EQ(ReadFileBytes(kStoreFileName), after);
        EXPECT_FALSE(fs::exists(redo));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Redos, RedoTest,
    ::testing::Values(
        RedoCase{{"Untouched"}, [](const fs::path&) {}, true, false},
        // Killed after part of the change: the bytes moved, the file not yet cut.
        RedoCase{{"HalfApplied"},
                 [](const fs::path&) { WriteFileBytes(kStoreFileName, kA + kC + kC); },
                 true,
                 false},
        RedoCase{{"TornInHeader"}, [](const fs::path& redo) { CutFile(redo, 20); }, false, false},
        RedoCase{{"TornInData"}, [](const fs::path& redo) { CutFile(redo, 60); }, false, false},
        RedoCase{{"WithoutChecksum"},
                 [](const fs::path& redo) { CutFile(redo, fs::file_size(redo) - 8); },
                 false,
                 false},
        RedoCase{{"DamagedData"},
                 [](const fs::path& redo) {
                     std::string bytes = ReadFileBytes(redo);
                     bytes[60] ^= 1;
                     WriteFileBytes(redo, bytes);
                 },
                 false,
                 false},
        // Another program appended to the store meanwhile: the redo no longer fits its size.
        RedoCase{{"StoreGrewSince"},
                 [](const fs::path&) { WriteFileBytes(kStoreFileName, kA + kB + kC + kC); },
                 false,
                 false},
        RedoCase{{"StoreShrankSince"},
                 [](const fs::path&) { WriteFileBytes(kStoreFileName, kA); },
                 false,
                 false},
        // Another file of the same bytes renamed over the store: the redo is not its own.
        RedoCase{{"StoreReplacedSince"},
                 [](const fs::path&) {
                     WriteFileBytes("other", kA + kB + kC);
                     fs::rename("other", kStoreFileName);
                 },
                 false,
                 true}),
    CaseName());

}  // namespace

}  // namespace vemo
