#include "client/history/store_place.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>
#include <utility>

namespace vemo {

namespace {

constexpr char kTempSuffix[] = ".tmp";
constexpr int kMostSymbolicLinks = 40;
// A change in place under a lease takes milliseconds; a copy stuck in one is not waited for
// longer than for its lock.
constexpr auto kLeaseWait = std::chrono::milliseconds(2000);
constexpr auto kLeaseFirstPause = std::chrono::microseconds(50);
constexpr auto kLeaseLongestPause = std::chrono::milliseconds(2);

}  // namespace

bool StorePlace::Resolve() {
    m_directory = UniqueFd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    m_name = kStoreFileName;
    for (int hop = 0; hop < kMostSymbolicLinks; ++hop) {
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(Directory(), m_name.c_str(), target, sizeof target);
        if (length < 0) return true;  // Not a link, or nothing there: this is the place.
        const std::string_view link(target, static_cast<std::size_t>(length));
        const std::size_t slash = link.rfind('/');
        if (slash == std::string_view::npos) {
            m_name = link;
            continue;
        }
        if (slash + 1 == link.size()) return false;
        const std::string directory(link.substr(0, slash == 0 ? 1 : slash));
        UniqueFd next(::openat(Directory(), directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!next.Valid()) return false;
        m_directory = std::move(next);
        m_name = link.substr(slash + 1);
    }
    return false;
}

int StorePlace::Directory() const { return m_directory.Valid() ? m_directory.Get() : AT_FDCWD; }

std::string StorePlace::TempName() const { return m_name + kTempSuffix; }

OpenResult OpenStoreFile(const StorePlace& place, int flags, UniqueFd& fd, struct stat& status) {
    const auto deadline = std::chrono::steady_clock::now() + kLeaseWait;
    std::chrono::microseconds pause = kLeaseFirstPause;
    for (;;) {
        fd = UniqueFd(
            ::openat(place.Directory(), place.Name(), flags | O_CLOEXEC | O_NONBLOCK, 0666));
        // Another copy moves bytes of the store where they lie, under a lease that holds
        // opens off until it is done: the store is read as it is afterwards.
        if (fd.Valid() || errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, kLeaseLongestPause);
    }
    if (!fd.Valid()) return errno == ENOENT ? OpenResult::Missing : OpenResult::Failed;
    if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        fd.Close();
        errno = EINVAL;
        return OpenResult::Failed;
    }
    return OpenResult::Opened;
}

}  // namespace vemo
