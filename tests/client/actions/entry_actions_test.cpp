/*
 * Checks the entry actions against a store file and a FakeWindow that records widget texts, rows,
 * status texts and calls. Each fixture writes the store bytes, builds the list with
 * RefreshEntryList as start-up does, sets the selected row, runs one action, and then compares the
 * file bytes, the rebuilt rows and the status text. The store is one line of fields split by a
 * separator. Row 0 is a header, then each entry takes a link row and a note row, so entry k sits
 * at rows 2k-1 and 2k. CutEntry is tested on its own and also builds expected stores, and a
 * fork-based test runs four processes that append and delete against one store at once.
 */
#include "client/actions/entry_actions.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/history/entry_rows.h"
#include "client/history/store_file.h"
#include "tests/support/fake_window.h"
#include "tests/support/named_case.h"
#include "tests/support/store_test_helpers.h"
#include "tests/support/temp_dir.h"

namespace vemo {

namespace fs = std::filesystem;

namespace {

// AB with note xy, CD with an empty note, EF with note gh.
const std::string kThreeEntries = Hex("7F 41 42 7F 78 79 7F 43 44 7F 7F 45 46 7F 67 68");
// 5000 bytes, more than the 4095 a row text keeps, so any field made from it shows cut.
const std::string kLong5000(5000, 'L');

class EntryActionsTest : public ::testing::Test {
protected:
    // Reads back the whole file as raw bytes, so checks also see bytes the list never shows, such
    // as those behind a line end.
    std::string Store() const { return ReadFileBytes(kStoreFileName); }
    // Writes the store and builds the list from it, as start-up does.
    void Load(const std::string& store) {
        WriteFileBytes(kStoreFileName, store);
        RefreshEntryList(m_window);
    }

