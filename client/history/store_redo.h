#pragma once

#include <sys/types.h>

#include <string_view>
#include <vector>

#include "client/history/store_place.h"

namespace vemo {

// A change of the store's file where it lies, for a folder that cannot take a new file: from
// `offset` on the file becomes `pieces`, then the old file's bytes [tailBegin, tailEnd), and ends
// there. A new content behind an unchanged beginning is one such change; so is a deletion that
// moves only the bytes behind the removed record and cuts the file.
struct InPlaceChange {
    off_t offset = 0;
    std::vector<std::string_view> pieces;
    off_t tailBegin = 0;
    off_t tailEnd = 0;
};

// Keeps the redo of `change` to the store `storeFd`: a copy of all it writes, in StateFolder(),
// where a crash cannot lose it: written beside, synced, renamed into place. It is named after
// the store file's identity and holds its size and a checksum, so that it is applied only to the
// file it was made for, and a torn one is known. Nothing of the store is written. False when it
// could not be kept whole (no state folder, disk full, the store shorter than the tail).
bool KeepRedo(int storeFd, const InPlaceChange& change);

enum class RedoOutcome {
    None,     // no redo for this file, or one that is torn or does not fit it (then removed)
    Applied,  // the change is on the disk (fsync'ed) and the redo gone
    Failed,   // a fitting redo could not be written to the file; it stays for the next try
};

// Applies the redo kept for the store `storeFd` (open for writing), and removes it. Writing its
// bytes once more changes nothing, so this is safe however far an interrupted change came; a
// redo is applied only while the file's size lies between its old and its new one. Call with
// the store's exclusive lock held.
RedoOutcome ApplyRedo(int storeFd);

// Whether a redo is kept for the store at `place`: cheap enough for every read of the store.
bool HasRedo(const StorePlace& place);

// Finishes a change in place of the store at `place` that a crash cut short, if there is one:
// afterwards the store is the old or the new one, whole. False when a fitting redo could not
// be applied. Call with the store's exclusive lock held.
bool FinishInterruptedChange(const StorePlace& place);

}  // namespace vemo
