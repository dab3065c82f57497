#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vemo {

// Where the separators of a store line are, kept as one count per block of the line rather than
// one offset per row: a store of a million entries needs some 70 KB of index, and any separator
// is found again from its block's count with one short scan.
//
// The line is scanned as it is read: Extend takes in the bytes read so far and tells when the
// first line end (NUL, CR or LF) has come, so reading never goes further than the line.
class SeparatorIndex {
public:
    static constexpr std::size_t kBlockSize = 4096;

    // Scans data[Scanned() .. size). Returns the length of the line when a line end byte is
    // among them (the index then covers the line only), npos otherwise.
    std::size_t Extend(const char* data, std::size_t size);
    // Forgets everything from the block that holds `offset` on, to be scanned again.
    void Truncate(std::size_t offset);
    // Bytes scanned so far.
    std::size_t Scanned() const { return m_scanned; }

    std::size_t Count() const { return m_count; }
    // Offset of separator i (from 0, below Count()) in the line `data` that was scanned.
    std::size_t Offset(const char* data, std::size_t i) const;

private:
    // Separators before each whole block; block b covers [b * kBlockSize, (b + 1) * kBlockSize).
    std::vector<std::uint32_t> m_blockCounts;
    std::size_t m_count = 0;
    std::size_t m_scanned = 0;
};

// Whether `needle` occurs in `haystack`, compared byte for byte. Candidates are found 16
// positions at a time by their first and last byte, so a line of links that all begin alike is
// not compared link by link.
bool ContainsBytes(std::string_view haystack, std::string_view needle);

// Stands between the fields of the store's first line.
inline constexpr char kFieldSeparator = '\x7F';

// True for the bytes that end the store's first line.
constexpr bool IsLineEnd(char byte) { return byte == '\0' || byte == '\r' || byte == '\n'; }

}  // namespace vemo
