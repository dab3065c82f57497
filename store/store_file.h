#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "entry_rows.h"

// "url.vlst" in the working directory: one line of records 0x7F link 0x7F note. When it is a
// symbolic link, the file it points to is the store, and a rewrite replaces that file.
//
// Copies of the program running at once take turns through an advisory lock on the directory
// that holds the store: one user action (a create's duplicate test and append, a deletion's read
// and rewrite) holds it once, for one locked step. That step waits for another copy at most
// kStoreLockWait and then fails; reading the list at start-up never waits.
inline constexpr char FieldSeparator = '\x7F';
inline constexpr char kStoreFileName[] = "url.vlst";
inline constexpr std::chrono::milliseconds kStoreLockWait{2000};
// The longest first line the store reads: some 28 million entries. A longer one is listed up to
// there and never rewritten, so nothing behind that point can be lost.
inline constexpr std::size_t kMaxStoreLineBytes = std::size_t{1} << 30;

// Creates the store when nothing of that name exists and leaves it open for update until the
// next store operation (at start-up, the first read). Takes no lock.
void EnsureStoreFile();

// The store's first line (up to end, NUL, CR or LF); "" when missing or unreadable.
std::string ReadStoreLine();

// The store's first line as entry rows, read in the time and memory the line needs, whatever
// the file's size. Never waits: while another copy holds the store, the last record, which it
// may be writing at this moment, is left out.
EntryRows ReadStoreRows();

enum class StoreWrite {
    Unchanged,  // nothing needed writing
    Written,    // the change is on the disk (fsync'ed)
    Failed,     // the store is as it was: locked by another copy, not writable, disk full, ...
};

// A change of the first line: `range` replaced by `insert`.
struct LineEdit {
    LineRange range;
    std::string insert;
};

// Bytes looked for in the first line while a locked step reads it (the duplicate test).
struct LineSearch {
    std::string_view needle;
    bool found = false;  // set before edit is called
};

// One locked step: reads the first line, hands its rows to `edit`, and writes the change edit
// returns (std::nullopt: none). Bytes behind the first line end are kept. The new content goes
// into a file beside the store that is renamed over it, so the store is always either the old or
// the new one, complete; where no file can be made in that directory, the store is rewritten in
// place. A missing store is created; one that cannot be read is left alone (edit is not called).
// `rowsAfter`, when given, receives the rows of the store as it now is (on Failed: untouched).
// `search`, when given, is answered as ContainsBytes(line, needle) would, but piece by piece as
// the line is read, while each piece is still in the cache: a search over the whole line
// afterwards would fetch it from memory once more.
StoreWrite RewriteStore(const std::function<std::optional<LineEdit>(const EntryRows&)>& edit,
                        EntryRows* rowsAfter = nullptr, LineSearch* search = nullptr);

// Adds 0x7F link 0x7F note, in their StoreSafeText forms, at the end of the store's first line
// (the end of the file unless a line end stands in it), as AppendEdit does.
StoreWrite AppendStoreRecord(const std::string& link, const std::string& note);

// A create's locked step: the duplicate test for `link` (searched as the line is read) and, when
// the store does not hold it yet, the append of `record` as AppendEdit makes it. `present` tells
// whether the link was found (then nothing is written: Unchanged); `rowsAfter` as in
// RewriteStore.
StoreWrite AppendUnlessPresent(std::string_view link, const std::string& record, bool& present,
                               EntryRows* rowsAfter = nullptr);

// The record AppendStoreRecord writes.
std::string StoreRecord(std::string_view link, std::string_view note);

// The edit that adds `record` at the end of the first line of `rows`. Behind an odd number of
// separators (a record that lacks one) a separator goes first, so that the new link is listed as
// a link and not as the note of the text before it.
LineEdit AppendEdit(const EntryRows& rows, std::string record);

// The form of a text that the store can carry without hiding or shifting other entries: each
// line break (CR LF, CR or LF) inside it becomes one blank, line breaks at its end are dropped
// (for a note as for a link: nobody means a blank at the end), NUL and 0x7F are dropped. A text
// without these bytes comes back unchanged.
std::string StoreSafeText(std::string_view text);
