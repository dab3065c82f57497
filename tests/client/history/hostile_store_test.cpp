// Store files as users and other programs leave them: sparse, huge, with line ends, behind
// symbolic links, special files, read-only. For each: what start-up lists, what a create stores
// and shows, and what deleting the first entry does. Nothing stored may be lost or garbled, and
// a failure is never shown as a success.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "client/actions/create_short_link_internal.h"
#include "client/actions/entry_actions.h"
#include "client/history/line_scan.h"
#include "client/history/store_file.h"
#include "tests/support/fake_window.h"
#include "tests/support/state_home.h"
#include "tests/support/store_test_helpers.h"
#include "tests/support/temp_dir.h"

namespace vemo {

namespace fs = std::filesystem;

namespace {

const std::string kNewLink = "http://s.example/new";
constexpr std::size_t kHeadSize = 48;
constexpr off_t kLargestShownWhole = 1 << 20;
constexpr off_t kHundredGiB = off_t{100} << 30;
constexpr off_t kTwoGiB = off_t{2} << 30;
constexpr char kSuccessText[] = "Erfolgreich eingetragen";
constexpr char kNotStoredText[] = "Nicht gespeichert";

const std::string kA = Record("http://l/A", "a");
const std::string kB = Record("http://l/B", "b");
const std::string kNew = Record(kNewLink, "n");
// Large enough to be mapped rather than read.
const std::string kLargeA = Record("http://l/A", std::string(100'000, 'z'));

// How a large file is described: its first bytes and its size.
std::string Large(std::string head, off_t size) {
    head.resize(kHeadSize, '\0');
    return head + "... " + std::to_string(size) + " bytes";
}

// What the test sees of a path, not following a link: a small file's bytes, a large one as
// Large() gives it, or the kind of a special file.
std::string DescribeFile(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return "missing";
    if (S_ISLNK(status.st_mode)) return "symlink";
    if (S_ISDIR(status.st_mode)) return "directory";
    if (S_ISFIFO(status.st_mode)) return "fifo";
    if (status.st_size <= kLargestShownWhole) return ReadFileBytes(path);
    std::string head(kHeadSize, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd >= 0 ? ::pread(fd, head.data(), head.size(), 0) : -1;
    if (fd >= 0) ::close(fd);
    if (got != static_cast<ssize_t>(head.size())) return "unreadable";
    return Large(head, status.st_size);
}

// DescribeFile, and for a symbolic link its target and what that holds.
std::string Describe(const fs::path& path) {
    std::error_code notALink;
    const fs::path target = fs::read_symlink(path, notALink);
    if (notALink) return DescribeFile(path);
    return "-> " + target.string() + ": " + DescribeFile(path.parent_path() / target);
}

void WriteStore(const std::string& bytes) { WriteFileBytes(kStoreFileName, bytes); }

// bytes, then the file made `size` long; what lies behind is a hole.
void WriteSparseStore(const std::string& bytes, off_t size) {
    WriteStore(bytes);
    ASSERT_EQ(::truncate(kStoreFileName, size), 0);
}

std::string Zs(std::size_t count) { return std::string(count, 'z'); }

enum class Create { Stores, FindsItThere, Fails };
constexpr Create kStores = Create::Stores;
constexpr Create kFails = Create::Fails;

struct HostileCase {
    const char* name;
    std::function<void()> make;
    bool asOtherUser;  // without root's right to ignore permissions
    std::vector<std::string> listedAtStart;
    Create create;
    std::string afterCreate;  // Describe("url.vlst")
    std::vector<std::string> listedAfterCreate;
    std::string afterDelete;  // of entry 1, when one is listed
    std::vector<std::string> listedAfterDelete;
};

void PrintTo(const HostileCase& testCase, std::ostream* out) { *out << testCase.name; }

class HostileStoreTest : public ::testing::TestWithParam<HostileCase> {
protected:
    // Texts of the link rows of EntryTree.
    std::vector<std::string> ListedLinks() {
        std::vector<std::string> links;
        for (int row = 1; row < m_window.EntryRowCount(); ++row)
            if (m_window.EntryRowLevel(row) == TreeLevel::TopLevel)
                links.push_back(m_window.EntryRowText(row));
        return links;
    }

    void StartCreateDelete() {
        const HostileCase& c = GetParam();
        EnsureStoreFile();
        RefreshEntryList(m_window);
        EXPECT_EQ(ListedLinks(), c.listedAtStart) << "at start";

        m_window.texts[WidgetNumber::UrlField] = "http://example.com/long";
        m_window.texts[WidgetNumber::NoteEditor] = "n";
        CreateShortLinkWith("http://example.com/long", m_window,
                            [](const std::string&, std::int32_t) { return kNewLink; });
        const bool success = c.create != Create::Fails;
        EXPECT_EQ(m_window.texts[WidgetNumber::MessageLabel],
                  success ? kSuccessText : kNotStoredText);
        EXPECT_EQ(m_window.images[WidgetNumber::ResultIcon],
                  success ? ImageNumber::ImageSuccess : ImageNumber::ImageError);
        EXPECT_EQ(m_window.texts[WidgetNumber::NoteEditor], c.create == kStores ? "" : "n");
        EXPECT_EQ(Describe(kStoreFileName), c.afterCreate) << "after the create";
        EXPECT_EQ(ListedLinks(), c.listedAfterCreate) << "after the create";

        if (m_window.EntryRowCount() < 3) return;  // No entry to delete.
        m_window.selectedRow = 1;
        DeleteSelectedEntry(m_window);
        EXPECT_EQ(Describe(kStoreFileName), c.afterDelete) << "after the deletion";
        EXPECT_EQ(ListedLinks(), c.listedAfterDelete) << "after the deletion";
    }

    ScopedTempDir m_dir;
    ScopedStateHome m_state;
    FakeWindow m_window;
};

TEST_P(HostileStoreTest, StartCreateAndDeleteLoseNothing) {
    GetParam().make();
    if (!GetParam().asOtherUser) {
        StartCreateDelete();
    } else {
        const int exitCode = RunUnprivileged([this] {
            StartCreateDelete();
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        if (exitCode == kCannotDropRoot) GTEST_SKIP() << "cannot run as another user here";
        EXPECT_EQ(exitCode, 0) << "see the failures of the child above";
    }
    // No temporary file is left anywhere.
    for (const auto& entry : fs::recursive_directory_iterator(".")) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}

constexpr fs::perms kOpenDirectory = fs::perms::all;
constexpr fs::perms kReadOnlyDirectory = fs::perms::owner_read | fs::perms::owner_exec |
                                         fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec;
constexpr fs::perms kReadOnlyFile =
    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;

// The store with `bytes`, readable and writable by everyone, in a directory of `directoryMode`.
std::function<void()> SharedStore(std::string bytes, fs::perms storeMode, fs::perms directoryMode) {
    return [bytes, storeMode, directoryMode] {
        WriteStore(bytes);
        fs::permissions(kStoreFileName, storeMode);
        fs::permissions(".", directoryMode);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileStoreTest,
    ::testing::Values(
        HostileCase{"ZeroLength", [] { WriteStore(""); }, false, {}, kStores, kNew, {kNewLink}, "",
                    {}},
        HostileCase{"Missing", [] {}, false, {}, kStores, kNew, {kNewLink}, "", {}},
        // The text editor's line end at the end: the record goes before it and is listed.
        HostileCase{"LfAtEnd", [] { WriteStore(kA + "\n"); }, false, {"http://l/A"}, kStores,
                    kA + kNew + "\n", {"http://l/A", kNewLink}, kNew + "\n", {kNewLink}},
        HostileCase{"CrLfInside", [] { WriteStore(kA + "\r\n" + kB); }, false, {"http://l/A"},
                    kStores, kA + kNew + "\r\n" + kB, {"http://l/A", kNewLink}, kNew + "\r\n" + kB,
                    {kNewLink}},
        HostileCase{"NulInside", [] { WriteStore(kA + '\0' + kB); }, false, {"http://l/A"}, kStores,
                    kA + kNew + '\0' + kB, {"http://l/A", kNewLink}, kNew + '\0' + kB,
                    {kNewLink}},
        HostileCase{"NulFirst", [] { WriteStore('\0' + kA); }, false, {}, kStores, kNew + '\0' + kA,
                    {kNewLink}, '\0' + kA, {}},
        // The first record lacks its separator: the fields shift by one. Nothing is lost, and
        // the new link still lands as a link.
        HostileCase{"FirstRecordWithoutSeparator",
                    [] { WriteStore("http://l/A" + std::string(1, kFieldSeparator) + "a" + kB); },
                    false,
                    {"a", "b"},
                    kStores,
                    "http://l/A" + std::string(1, kFieldSeparator) + "a" + kB + kFieldSeparator + kNew,
                    {"a", "b", kNewLink},
                    "http://l/A" + std::string(1, kFieldSeparator) + "b" + kFieldSeparator + kNew,
                    {"b", kNewLink}},
        // truncate -s 100G: it begins with a NUL, so it reads as empty; the hole behind the new
        // record stays a hole.
        HostileCase{"Sparse100GiB", [] { WriteSparseStore("", kHundredGiB); }, false, {}, kStores,
                    Large(kNew, kHundredGiB + static_cast<off_t>(kNew.size())), {kNewLink},
                    Large("", kHundredGiB), {}},
        HostileCase{"TwoGiBBehindShortLine",
                    [] { WriteSparseStore(kA + "\n" + Zs(4 << 20), kTwoGiB); },
                    false,
                    {"http://l/A"},
                    kStores,
                    Large(kA + kNew + "\n" + Zs(kHeadSize), kTwoGiB + static_cast<off_t>(kNew.size())),
                    {"http://l/A", kNewLink},
                    Large(kNew + "\n" + Zs(kHeadSize), kTwoGiB + static_cast<off_t>(kNew.size()) -
                                                           static_cast<off_t>(kA.size())),
                    {kNewLink}},
        // A synced folder: the file the link leads to is rewritten, the link kept.
        HostileCase{"Symlink",
                    [] {
                        fs::create_directory("synced");
                        WriteFileBytes("synced/links.vlst", kA);
                        fs::create_symlink("synced/links.vlst", kStoreFileName);
                    },
                    false,
                    {"http://l/A"},
                    kStores,
                    "-> synced/links.vlst: " + kA + kNew,
                    {"http://l/A", kNewLink},
                    "-> synced/links.vlst: " + kNew,
                    {kNewLink}},
        HostileCase{"SymlinkToMissingFile", [] { fs::create_symlink("gone.vlst", kStoreFileName); },
                    false, {}, kStores, "-> gone.vlst: " + kNew, {kNewLink}, "-> gone.vlst: ", {}},
        HostileCase{"SymlinkLoop", [] { fs::create_symlink(kStoreFileName, kStoreFileName); },
                    false, {}, kFails, "-> url.vlst: symlink", {}, "", {}},
        HostileCase{"Fifo", [] { ASSERT_EQ(::mkfifo(kStoreFileName, 0666), 0); }, false, {},
                    kFails, "fifo", {}, "", {}},
        HostileCase{"Directory", [] { fs::create_directory(kStoreFileName); }, false, {}, kFails,
                    "directory", {}, "", {}},
        HostileCase{"ReadOnlyFile", SharedStore(kA, kReadOnlyFile, kOpenDirectory), true,
                    {"http://l/A"}, kFails, kA, {"http://l/A"}, kA, {"http://l/A"}},
        // Nothing to write: the link is there already.
        HostileCase{"ReadOnlyFileHoldingTheLink",
                    SharedStore(Record(kNewLink, "old"), kReadOnlyFile, kOpenDirectory), true,
                    {kNewLink}, Create::FindsItThere, Record(kNewLink, "old"), {kNewLink}, Record(kNewLink, "old"),
                    {kNewLink}},
        // A shared folder the user may not write to, with a store everyone may write: appended
        // and rewritten in place.
        HostileCase{"ReadOnlyDirectory", SharedStore(kA, fs::perms::all, kReadOnlyDirectory), true,
                    {"http://l/A"}, kStores, kA + kNew, {"http://l/A", kNewLink}, kNew, {kNewLink}},
        HostileCase{"ReadOnlyDirectoryLfInside",
                    SharedStore(kA + "\n" + kB, fs::perms::all, kReadOnlyDirectory), true,
                    {"http://l/A"}, kStores, kA + kNew + "\n" + kB, {"http://l/A", kNewLink},
                    kNew + "\n" + kB, {kNewLink}},
        // The same with a mapped store: rewritten in place, the line is copied out of the mapping
        // before the file under it changes.
        HostileCase{"ReadOnlyDirectoryLargeStore",
                    SharedStore(kLargeA + kB, fs::perms::all, kReadOnlyDirectory), true,
                    {"http://l/A", "http://l/B"}, kStores, kLargeA + kB + kNew,
                    {"http://l/A", "http://l/B", kNewLink}, kB + kNew, {"http://l/B", kNewLink}},
        HostileCase{"ReadOnlyDirectoryLargeStoreLfInside",
                    SharedStore(kLargeA + "\n" + kB, fs::perms::all, kReadOnlyDirectory), true,
                    {"http://l/A"}, kStores, kLargeA + kNew + "\n" + kB, {"http://l/A", kNewLink},
                    kNew + "\n" + kB, {kNewLink}},
        HostileCase{"ReadOnlyDirectoryAndFile",
                    SharedStore(kA, kReadOnlyFile, kReadOnlyDirectory), true, {"http://l/A"},
                    kFails, kA, {"http://l/A"}, kA, {"http://l/A"}}),
    [](const auto& info) { return info.param.name; });

// A store large enough to be mapped rather than read, changed by another program while the list
// shows its mapped bytes or while a locked step works on them.

constexpr int kMappedEntries = 20000;

std::string MappedStore() {
    std::string bytes;
    for (int i = 0; i < kMappedEntries; ++i) {
        bytes +=
            Record("http://l/" + std::to_string(i), i % 3 == 0 ? "" : "note " + std::to_string(i));
    }
    return bytes;
}

// What another program does to the store file, run in a process of its own.
enum class Change {
    None,
    TruncateToZero,
    TruncateMidRecord,
    TruncateAtPage,
    RewriteOtherLinks,
    RewriteNoSeparators
};

void ChangeStoreElsewhere(Change change) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(kStoreFileName, O_WRONLY | O_CLOEXEC);
        struct stat status {};
        if (fd < 0 || ::fstat(fd, &status) != 0) ::_exit(1);
        const auto size = static_cast<std::size_t>(status.st_size);
        std::string other;
        bool ok = true;
        switch (change) {
            case Change::None:
                break;
            case Change::TruncateToZero:
                ok = ::ftruncate(fd, 0) == 0;
                break;
            case Change::TruncateMidRecord:
                ok = ::ftruncate(fd, static_cast<off_t>(size / 2 + 3)) == 0;
                break;
            case Change::TruncateAtPage:
                ok = ::ftruncate(fd, 8 * 4096) == 0;
                break;
            case Change::RewriteOtherLinks:
                for (int i = 0; other.size() < size; ++i)
                    other += Record("https://other.example/" + std::to_string(i * 7), "o");
                other.resize(size);
                break;
            case Change::RewriteNoSeparators:
                other.assign(size, 'x');
                break;
        }
        if (!other.empty())
            ok = ::pwrite(fd, other.data(), other.size(), 0) == static_cast<ssize_t>(other.size());
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Equal bytes; otherwise where they part, not the whole stores.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    const auto parted =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    const auto at = static_cast<std::size_t>(parted.first - actual.begin());
    return ::testing::AssertionFailure() << actual.size() << " bytes, expected " << expected.size()
                                         << "; from byte " << at << ": \"" << actual.substr(at, 40)
                                         << "\" instead of \"" << expected.substr(at, 40) << "\"";
}

// Some rows of every part of the list and its last ones: reading each row of a changed mapping
// may scan the whole line.
std::vector<int> SampleRows(int rowCount) {
    std::vector<int> rows;
    for (int row = 0; row < rowCount; row += 37) rows.push_back(row);
    for (int row = std::max(0, rowCount - 3); row < rowCount; ++row) rows.push_back(row);
    return rows;
}

struct ChangedUnderListCase {
    const char* name;
    Change change;
    bool textsArePrefixes;   // a cut file: the old texts or their beginnings
    bool deletesFirstEntry;  // the shown first entry now reads as the file's first entry
};

void PrintTo(const ChangedUnderListCase& testCase, std::ostream* out) { *out << testCase.name; }

class ChangedUnderListTest : public ::testing::TestWithParam<ChangedUnderListCase> {
protected:
    ScopedTempDir m_dir;
    ScopedStateHome m_state;
    FakeWindow m_window;
};

// The list keeps the mapped rows it showed. Reading them never crashes or reaches outside the
// line; the deletion and the create work on the file as the other program left it and never
// write zeros for bytes it cut away.
TEST_P(ChangedUnderListTest, RowsStayReadableAndWritesUseTheFileAsItIsNow) {
    const ChangedUnderListCase& c = GetParam();
    WriteStore(MappedStore());
    RefreshEntryList(m_window);
    const int rowCount = m_window.EntryRowCount();
    ASSERT_EQ(rowCount, 2 * kMappedEntries + 1);
    std::vector<std::string> before;
    for (const int row : SampleRows(rowCount)) before.push_back(m_window.EntryRowText(row));

    ChangeStoreElsewhere(c.change);
    const std::string changed = ReadFileBytes(kStoreFileName);
    const EntryRows& shown = m_window.rows;
    std::size_t sampled = 0;
    for (const int row : SampleRows(rowCount)) {
        const std::string text = m_window.EntryRowText(row);
        EXPECT_LE(text.size(), static_cast<std::size_t>(kMaxRowTextLength)) << "row " << row;
        if (c.textsArePrefixes) {
            EXPECT_EQ(before[sampled].substr(0, text.size()), text) << "row " << row;
        }
        ++sampled;
    }
    for (long long k = 1; k <= shown.EntryCount(); k += 101) {
        const std::optional<LineRange> record = shown.EntryRecord(k);
        ASSERT_TRUE(record);
        EXPECT_LE(record->begin, record->end);
        EXPECT_LE(record->end, shown.Line().size());
    }
    EXPECT_FALSE(ContainsBytes(shown.Line(), kNewLink));

    m_window.selectedRow = 1;
    DeleteSelectedEntry(m_window);
    std::string expected = changed;
    if (c.deletesFirstEntry) {
        const EntryRows fresh(changed);
        const LineRange first = *fresh.EntryRecord(1);
        expected.erase(first.begin, first.end - first.begin);
    }
    EXPECT_TRUE(SameBytes(ReadFileBytes(kStoreFileName), expected)) << "after the deletion";
    EXPECT_TRUE(SameBytes(std::string(m_window.rows.Line()), expected)) << "listed";
    const EntryRows listed(expected);
    ASSERT_EQ(m_window.EntryRowCount(), listed.RowCount());
    for (const int row : SampleRows(listed.RowCount())) {
        EXPECT_EQ(m_window.EntryRowText(row), listed.RowText(row)) << "row " << row;
    }

    m_window.texts[WidgetNumber::NoteEditor] = "n";
    CreateShortLinkWith("http://example.com/long", m_window,
                        [](const std::string&, std::int32_t) { return kNewLink; });
    EXPECT_EQ(m_window.texts[WidgetNumber::MessageLabel], kSuccessText);
    const bool oddSeparators =
        std::count(expected.begin(), expected.end(), kFieldSeparator) % 2 == 1;
    expected += (oddSeparators ? std::string(1, kFieldSeparator) : std::string()) + kNew;
    EXPECT_TRUE(SameBytes(ReadFileBytes(kStoreFileName), expected)) << "after the create";
    EXPECT_TRUE(SameBytes(std::string(m_window.rows.Line()), expected)) << "listed";
}

INSTANTIATE_TEST_SUITE_P(
    MappedStore, ChangedUnderListTest,
    ::testing::Values(
        ChangedUnderListCase{"Unchanged", Change::None, true, true},
        ChangedUnderListCase{"TruncatedToZero", Change::TruncateToZero, true, false},
        ChangedUnderListCase{"TruncatedInsideARecord", Change::TruncateMidRecord, true, true},
        ChangedUnderListCase{"TruncatedAtAPageBoundary", Change::TruncateAtPage, true, true},
        // The mapped rows read the new bytes: the shown first entry is now the file's first
        // entry, texts and all, and that is the one deleted. Without separators there is none.
        ChangedUnderListCase{"RewrittenWithOtherLinks", Change::RewriteOtherLinks, false, true},
        ChangedUnderListCase{"RewrittenWithoutSeparators", Change::RewriteNoSeparators, false,
                             false}),
    [](const auto& info) { return info.param.name; });

struct CutDuringStepCase {
    const char* name;
    Change change;
    bool deleteMiddle;  // else append a record
};

void PrintTo(const CutDuringStepCase& testCase, std::ostream* out) { *out << testCase.name; }

class CutDuringLockedStepTest : public ::testing::TestWithParam<CutDuringStepCase> {
protected:
    ScopedTempDir m_dir;
    ScopedStateHome m_state;
};

// Another program cuts the store short after the locked step mapped it: reading the mapped rows
// reads zeros instead of ending the program, and nothing built from them is written.
TEST_P(CutDuringLockedStepTest, FailsAndWritesNothing) {
    const CutDuringStepCase& c = GetParam();
    WriteStore(MappedStore());
    std::string left;
    bool sawCut = false;
    EntryRows after(std::string_view("unchanged"));
    const StoreWrite written = RewriteStore(
        [&](const EntryRows& rows) -> std::optional<LineSplice> {
            ChangeStoreElsewhere(c.change);
            left = ReadFileBytes(kStoreFileName);
            for (const int row : SampleRows(rows.RowCount())) (void)rows.RowTextView(row);
            (void)ContainsBytes(rows.Line(), kNewLink);
            sawCut = rows.MappingCut();
            if (c.deleteMiddle) return LineSplice{*rows.EntryRecord(kMappedEntries / 2), {}};
            return AppendSplice(rows, kNew);
        },
        &after);
    EXPECT_TRUE(sawCut);
    EXPECT_EQ(written, StoreWrite::Failed);
    EXPECT_TRUE(SameBytes(ReadFileBytes(kStoreFileName), left));
    EXPECT_EQ(after.Line(), "unchanged");
    for (const auto& entry : fs::directory_iterator(".")) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(
    MappedStore, CutDuringLockedStepTest,
    ::testing::Values(CutDuringStepCase{"ToZeroThenAppend", Change::TruncateToZero, false},
                      CutDuringStepCase{"ToZeroThenDelete", Change::TruncateToZero, true},
                      CutDuringStepCase{"InsideARecordThenAppend", Change::TruncateMidRecord,
                                        false},
                      CutDuringStepCase{"InsideARecordThenDelete", Change::TruncateMidRecord, true},
                      CutDuringStepCase{"AtAPageThenAppend", Change::TruncateAtPage, false},
                      CutDuringStepCase{"AtAPageThenDelete", Change::TruncateAtPage, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace

}  // namespace vemo