    ScopedTempDir m_dir;
    FakeWindow m_window;
};

// prepare sets up the file, or leaves it missing, before the refresh; rowCount includes the header
// row.
struct RefreshCase : NamedCase {
    std::function<void()> prepare;
    int rowCount;
    std::string status;
};

class RefreshEntryListTest : public EntryActionsTest,
                             public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(RefreshEntryListTest, FillsRowsAndCount) {
    GetParam().prepare();
    RefreshEntryList(m_window);
    EXPECT_EQ(m_window.rows.RowCount(), GetParam().rowCount);
    EXPECT_EQ(m_window.rows.RowText(0), kHeaderRowText);
    EXPECT_EQ(m_window.statusTexts[0], GetParam().status);
}

// Defined before the instantiation below, whose lambdas call it only when each case runs inside
// its fixture.
void WriteStore(const std::string& bytes) { WriteFileBytes(kStoreFileName, bytes); }

// TrailingRowNotCounted: the fields AB, xy and CD give header, AB, xy and a CD row with no note
// field, so 4 rows but only 1 entry. A directory where the store should be reads like a missing
// store.
INSTANTIATE_TEST_SUITE_P(
    Stores, RefreshEntryListTest,
    ::testing::Values(
        RefreshCase{"MissingStore", [] {}, 1, "0 Eintr\xE4ge"},
        RefreshCase{"EmptyStore", [] { WriteStore(""); }, 1, "0 Eintr\xE4ge"},
        RefreshCase{"OneEntrySameWord", [] { WriteStore(Hex("7F 41 42 7F")); }, 3, "1 Eintr\xE4ge"},
        RefreshCase{"WorkedExample", [] { WriteStore(kWorkedExample); }, 5, "2 Eintr\xE4ge"},
        RefreshCase{"TrailingRowNotCounted", [] { WriteStore(Hex("7F 41 42 7F 78 79 7F 43 44")); },
                    4, "1 Eintr\xE4ge"},
        RefreshCase{"DirectoryNamedLikeStore", [] { fs::create_directory(kStoreFileName); }, 1,
                    "0 Eintr\xE4ge"}),
    CaseName());

// The list Load built must not be reused: the refresh has to read the replaced file again, and row
// 5 is the third link row (2·3−1).
TEST_F(EntryActionsTest, RefreshShowsStoreAsItIsNow) {
    Load(kWorkedExample);
    WriteStore(kThreeEntries);
    RefreshEntryList(m_window);
    EXPECT_EQ(m_window.rows.RowText(5), "EF");
    EXPECT_EQ(m_window.statusTexts[0], "3 Eintr\xE4ge");
}

// k is a 1-based entry number; long long lets cases ask for positions far past any entry count.
struct CutCase : NamedCase {
    std::string line;
    long long k;
    std::string cut;
};

class CutEntryTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutEntryTest, CutsEntryByPosition) {
    EXPECT_EQ(CutEntry(GetParam().line, GetParam().k), GetParam().cut);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CutEntryTest,
    ::testing::Values(CutCase{"WorkedExampleFirst", kWorkedExample, 1, Hex("7F 43 44 7F")},
                      CutCase{"WorkedExampleSecond", kWorkedExample, 2, Hex("7F 41 42 7F 78 79")},
                      CutCase{"MiddleWithEmptyNote", kThreeEntries, 2,
                              Hex("7F 41 42 7F 78 79 7F 45 46 7F 67 68")},
                      CutCase{"OnlyEntry", Hex("7F 41 42 7F 78 79"), 1, ""},
                      CutCase{"NoEntryZero", kWorkedExample, 0, kWorkedExample},
                      CutCase{"NoEntryBeyond", kWorkedExample, 3, kWorkedExample},
                      CutCase{"NoEntryHuge", kWorkedExample, 1LL << 62, kWorkedExample},
                      CutCase{"TrailingRowIsNoEntry", Hex("7F 41 42 7F 78 79 7F 43 44"), 2,
                              Hex("7F 41 42 7F 78 79 7F 43 44")},
                      CutCase{"TextBeforeFirstSeparatorKept", "zz" + kWorkedExample, 1,
                              "zz" + Hex("7F 43 44 7F")}),
    CaseName());

// selected is a row number, with -1 for no selection.
struct ShowCase : NamedCase {
    int selected;
    bool changes;  // false: both fields keep what they held, untouched
    std::string url;
    std::string note;
};

class ShowSelectedEntryTest : public EntryActionsTest,
                              public ::testing::WithParamInterface<ShowCase> {};

TEST_P(ShowSelectedEntryTest, FillsOrEmptiesFields) {
    // AB/xy, CD/"", a link and note over 4095 bytes, and the childless trailing row EF.
    Load(kWorkedExample + kFieldSeparator + kLong5000 + kFieldSeparator + kLong5000 +
         kFieldSeparator + "EF");
    // The fields hold typed text first, so the cases that must change nothing can tell untouched
    // fields from emptied ones.
    m_window.texts[WidgetNumber::UrlField] = "typed url";
    m_window.texts[WidgetNumber::NoteEditor] = "typed note";
    // Load's refresh recorded calls; clearing them leaves only those that ShowSelectedEntry makes.
    m_window.calls.clear();
    // With this store the rows are 0 header, 1 AB, 2 xy, 3 CD, 4 its empty note, 5 and 6 the long
    // link and note, and 7 the childless EF.
    m_window.selectedRow = GetParam().selected;

    ShowSelectedEntry(m_window);

    if (!GetParam().changes) {
        EXPECT_TRUE(m_window.calls.empty());
        EXPECT_EQ(m_window.texts[WidgetNumber::UrlField], "typed url");
        EXPECT_EQ(m_window.texts[WidgetNumber::NoteEditor], "typed note");
        return;
    }
    EXPECT_EQ(m_window.texts[WidgetNumber::UrlField], GetParam().url);
    EXPECT_EQ(m_window.texts[WidgetNumber::NoteEditor], GetParam().note);
    // Showing an entry never writes the store, long texts included.
    EXPECT_EQ(Store(), kWorkedExample + kFieldSeparator + kLong5000 + kFieldSeparator + kLong5000 +
                           kFieldSeparator + "EF");
}

// A link row fills the URL with its text and the note with the row below. A note row, even an
// empty one, empties both fields. The childless last row gives its own text and an empty note.
INSTANTIATE_TEST_SUITE_P(Rows, ShowSelectedEntryTest,
                         ::testing::Values(ShowCase{"HeaderRowKeepsFields", 0, false, "", ""},
                                           ShowCase{"NoRowKeepsFields", -1, false, "", ""},
                                           ShowCase{"LinkRow", 1, true, "AB", "xy"},
                                           ShowCase{"NoteRowEmptiesBoth", 2, true, "", ""},
                                           ShowCase{"LinkWithEmptyNote", 3, true, "CD", ""},
                                           ShowCase{"EmptyNoteRowEmptiesBoth", 4, true, "", ""},
                                           ShowCase{"LongTextsCutAt4095", 5, true,
                                                    kLong5000.substr(0, 4095),
                                                    kLong5000.substr(0, 4095)},
                                           ShowCase{"ChildlessLastRow", 7, true, "EF", ""}),
                         CaseName());

struct DeleteCase : NamedCase {
    std::string store;
    int selected;
    std::string after;
};

class DeleteSelectedEntryTest : public EntryActionsTest,
                                public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteSelectedEntryTest, LeavesEveryOtherByte) {
    Load(GetParam().store);
    m_window.selectedRow = GetParam().selected;
    DeleteSelectedEntry(m_window);
    // The store stays a regular file even when its only entry goes and it holds zero bytes.
    ASSERT_TRUE(fs::is_regular_file(kStoreFileName));
    EXPECT_EQ(Store(), GetParam().after);
    // The list is rebuilt from the rewritten file.
    const EntryRows expected(ReadStoreLine());
    ASSERT_EQ(m_window.rows.RowCount(), expected.RowCount());
    for (int row = 0; row < expected.RowCount(); ++row) {
        EXPECT_EQ(m_window.rows.RowText(row), expected.RowText(row)) << "row " << row;
    }
    EXPECT_EQ(m_window.statusTexts[0], std::to_string(expected.EntryCount()) + " Eintr\xE4ge");
}

