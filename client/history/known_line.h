#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "client/history/line_scan.h"

namespace vemo {

// The index of the store's first line as this process last read or wrote it, with the file's
// state at that moment. The rows on screen index the file already: a locked step that finds the
// file as it was left takes this index over instead of scanning the whole line again.
//
// The state is the file's identity, size and change times, and the line's last bytes. Another
// copy's change moves them; one of the same size within one tick of a coarse file system clock
// that leaves the line's end alike would not, which is why only the index is taken over: every
// byte the step checks is read anew.
struct KnownLine {
    SeparatorIndex index;
    std::size_t lineSize = 0;
    std::string tail;  // the line's last bytes, to be found where they were
    bool whole = true;
};

// Keeps the index of `line` for the file `status` describes, as it is now.
void RememberLine(const struct stat& status, const SeparatorIndex& index, std::string_view line,
                  bool whole);
// The line kept for the file `status` describes, if it is still in that state.
bool RecallLine(const struct stat& status, KnownLine& line);
void ForgetLine();

}  // namespace vemo
