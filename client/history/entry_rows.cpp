#include "client/history/entry_rows.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vemo {

namespace {

// A multiple of SeparatorIndex::kBlockSize and of the page size, so no block is scanned twice.
constexpr std::size_t kDroppedScanPiece = std::size_t{4} << 20;

}  // namespace

EntryRows::EntryRows(std::string_view line) {
    if (!m_line.Reserve(line.size())) return;
    if (!line.empty()) std::memcpy(m_line.Data(), line.data(), line.size());
    m_line.Resize(line.size());
    const std::size_t end = m_index.Extend(m_line.Data(), m_line.Size());
    if (end != std::string_view::npos) m_line.Resize(end);
}

EntryRows::EntryRows(LineBuffer line, SeparatorIndex index)
    : m_line(std::move(line)), m_index(std::move(index)) {}

EntryRows::EntryRows(EntryRows&& other) noexcept
    : m_source(std::move(other.m_source)),
      m_line(std::move(other.m_line)),
      m_index(std::exchange(other.m_index, SeparatorIndex())) {}

EntryRows& EntryRows::operator=(EntryRows&& other) noexcept {
    if (this != &other) {
        m_line = std::move(other.m_line);
        m_source = std::move(other.m_source);
        m_index = std::exchange(other.m_index, SeparatorIndex());
    }
    return *this;
}

bool EntryRows::HasTrailingRow() const {
    const std::size_t count = m_index.Count();
    return count % 2 == 1 && SeparatorOffset(count - 1) + 1 < m_line.Size();
}

int EntryRows::RowCount() const {
    return static_cast<int>(1 + 2 * EntryCount() + (HasTrailingRow() ? 1 : 0));
}

std::string_view EntryRows::RowTextView(int row) const {
    if (row == 0) return kHeaderRowText;
    if (row < 0 || row >= RowCount()) return {};
    // Row r shows field r + 1: the text behind separator r (counting from 1) up to the next one.
    const auto index = static_cast<std::size_t>(row);
    const std::size_t size = m_line.Size();
    // Clamped: bytes mapped from a file that another program rewrote may no longer hold the
    // separators the index counted.
    const std::size_t begin = std::min(SeparatorOffset(index - 1) + 1, size);
    const std::size_t end =
        std::clamp(index < m_index.Count() ? SeparatorOffset(index) : size, begin, size);
    return m_line.View().substr(begin,
                                std::min(end - begin, static_cast<std::size_t>(kMaxRowTextLength)));
}

std::string EntryRows::RowText(int row) const { return std::string(RowTextView(row)); }

TreeLevel EntryRows::RowLevel(int row) const {
    return row > 0 && row < RowCount() && row % 2 == 0 ? TreeLevel::Note : TreeLevel::TopLevel;
}

std::optional<LineRange> EntryRows::EntryRecord(long long k) const {
    if (k < 1 || k > EntryCount()) return std::nullopt;
    const auto linkSeparator = static_cast<std::size_t>(2 * k - 2);
    const std::size_t size = m_line.Size();
    LineRange record;
    record.begin = std::min(SeparatorOffset(linkSeparator), size);
    record.end =
        std::clamp(linkSeparator + 2 < m_index.Count() ? SeparatorOffset(linkSeparator + 2) : size,
                   record.begin, size);
    return record;
}

bool EntryRows::Splice(LineRange range, std::string_view insert) {
    const std::size_t size = m_line.Size();
    range.end = std::min(range.end, size);
    range.begin = std::min(range.begin, range.end);
    const std::size_t newSize = size - (range.end - range.begin) + insert.size();
    m_index.Truncate(range.begin);
    if (m_line.Mapped() && insert.empty() && range.end == size) {  // only its end cut off
        m_line.Resize(range.begin);
        m_index.Extend(m_line.Data(), range.begin);
        return true;
    }
    if (m_line.Mapped()) {
        // Straight into memory of its own, piece by piece, rather than copied whole and moved.
        LineBuffer spliced;
        if (!spliced.Reserve(newSize)) {
            m_line.Resize(range.begin);
            m_index.Extend(m_line.Data(), m_line.Size());
            return false;
        }
        const char* const data = m_line.Data();
        char* const out = spliced.Data();
        if (range.begin > 0) std::memcpy(out, data, range.begin);
        if (!insert.empty()) std::memcpy(out + range.begin, insert.data(), insert.size());
        if (range.end < size) {
            std::memcpy(out + range.begin + insert.size(), data + range.end, size - range.end);
        }
        spliced.Resize(newSize);
        m_line = std::move(spliced);
        const std::size_t end = m_index.Extend(m_line.Data(), newSize);
        if (end != std::string_view::npos) m_line.Resize(end);
        return true;
    }
    if (!m_line.Reserve(newSize)) {
        m_line.Resize(range.begin);
        m_index.Extend(m_line.Data(), m_line.Size());
        return false;
    }
    char* const data = m_line.Data();
    if (range.end < size) {
        std::memmove(data + range.begin + insert.size(), data + range.end, size - range.end);
    }
    if (!insert.empty()) std::memcpy(data + range.begin, insert.data(), insert.size());
    m_line.Resize(newSize);
    const std::size_t end = m_index.Extend(data, newSize);
    if (end != std::string_view::npos) m_line.Resize(end);
    return true;
}

bool EntryRows::TakeAppended(std::size_t size) {
    if (!m_line.GrowMapped(size)) return false;
    const std::size_t end = m_index.Extend(m_line.Data(), size);
    if (end != std::string_view::npos) m_line.Resize(end);
    return true;
}

bool EntryRows::TakeRewritten(int fd, std::size_t size, std::size_t unchangedUpTo) {
    LineBuffer rewritten;
    if (!m_line.Mapped() || !rewritten.MapFile(fd, size)) return false;
    m_index.Truncate(std::min(unchangedUpTo, m_line.Size()));
    m_line = std::move(rewritten);
    // Scanned once for the index, piece by piece, each piece's pages let go behind the scan: the
    // rows on screen map in again the few pages they show, so the list never holds a second copy
    // of the file while the old rows are let go.
    std::size_t end = std::string_view::npos;
    for (std::size_t at = m_index.Scanned(); at < m_line.Size() && end == std::string_view::npos;) {
        const std::size_t next = std::min(at + kDroppedScanPiece, m_line.Size());
        end = m_index.Extend(m_line.Data(), next);
        m_line.Drop(at, next - at);
        at = next;
    }
    if (end != std::string_view::npos) m_line.Resize(end);
    return true;
}

}  // namespace vemo
