// The store where the lock does not exclude, as in a home folder on a network mount shared by
// several machines: every copy is granted the lock at once. A create shown as stored must then be
// in the store, once, whatever the other copies append at the same time.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "client/actions/create_short_link_internal.h"
#include "client/history/store_file.h"
#include "tests/support/fake_window.h"
#include "tests/support/named_case.h"
#include "tests/support/state_home.h"
#include "tests/support/store_test_helpers.h"
#include "tests/support/temp_dir.h"

namespace vemo {

// Every lock of this test program is granted at once, whoever holds it.
extern "C" int flock(int, int) noexcept { return 0; }

namespace {

constexpr char kSuccessText[] = "Erfolgreich eingetragen";
constexpr char kLongUrl[] = "http://example.com/long";
constexpr int kCopies = 4;
constexpr int kCreatesEach = 100;
constexpr int kStartTimeoutMs = 10000;

// None is part of another, so the duplicate test never finds one in another.
std::string LinkOf(int copy, int create) {
    return "http://s.example/c" + std::to_string(copy) + "-" + std::to_string(create) + "/";
}
std::string NoteOf(int copy, int create) {
    return "note " + std::to_string(copy) + "-" + std::to_string(create);
}
std::string AcknowledgedFile(int copy) { return "acknowledged-" + std::to_string(copy); }

std::size_t TimesIn(const std::string& haystack, const std::string& needle) {
    std::size_t times = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1)) {
        ++times;
    }
    return times;
}

// Creates kCreatesEach links once `start` closes, and writes the numbers of those shown as
// stored into AcknowledgedFile(copy).
[[noreturn]] void RunCopy(int copy, int start) {
    pollfd wait{start, POLLIN, 0};
    if (::poll(&wait, 1, kStartTimeoutMs) != 1) ::_exit(1);
    FakeWindow window;
    std::ofstream acknowledged(AcknowledgedFile(copy));
    for (int create = 0; create < kCreatesEach; ++create) {
        const std::string link = LinkOf(copy, create);
        window.texts[WidgetNumber::NoteEditor] = NoteOf(copy, create);
        CreateShortLinkWith(kLongUrl, window,
                            [&link](const std::string&, std::int32_t) { return link; });
        if (window.texts[WidgetNumber::MessageLabel] == kSuccessText)
            acknowledged << create << '\n';
    }
    ::_exit(acknowledged.flush() ? 0 : 1);
}

struct UnlockedCase : NamedCase {
    std::string stored;  // before the copies start
};

class UnlockedStoreTest : public ::testing::TestWithParam<UnlockedCase> {
protected:
    ScopedTempDir m_dir;
    ScopedStateHome m_state;
};

TEST_P(UnlockedStoreTest, EveryAcknowledgedCreateIsStoredOnce) {
    WriteFileBytes(kStoreFileName, GetParam().stored);
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int copy = 0; copy < kCopies; ++copy) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(start[1]);
            RunCopy(copy, start[0]);
        }
        children.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);  // All start at once.
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const std::string store = ReadFileBytes(kStoreFileName);
    EXPECT_EQ(store.substr(0, GetParam().stored.size()), GetParam().stored);
    int acknowledgedCount = 0;
    for (int copy = 0; copy < kCopies; ++copy) {
        std::ifstream acknowledged(AcknowledgedFile(copy));
        for (int create = 0; acknowledged >> create;) {
            ++acknowledgedCount;
            EXPECT_EQ(TimesIn(store, Record(LinkOf(copy, create), NoteOf(copy, create))), 1u)
                << "create " << create << " of copy " << copy;
        }
    }
    // Appends at the end of the file never need to fail on a local file system.
    EXPECT_EQ(acknowledgedCount, kCopies * kCreatesEach);
}

std::string MappedStore() {
    std::string bytes;
    for (int i = 0; bytes.size() < (std::size_t{128} << 10); ++i) {
        bytes += Record("http://l/" + std::to_string(i), "old " + std::to_string(i));
    }
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(Stores, UnlockedStoreTest,
                         ::testing::Values(UnlockedCase{{"Empty"}, ""},
                                           UnlockedCase{{"Mapped"}, MappedStore()}),
                         CaseName());

}  // namespace

}  // namespace vemo
