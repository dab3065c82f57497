/*
 * Builds a record of the store's first line from a link and a note, and edits that line.
 * StoreRecord cleans both texts with StoreSafeText, AppendSplice gives the edit that adds a record
 * at the line's end, and CutEntry removes an entry that EntryRows locates. Cleaning drops NUL and
 * separator bytes first, then trailing line breaks, then turns each remaining break into one
 * blank.
 */
#include "client/history/store_record.h"

#include <optional>
#include <utility>

namespace vemo {

std::string StoreRecord(std::string_view link, std::string_view note) {
    const std::string safeLink = StoreSafeText(link);
    const std::string safeNote = StoreSafeText(note);
    std::string record;
    // Two extra bytes hold the two separators.
    record.reserve(safeLink.size() + safeNote.size() + 2);
    record += kFieldSeparator;
    record += safeLink;
    record += kFieldSeparator;
    record += safeNote;
    return record;
}

LineSplice AppendSplice(const EntryRows& rows, std::string record) {
    if (rows.SeparatorCount() % 2 == 1) record.insert(record.begin(), kFieldSeparator);
    const std::size_t end = rows.Line().size();
    return LineSplice{{end, end}, std::move(record)};
}

std::string StoreSafeText(std::string_view text) {
    constexpr char kSpecialBytes[] = {'\0', '\r', '\n', kFieldSeparator};
    if (text.find_first_of(std::string_view(kSpecialBytes, std::size(kSpecialBytes))) ==
        std::string_view::npos) {
        return std::string(text);
    }

    std::string kept;
    kept.reserve(text.size());
    for (const char byte : text) {
        if (byte != '\0' && byte != kFieldSeparator) kept += byte;
    }
    // Trimming runs after NUL and separators are gone, so "a\n\0" becomes "a", not "a ".
    std::size_t end = kept.size();
    while (end > 0 && (kept[end - 1] == '\r' || kept[end - 1] == '\n')) --end;

    std::string safe;
    safe.reserve(end);
    for (std::size_t i = 0; i < end; ++i) {
        // "a\r\nb": the CR is skipped and the LF becomes the blank, giving "a b".
        if (kept[i] == '\r' && i + 1 < end && kept[i + 1] == '\n') continue;  // CR LF: one blank
        safe += (kept[i] == '\r' || kept[i] == '\n') ? ' ' : kept[i];
    }
    return safe;
}

std::string CutEntry(const std::string& line, long long k) {
    EntryRows rows(line);
    const std::optional<LineRange> record = rows.EntryRecord(k);
    // An entry k past the last, or below 1, gives back an unchanged copy.
    if (!record) return line;
    return line.substr(0, record->begin) + line.substr(record->end);
}

}  // namespace vemo