// Rows 1, 3 and 5 delete entries 1, 2 and 3. In the twin-note, link-prefix and link-in-note cases
// the result must equal a cut by position even though the same text occurs elsewhere in the line:
// deleting B/same at row 3 keeps A/same. Bytes behind the line end stay, and so does a childless
// trailing row when the entry before it goes.
INSTANTIATE_TEST_SUITE_P(
    Stores, DeleteSelectedEntryTest,
    ::testing::Values(
        DeleteCase{"WorkedExampleFirst", kWorkedExample, 1, Hex("7F 43 44 7F")},
        DeleteCase{"WorkedExampleSecond", kWorkedExample, 3, Hex("7F 41 42 7F 78 79")},
        DeleteCase{"FirstOfThree", kThreeEntries, 1, Hex("7F 43 44 7F 7F 45 46 7F 67 68")},
        DeleteCase{"MiddleOfThreeWithEmptyNote", kThreeEntries, 3,
                   Hex("7F 41 42 7F 78 79 7F 45 46 7F 67 68")},
        DeleteCase{"LastOfThree", kThreeEntries, 5, Hex("7F 41 42 7F 78 79 7F 43 44 7F")},
        DeleteCase{"OnlyEntryLeavesZeroBytes", Hex("7F 41 42 7F 78 79"), 1, ""},
        DeleteCase{"SameNoteAsOther", Record("A", "same") + Record("B", "same"), 3,
                   Record("A", "same")},
        DeleteCase{"SameNoteAsOtherFirst",
                   Record("A", "same") + Record("A", "same") + Record("B", "x"), 3,
                   Record("A", "same") + Record("B", "x")},
        DeleteCase{"LinkBeginsOthersLink", Record("http://x/ab", "n") + Record("http://x/a", "n"),
                   3, Record("http://x/ab", "n")},
        DeleteCase{"OthersLinkBeginsLink", Record("http://x/a", "n") + Record("http://x/ab", "n"),
                   3, Record("http://x/a", "n")},
        DeleteCase{"NoteContainsOthersLink",
                   Record("http://s/1", "see http://s/2") + Record("http://s/2", ""), 3,
                   Record("http://s/1", "see http://s/2")},
        DeleteCase{"TextsOver4095Bytes", Record(kLong5000, kLong5000) + Record("AB", "xy"), 1,
                   Record("AB", "xy")},
        DeleteCase{"EmptyLink", Record("", "") + Record("AB", "xy"), 1, Record("AB", "xy")},
        DeleteCase{"TextBeforeFirstSeparatorKept", "zz" + kWorkedExample, 1,
                   "zz" + Hex("7F 43 44 7F")},
        DeleteCase{"BytesBehindLineEndKept", Hex("7F 41 42 7F 78 79 0A 7F 43 44 7F"), 1,
                   Hex("0A 7F 43 44 7F")},
        DeleteCase{"EntryBeforeTrailingRow", Hex("7F 41 42 7F 78 79 7F 43 44"), 1,
                   Hex("7F 43 44")}),
    CaseName());

struct KeepCase : NamedCase {
    std::string store;
    int selected;
};

class DeleteWithoutEntryTest : public EntryActionsTest,
                               public ::testing::WithParamInterface<KeepCase> {};

