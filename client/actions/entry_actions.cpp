#include "client/actions/entry_actions.h"

#include <climits>
#include <memory>
#include <optional>
#include <utility>

#include "client/history/entry_rows.h"
#include "client/history/store_file.h"
#include "client/window_ops/window_ops.h"
#include "common/windows1252.h"

namespace vemo {

namespace {

constexpr const char* kEntryCountSuffix = " Einträge"_cp1252;

}  // namespace

void RefreshEntryList(WindowOps& window) { ShowEntryRows(window, ReadStoreRows()); }

void ShowEntryRows(WindowOps& window, EntryRows&& rows) {
    const long long count = rows.EntryCount();
    window.SetEntryRows(std::make_unique<EntryRows>(std::move(rows)));
    window.SetStatusText(0, std::to_string(count) + kEntryCountSuffix);
}

void ShowSelectedEntry(WindowOps& window) {
    const int selected = window.SelectedEntryRow();
    // Without a selection row -1 would read as a link row and the header as its note.
    if (selected < 0) return;
    const TreeLevel level = window.EntryRowLevel(selected);
    if (level == TreeLevel::TopLevel) {
        const std::string text = window.EntryRowText(selected);
        if (text != kHeaderRowText) {
            window.SetText(WidgetNumber::UrlField, text);
            window.SetText(WidgetNumber::NoteEditor,
                           selected < INT_MAX ? window.EntryRowText(selected + 1) : std::string());
        }
    }
    if (level == TreeLevel::Note) {
        window.SetText(WidgetNumber::UrlField, std::string());
        window.SetText(WidgetNumber::NoteEditor, std::string());
    }
}

void DeleteSelectedEntry(WindowOps& window) {
    const int selected = window.SelectedEntryRow();
    // Only a link row with its note row beneath it is an entry: not the header (0), a note
    // row, the childless trailing row, or no row at all.
    if (selected < 1 || selected == INT_MAX) return;
    if (window.EntryRowLevel(selected) != TreeLevel::TopLevel ||
        window.EntryRowLevel(selected + 1) != TreeLevel::Note) {
        return;
    }
    const long long k = (static_cast<long long>(selected) + 1) / 2;
    const std::string shownLink = window.EntryRowText(selected);
    const std::string shownNote = window.EntryRowText(selected + 1);

    EntryRows after;
    const StoreWrite written = RewriteStore(
        [&](const EntryRows& rows) -> std::optional<LineSplice> {
            // Another copy may have changed the store since the list was built; then entry k
            // may be another entry, and it must stay.
            const std::optional<LineRange> record = rows.EntryRecord(k);
            if (!record || rows.RowTextView(selected) != shownLink ||
                rows.RowTextView(selected + 1) != shownNote) {
                return std::nullopt;
            }
            return LineSplice{*record, {}};
        },
        &after);
    if (written != StoreWrite::Failed) ShowEntryRows(window, std::move(after));
}

}  // namespace vemo
