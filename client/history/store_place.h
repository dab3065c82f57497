#pragma once

#include <sys/stat.h>

#include <string>

#include "common/unique_fd.h"

namespace vemo {

inline constexpr char kStoreFileName[] = "url.vlst";

// Where the store's file lies: the working directory and kStoreFileName, or, when that is a
// symbolic link, the directory and name it leads to.
class StorePlace {
public:
    // False for a loop of links or a link into a directory that cannot be opened.
    bool Resolve();

    // Relative names are resolved here; the working directory when "." could not be opened
    // (a directory without read permission), which then cannot be locked either.
    int Directory() const;
    const char* Name() const { return m_name.c_str(); }
    // The file beside the store that a new content is written to before it replaces the store.
    std::string TempName() const;

private:
    UniqueFd m_directory;
    std::string m_name;
};

enum class OpenResult { Opened, Missing, Failed };

// Opens the store without blocking on something that is not a file (a FIFO of that name); only
// a regular file counts as opened, anything else fails with errno EINVAL. While another copy
// changes the file in place under its lease (store_handle.h), waits for it, 2 s at most.
OpenResult OpenStoreFile(const StorePlace& place, int flags, UniqueFd& fd, struct stat& status);

}  // namespace vemo
