#include "store_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "unique_fd.h"

// A store of some size is mapped rather than read: no copy, no zero-filled pages, and only the
// pages up to the first line end are touched. FileMapping keeps a file that another program cuts
// short meanwhile from killing the program; a locked step never writes what it took from a
// mapping that was cut.

namespace {

constexpr char kTempSuffix[] = ".tmp";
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
// Rewriting in place holds the bytes behind the first line end in memory.
constexpr std::size_t kLargestInPlaceRest = std::size_t{16} << 20;
constexpr std::size_t kCopyPiece = std::size_t{1} << 20;
constexpr int kMostSymbolicLinks = 40;
constexpr auto kLockFirstPause = std::chrono::microseconds(50);
constexpr auto kLockLongestPause = std::chrono::milliseconds(2);

// The handle EnsureStoreFile leaves open in update mode; the next store operation closes it.
UniqueFd g_startupHandle;

void CloseStartupHandle() { g_startupHandle.Close(); }

// Where the store's file lies: the working directory and "url.vlst", or, when that is a
// symbolic link, the directory and name it leads to.
class StorePlace {
public:
    // False for a loop of links or a link into a directory that cannot be opened.
    bool Resolve() {
        m_directory = UniqueFd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        m_name = kStoreFileName;
        for (int hop = 0; hop < kMostSymbolicLinks; ++hop) {
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(Directory(), m_name.c_str(), target, sizeof target);
            if (length < 0) return true;  // Not a link, or nothing there: this is the place.
            const std::string_view link(target, static_cast<std::size_t>(length));
            const std::size_t slash = link.rfind('/');
            if (slash == std::string_view::npos) {
                m_name = link;
                continue;
            }
            if (slash + 1 == link.size()) return false;
            const std::string directory(link.substr(0, slash == 0 ? 1 : slash));
            UniqueFd next(
                ::openat(Directory(), directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!next.Valid()) return false;
            m_directory = std::move(next);
            m_name = link.substr(slash + 1);
        }
        return false;
    }

    // Relative names are resolved here; the working directory when "." could not be opened
    // (a directory without read permission), which then cannot be locked either.
    int Directory() const { return m_directory.Valid() ? m_directory.Get() : AT_FDCWD; }
    const char* Name() const { return m_name.c_str(); }
    std::string TempName() const { return m_name + kTempSuffix; }

private:
    UniqueFd m_directory;
    std::string m_name;
};

// Advisory lock on the directory that holds the store. Locking the directory rather than the
// file survives the rename that replaces the store, needs no extra file beside it, and also
// works when the directory is read-only or the store does not exist yet.
class StoreLock {
public:
    enum class Kind { Shared, Exclusive };

