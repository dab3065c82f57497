#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "client/history/entry_rows.h"
#include "client/history/line_splice.h"
#include "client/history/store_place.h"

namespace vemo {

// The new store: the old line with the splice made, then the old file's bytes behind the line
// end.
struct NewContent {
    const EntryRows& old;  // the old line's rows, maybe mapped from the file
    const LineSplice& splice;
    int oldFd;  // -1 when the store was missing
    off_t restEnd;

    std::string_view Line() const { return old.Line(); }
    off_t RestBegin() const { return static_cast<off_t>(Line().size()); }
    std::size_t LineSize() const {
        return Line().size() - (splice.range.end - splice.range.begin) + splice.insert.size();
    }
};

// Writes the new content into a file beside the store and renames it over the store, so a
// crash at any instant leaves either the old or the new store complete. `oldStatus` (none for a
// missing store) gives the new file its owner and mode. `noTempFile` tells whether the directory
// refused the temporary file, whose creation error is then left in errno.
bool ReplaceStore(const StorePlace& place, const NewContent& content, const struct stat* oldStatus,
                  bool& noTempFile);

// The rows of the store that ReplaceStore just wrote, when the old ones were mapped: the new file
// mapped, the index kept up to the splice. Still under the lock, so the file is the one written
// unless a program that ignores the lock replaced it; its size tells.
bool TakeReplacedStore(const StorePlace& place, const NewContent& content, EntryRows& rows);

// For a directory in which no file can be made while the store itself is writable (a shared
// folder): the changed part is written over the old one and the file is cut to its new length.
// A redo of it is kept first (store_redo.h), so that what a crash cuts short is finished at the
// next store operation. False, with the store untouched, when no redo can be kept.
bool RewriteInPlace(int fd, const NewContent& content);

// Appends `bytes` to the store `fd` at `place` with O_APPEND, so that a copy the lock does not
// hold off (a network mount that does not pass locks on) can neither write over them nor have
// them written over. `landed` receives where they went. True only once they are synced and read
// back there; a failed write or sync is cut off again while it still ends the file, so no partial
// record shifts the fields of later ones.
bool AppendAtEnd(const StorePlace& place, int fd, std::string_view bytes, off_t& landed);

}  // namespace vemo
