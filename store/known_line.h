#pragma once

#include <sys/stat.h>

#include <cstddef>

#include "line_scan.h"

// The index of the store's first line as this process last read or wrote it, with the file's
// state at that moment. The rows on screen index the file already: a locked step that finds the
// file as it was left takes this index over instead of scanning the whole line again.
//
// The state is the file's identity, size and change times. Another copy's change under the lock
// moves them; a change of the same size within one tick of a coarse file system clock does not,
// which is why only the index is taken over: every byte the step checks is read anew.
struct KnownLine {
    SeparatorIndex index;
    std::size_t lineSize = 0;
    bool whole = true;
};

// Keeps `line` for the file `status` describes, as it is now.
void RememberLine(const struct stat& status, const SeparatorIndex& index, std::size_t lineSize,
                  bool whole);
// The line kept for the file `status` describes, if it is still in that state.
bool RecallLine(const struct stat& status, KnownLine& line);
void ForgetLine();
