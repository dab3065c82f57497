#include "client/history/line_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vemo {

namespace {

struct BlockScan {
    std::size_t separators = 0;
    std::size_t end = 0;  // the line end's offset, or the block's size
    bool lineEnded = false;
};

// One block of at most SeparatorIndex::kBlockSize bytes: its separators up to the first line
// end. The compiler's own loops widen every byte and run at a fraction of memory speed, so this
// compares 64 bytes per step and sums the matches in byte lanes.
BlockScan ScanBlock(const char* data, std::size_t size) {
    BlockScan scan;
    std::size_t at = 0;
#if defined(__SSE2__)
    const __m128i separator = _mm_set1_epi8(kFieldSeparator);
    const __m128i nul = _mm_setzero_si128();
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    // A lane gains at most one per 64 bytes, so 4096 bytes cannot overflow it.
    __m128i sums[4] = {nul, nul, nul, nul};
    for (; at + 64 <= size; at += 64) {
        __m128i chunks[4];
        for (int i = 0; i < 4; ++i) {
            chunks[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 16 * i));
        }
        // The line end bytes are all at most CR: the unsigned minimum of the 64 bytes tells whether
        // any of them can be one, and only then are they compared exactly.
        const __m128i lowest =
            _mm_min_epu8(_mm_min_epu8(chunks[0], chunks[1]), _mm_min_epu8(chunks[2], chunks[3]));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(lowest, cr), lowest)) != 0) {
            __m128i lineEnds = nul;
            for (const __m128i chunk : chunks) {
                lineEnds =
                    _mm_or_si128(lineEnds, _mm_or_si128(_mm_cmpeq_epi8(chunk, nul),
                                                        _mm_or_si128(_mm_cmpeq_epi8(chunk, cr),
                                                                     _mm_cmpeq_epi8(chunk, lf))));
            }
            if (_mm_movemask_epi8(lineEnds) != 0) break;  // found byte by byte below
        }
        for (int i = 0; i < 4; ++i) {
            sums[i] = _mm_sub_epi8(sums[i], _mm_cmpeq_epi8(chunks[i], separator));
        }
    }
    for (const __m128i sum : sums) {
        const __m128i halves = _mm_sad_epu8(sum, nul);
        scan.separators += static_cast<std::size_t>(_mm_cvtsi128_si32(halves)) +
                           static_cast<std::size_t>(_mm_extract_epi16(halves, 4));
    }
#endif
    for (; at < size; ++at) {
        if (IsLineEnd(data[at])) {
            scan.end = at;
            scan.lineEnded = true;
            return scan;
        }
        scan.separators += data[at] == kFieldSeparator ? 1 : 0;
    }
    scan.end = size;
    return scan;
}

}  // namespace

std::size_t SeparatorIndex::Extend(const char* data, std::size_t size) {
    std::size_t at = m_scanned;
    if (at % kBlockSize != 0) {  // The last block was partial: scan it again, whole.
        at -= at % kBlockSize;
        m_count = m_blockCounts.back();
        m_blockCounts.pop_back();
    }
    for (; at < size; at += kBlockSize) {
        const std::size_t length = std::min(kBlockSize, size - at);
        m_blockCounts.push_back(static_cast<std::uint32_t>(m_count));
        const BlockScan scan = ScanBlock(data + at, length);
        m_count += scan.separators;
        if (scan.lineEnded) {
            m_scanned = at + scan.end;
            return m_scanned;
        }
    }
    m_scanned = std::max(m_scanned, size);
    return std::string_view::npos;
}

void SeparatorIndex::Truncate(std::size_t offset) {
    const std::size_t block = offset / kBlockSize;
    if (block >= m_blockCounts.size()) return;
    m_count = m_blockCounts[block];
    m_blockCounts.resize(block);
    m_scanned = block * kBlockSize;
}

std::size_t SeparatorIndex::Offset(const char* data, std::size_t i) const {
    const auto after = std::upper_bound(m_blockCounts.begin(), m_blockCounts.end(), i);
    const auto block = static_cast<std::size_t>(after - m_blockCounts.begin()) - 1;
    std::size_t remaining = i - m_blockCounts[block];
    std::size_t at = block * kBlockSize;
#if defined(__SSE2__)
    const __m128i separator = _mm_set1_epi8(kFieldSeparator);
    for (; at + 16 <= m_scanned; at += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        auto matches = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, separator)));
        const auto found = static_cast<std::size_t>(std::popcount(matches));
        if (remaining < found) {
            for (; remaining > 0; --remaining) matches &= matches - 1;
            return at + static_cast<std::size_t>(std::countr_zero(matches));
        }
        remaining -= found;
    }
#endif
    for (; at < m_scanned; ++at) {
        if (data[at] == kFieldSeparator && remaining-- == 0) return at;
    }
    return m_scanned;  // Not reached for i below Count().
}

bool ContainsBytes(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    if (needle.size() > haystack.size()) return false;
    const char* const data = haystack.data();
    if (needle.size() == 1) return std::memchr(data, needle[0], haystack.size()) != nullptr;
    const std::size_t last = needle.size() - 1;
    const std::size_t starts = haystack.size() - last;  // candidate positions 0 .. starts - 1
    const auto matchesFrom = [&](std::size_t at) {
        return std::memcmp(data + at + 1, needle.data() + 1, last - 1) == 0;
    };
    std::size_t at = 0;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(needle.front());
    const __m128i lastByte = _mm_set1_epi8(needle.back());
    for (; at + 16 <= starts; at += 16) {
        const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + last));
        auto candidates = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(heads, first), _mm_cmpeq_epi8(tails, lastByte))));
        for (; candidates != 0; candidates &= candidates - 1) {
            if (matchesFrom(at + static_cast<std::size_t>(std::countr_zero(candidates))))
                return true;
        }
    }
#endif
    for (; at < starts; ++at) {
        if (data[at] == needle.front() && data[at + last] == needle.back() && matchesFrom(at)) {
            return true;
        }
    }
    return false;
}

}  // namespace vemo
