/*
 * Tests the store file functions: reading the first line up to a stop byte, appending records,
 * rewriting through a callback, the duplicate search made while a locked step reads, rights
 * handled in an unprivileged child, the text sanitizer, crash consistency under a killed writer,
 * and reuse of a kept index across creates. Every test addresses the store as kStoreFileName
 * relative to the working directory. Each fixture holds a ScopedTempDir and a ScopedStateHome.
 * Rights tests restore permissions in the parent before reading back. Tests that need a child run
 * as another user skip when kCannotDropRoot comes back.
 */
#include "client/history/store_file.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "client/history/store_record.h"
#include "tests/support/named_case.h"
#include "tests/support/state_home.h"
#include "tests/support/store_test_helpers.h"
#include "tests/support/temp_dir.h"

namespace vemo {

namespace fs = std::filesystem;

namespace {

// m_dir and m_state are members, so they are built before each test body and destroyed after it;
// Store and SetStore only read and write the relative store path.
class StoreFileTest : public ::testing::Test {
protected:
    std::string Store() const { return ReadFileBytes(kStoreFileName); }
    void SetStore(const std::string& bytes) const { WriteFileBytes(kStoreFileName, bytes); }

    ScopedTempDir m_dir;
    ScopedStateHome m_state;
};

// Whether this process holds a descriptor of the store file.
bool HoldsStoreHandle() {
    // Descriptor links in /proc/self/fd name absolute paths, so the relative store name is made
    // absolute before comparing; this check works only where /proc exists.
    const fs::path store = fs::current_path() / kStoreFileName;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // With an error_code, a descriptor that is no readable link gives an empty path that never
        // equals the store, and iteration goes on.
        if (fs::read_symlink(entry.path(), error) == store) return true;
    }
    return false;
}

TEST_F(StoreFileTest, EnsureCreatesEmptyStoreWhenMissing) {
    EnsureStoreFile();
    ASSERT_TRUE(fs::is_regular_file(kStoreFileName));
    EXPECT_EQ(fs::file_size(kStoreFileName), 0u);
    EXPECT_EQ(ReadStoreLine(), "");
}

TEST_F(StoreFileTest, EnsureLeavesExistingStoreUnchanged) {
    // Both an empty store and a filled one must come back byte for byte after EnsureStoreFile.
    for (const std::string& content : {std::string(), kWorkedExample}) {
        SetStore(content);
        EnsureStoreFile();
        EXPECT_EQ(Store(), content);
    }
}

TEST_F(StoreFileTest, EnsureLeavesHandleOpenUntilNextStoreOperation) {
    // Each round calls EnsureStoreFile anew, so every operation starts with the descriptor held
    // and must be the one that releases it.
    const std::vector<std::pair<const char*, std::function<void()>>> nextOperations = {
        {"read", [] { ReadStoreLine(); }},
        {"append", [] { AppendStoreRecord("AB", "xy"); }},
        {"rewrite", [] { RewriteLine([](const std::string& line) { return line; }); }},
    };
    for (const auto& [name, operation] : nextOperations) {
        SCOPED_TRACE(name);
        EnsureStoreFile();
        EXPECT_TRUE(HoldsStoreHandle());
        operation();
        EXPECT_FALSE(HoldsStoreHandle());
    }
}

struct ReadCase : NamedCase {
    std::string content;
    std::string line;
};

class ReadStoreLineTest : public StoreFileTest, public ::testing::WithParamInterface<ReadCase> {};

// Only bytes before the first CR, LF or NUL are returned; a stop byte at the very start gives an
// empty line.
TEST_P(ReadStoreLineTest, ReadsUpToFirstStopByte) {
    SetStore(GetParam().content);
    EXPECT_EQ(ReadStoreLine(), GetParam().line);
}

// Filler of 'a' bytes, which contain no stop byte and no link.
std::string Filled(std::size_t size) { return std::string(size, 'a'); }

INSTANTIATE_TEST_SUITE_P(
    Stores, ReadStoreLineTest,
    ::testing::Values(
        ReadCase{"Empty", "", ""}, ReadCase{"WorkedExample", kWorkedExample, kWorkedExample},
        ReadCase{"CrLf", Hex("7F 41 42 7F 78 0D 0A 79"), Hex("7F 41 42 7F 78")},
        ReadCase{"Cr", Hex("7F 41 0D 42"), Hex("7F 41")},
        ReadCase{"Lf", Hex("7F 41 0A 42"), Hex("7F 41")},
        ReadCase{"Nul", Hex("7F 41 00 42 0A"), Hex("7F 41")},
        ReadCase{"LeadingLf", Hex("0A 7F 41"), ""},
        ReadCase{"HighBytesKept", Hex("7F E4 80 FF 7F 09"), Hex("7F E4 80 FF 7F 09")},
        // Longer than one read, with the line end far inside or at the very end.
        ReadCase{"LongWithoutLineEnd", Filled(3'000'017), Filled(3'000'017)},
        ReadCase{"LongLineEndAtMiB", Filled(1 << 20) + "\n" + Filled(2'000'000), Filled(1 << 20)},
        ReadCase{"LongNulNearEnd", Filled(2'500'000) + '\0' + "b", Filled(2'500'000)}),
    CaseName());

// The duplicate test made while the locked step reads the line, piece by piece: it must answer as
// a search of the whole line would, also for a link across the border of two pieces (reads and
// mapped pieces are 256 KiB) and never for bytes behind the line end.
constexpr std::size_t kPiece = std::size_t{256} << 10;
// 23 bytes long, which fixes the split points in the large cases below.
const std::string kNeedleText = "http://s.example/needle";

struct SearchCase : NamedCase {
    std::string content;
    bool found;
};

class LineSearchTest : public StoreFileTest, public ::testing::WithParamInterface<SearchCase> {};

// foundWhenEdited starts as the opposite of the expected answer, so the test fails unless the edit
// callback runs and sees search.found already settled. Returning an empty optional asks for no
// write, hence StoreWrite::Unchanged.
TEST_P(LineSearchTest, FindsWhatTheWholeLineHolds) {
    SetStore(GetParam().content);
    LineSearch search{kNeedleText};
    bool foundWhenEdited = !GetParam().found;
    const StoreWrite written = RewriteStore(
        [&](const EntryRows&) {
            foundWhenEdited = search.found;
            return std::optional<LineSplice>();
        },
        nullptr, &search);
    EXPECT_EQ(written, StoreWrite::Unchanged);
    EXPECT_EQ(search.found, GetParam().found);
    EXPECT_EQ(foundWhenEdited, GetParam().found);
}

// `size` bytes of links with the needle written at `at`.
std::string WithNeedleAt(std::size_t size, std::size_t at) {
    // replace overwrites instead of inserting, so the result stays `size` bytes as long as at plus
    // the needle length fits.
    std::string bytes = Filled(size);
    bytes.replace(at, kNeedleText.size(), kNeedleText);
    return bytes;
}

// LargeAcrossPieces puts 5 needle bytes in the second piece and 18 in the third. LargeAtEnd ends
// the needle on the file's last byte. LargeCutByLineEndInside starts it at kPiece - 4, so the LF
// overwrites its fifth byte. LargeBehindLineEnd places the CR a whole piece before the needle.
INSTANTIATE_TEST_SUITE_P(
    Stores, LineSearchTest,
    ::testing::Values(
        SearchCase{"SmallHoldsIt", Record("http://l/A", "") + Record(kNeedleText, "n"), true},
        SearchCase{"SmallLacksIt", Record("http://l/A", "") + Record("http://s.example/needl", "e"),
                   false},
        SearchCase{"SmallBehindLineEnd", Record("http://l/A", "") + "\n" + kNeedleText, false},
        SearchCase{"LargeAtStart", WithNeedleAt(3 * kPiece, 0), true},
        SearchCase{"LargeAcrossPieces", WithNeedleAt(3 * kPiece, 2 * kPiece - 5), true},
        SearchCase{"LargeAtEnd", WithNeedleAt(3 * kPiece + 7, 3 * kPiece + 7 - kNeedleText.size()),
                   true},
        SearchCase{"LargeLacksIt", Filled(3 * kPiece), false},
        SearchCase{"LargeCutByLineEndInside",
                   WithNeedleAt(3 * kPiece, kPiece - 4).replace(kPiece, 1, "\n"), false},
        SearchCase{"LargeBehindLineEnd",
                   WithNeedleAt(3 * kPiece, 2 * kPiece).replace(kPiece, 1, "\r"), false}),
    CaseName());

// Reading a missing store gives an empty line and must not create the file.
TEST_F(StoreFileTest, ReadOfMissingStoreIsEmptyAndCreatesNothing) {
    EXPECT_EQ(ReadStoreLine(), "");
    EXPECT_FALSE(fs::exists(kStoreFileName));
}

// The second record has an empty note, so the store ends in a separator.
TEST_F(StoreFileTest, AppendBuildsWorkedExample) {
    AppendStoreRecord("AB", "xy");
    EXPECT_EQ(Store(), Hex("7F 41 42 7F 78 79"));
    AppendStoreRecord("CD", "");
    EXPECT_EQ(Store(), kWorkedExample);
}

// The new record follows the separator that ended the empty note, with no extra separator between
// them.
TEST_F(StoreFileTest, RecordAfterEmptyNoteFollowsItsSeparatorDirectly) {
    SetStore(kWorkedExample);
    AppendStoreRecord("EF", "gh");
    EXPECT_EQ(Store(), kWorkedExample + Hex("7F 45 46 7F 67 68"));
}

// A store that a text editor saved with a line end: the record goes before it, where every
// later read sees it, and the bytes behind the line end stay.
TEST_F(StoreFileTest, AppendLandsAtEndOfFirstLineAndKeepsWhatFollows) {
    // The record is inserted before the LF rather than at the end of the file. Later reads
    // therefore include it, and the LF and the byte behind it stay.
    SetStore(Hex("7F 41 42 7F 78 0A 7A"));
    EXPECT_EQ(AppendStoreRecord("CD", ""), StoreWrite::Written);
    EXPECT_EQ(Store(), Hex("7F 41 42 7F 78 7F 43 44 7F 0A 7A"));
    EXPECT_EQ(ReadStoreLine(), Hex("7F 41 42 7F 78 7F 43 44 7F"));
}

TEST_F(StoreFileTest, AppendStoresSafeFormsOfLinkAndNote) {
    // The length 7 keeps the NUL inside the note. The link loses its trailing break; the note's LF
    // becomes a blank, and its separator and NUL are dropped.
    AppendStoreRecord("AB\r\n", std::string("x\ny\x7F\0z", 7));
    EXPECT_EQ(Store(), Hex("7F 41 42 7F 78 20 79 7A"));
    EXPECT_EQ(ReadStoreLine(), Store());
}

// RewriteLine hands the callback the current first line and stores whatever it returns.
TEST_F(StoreFileTest, RewriteWritesEditedLine) {
    SetStore(kWorkedExample);
    std::string seen;
    RewriteLine([&](const std::string& line) {
        seen = line;
        return line + Hex("45 46");
    });
    EXPECT_EQ(seen, kWorkedExample);
    EXPECT_EQ(Store(), kWorkedExample + Hex("45 46"));
}

// An empty result truncates the store to a zero-length regular file; it does not remove it.
TEST_F(StoreFileTest, RewriteToEmptyLineLeavesZeroByteFile) {
    SetStore(Hex("7F 41 42 7F 78 79"));
    RewriteLine([](const std::string&) { return std::string(); });
    ASSERT_TRUE(fs::is_regular_file(kStoreFileName));
    EXPECT_EQ(fs::file_size(kStoreFileName), 0u);
}

// An engaged but empty LineSplice counts as a write even when nothing changes, so the missing
// store is created. An empty optional would give Unchanged instead.
TEST_F(StoreFileTest, RewriteOfMissingStoreCreatesIt) {
    std::string seen = "not called";
    const StoreWrite written = RewriteStore([&](const EntryRows& rows) {
        seen = rows.Line();
        return std::optional<LineSplice>(LineSplice{});
    });
    EXPECT_EQ(written, StoreWrite::Written);
    EXPECT_EQ(seen, "");
    ASSERT_TRUE(fs::is_regular_file(kStoreFileName));
    EXPECT_EQ(fs::file_size(kStoreFileName), 0u);
}

// The callback empties the line, so only the line end and everything behind it remain.
TEST_F(StoreFileTest, RewriteKeepsBytesBehindFirstLineEnd) {
    const std::string behind = Hex("0D 0A 7F 43 44 7F 00 79");
    SetStore(Hex("7F 41 42 7F 78 79") + behind);
    RewriteLine([](const std::string& line) {
        EXPECT_EQ(line, Hex("7F 41 42 7F 78 79"));
        return std::string();
    });
    EXPECT_EQ(Store(), behind);
}

// A directory count of 1 shows that no temporary or backup file is left beside the store.
TEST_F(StoreFileTest, RewriteKeepsPermissionsAndLeavesNoOtherFile) {
    SetStore(kWorkedExample);
    fs::permissions(kStoreFileName,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    RewriteLine([](const std::string& line) { return CutEntry(line, 1); });
    EXPECT_EQ(Store(), Hex("7F 43 44 7F"));
    EXPECT_EQ(fs::status(kStoreFileName).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

// A directory in the store's place reads as empty and makes appends fail. The rewrite callback is
// never called, and the directory is left empty and alone.
TEST_F(StoreFileTest, DirectoryNamedLikeStoreActsAsEmptyStore) {
    fs::create_directory(kStoreFileName);
    EnsureStoreFile();
    EXPECT_EQ(ReadStoreLine(), "");
    EXPECT_EQ(AppendStoreRecord("AB", "xy"), StoreWrite::Failed);
    bool edited = false;
    RewriteLine([&](const std::string& line) {
        edited = true;
        return line;
    });
    EXPECT_FALSE(edited);
    EXPECT_TRUE(fs::is_directory(kStoreFileName));
    EXPECT_TRUE(fs::is_empty(kStoreFileName));
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

// Stores that this user may not read or replace are left exactly as they were.
struct ProtectedCase : NamedCase {
    fs::perms directoryMode;
    fs::perms storeMode;
    // Reads and rewrites always run; this also runs an append in the child.
    bool appendToo;  // Appending needs write access to the store only.
};

class ProtectedStoreTest : public StoreFileTest,
                           public ::testing::WithParamInterface<ProtectedCase> {};

// The child's exit code only shows that no operation crashed; the parent checks the bytes after
// restoring rights it can read and clean up with.
TEST_P(ProtectedStoreTest, StoreIsLeftAsItWas) {
    SetStore(kWorkedExample);
    fs::permissions(kStoreFileName, GetParam().storeMode);
    fs::permissions(".", GetParam().directoryMode);

    const bool appendToo = GetParam().appendToo;
    const int exitCode = RunUnprivileged([appendToo] {
        EnsureStoreFile();
        RewriteLine([](const std::string& line) { return CutEntry(line, 1); });
        if (appendToo) AppendStoreRecord("EF", "gh");
        return 0;
    });
    // Rights are restored before the skip check, so a skipped case still leaves a directory the
    // fixture can remove.
    fs::permissions(".", fs::perms::owner_all);
    fs::permissions(kStoreFileName, fs::perms::owner_read | fs::perms::owner_write);
    if (exitCode == kCannotDropRoot) GTEST_SKIP() << "cannot run as another user here";
    EXPECT_EQ(exitCode, 0) << "store operations crashed";
    EXPECT_EQ(Store(), kWorkedExample);
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

constexpr fs::perms kOpenDirectory = fs::perms::all;
// The owner keeps all rights, while group and others may only list and enter; an unprivileged
// child running as another user sees it read-only.
constexpr fs::perms kReadOnlyDirectory = fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec;
constexpr fs::perms kReadOnlyFile =
    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;

INSTANTIATE_TEST_SUITE_P(
    Permissions, ProtectedStoreTest,
    ::testing::Values(ProtectedCase{"UnreadableStore", kOpenDirectory, fs::perms::none, true},
                      ProtectedCase{"ReadOnlyStore", kOpenDirectory, kReadOnlyFile, true},
                      ProtectedCase{"ReadOnlyDirectoryAndStore", kReadOnlyDirectory, kReadOnlyFile,
                                    true}),
    CaseName());

// The store is writable by everyone but readable by no one; reading it must give an empty line,
// not fail.
TEST_F(StoreFileTest, UnreadableStoreReadsAsEmpty) {
    SetStore(kWorkedExample);
    fs::permissions(kStoreFileName,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
    fs::permissions(".", kOpenDirectory);
    const int exitCode = RunUnprivileged([] { return ReadStoreLine().empty() ? 0 : 1; });
    if (exitCode == kCannotDropRoot) GTEST_SKIP() << "cannot run as another user here";
    EXPECT_EQ(exitCode, 0);
}

// With no store and an unwritable directory, neither EnsureStoreFile nor an append can create the
// file. The line stays empty, and the parent sees nothing created.
TEST_F(StoreFileTest, ReadOnlyDirectoryWithoutStoreStartsWithEmptyList) {
    fs::permissions(".", kReadOnlyDirectory);
    const int exitCode = RunUnprivileged([] {
        EnsureStoreFile();
        AppendStoreRecord("AB", "xy");
        return ReadStoreLine().empty() ? 0 : 1;
    });
    if (exitCode == kCannotDropRoot) GTEST_SKIP() << "cannot run as another user here";
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(fs::exists(kStoreFileName));
}

struct SafeTextCase : NamedCase {
    std::string text;
    std::string safe;
};

class StoreSafeTextTest : public ::testing::TestWithParam<SafeTextCase> {};

TEST_P(StoreSafeTextTest, GivesFormStoreCanCarry) {
    EXPECT_EQ(StoreSafeText(GetParam().text), GetParam().safe);
}

// CR and LF each become one blank, but CRLF counts as one break. Breaks at the end are dropped.
// NUL and the separator vanish first, so a NUL inside CRLF still leaves one blank, and a break
// before a trailing NUL becomes trailing and is dropped.
INSTANTIATE_TEST_SUITE_P(
    Texts, StoreSafeTextTest,
    ::testing::Values(SafeTextCase{"Empty", "", ""},
                      SafeTextCase{"PlainKeptExactly", "http://x/a b\t\xE4\x80\xFF",
                                   "http://x/a b\t\xE4\x80\xFF"},
                      SafeTextCase{"CrLfInside", "a\r\nb", "a b"},
                      SafeTextCase{"CrInside", "a\rb", "a b"},
                      SafeTextCase{"LfInside", "a\nb", "a b"},
                      SafeTextCase{"TwoBreaksTwoBlanks", "a\r\n\r\nb", "a  b"},
                      SafeTextCase{"LfCrIsTwoBreaks", "a\n\rb", "a  b"},
                      SafeTextCase{"LeadingBreak", "\nb", " b"},
                      SafeTextCase{"TrailingBreaksDropped", "http://x/a\r\n\n\r", "http://x/a"},
                      SafeTextCase{"OnlyBreaks", "\r\n", ""},
                      SafeTextCase{"NulDropped", std::string("a\0b", 3), "ab"},
                      SafeTextCase{"SeparatorDropped",
                                   "a\x7F"
                                   "b\x7F",
                                   "ab"},
                      SafeTextCase{"NulInsideCrLf", std::string("a\r\0\nb", 5), "a b"},
                      SafeTextCase{"BreakBeforeTrailingNul", std::string("a\n\0", 3), "a"}),
    CaseName());

// A child alternately appends an entry and deletes the first one until it is killed at a random
// instant; the store must then be exactly one of the states that the sequence passes through.
class StoreCrashTest : public StoreFileTest {
protected:
    // Links are unique per cycle and step, so replaying the steps can only match the state the
    // child really reached.
    static std::string LinkOf(int cycle, int step) {
        return "http://localhost/c" + std::to_string(cycle) + "s" + std::to_string(step);
    }
    // Appending first lets the parent know quickly that the child is under way.
    static void Step(int cycle, int step) {
        // Even steps append and odd steps delete the first entry, so the store size stays nearly
        // constant across cycles.
        if (step % 2 == 0) {
            AppendStoreRecord(LinkOf(cycle, step), "note " + std::to_string(step));
        } else {
            RewriteLine([](const std::string& line) { return CutEntry(line, 1); });
        }
    }
    // Mirrors Step in memory; the append form is separator, link, separator, note, the same way
    // the initial store is built.
    static std::string Simulated(const std::string& store, int cycle, int step) {
        if (step % 2 == 1) return CutEntry(store, 1);
        return store + kFieldSeparator + LinkOf(cycle, step) + kFieldSeparator + "note " +
               std::to_string(step);
    }
};

TEST_F(StoreCrashTest, KilledWriterLeavesOldOrNewStoreComplete) {
    // About 1 MiB, a large store: every rewrite reads and writes all of it.
    constexpr int kEntries = 30000;
    // Each cycle forks one writer and kills it once.
    constexpr int kKills = 220;
    constexpr int kMaxSteps = 20000;
    std::string store;
    for (int i = 0; i < kEntries; ++i) {
        store += kFieldSeparator + LinkOf(-1, i) + kFieldSeparator + "note " + std::to_string(i);
    }
    SetStore(store);
    // A fixed seed makes the pauses, and so the kill points, the same in every run.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> pauseMicroseconds(0, 4000);

    int changedCycles = 0;
    for (int cycle = 0; cycle < kKills; ++cycle) {
        // The child writes one byte after step 0 completes, which tells the parent the store has
        // already changed.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            // The loop has no exit; only SIGKILL ends the child, wherever it is inside a step.
            for (int step = 0;; ++step) {
                Step(cycle, step);
                if (step == 0 && write(ready[1], "r", 1) != 1) _exit(1);
            }
        }
        // Closing the parent's write end lets the read return 0 if the child dies before
        // signalling, so started becomes false rather than hanging.
        close(ready[1]);
        // The first step is complete before the kill, so every cycle changes the store.
        pollfd wait{ready[0], POLLIN, 0};
        char signal = 0;
        const bool started = poll(&wait, 1, 10000) == 1 && read(ready[0], &signal, 1) == 1;
        close(ready[0]);
        // A pause of 0 to 4000 microseconds spreads the kills over different points inside the
        // appends and rewrites.
        usleep(static_cast<useconds_t>(pauseMicroseconds(random)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(started) << "cycle " << cycle;

        const std::string found = Store();
        std::string expected = store;
        int step = 0;
        while (expected != found && step < kMaxSteps) expected = Simulated(expected, cycle, step++);
        ASSERT_EQ(expected, found) << "cycle " << cycle << ": store is no complete state";
        // Step 0 finished before the ready byte, so a complete cycle always needs at least one
        // step; counting step > 0 checks that every kill came after a change.
        changedCycles += step > 0 ? 1 : 0;
        // The next cycle starts from the state this kill left.
        store = found;
    }
    EXPECT_EQ(changedCycles, kKills);
}

}  // namespace

namespace {

// What another program does to the store between two creates of this one.
struct MeddleCase : NamedCase {
    std::function<void()> meddle;
};

class KnownLineTest : public StoreFileTest, public ::testing::WithParamInterface<MeddleCase> {};

// Large enough to be mapped, so a create takes over the index it kept from the last one.
const std::string kMappedStore = Record("http://l/first", std::string(100'000, 'n'));
const std::string kOther = Record("http://l/other", "o");

// The second create takes over the index the first left only while the file is as it was: after
// any change by another program its duplicate test still sees every stored link, and the rows it
// hands over are the file's.
TEST_P(KnownLineTest, CreateAfterAnotherProgramSeesTheFileAsItIs) {
    // The first append must write; rows then holds the index left behind, and the meddle changes
    // the file under it.
    SetStore(kMappedStore);
    bool present = false;
    EntryRows rows;
    ASSERT_EQ(AppendUnlessPresent("http://l/a", Record("http://l/a", "a"), present, &rows),
              StoreWrite::Written);
    GetParam().meddle();
    const std::string meddled = Store();
    // If the meddle already stored the link, the duplicate test must find it and leave the file
    // Unchanged; otherwise it must write.
    ASSERT_EQ(AppendUnlessPresent("http://l/other", kOther, present, &rows),
              meddled.find("http://l/other") == std::string::npos ? StoreWrite::Written
                                                                  : StoreWrite::Unchanged);
    // The handed-over rows must equal a fresh parse of the file, line and every row text.
    const EntryRows read(Store());
    ASSERT_EQ(rows.Line(), read.Line());
    ASSERT_EQ(rows.RowCount(), read.RowCount());
    for (int row = 0; row < read.RowCount(); ++row) {
        EXPECT_EQ(rows.RowText(row), read.RowText(row)) << "row " << row;
    }
    const std::string store = Store();
    // A second find starting after the first hit checks that the link was not stored twice.
    const std::size_t other = store.find("http://l/other");
    ASSERT_NE(other, std::string::npos);
    EXPECT_EQ(store.find("http://l/other", other + 1), std::string::npos) << "stored twice";
}

INSTANTIATE_TEST_SUITE_P(
    Meddles, KnownLineTest,
    ::testing::Values(
        MeddleCase{{"Nothing"}, [] {}},
        MeddleCase{{"AppendedTheSameLink"},
                   [] { WriteFileBytes(kStoreFileName, ReadFileBytes(kStoreFileName) + kOther); }},
        // Written anew with the first record cut: every separator moves.
        MeddleCase{{"RewroteShorter"},
                   [] {
                       // Dropping kMappedStore's bytes leaves only what followed it, so every
                       // offset in the kept index is wrong.
                       const std::string bytes = ReadFileBytes(kStoreFileName);
                       WriteFileBytes(kStoreFileName, bytes.substr(kMappedStore.size()));
                   }},
        MeddleCase{{"ReplacedByRename"},
                   [] {
                       // Renaming puts a new file in the store's place with kOther first, so the
                       // kept mapping belongs to a file no longer at that path.
                       WriteFileBytes("other", kOther + ReadFileBytes(kStoreFileName));
                       fs::rename("other", kStoreFileName);
                   }}),
    CaseName());

}  // namespace

}  // namespace vemo
