#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/history/entry_row_list.h"
#include "client/history/line_buffer.h"
#include "client/history/line_scan.h"
#include "client/history/line_splice.h"
#include "common/windows1252.h"

namespace vemo {

inline constexpr const char* kHeaderRowText = "Alle Einträge"_cp1252;
inline constexpr int kMaxRowTextLength = 4095;

// The rows of EntryTree built from one store line, numbered as EntryRowList numbers them; the
// trailing row stands for a non-empty field behind an odd number of separators.
//
// Holds the line and a separator count per block of it (SeparatorIndex), so a store of a
// million entries costs little more than its own size and no row text is copied until it is
// asked for. Lines are at most kMaxStoreLineBytes long (first_line.h), so every row number fits
// an int.
class EntryRows final : public EntryRowList {
public:
    EntryRows() = default;
    // Rows of a line given as text; it ends at its first line end byte, as a read line does.
    explicit EntryRows(std::string_view line);
    // Takes over bytes read or mapped from a store file whose index was built while reading.
    EntryRows(LineBuffer line, SeparatorIndex index);
    EntryRows(EntryRows&& other) noexcept;
    EntryRows& operator=(EntryRows&& other) noexcept;
    EntryRows(const EntryRows&) = delete;
    EntryRows& operator=(const EntryRows&) = delete;

    int RowCount() const override;
    // "" and TopLevel outside 0 .. RowCount() - 1; texts cut to kMaxRowTextLength bytes.
    std::string RowText(int row) const override;
    TreeLevel RowLevel(int row) const override;
    // Separator bytes / 2, rounded down.
    long long EntryCount() const override { return static_cast<long long>(m_index.Count() / 2); }

    // RowText without a copy; valid while this object lives unchanged. Mapped bytes that another
    // program changed meanwhile give wrong texts, never bytes outside the line.
    std::string_view RowTextView(int row) const;
    // True for the last row when the line ends in a non-empty field after an odd separator.
    bool HasTrailingRow() const;

    std::string_view Line() const { return m_line.View(); }
    std::size_t SeparatorCount() const { return m_index.Count(); }
    const SeparatorIndex& Index() const { return m_index; }
    // Offset of separator i (from 0, below SeparatorCount()) in Line().
    std::size_t SeparatorOffset(std::size_t i) const { return m_index.Offset(m_line.Data(), i); }
    // Entry k's record (from 1): from the separator before its link to the end of its note.
    // Always within the line, begin <= end.
    std::optional<LineRange> EntryRecord(long long k) const;
    // Replaces `range` of the line by `insert`, as a rewrite of the file does; a line end byte
    // in `insert` ends the line there. A mapped line is copied into memory of its own unless the
    // splice only cuts its end. False when memory runs out (the rows are then those of the part
    // before range.begin).
    bool Splice(LineRange range, std::string_view insert);
    // For a line mapped from a file that ends with it: takes in what was appended to that file,
    // now `size` bytes long, scanning only the new bytes. False when the line is not mapped or
    // the mapping cannot grow (the rows then unchanged).
    bool TakeAppended(std::size_t size);
    // For a mapped line whose file was replaced by `fd`, `size` bytes long, that holds the same
    // bytes before `unchangedUpTo`: maps it and scans only from there on, keeping no page of the
    // scan mapped. False (the rows then unchanged) when the line is not mapped or `fd` cannot be
    // mapped.
    bool TakeRewritten(int fd, std::size_t size, std::size_t unchangedUpTo);
    // True when the mapped file was cut short while its bytes were read, so that zeros stood for
    // part of them: nothing taken from these rows may be written back.
    bool MappingCut() const { return m_line.MappingCut(); }
    bool IsMapped() const { return m_line.Mapped(); }
    // Copies a mapped line into memory of its own, before its file is written over; false when
    // memory runs out.
    bool OwnBytes() { return m_line.Reserve(m_line.Size()); }
    // Keeps `source`, what the line is mapped from, alive as long as these rows and the rows
    // they become.
    void KeepSource(std::shared_ptr<void> source) { m_source = std::move(source); }

private:
    std::shared_ptr<void> m_source;
    LineBuffer m_line;
    SeparatorIndex m_index;
};

}  // namespace vemo
