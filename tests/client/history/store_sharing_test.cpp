// The store shared with other copies of the program and with a full disk: a create that did not
// reach the disk is never shown as a success, and copies creating the same links at once store
// each link once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "client/actions/create_short_link_internal.h"
#include "client/actions/entry_actions.h"
#include "client/history/entry_rows.h"
#include "client/history/store_file.h"
#include "tests/support/fake_window.h"
#include "tests/support/state_home.h"
#include "tests/support/store_test_helpers.h"
#include "tests/support/temp_dir.h"

namespace vemo {

namespace fs = std::filesystem;

namespace {

constexpr char kSuccessText[] = "Erfolgreich eingetragen";
constexpr char kNotStoredText[] = "Nicht gespeichert";
constexpr char kLongUrl[] = "http://example.com/long";

// A create of `link` with the note "my note" in `window`, the service answering with the link.
void CreateLink(FakeWindow& window, const std::string& link) {
    window.texts[WidgetNumber::UrlField] = kLongUrl;
    window.texts[WidgetNumber::NoteEditor] = "my note";
    CreateShortLinkWith(kLongUrl, window,
                        [&link](const std::string&, std::int32_t) { return link; });
}

std::vector<std::string> ListedLinks(FakeWindow& window) {
    std::vector<std::string> links;
    for (int row = 1; row < window.EntryRowCount(); ++row)
        if (window.EntryRowLevel(row) == TreeLevel::TopLevel)
            links.push_back(window.EntryRowText(row));
    return links;
}

// Another process that holds the store's lock, as a second copy in the middle of a rewrite
// would, until the object goes.
class OtherLockHolder {
public:
    OtherLockHolder() {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(m_release) != 0) return;
        m_child = ::fork();
        if (m_child == 0) {
            const int directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const bool locked = directory >= 0 && ::flock(directory, LOCK_EX) == 0;
            if (::write(ready[1], locked ? "l" : "f", 1) != 1) _exit(1);
            // Held until told, or for a minute at most.
            pollfd wait{m_release[0], POLLIN, 0};
            ::poll(&wait, 1, 60000);
            _exit(0);
        }
        char answer = 0;
        m_locked = m_child > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'l';
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~OtherLockHolder() {
        if (m_child > 0) {
            [[maybe_unused]] const ssize_t ignored = ::write(m_release[1], "r", 1);
            ::waitpid(m_child, nullptr, 0);
        }
        ::close(m_release[0]);
        ::close(m_release[1]);
    }
    OtherLockHolder(const OtherLockHolder&) = delete;
    OtherLockHolder& operator=(const OtherLockHolder&) = delete;