    StoreLock(const StorePlace& place, Kind kind, std::chrono::milliseconds wait) {
        m_directory =
            UniqueFd(::openat(place.Directory(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!m_directory.Valid()) return;  // Nobody can lock it then; go on unguarded.
        const int operation = (kind == Kind::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        std::chrono::microseconds pause = kLockFirstPause;
        for (;;) {
            if (::flock(m_directory.Get(), operation) == 0) return;
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) return;  // Not lockable here (e.g. some network mounts).
            if (std::chrono::steady_clock::now() >= deadline) {
                m_heldElsewhere = true;
                return;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min<std::chrono::microseconds>(pause * 2, kLockLongestPause);
        }
    }

    // Closing the descriptor releases the lock.
    ~StoreLock() = default;
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    // True when another copy kept the store locked past the wait.
    bool HeldElsewhere() const { return m_heldElsewhere; }

private:
    UniqueFd m_directory;
    bool m_heldElsewhere = false;
};

enum class OpenResult { Opened, Missing, Failed };

// Opens the store without blocking on something that is not a file (a FIFO of that name).
OpenResult OpenStoreFile(const StorePlace& place, int flags, UniqueFd& fd, struct stat& status) {
    fd = UniqueFd(::openat(place.Directory(), place.Name(), flags | O_CLOEXEC | O_NONBLOCK, 0666));
    if (!fd.Valid()) return errno == ENOENT ? OpenResult::Missing : OpenResult::Failed;
    if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        fd.Close();
        errno = EINVAL;
        return OpenResult::Failed;
    }
    return OpenResult::Opened;
}

ssize_t ReadAt(int fd, char* buffer, std::size_t count, off_t offset) {
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, count, offset);
        if (got >= 0 || errno != EINTR) return got;
    }
}

struct FirstLine {
    EntryRows rows;
    // The file's length as far as known: where the bytes behind the first line end stop.
    off_t fileEnd = 0;
    bool whole = true;  // false: longer than kMaxStoreLineBytes, cut there
};

// Reads an open regular file from its start up to the first line end, scanning each piece as it
// arrives; nothing behind the line end is read. False on a read error or when memory runs out.
// Searches the line for a LineSearch's needle piece by piece as it is read, while each piece is
// still in the processor's cache; a match may straddle two pieces.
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

bool ReadFirstLine(int fd, const struct stat& status, FirstLine& first,
                   LineSearch* search = nullptr) {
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

// -1 when it cannot be told.
off_t FileSize(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? status.st_size : -1;
}

bool WriteAllAt(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += written;
    }
    return true;
}

// Copies [begin, end) of `from` to `to` at `toOffset`. Only the data is copied: holes stay holes,
// so a sparse file of any size behind the line end costs what its data costs.
bool CopyFileRange(int from, off_t begin, off_t end, int to, off_t toOffset) {
    std::vector<char> piece;
    for (off_t at = begin; at < end;) {
        off_t data = ::lseek(from, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // Only a hole is left.
            data = at;                  // No hole support: copy everything.
        }
        if (data >= end) break;
        off_t hole = ::lseek(from, data, SEEK_HOLE);
        if (hole < 0 || hole > end) hole = end;
        for (off_t copied = data; copied < hole;) {
            loff_t in = copied;
            loff_t out = toOffset + (copied - begin);
            const auto count = static_cast<std::size_t>(std::min<off_t>(hole - copied, kCopyPiece));
            ssize_t moved = ::copy_file_range(from, &in, to, &out, count, 0);
            if (moved < 0 && errno != EINTR) {
                // Not supported between these files: through memory.
                piece.resize(kCopyPiece);
                moved = ReadAt(from, piece.data(), count, copied);
                if (moved <= 0 ||
                    !WriteAllAt(to, std::string_view(piece.data(), static_cast<std::size_t>(moved)),
                                toOffset + (copied - begin))) {
                    return false;
                }
            }
            if (moved == 0) return false;  // Shrunk meanwhile.
            if (moved > 0) copied += moved;
        }
        at = hole;
    }
    return ::ftruncate(to, toOffset + (end - begin)) == 0;
}

// The new store: the old line with the edit made, then the old file's bytes behind the line end.
struct NewContent {
    const EntryRows& old;  // the old line's rows, maybe mapped from the file
    const LineEdit& edit;
    int oldFd;  // -1 when the store was missing
    off_t restEnd;

