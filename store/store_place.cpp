/*
 * Follows the chain of symbolic links that starts at kStoreFileName, one hop at a time, and ends
 * at a directory descriptor and a final name. Later opens, the temp name and renames therefore all
 * act in the directory of the link's target. OpenStoreFile opens that place and accepts only a
 * regular file.
 */
#include "store_place.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <string_view>
#include <utility>

namespace {

constexpr char kTempSuffix[] = ".tmp";
constexpr int kMostSymbolicLinks = 40;

}  // namespace

bool StorePlace::Resolve() {
    // If this open fails, Directory() falls back to AT_FDCWD, so names still resolve against the
    // current directory.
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
        // For "../data/store" this opens "../data" relative to the current place and goes on with
        // "store". For "/store" slash is 0, so "/" is opened.
        const std::string directory(link.substr(0, slash == 0 ? 1 : slash));
        UniqueFd next(::openat(Directory(), directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!next.Valid()) return false;
        m_directory = std::move(next);
        m_name = link.substr(slash + 1);
    }
    // Forty hops without reaching a non-link fail, as a link to itself does.
    return false;
}

int StorePlace::Directory() const { return m_directory.Valid() ? m_directory.Get() : AT_FDCWD; }

std::string StorePlace::TempName() const { return m_name + kTempSuffix; }

OpenResult OpenStoreFile(const StorePlace& place, int flags, UniqueFd& fd, struct stat& status) {
    // O_NONBLOCK keeps a FIFO at the store name from blocking the open, and the fstat below then
    // turns it away.
    fd = UniqueFd(::openat(place.Directory(), place.Name(), flags | O_CLOEXEC | O_NONBLOCK, 0666));
    if (!fd.Valid()) return errno == ENOENT ? OpenResult::Missing : OpenResult::Failed;
    if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        fd.Close();
        errno = EINVAL;
        return OpenResult::Failed;
    }
    return OpenResult::Opened;
}