TEST_P(DeleteWithoutEntryTest, ChangesNothing) {
    Load(GetParam().store);
    m_window.selectedRow = GetParam().selected;
    // Drops the calls Load made, so any call seen afterwards came from the deletion.
    m_window.calls.clear();
    DeleteSelectedEntry(m_window);
    EXPECT_EQ(Store(), GetParam().store);
    // A refused deletion must make no window call at all, not even a rebuild of the list.
    EXPECT_TRUE(m_window.calls.empty()) << "the list was rebuilt";
}

// Rows 5 and 6 lie past the five rows of the worked example. Row 3 of the trailing-row store is
// CD, which has no note and so is no entry.
INSTANTIATE_TEST_SUITE_P(Selections, DeleteWithoutEntryTest,
                         ::testing::Values(KeepCase{"HeaderRow", kWorkedExample, 0},
                                           KeepCase{"NoteRow", kWorkedExample, 2},
                                           KeepCase{"EmptyNoteRow", kWorkedExample, 4},
                                           KeepCase{"NoRow", kWorkedExample, -1},
                                           KeepCase{"BeyondLastRow", kWorkedExample, 5},
                                           KeepCase{"EvenRowBeyondLastRow", kWorkedExample, 6},
                                           KeepCase{"ChildlessTrailingRow",
                                                    Hex("7F 41 42 7F 78 79 7F 43 44"), 3},
                                           KeepCase{"HeaderOfEmptyStore", "", 0}),
                         CaseName());

// Another copy of the program changes the store between building the list and the deletion.
struct StaleCase : NamedCase {
    // Runs after Load and before the deletion, changing the file behind the list's back.
    std::function<void()> otherCopy;
    int selected;
    std::function<std::string()> after;
};

class DeleteAfterOtherCopyTest : public EntryActionsTest,
                                 public ::testing::WithParamInterface<StaleCase> {};

// The cases require that the deletion acts only if the entry at the selected position is still the
// one the list showed. Otherwise the file stays as the other copy left it.
TEST_P(DeleteAfterOtherCopyTest, DeletesOnlyEntryUserSaw) {
    Load(kThreeEntries);
    GetParam().otherCopy();
    m_window.selectedRow = GetParam().selected;
    DeleteSelectedEntry(m_window);
    EXPECT_EQ(Store(), GetParam().after());
    // Even a refused deletion leaves a list rebuilt from the current file: after the other copy's
    // cut the status must count 2 entries, not the 3 Load showed.
    EXPECT_EQ(m_window.statusTexts[0],
              std::to_string(EntryRows(Store()).EntryCount()) + " Eintr\xE4ge");
}

// Plays the other copy by cutting entry 1 out of the stored line.
void DeleteFirstElsewhere() {
    RewriteLine([](const std::string& line) { return CutEntry(line, 1); });
}

// In SelectedEntryGoneKeepsAll, row 5 asked for entry 3 and only two remain. An append moves no
// existing position, so CD at entry 2 is still deleted and GH/ij stays behind it.
INSTANTIATE_TEST_SUITE_P(
    Changes, DeleteAfterOtherCopyTest,
    ::testing::Values(
        // Entry 2 is now EF/gh, not the CD the user selected.
        StaleCase{"EntriesShiftedKeepsAll", DeleteFirstElsewhere, 3,
                  [] { return CutEntry(kThreeEntries, 1); }},
        StaleCase{"SelectedEntryGoneKeepsAll", DeleteFirstElsewhere, 5,
                  [] { return CutEntry(kThreeEntries, 1); }},
        StaleCase{"AppendedEntryLeavesPositions", [] { AppendStoreRecord("GH", "ij"); }, 3,
                  [] { return CutEntry(kThreeEntries, 2) + Record("GH", "ij"); }}),
    CaseName());

// Four copies append and delete against one store at once. Each deletes only its own records,
// through the list as a user would, and repeats a deletion that a change of another copy
// refused; afterwards the store must hold exactly the records that were not deleted.
class StoreConcurrencyTest : public EntryActionsTest {
protected:
    // The copy number is read back from the store as a single digit, so this must stay at most 10.
    static constexpr int kCopies = 4;
    // 3000 appends and 1000 deletions in all.
    static constexpr int kAppendsPerCopy = 750;
    // Bounds the retries, so a deletion that never takes effect ends the copy with a failure
    // instead of hanging.
    static constexpr int kMaxDeleteAttempts = 2000;

