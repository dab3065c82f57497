#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "client/history/entry_rows.h"
#include "client/history/first_line.h"
#include "client/history/line_splice.h"
#include "client/history/store_place.h"
#include "client/history/store_record.h"

namespace vemo {

// The store: kStoreFileName in the working directory, one line of records (store_record.h).
// When it is a symbolic link, the file it points to is the store, and a rewrite replaces that
// file.
//
// Copies of the program running at once take turns through an advisory lock on the directory
// that holds the store: one user action (a create's duplicate test and append, a deletion's read
// and rewrite) holds it once, for one locked step. That step waits for another copy at most
// kStoreLockWait and then fails; reading the list at start-up never waits.
inline constexpr std::chrono::milliseconds kStoreLockWait{2000};

// Creates the store when nothing of that name exists and leaves it open for update until the
// next store operation (at start-up, the first read). Takes no lock.
void EnsureStoreFile();

// The store's first line (up to end, NUL, CR or LF); "" when missing or unreadable.
std::string ReadStoreLine();

// The store's first line as entry rows, read in the time and memory the line needs, whatever
// the file's size, once a rewrite in place that a crash cut short is finished. Never waits: while
// another copy holds the store, the last record, which it may be writing at this moment, is left
// out.
EntryRows ReadStoreRows();

enum class StoreWrite {
    Unchanged,  // nothing needed writing
    Written,    // the change is on the disk (fsync'ed)
    Failed,     // the store is as it was: locked by another copy, not writable, disk full, ...
};

// One locked step: reads the first line, hands its rows to `edit`, and writes the change edit
// returns (std::nullopt: none). Bytes behind the first line end are kept. The new content goes
// into a file beside the store that is renamed over it, so the store is always either the old or
// the new one, complete; where no file can be made in that directory, the store is rewritten in
// place behind a redo (store_redo.h) that the next store operation finishes should a crash cut
// the rewrite short. A missing store is created; one that cannot be read is left alone (edit is not
// called). `rowsAfter`, when given, receives the rows of the store as it now is (on Failed:
// untouched). `search`, when given, is answered as ContainsBytes(line, needle) would, but piece by
// piece as the line is read, while each piece is still in the cache: a search over the whole line
// afterwards would fetch it from memory once more.
StoreWrite RewriteStore(const std::function<std::optional<LineSplice>(const EntryRows&)>& edit,
                        EntryRows* rowsAfter = nullptr, LineSearch* search = nullptr);

// Adds StoreRecord(link, note) at the end of the store's first line (the end of the file unless
// a line end stands in it), as AppendSplice does.
StoreWrite AppendStoreRecord(const std::string& link, const std::string& note);

// A create's locked step: the duplicate test for `link` (searched as the line is read) and, when
// the store does not hold it yet, the append of `record` as AppendSplice makes it. `present` tells
// whether the link was found (then nothing is written: Unchanged); `rowsAfter` as in
// RewriteStore.
StoreWrite AppendUnlessPresent(std::string_view link, const std::string& record, bool& present,
                               EntryRows* rowsAfter = nullptr);

}  // namespace vemo
