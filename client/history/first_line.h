#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "client/history/entry_rows.h"
#include "client/history/known_line.h"

namespace vemo {

// The longest first line the store reads: some 28 million entries. A longer one is listed up to
// there and never rewritten, so nothing behind that point can be lost.
inline constexpr std::size_t kMaxStoreLineBytes = std::size_t{1} << 30;

// Bytes looked for in the first line while a locked step reads it (the duplicate test).
struct LineSearch {
    std::string_view needle;
    bool found = false;  // set before edit is called
};

// The store's first line as read, with what the read learned of the file.
struct FirstLine {
    EntryRows rows;
    // The file's length as far as known: where the bytes behind the first line end stop.
    off_t fileEnd = 0;
    bool whole = true;  // false: longer than kMaxStoreLineBytes, cut there
};

// Reads an open regular file from its start up to the first line end, scanning each piece as it
// arrives; nothing behind the line end is read. A store of some size is mapped rather than read:
// no copy, no zero-filled pages, and only the pages up to the first line end are touched. False
// on a read error or when memory runs out. `search`, when given, is answered as
// ContainsBytes(line, needle) would.
bool ReadFirstLine(int fd, const struct stat& status, FirstLine& first,
                   LineSearch* search = nullptr);

// As ReadFirstLine, for a file in the state `known` was kept for: the line is mapped and takes
// over that index, so no byte of it is touched but those `search` needs, and those are read
// through a small buffer rather than the mapping, so the pages stay out of this process's
// memory. False when the file is too small to be mapped or cannot be, or on a read error.
bool ReadKnownFirstLine(int fd, const struct stat& status, KnownLine known, FirstLine& first,
                        LineSearch* search = nullptr);

}  // namespace vemo
