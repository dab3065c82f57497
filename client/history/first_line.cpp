#include "client/history/first_line.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "client/history/file_io.h"

namespace vemo {

namespace {

// Read (or mapped in) in pieces that stay in the cache while the line end and separator scan
// runs over them.
constexpr std::size_t kReadChunk = std::size_t{256} << 10;
// Beyond the file's size, so the read that finds its end needs no bigger buffer; also room for
// a record appended to the rows afterwards.
constexpr std::size_t kReadSlack = 4096;
// A file's size says how much to reserve only up to this; a longer first line grows the buffer.
constexpr std::size_t kLargestFirstReserve = std::size_t{64} << 20;
// Smaller stores are read into the allocator's memory, which costs less than a mapping's setup.
constexpr std::size_t kSmallestMapped = std::size_t{64} << 10;

// Searches the line for a LineSearch's needle piece by piece as it is read, while each piece is
// still in the processor's cache: a search over the whole line afterwards would fetch it from
// memory once more. A match may straddle two pieces.
class PieceSearch {
public:
    explicit PieceSearch(LineSearch* search) : m_search(search) {}

    // The line's bytes [0, end) are read.
    void Reached(const char* data, std::size_t end) {
        if (m_search == nullptr || m_search->found) return;
        const std::size_t overlap = m_search->needle.empty() ? 0 : m_search->needle.size() - 1;
        const std::size_t from = m_searched > overlap ? m_searched - overlap : 0;
        if (end > from) {
            m_search->found =
                ContainsBytes(std::string_view(data + from, end - from), m_search->needle);
        }
        m_searched = end;
    }

private:
    LineSearch* m_search;
    std::size_t m_searched = 0;
};

// Looks for the search's needle in bytes [0, size) of `fd`, read piece by piece into one buffer;
// a match may straddle two pieces. False on a read error.
bool SearchByReading(int fd, std::size_t size, LineSearch& search) {
    const std::size_t overlap = search.needle.empty() ? 0 : search.needle.size() - 1;
    std::string buffer(kReadChunk + overlap, '\0');
    std::size_t kept = 0;  // bytes at the buffer's start carried over from the last piece
    for (std::size_t at = 0; at < size && !search.found;) {
        const std::size_t want = std::min(kReadChunk, size - at);
        const ssize_t got = ReadAt(fd, buffer.data() + kept, want, static_cast<off_t>(at));
        if (got <= 0) return false;
        const std::size_t filled = kept + static_cast<std::size_t>(got);
        search.found = ContainsBytes(std::string_view(buffer.data(), filled), search.needle);
        kept = std::min(overlap, filled);
        std::memmove(buffer.data(), buffer.data() + filled - kept, kept);
        at += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

bool ReadKnownFirstLine(int fd, const struct stat& status, KnownLine known, FirstLine& first,
                        LineSearch* search) {
    const auto fileSize = static_cast<std::size_t>(std::max<off_t>(status.st_size, 0));
    LineBuffer line;
    if (fileSize < kSmallestMapped || known.lineSize > fileSize) return false;
    std::string tail(known.tail.size(), '\0');
    const auto tailAt = static_cast<off_t>(known.lineSize - tail.size());
    if (ReadAt(fd, tail.data(), tail.size(), tailAt) != static_cast<ssize_t>(tail.size()) ||
        tail != known.tail || !line.MapFile(fd, std::min(fileSize, kMaxStoreLineBytes))) {
        return false;
    }
    if (search != nullptr && !SearchByReading(fd, known.lineSize, *search)) return false;
    line.Resize(known.lineSize);
    first.fileEnd = status.st_size;
    first.whole = known.whole;
    first.rows = EntryRows(std::move(line), std::move(known.index));
    return true;
}

bool ReadFirstLine(int fd, const struct stat& status, FirstLine& first, LineSearch* search) {
    PieceSearch pieces(search);
    const auto fileSize = static_cast<std::size_t>(std::max<off_t>(status.st_size, 0));
    LineBuffer line;
    SeparatorIndex index;
    if (fileSize >= kSmallestMapped && line.MapFile(fd, std::min(fileSize, kMaxStoreLineBytes))) {
        std::size_t lineEnd = std::string_view::npos;
        for (std::size_t at = 0; at < line.Size() && lineEnd == std::string_view::npos;
             at += kReadChunk) {
            line.Prefetch(at, kReadChunk);
            const std::size_t end = std::min(at + kReadChunk, line.Size());
            lineEnd = index.Extend(line.Data(), end);
            pieces.Reached(line.Data(), lineEnd == std::string_view::npos ? end : lineEnd);
        }
        if (lineEnd == std::string_view::npos) {
            lineEnd = line.Size();
            first.whole = lineEnd == fileSize;
        }
        first.fileEnd = status.st_size;
        line.Resize(lineEnd);
        first.rows = EntryRows(std::move(line), std::move(index));
        return true;
    }
    if (!line.Reserve(std::min(fileSize, kLargestFirstReserve) + kReadSlack)) return false;
    std::size_t size = 0;
    std::size_t lineEnd = std::string_view::npos;
    bool atEnd = false;
    while (lineEnd == std::string_view::npos) {
        if (size == kMaxStoreLineBytes) {
            first.whole = false;
            lineEnd = size;
            break;
        }
        if (line.Capacity() - size < kReadSlack) {
            const std::size_t wanted = std::min(kMaxStoreLineBytes + kReadSlack,
                                                std::max(2 * line.Capacity(), size + kReadChunk));
            if (!line.Reserve(wanted)) return false;
        }
        const std::size_t room =
            std::min({kReadChunk, line.Capacity() - size, kMaxStoreLineBytes - size});
        const ssize_t got = ReadAt(fd, line.Data() + size, room, static_cast<off_t>(size));
        if (got < 0) return false;
        if (got == 0) {
            atEnd = true;
            lineEnd = size;
            break;
        }
        size += static_cast<std::size_t>(got);
        lineEnd = index.Extend(line.Data(), size);
        pieces.Reached(line.Data(), lineEnd == std::string_view::npos ? size : lineEnd);
    }
    first.fileEnd = atEnd ? static_cast<off_t>(size)
                          : std::max<off_t>(status.st_size, static_cast<off_t>(size));
    line.Resize(lineEnd);
    line.ShrinkToFit();
    first.rows = EntryRows(std::move(line), std::move(index));
    return true;
}

}  // namespace vemo
