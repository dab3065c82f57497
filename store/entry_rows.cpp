/*
 * Implements EntryRows over one store line held in a LineBuffer, with a SeparatorIndex of its
 * separator offsets. Row texts, row levels and entry ranges are all computed from those offsets.
 * Splice edits the line in place and reindexes it from the edit point onward.
 */
#include "entry_rows.h"

#include <cstring>
#include <utility>

EntryRows::EntryRows(std::string_view line) {
    // If the buffer cannot be reserved, construction stops here and the object keeps no line and
    // no separators.
    if (!m_line.Reserve(line.size())) return;
    if (!line.empty()) std::memcpy(m_line.Data(), line.data(), line.size());
    m_line.Resize(line.size());
    const std::size_t end = m_index.Extend(m_line.Data(), m_line.Size());
    // When Extend returns a position other than npos, the line is cut at that position.
    if (end != std::string_view::npos) m_line.Resize(end);
}

EntryRows::EntryRows(LineBuffer line, SeparatorIndex index)
    : m_line(std::move(line)), m_index(std::move(index)) {}

EntryRows::EntryRows(EntryRows&& other) noexcept
    : m_line(std::move(other.m_line)), m_index(std::exchange(other.m_index, SeparatorIndex())) {}

EntryRows& EntryRows::operator=(EntryRows&& other) noexcept {
    if (this != &other) {
        m_line = std::move(other.m_line);
        m_index = std::exchange(other.m_index, SeparatorIndex());
    }
    return *this;
}

bool EntryRows::HasTrailingRow() const {
    const std::size_t count = m_index.Count();
    // A trailing row needs an odd separator count and at least one byte after the last separator;
    // three separators with text after the third give the childless row.
    return count % 2 == 1 && SeparatorOffset(count - 1) + 1 < m_line.Size();
}

int EntryRows::RowCount() const {
    // One header row, two rows per entry, and possibly a trailing row: two entries plus a trailing
    // row give 1 + 4 + 1 = 6.
    return static_cast<int>(1 + 2 * EntryCount() + (HasTrailingRow() ? 1 : 0));
}

std::string_view EntryRows::RowTextView(int row) const {
    if (row == 0) return kHeaderRowText;
    if (row < 0 || row >= RowCount()) return {};
    // Row r shows field r + 1: the text behind separator r (counting from 1) up to the next one.
    const auto index = static_cast<std::size_t>(row);
    // For row 3, the text begins after separator 2 (counting from 0) and ends at separator 3, or
    // at the end of the line when no separator 3 exists.
    const std::size_t begin = SeparatorOffset(index - 1) + 1;
    const std::size_t end = index < m_index.Count() ? SeparatorOffset(index) : m_line.Size();
    return m_line.View().substr(
        begin, std::min(end - begin, static_cast<std::size_t>(kMaxRowTextLength)));
}

std::string EntryRows::RowText(int row) const { return std::string(RowTextView(row)); }

int EntryRows::RowLevel(int row) const {
    // Even rows after the header are note rows at level 1; odd rows and out-of-range rows are
    // level 0.
    return row > 0 && row < RowCount() && row % 2 == 0 ? 1 : 0;
}

std::optional<LineRange> EntryRows::EntryRecord(long long k) const {
    if (k < 1 || k > EntryCount()) return std::nullopt;
    // Entry k's record starts at separator 2k - 2 (counting from 0) and runs to separator 2k, or
    // to the end of the line for the last entry; for k = 2 that is separators 2 to 4.
    const auto linkSeparator = static_cast<std::size_t>(2 * k - 2);
    LineRange record;
    record.begin = SeparatorOffset(linkSeparator);
    record.end = linkSeparator + 2 < m_index.Count() ? SeparatorOffset(linkSeparator + 2)
                                                     : m_line.Size();
    return record;
}

bool EntryRows::Splice(LineRange range, std::string_view insert) {
    const std::size_t size = m_line.Size();
    const std::size_t newSize = size - (range.end - range.begin) + insert.size();
    // The index is first cut back to where the edit starts. If the reservation then fails, the
    // line is cut at range.begin, reindexed, and false is returned.
    m_index.Truncate(range.begin);
    if (!m_line.Reserve(newSize)) {
        m_line.Resize(range.begin);
        m_index.Extend(m_line.Data(), m_line.Size());
        return false;
    }
    char* const data = m_line.Data();
    if (range.end < size) {
        // The tail is moved before the insert is copied, using memmove because the source and
        // destination can overlap.
        std::memmove(data + range.begin + insert.size(), data + range.end, size - range.end);
    }
    if (!insert.empty()) std::memcpy(data + range.begin, insert.data(), insert.size());
    m_line.Resize(newSize);
    const std::size_t end = m_index.Extend(data, newSize);
    if (end != std::string_view::npos) m_line.Resize(end);
    return true;
}