    static std::string LinkOf(int copy, int i) {
        return "http://localhost/c" + std::to_string(copy) + "i" + std::to_string(i);
    }
    // Notes that repeat across copies, are empty, or hold another copy's link.
    static std::string NoteOf(int copy, int i) {
        // For i 2 of copy 3 the note is "see" and the link of copy 0, i 2, because the copy number
        // wraps at kCopies.
        switch (i % 4) {
            case 0:
                return "same";
            case 1:
                return "";
            case 2:
                return "see " + LinkOf((copy + 1) % kCopies, i);
            default:
                return "note " + std::to_string(copy) + " " + std::to_string(i);
        }
    }
    // Record i - 1 is deleted right after record i is appended, for every i % 3 == 2.
    static bool IsDeleted(int i) { return i % 3 == 1 && i + 1 < kAppendsPerCopy; }

    // True once the record is gone after this copy's deletion.
    static bool DeleteOwnRecord(const std::string& link, const std::string& note) {
        // A fresh window for each call, inside the child process that runs this copy.
        FakeWindow window;
        for (int attempt = 0; attempt < kMaxDeleteAttempts; ++attempt) {
            RefreshEntryList(window);
            int found = -1;
            // Steps over link rows only. row + 1 < RowCount skips a childless trailing row, which
            // has no note to compare.
            for (int row = 1; row + 1 < window.rows.RowCount() && found < 0; row += 2) {
                if (window.rows.RowTextView(row) == link &&
                    window.rows.RowTextView(row + 1) == note) {
                    found = row;
                }
            }
            // Missing on the first look means the record was lost before any deletion, which is a
            // failure. Missing after a deletion means this copy's deletion took effect.
            if (found < 0) return attempt > 0;  // Nobody else deletes this copy's records.
            window.selectedRow = found;
            // If another copy changed the store between the refresh and this call, the deletion
            // can be refused and the record stays; the loop then refreshes and tries again.
            DeleteSelectedEntry(window);
        }
        return false;
    }

    // i = 2 deletes record 1, i = 5 deletes record 4, and so on: 250 deletions per copy. Exit code
    // 2 tells the parent a deletion never took effect.
    static int RunCopy(int copy) {
        for (int i = 0; i < kAppendsPerCopy; ++i) {
            AppendStoreRecord(LinkOf(copy, i), NoteOf(copy, i));
            if (i % 3 == 2 && !DeleteOwnRecord(LinkOf(copy, i - 1), NoteOf(copy, i - 1))) {
                return 2;
            }
        }
        return 0;
    }
};

TEST_F(StoreConcurrencyTest, CopiesNeverLoseOrGarbleEachOthersRecords) {
    EnsureStoreFile();
    std::vector<pid_t> children;
    for (int copy = 0; copy < kCopies; ++copy) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // _exit ends the child without running atexit handlers or static destructors, so the
        // child's exit does not run the parent's test teardown.
        if (child == 0) _exit(RunCopy(copy));
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "a copy could not delete its own record";
    }

    // The line read equals the whole file only if no line end was written into it.
    const std::string line = ReadStoreLine();
    EXPECT_EQ(line, Store()) << "the store holds a line end";
    const EntryRows rows(line);
    // Header plus two rows per entry; a childless trailing row would add one more.
    EXPECT_EQ(rows.RowCount(), 1 + 2 * rows.EntryCount()) << "odd number of separators";
    ASSERT_TRUE(line.empty() || line.front() == kFieldSeparator);

    // Per copy in append order: concurrent appends interleave, but each copy's own stay in order.
    std::map<int, std::vector<std::pair<std::string, std::string>>> found;
    for (int row = 1; row + 1 < rows.RowCount(); row += 2) {
        const std::string link = rows.RowText(row);
        const std::string prefix = "http://localhost/c";
        const bool ours = link.size() > prefix.size() && link.rfind(prefix, 0) == 0;
        // The digit right after the prefix names the copy. Links not starting with the prefix map
        // to -1.
        const int copy = ours ? link[prefix.size()] - '0' : -1;
        found[copy].emplace_back(link, rows.RowText(row + 1));
    }
    EXPECT_EQ(found.count(-1), 0u) << "records of no copy";
    for (int copy = 0; copy < kCopies; ++copy) {
        std::vector<std::pair<std::string, std::string>> expected;
        // Each copy expects its 500 surviving records in append order.
        for (int i = 0; i < kAppendsPerCopy; ++i) {
            if (!IsDeleted(i)) expected.emplace_back(LinkOf(copy, i), NoteOf(copy, i));
        }
        EXPECT_EQ(found[copy], expected) << "copy " << copy;
    }
}

}  // namespace

}  // namespace vemo
