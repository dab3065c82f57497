#pragma once

#include <string>
#include <string_view>

#include "entry_rows.h"
#include "line_edit.h"

// Stands between the fields of the store's first line.
inline constexpr char FieldSeparator = '\x7F';

// A record of the store's first line: FieldSeparator link FieldSeparator note, each in its
// StoreSafeText form.
std::string StoreRecord(std::string_view link, std::string_view note);

// The edit that adds `record` at the end of the first line of `rows`. Behind an odd number of
// separators (a record that lacks one) a separator goes first, so that the new link is listed as
// a link and not as the note of the text before it.
LineEdit AppendEdit(const EntryRows& rows, std::string record);

// The form of a text that the store can carry without hiding or shifting other entries: each
// line break (CR LF, CR or LF) inside it becomes one blank, line breaks at its end are dropped
// (for a note as for a link: nobody means a blank at the end), NUL and FieldSeparator are
// dropped. A text without these bytes comes back unchanged.
std::string StoreSafeText(std::string_view text);