    std::string_view Line() const { return old.Line(); }
    off_t RestBegin() const { return static_cast<off_t>(Line().size()); }
    std::size_t LineSize() const {
        return Line().size() - (edit.range.end - edit.range.begin) + edit.insert.size();
    }
};

bool WriteLineFrom(int fd, const NewContent& content, std::size_t from, off_t offset) {
    const std::string_view line = content.Line();
    const std::string_view pieces[] = {line.substr(0, content.edit.range.begin),
                                       content.edit.insert, line.substr(content.edit.range.end)};
    std::size_t skip = from;
    for (std::string_view piece : pieces) {
        const std::size_t skipped = std::min(skip, piece.size());
        piece.remove_prefix(skipped);
        skip -= skipped;
        if (!WriteAllAt(fd, piece, offset)) return false;
        offset += static_cast<off_t>(piece.size());
    }
    return true;
}

// Writes the new content into a file beside the store and renames it over the store, so a
// crash at any instant leaves either the old or the new store complete. The temporary file's
// creation error is left in errno when it could not be made.
bool ReplaceStore(const StorePlace& place, const NewContent& content, const struct stat* oldStatus,
                  bool& noTempFile) {
    const std::string tempName = place.TempName();
    ::unlinkat(place.Directory(), tempName.c_str(), 0);
    UniqueFd temp(::openat(place.Directory(), tempName.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!temp.Valid()) {
        noTempFile = errno == EACCES || errno == EPERM;
        return false;
    }
    bool ok = true;
    if (oldStatus != nullptr) {
        if (oldStatus->st_uid != ::geteuid() || oldStatus->st_gid != ::getegid()) {
            [[maybe_unused]] const int ignored =
                ::fchown(temp.Get(), oldStatus->st_uid, oldStatus->st_gid);
        }
        ok = ::fchmod(temp.Get(), oldStatus->st_mode & 07777) == 0;
    }
    const auto lineSize = static_cast<off_t>(content.LineSize());
    ok = ok && WriteLineFrom(temp.Get(), content, 0, 0);
    if (ok && content.restEnd > content.RestBegin()) {
        ok = CopyFileRange(content.oldFd, content.RestBegin(), content.restEnd, temp.Get(),
                           lineSize);
    }
    ok = ok && ::fsync(temp.Get()) == 0;
    // Zeros read for a mapped line that another program cut short must not replace the store.
    ok = ok && !content.old.MappingCut();
    ok = temp.Close() && ok;
    ok =
        ok && ::renameat(place.Directory(), tempName.c_str(), place.Directory(), place.Name()) == 0;
    if (!ok) {
        ::unlinkat(place.Directory(), tempName.c_str(), 0);
        return false;
    }
    ::fsync(place.Directory());
    return true;
}

// The rows of the store that ReplaceStore just wrote, when the old ones were mapped: the new file
// mapped, the index kept up to the edit. Still under the lock, so the file is the one written
// unless a program that ignores the lock replaced it; its size tells.
bool TakeReplacedStore(const StorePlace& place, const NewContent& content, EntryRows& rows) {
    if (!rows.IsMapped()) return false;
    UniqueFd fd;
    struct stat status {};
    const auto expectedSize =
        static_cast<off_t>(content.LineSize()) + (content.restEnd - content.RestBegin());
    return OpenStoreFile(place, O_RDONLY, fd, status) == OpenResult::Opened &&
           status.st_size == expectedSize &&
           rows.TakeRewritten(fd.Get(),
                              std::min(static_cast<std::size_t>(expectedSize), kMaxStoreLineBytes),
                              content.edit.range.begin);
}

// For a directory in which no file can be made while the store itself is writable (a shared
// folder): the changed part is written over the old one, then the file is cut to its new length
// and synced. A crash in between can leave a mixed store, which is why this is only the fallback.
bool RewriteInPlace(int fd, const NewContent& content) {
    std::string rest;
    const off_t restSize = content.restEnd - content.RestBegin();
    if (restSize > static_cast<off_t>(kLargestInPlaceRest)) return false;
    rest.resize(static_cast<std::size_t>(restSize));
    for (std::size_t got = 0; got < rest.size();) {
        const ssize_t read = ReadAt(fd, rest.data() + got, rest.size() - got,
                                    content.RestBegin() + static_cast<off_t>(got));
        if (read <= 0) return false;
        got += static_cast<std::size_t>(read);
    }
    // Bytes before the edit are the same in both contents.
    const std::size_t unchanged = content.edit.range.begin;
    const auto lineSize = static_cast<off_t>(content.LineSize());
    return WriteLineFrom(fd, content, unchanged, static_cast<off_t>(unchanged)) &&
           WriteAllAt(fd, rest, lineSize) && ::ftruncate(fd, lineSize + restSize) == 0 &&
           ::fsync(fd) == 0;
}

// Appends at the end of a file that ends with its first line; on any failure the file is cut
// back, so no partial record shifts the fields of later ones.
bool AppendInPlace(int fd, std::string_view bytes, off_t end) {
    if (WriteAllAt(fd, bytes, end) && ::fsync(fd) == 0) return true;
    if (::ftruncate(fd, end) == 0) ::fsync(fd);
    return false;
}

// Leaves out the last record, complete or not: from the separator before its link on.
void DropLastRecord(EntryRows& rows) {
    const std::size_t separators = rows.SeparatorCount();
    if (separators == 0) return;
    const std::size_t linkSeparator = separators % 2 == 1 ? separators - 1 : separators - 2;
    rows.Splice({rows.SeparatorOffset(linkSeparator), rows.Line().size()}, {});
}

}  // namespace

void EnsureStoreFile() {
    CloseStartupHandle();
    StorePlace place;
    if (!place.Resolve()) return;
    struct stat status {};
    if (::fstatat(place.Directory(), place.Name(), &status, 0) != 0 && errno == ENOENT) {
        // O_EXCL: another copy may have created and filled it a moment ago.
        UniqueFd created(::openat(place.Directory(), place.Name(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    }
    OpenStoreFile(place, O_RDWR, g_startupHandle, status);
}

EntryRows ReadStoreRows() {
    CloseStartupHandle();
    StorePlace place;
    if (!place.Resolve()) return {};
    const StoreLock lock(place, StoreLock::Kind::Shared, std::chrono::milliseconds(0));
    struct stat status {};
    UniqueFd fd;
    FirstLine first;
    if (OpenStoreFile(place, O_RDONLY, fd, status) != OpenResult::Opened ||
        !ReadFirstLine(fd.Get(), status, first)) {
        return {};
    }
    // A rename never shows a half-written store, but an append in progress may.
    if (lock.HeldElsewhere()) DropLastRecord(first.rows);
    return std::move(first.rows);
}

std::string ReadStoreLine() { return std::string(ReadStoreRows().Line()); }

StoreWrite RewriteStore(const std::function<std::optional<LineEdit>(const EntryRows&)>& edit,
                        EntryRows* rowsAfter, LineSearch* search) {
    if (search != nullptr) search->found = false;
    CloseStartupHandle();
    StorePlace place;
    if (!place.Resolve()) return StoreWrite::Failed;
    // Held from the read until the change is on the disk, so no record of another copy slips in
    // between.
    const StoreLock lock(place, StoreLock::Kind::Exclusive, kStoreLockWait);
    if (lock.HeldElsewhere()) return StoreWrite::Failed;

    struct stat status {};
    UniqueFd fd;
    OpenResult opened = OpenStoreFile(place, O_RDWR, fd, status);
    bool writable = opened == OpenResult::Opened;
    if (opened == OpenResult::Failed && (errno == EACCES || errno == EROFS)) {
        opened = OpenStoreFile(place, O_RDONLY, fd, status);  // Readable: a present link is fine.
    }
    if (opened == OpenResult::Failed) return StoreWrite::Failed;
    const bool existed = opened == OpenResult::Opened;
    FirstLine first;
    if (existed && !ReadFirstLine(fd.Get(), status, first, search)) return StoreWrite::Failed;

    const std::optional<LineEdit> change = edit(first.rows);
    if (!change) {
        if (rowsAfter != nullptr) *rowsAfter = std::move(first.rows);
        return StoreWrite::Unchanged;
    }
    if (!first.whole || (existed && !writable)) return StoreWrite::Failed;

    // Another program cut the file short behind the lock: what was read of it is no base for
    // a write.
    if (existed && (first.rows.MappingCut() || FileSize(fd.Get()) < first.fileEnd)) {
        return StoreWrite::Failed;
    }
    const std::size_t lineSize = first.rows.Line().size();
    const bool append = existed && change->range.begin == lineSize &&
                        change->range.end == lineSize &&
                        first.fileEnd == static_cast<off_t>(lineSize);
    const NewContent content{first.rows, *change, fd.Get(), first.fileEnd};
    bool written = false;
    if (append) {
        written = FileSize(fd.Get()) == first.fileEnd &&
                  AppendInPlace(fd.Get(), change->insert, first.fileEnd);
    } else {
        bool noTempFile = false;
        written = ReplaceStore(place, content, existed ? &status : nullptr, noTempFile);
        // Written over the very file the line may be mapped from: the line is copied out first.
        if (!written && noTempFile && existed && first.rows.OwnBytes() &&
            !first.rows.MappingCut()) {
            written = RewriteInPlace(fd.Get(), content);
        }
    }
    if (!written) return StoreWrite::Failed;
    if (rowsAfter != nullptr) {
        // A mapped line is not copied: an append maps the new bytes and scans only them, a
        // replaced store is mapped anew and scanned from the edit on. Otherwise only short of
        // memory does this fail, and then the list shows the line up to the edit.
        const bool taken = append ? first.rows.TakeAppended(lineSize + change->insert.size())
                                  : TakeReplacedStore(place, content, first.rows);
        if (!taken) first.rows.Splice(change->range, change->insert);
        *rowsAfter = std::move(first.rows);
    }
    return StoreWrite::Written;
}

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
    return LineEdit{{end, end}, std::move(record)};
}

StoreWrite AppendStoreRecord(const std::string& link, const std::string& note) {
    const std::string record = StoreRecord(link, note);
    return RewriteStore([&record](const EntryRows& rows) {
        return std::optional<LineEdit>(AppendEdit(rows, record));
    });
}

StoreWrite AppendUnlessPresent(std::string_view link, const std::string& record, bool& present,
                               EntryRows* rowsAfter) {
    LineSearch duplicate{link};
    const StoreWrite written = RewriteStore(
        [&](const EntryRows& rows) -> std::optional<LineEdit> {
            if (duplicate.found) return std::nullopt;
            return AppendEdit(rows, record);
        },
        rowsAfter, &duplicate);
    present = duplicate.found;
    return written;
}

std::string StoreSafeText(std::string_view text) {
    constexpr std::string_view kSpecialBytes("\0\r\n\x7F", 4);
    if (text.find_first_of(kSpecialBytes) == std::string_view::npos) return std::string(text);

    std::string kept;
    kept.reserve(text.size());
    for (const char byte : text) {
        if (byte != '\0' && byte != FieldSeparator) kept += byte;
    }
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