    bool Locked() const { return m_locked; }

private:
    int m_release[2] = {-1, -1};
    pid_t m_child = -1;
    bool m_locked = false;
};

class StoreSharingTest : public ::testing::Test {
protected:
    ScopedTempDir m_dir;
    ScopedStateHome m_state;
    FakeWindow m_window;
};

TEST_F(StoreSharingTest, CreateWhileAnotherCopyHoldsTheStoreIsNotShownAsSuccess) {
    const std::string stored = Record("http://l/A", "a");
    WriteFileBytes(kStoreFileName, stored);
    RefreshEntryList(m_window);
    const OtherLockHolder other;
    ASSERT_TRUE(other.Locked());

    CreateLink(m_window, "http://s.example/new");

    EXPECT_EQ(m_window.texts[WidgetNumber::MessageLabel], kNotStoredText);
    const auto messageColour =
        std::make_pair(WidgetNumber::MessageLabel, ColourAttribute::TextColour);
    EXPECT_EQ(m_window.colours[messageColour], MakeColourValue(255, 22, 22));
    EXPECT_EQ(m_window.images[WidgetNumber::ResultIcon], ImageNumber::ImageError);
    // The link the service made stays at hand to be copied, though not stored.
    EXPECT_EQ(m_window.texts[WidgetNumber::UrlField], "http://s.example/new");
    EXPECT_EQ(m_window.texts[WidgetNumber::NoteEditor], "my note");
    EXPECT_EQ(ReadFileBytes(kStoreFileName), stored);
    EXPECT_EQ(ListedLinks(m_window), std::vector<std::string>{"http://l/A"});
}

TEST_F(StoreSharingTest, DeleteWhileAnotherCopyHoldsTheStoreLeavesStoreAndList) {
    const std::string stored = Record("http://l/A", "a") + Record("http://l/B", "b");
    WriteFileBytes(kStoreFileName, stored);
    RefreshEntryList(m_window);
    const OtherLockHolder other;
    ASSERT_TRUE(other.Locked());
    m_window.selectedRow = 1;
    m_window.calls.clear();

    DeleteSelectedEntry(m_window);

    EXPECT_EQ(ReadFileBytes(kStoreFileName), stored);
    EXPECT_TRUE(m_window.calls.empty()) << "the list was changed";
}

// Another copy shows the list, its rows mapped from the store, while this one deletes an entry
// near the end, which moves the bytes behind it where they lie when nobody else has the file
// open: here the other copy has, so its list keeps showing what it read, every row.
TEST_F(StoreSharingTest, AnotherCopysListKeepsItsRowsWhileThisOneDeletes) {
    const std::string first = Record("http://l/first", std::string(100'000, 'n'));  // mapped
    const std::string stored =
        first + Record("http://l/A", "a") + Record("http://l/B", "b") + Record("http://l/C", "c");
    WriteFileBytes(kStoreFileName, stored);
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        FakeWindow window;
        RefreshEntryList(window);
        std::vector<std::string> shown;
        for (int row = 0; row < window.EntryRowCount(); ++row)
            shown.push_back(window.EntryRowText(row));
        if (::write(ready[1], "r", 1) != 1) _exit(2);
        // Told when this copy's delete is done, or after a minute at most.
        pollfd wait{go[0], POLLIN, 0};
        if (::poll(&wait, 1, 60000) != 1) _exit(3);
        for (int row = 0; row < window.EntryRowCount(); ++row) {
            if (window.EntryRowText(row) != shown[static_cast<std::size_t>(row)]) _exit(1);
        }
        _exit(static_cast<std::size_t>(window.EntryRowCount()) == shown.size() ? 0 : 1);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    RefreshEntryList(m_window);
    m_window.selectedRow = 5;  // http://l/B
    DeleteSelectedEntry(m_window);
    const bool deleted = ReadFileBytes(kStoreFileName) ==
                         first + Record("http://l/A", "a") + Record("http://l/C", "c");
    EXPECT_EQ(::write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    for (const int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    EXPECT_TRUE(deleted);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the other copy's list changed under it (status " << status << ")";
}

// Start-up reads without the lock. Another copy may be half-way through appending its record
// at the end, so the last record waits for the next refresh; everything before it is listed.
TEST_F(StoreSharingTest, StartUpDoesNotWaitForAnotherCopy) {
    WriteFileBytes(kStoreFileName, Record("http://l/A", "a") + Record("http://l/B", "b") +
                                       kFieldSeparator + "http://l/half");
    const OtherLockHolder other;
    ASSERT_TRUE(other.Locked());

    const auto started = std::chrono::steady_clock::now();
    EnsureStoreFile();
    RefreshEntryList(m_window);
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_LT(took, kStoreLockWait / 2) << "start-up waited for the lock";
    EXPECT_EQ(ListedLinks(m_window), (std::vector<std::string>{"http://l/A", "http://l/B"}));
    EXPECT_EQ(m_window.statusTexts[0], "2 Eintr\xE4ge");
}

// Four copies create the same links at once, each in its own order. The duplicate test and the
// append are one locked step, so every link is stored exactly once, and every create succeeds.
TEST_F(StoreSharingTest, FourCopiesCreatingTheSameLinksStoreEachOnce) {
    constexpr int kCopies = 4;
    constexpr int kLinks = 150;
    // None is part of another: a stored link that holds the new one counts as present.
    const auto linkOf = [](int i) { return "http://s.example/l" + std::to_string(i) + "/"; };
    EnsureStoreFile();
    std::vector<pid_t> children;
    for (int copy = 0; copy < kCopies; ++copy) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            FakeWindow window;
            int failures = 0;
            for (int step = 0; step < kLinks; ++step) {
                // Copies 0 and 2 go forwards, 1 and 3 backwards: they meet on every link.
                const int i = copy % 2 == 0 ? step : kLinks - 1 - step;
                CreateLink(window, linkOf(i));
                failures += window.texts[WidgetNumber::MessageLabel] == kSuccessText ? 0 : 1;
            }
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a create failed";
    }

    const EntryRows rows(ReadFileBytes(kStoreFileName));
    std::map<std::string, int> timesStored;
    for (int row = 1; row < rows.RowCount(); row += 2) ++timesStored[rows.RowText(row)];
    std::map<std::string, int> once;
    for (int i = 0; i < kLinks; ++i) once[linkOf(i)] = 1;
    EXPECT_EQ(timesStored, once);
}

// A mount namespace of this process's own, entered through a user namespace when not root, so
// that a small file system can be mounted. False where neither is allowed.
bool EnterOwnMountNamespace() {
    if (::geteuid() != 0) {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    } else if (::unshare(CLONE_NEWNS) != 0) {
        return false;
    }
    return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Fills the file system of the working directory until no byte more fits.
void FillDisk() {
    std::ofstream filler("filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
           filler.flush()) {
    }
}

constexpr int kNoOwnMountNamespace = 77;

// The store on a 256 KiB file system that is full. The store ends at a page boundary, so that
// every new byte needs a new page.
TEST_F(StoreSharingTest, FullDiskShowsNoSuccessAndKeepsStoreAndList) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!EnterOwnMountNamespace()) _exit(kNoOwnMountNamespace);
        fs::create_directory("small");
        if (::mount("tmpfs", "small", "tmpfs", 0, "size=256k") != 0) _exit(kNoOwnMountNamespace);
        fs::current_path("small");
        const std::string first = Record("http://l/A", std::string(4096 - 13, 'a'));
        const std::string stored = first + Record("http://l/B", std::string(4096 - 13, 'b'));
        WriteFileBytes(kStoreFileName, stored);
        FakeWindow window;
        RefreshEntryList(window);
        FillDisk();

        CreateLink(window, "http://s.example/new");
        EXPECT_EQ(window.texts[WidgetNumber::MessageLabel], kNotStoredText);
        EXPECT_EQ(window.images[WidgetNumber::ResultIcon], ImageNumber::ImageError);
        EXPECT_EQ(window.texts[WidgetNumber::NoteEditor], "my note");
        EXPECT_EQ(ReadFileBytes(kStoreFileName), stored);

        window.selectedRow = 1;
        DeleteSelectedEntry(window);
        EXPECT_EQ(ReadFileBytes(kStoreFileName), stored);
        EXPECT_EQ(ListedLinks(window), (std::vector<std::string>{"http://l/A", "http://l/B"}));
        EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2)
            << "a temporary file was left";

        // With room again both work: the failures came from the full disk.
        fs::remove("filler");
        CreateLink(window, "http://s.example/new");
        EXPECT_EQ(window.texts[WidgetNumber::MessageLabel], kSuccessText);
        window.selectedRow = 1;
        DeleteSelectedEntry(window);
        EXPECT_EQ(ReadFileBytes(kStoreFileName), Record("http://l/B", std::string(4096 - 13, 'b')) +
                                                     Record("http://s.example/new", "my note"));
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoOwnMountNamespace) {
        if (std::getenv("CI") != nullptr) FAIL() << "CI: cannot mount a small file system";
        GTEST_SKIP() << "cannot mount a small file system here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the failures of the child above";
}

}  // namespace

}  // namespace vemo
