// Store files as users and other programs leave them: sparse, huge, with line ends, behind
// symbolic links, special files, read-only. For each: what start-up lists, what a create stores
// and shows, and what deleting the first entry does. Nothing stored may be lost or garbled, and
// a failure is never shown as a success.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "create_short_link_internal.h"
#include "entry_actions.h"
#include "fake_window.h"
#include "store_file.h"
#include "store_test_helpers.h"
#include "temp_dir.h"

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
            if (m_window.EntryRowLevel(row) == 0) links.push_back(m_window.EntryRowText(row));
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
                    [] { WriteStore("http://l/A" + std::string(1, FieldSeparator) + "a" + kB); },
                    false,
                    {"a", "b"},
                    kStores,
                    "http://l/A" + std::string(1, FieldSeparator) + "a" + kB + FieldSeparator + kNew,
                    {"a", "b", kNewLink},
                    "http://l/A" + std::string(1, FieldSeparator) + "b" + FieldSeparator + kNew,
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
        HostileCase{"ReadOnlyDirectoryAndFile",
                    SharedStore(kA, kReadOnlyFile, kReadOnlyDirectory), true, {"http://l/A"},
                    kFails, kA, {"http://l/A"}, kA, {"http://l/A"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
