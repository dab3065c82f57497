#pragma once

namespace vemo {

class EntryRows;
class WindowOps;

// Rebuilds EntryTree and the entry count in status field 0 from the store.
void RefreshEntryList(WindowOps& window);
// Shows rows just read from the store in EntryTree, and their count in status field 0.
void ShowEntryRows(WindowOps& window, EntryRows&& rows);
// Left click in EntryTree: shows the selected row's entry in UrlField and NoteEditor, or
// empties both for a note row. Nothing happens without a selected row.
void ShowSelectedEntry(WindowOps& window);
// Deletes the selected entry from the store and refreshes the list. Only a selected link row
// with its note row is an entry; otherwise nothing happens. The entry is found by position and
// deleted only if it still has the link and note the list shows: when another copy of the
// program changed the store meanwhile, no other entry can be deleted in its place. When the
// store cannot be rewritten, the list stays as it was.
void DeleteSelectedEntry(WindowOps& window);

}  // namespace vemo
