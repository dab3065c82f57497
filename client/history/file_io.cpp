/*
 * Thin POSIX wrappers: pread retried on EINTR, pwrite looped until every byte lands, size taken
 * from fstat, and blocks reserved past the end without changing the file's size.
 */
#include "client/history/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vemo {

// A short read is returned as is; only EINTR is retried.
ssize_t ReadAt(int fd, char* buffer, std::size_t count, off_t offset) {
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, count, offset);
        if (got >= 0 || errno != EINTR) return got;
    }
}

bool WriteAllAt(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A zero-byte write would loop forever, so it counts as failure.
        if (written == 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += written;
    }
    return true;
}

off_t FileSize(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? status.st_size : -1;
}

bool ReserveRoom(int fd, off_t size) {
    const off_t now = FileSize(fd);
    if (now < 0) return false;
    if (now >= size) return true;
    // A file system without fallocate still returns true; other errors return false.
    return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, now, size - now) == 0 || errno == EOPNOTSUPP;
}

}  // namespace vemo
