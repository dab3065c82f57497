/*
 * Reports what the file system says about the SQLite file, using stat, statvfs and /proc/self/fd.
 * SqliteFileGuard records the device and inode that the path names when it is constructed.
 * StillInPlace stats the path again and compares both, so a delete or a rename over the path reads
 * as false. WhereTheOldFileStays then searches this process's open descriptors for that device and
 * inode to name a /proc path that still holds the old file.
 */
#include "service/links/sqlite/sqlite_file_guard.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "service/links/link_store.h"

namespace vemo {

bool WriteAheadLogHoldsFrames(const std::string& path) {
    struct stat log = {};
    return stat((path + "-wal").c_str(), &log) == 0 && log.st_size > 0;
}

std::string WhyNotWritable(const std::string& path, const std::string& sqliteReason) {
    struct statvfs disk = {};
    // When the file system cannot be queried, SQLite's own reason stands.
    if (statvfs(path.c_str(), &disk) != 0) return sqliteReason;
    if ((disk.f_flag & ST_RDONLY) != 0) return std::strerror(EROFS);
    if (disk.f_bavail == 0) return std::strerror(ENOSPC);
    return sqliteReason;
}

int DescriptorOf(dev_t device, ino_t inode) {
    std::error_code error;
    std::filesystem::directory_iterator entry("/proc/self/fd", error);
    // An error opening or advancing the listing ends the search with -1.
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        struct stat status = {};
        const std::string name = entry->path().filename().string();
        int descriptor = -1;
        // A name that does not parse leaves descriptor at -1, so it is skipped.
        std::from_chars(name.data(), name.data() + name.size(), descriptor);
        if (descriptor >= 0 && fstat(descriptor, &status) == 0 && status.st_dev == device &&
            status.st_ino == inode) {
            return descriptor;
        }
    }
    return -1;
}

SqliteFileGuard::SqliteFileGuard(const std::string& path) : m_path(path) {
    struct stat file = {};
    if (stat(path.c_str(), &file) != 0) {
        throw LinkStoreError("database '" + path + "' vanished while it was opened");
    }
    m_device = file.st_dev;
    m_inode = file.st_ino;
}

bool SqliteFileGuard::StillInPlace() const {
    struct stat file = {};
    return stat(m_path.c_str(), &file) == 0 && file.st_dev == m_device && file.st_ino == m_inode;
}

std::string SqliteFileGuard::WhereTheOldFileStays() const {
    const int descriptor = DescriptorOf(m_device, m_inode);
    if (descriptor < 0) return {};
    return " (the links of the old one stay readable at /proc/" + std::to_string(getpid()) +
           "/fd/" + std::to_string(descriptor) + " until it stops)";
}

}  // namespace vemo
