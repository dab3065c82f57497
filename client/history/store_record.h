#pragma once

#include <string>
#include <string_view>

#include "client/history/entry_rows.h"
#include "client/history/line_scan.h"
#include "client/history/line_splice.h"

namespace vemo {

// A record of the store's first line: kFieldSeparator link kFieldSeparator note, each in its
// StoreSafeText form.
std::string StoreRecord(std::string_view link, std::string_view note);

// The edit that adds `record` at the end of the first line of `rows`. Behind an odd number of
// separators (a record that lacks one) a separator goes first, so that the new link is listed as
// a link and not as the note of the text before it.
LineSplice AppendSplice(const EntryRows& rows, std::string record);

// The form of a text that the store can carry without hiding or shifting other entries: each
// line break (CR LF, CR or LF) inside it becomes one blank, line breaks at its end are dropped
// (for a note as for a link: nobody means a blank at the end), NUL and kFieldSeparator are
// dropped. A text without these bytes comes back unchanged.
std::string StoreSafeText(std::string_view text);

// The line with entry k (from 1) cut out; the line unchanged when it has no entry k.
std::string CutEntry(const std::string& line, long long k);

}  // namespace vemo
