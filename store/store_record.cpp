/*
 * Builds the bytes of a new first-line record and the edit that appends it. Link and note texts
 * are cleaned so that they cannot carry a separator, NUL or line break into the store.
 */
#include "store_record.h"

#include <utility>

std::string StoreRecord(std::string_view link, std::string_view note) {
    const std::string safeLink = StoreSafeText(link);
    const std::string safeNote = StoreSafeText(note);
    std::string record;
    record.reserve(safeLink.size() + safeNote.size() + 2);
    record += FieldSeparator;
    record += safeLink;
    record += FieldSeparator;
    record += safeNote;
    return record;
}

LineEdit AppendEdit(const EntryRows& rows, std::string record) {
    if (rows.SeparatorCount() % 2 == 1) record.insert(record.begin(), FieldSeparator);
    const std::size_t end = rows.Line().size();
    // An empty range at the line's end makes the edit a pure insertion.
    return LineEdit{{end, end}, std::move(record)};
}

std::string StoreSafeText(std::string_view text) {
    constexpr std::string_view kSpecialBytes("\0\r\n\x7F", 4);
    if (text.find_first_of(kSpecialBytes) == std::string_view::npos) return std::string(text);

    std::string kept;
    kept.reserve(text.size());
    for (const char byte : text) {
        if (byte != '\0' && byte != FieldSeparator) kept += byte;
    }
    // Trailing CR and LF are cut before the blank pass, so they vanish instead of becoming blanks:
    // "a\r\nb\n" keeps "a\r\nb" and comes out as "a b".
    std::size_t end = kept.size();
    while (end > 0 && (kept[end - 1] == '\r' || kept[end - 1] == '\n')) --end;

    std::string safe;
    safe.reserve(end);
    for (std::size_t i = 0; i < end; ++i) {
        if (kept[i] == '\r' && i + 1 < end && kept[i + 1] == '\n') continue;  // CR LF: one blank
        safe += (kept[i] == '\r' || kept[i] == '\n') ? ' ' : kept[i];
    }
    return safe;
}
