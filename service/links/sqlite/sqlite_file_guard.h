#pragma once

// The SQLite file as the file system sees it: whether its name still leads to the file the writer
// opened, why it cannot be written, and whether its write-ahead log holds anything.
#include <sys/types.h>

#include <string>

namespace vemo {

// Whether the write-ahead log beside path holds anything that only a connection using the log
// would read.
bool WriteAheadLogHoldsFrames(const std::string& path);

// What keeps path from being written: the file system's state where it tells, as SQLite's own
// words after it failed to open the -shm file ("unable to open database file") say little.
std::string WhyNotWritable(const std::string& path, const std::string& sqliteReason);

// The number under which this process holds the file device/inode open, or -1: the file can be
// copied from /proc/PID/fd/NUMBER after its name has gone.
int DescriptorOf(dev_t device, ino_t inode);

// The file a path named when the writer opened it. After a delete or a rename over it, a commit
// would go to a file that the next start does not open.
class SqliteFileGuard {
public:
    SqliteFileGuard() = default;
    // Remembers the file path names now; throws LinkStoreError when it names none.
    explicit SqliteFileGuard(const std::string& path);

    // Whether the path still names the remembered file.
    bool StillInPlace() const;
    // Where the remembered file stays readable once its name has gone, as words to append to a
    // message (" (the links of the old one stay readable at /proc/...)"), or empty.
    std::string WhereTheOldFileStays() const;

private:
    std::string m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

}  // namespace vemo
