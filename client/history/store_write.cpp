#include "client/history/store_write.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/history/file_io.h"
#include "client/history/first_line.h"
#include "client/history/store_handle.h"
#include "client/history/store_redo.h"
#include "common/unique_fd.h"

namespace vemo {

namespace {

// Rewriting in place keeps a copy of the bytes behind the first line end in the redo.
constexpr off_t kLargestInPlaceRest = off_t{16} << 20;
constexpr std::size_t kCopyPiece = std::size_t{1} << 20;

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

// The new line from its byte `from` on, in pieces.
std::vector<std::string_view> LineFrom(const NewContent& content, std::size_t from) {
    const std::string_view line = content.Line();
    std::vector<std::string_view> pieces = {line.substr(0, content.splice.range.begin),
                                            content.splice.insert,
                                            line.substr(content.splice.range.end)};
    std::size_t skip = from;
    for (std::string_view& piece : pieces) {
        const std::size_t skipped = std::min(skip, piece.size());
        piece.remove_prefix(skipped);
        skip -= skipped;
    }
    return pieces;
}

// The new line written at the start of `fd`. The parts of a mapped line are copied from the
// old file by the kernel, which touches none of the mapping's pages.
bool WriteLine(int fd, const NewContent& content) {
    if (content.old.IsMapped() && content.oldFd >= 0) {
        const LineRange range = content.splice.range;
        const auto insertEnd = static_cast<off_t>(range.begin + content.splice.insert.size());
        return CopyFileRange(content.oldFd, 0, static_cast<off_t>(range.begin), fd, 0) &&
               WriteAllAt(fd, content.splice.insert, static_cast<off_t>(range.begin)) &&
               CopyFileRange(content.oldFd, static_cast<off_t>(range.end), content.RestBegin(), fd,
                             insertEnd);
    }
    off_t offset = 0;
    for (const std::string_view piece : LineFrom(content, 0)) {
        if (!WriteAllAt(fd, piece, offset)) return false;
        offset += static_cast<off_t>(piece.size());
    }
    return true;
}

// Whether `bytes` are at `offset` of the store file `fd` is, read through a descriptor of its
// own: on a network mount, a new open is what fetches the file as the server has it.
bool ReadsBack(const StorePlace& place, int fd, std::string_view bytes, off_t offset) {
    UniqueFd again;
    struct stat status {};
    struct stat written {};
    if (OpenStoreFile(place, O_RDONLY, again, status) != OpenResult::Opened ||
        ::fstat(fd, &written) != 0 || status.st_dev != written.st_dev ||
        status.st_ino != written.st_ino) {
        return false;
    }
    std::string found(bytes.size(), '\0');
    for (std::size_t got = 0; got < found.size();) {
        const ssize_t read = ReadAt(again.Get(), found.data() + got, found.size() - got,
                                    offset + static_cast<off_t>(got));
        if (read <= 0) return false;
        got += static_cast<std::size_t>(read);
    }
    return found == bytes;
}

}  // namespace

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
    ok = ok && WriteLine(temp.Get(), content);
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

bool TakeReplacedStore(const StorePlace& place, const NewContent& content, EntryRows& rows) {
    if (!rows.IsMapped()) return false;
    StoreHandle handle;
    struct stat status {};
    const auto expectedSize =
        static_cast<off_t>(content.LineSize()) + (content.restEnd - content.RestBegin());
    if (OpenStoreHandle(place, handle, status) != OpenResult::Opened ||
        status.st_size != expectedSize ||
        !rows.TakeRewritten(handle->Get(),
                            std::min(static_cast<std::size_t>(expectedSize), kMaxStoreLineBytes),
                            content.splice.range.begin)) {
        return false;
    }
    rows.KeepSource(std::move(handle));
    return true;
}

bool RewriteInPlace(int fd, const NewContent& content) {
    if (content.restEnd - content.RestBegin() > kLargestInPlaceRest) return false;
    // Bytes before the splice are the same in both contents.
    const std::size_t unchanged = content.splice.range.begin;
    const InPlaceChange change{static_cast<off_t>(unchanged), LineFrom(content, unchanged),
                               content.RestBegin(), content.restEnd};
    const auto newSize =
        static_cast<off_t>(content.LineSize()) + content.restEnd - content.RestBegin();
    return ReserveRoom(fd, newSize) && KeepRedo(fd, change) &&
           ApplyRedo(fd) == RedoOutcome::Applied;
}

bool AppendAtEnd(const StorePlace& place, int fd, std::string_view bytes, off_t& landed) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_APPEND) != 0) return false;
    // One write: its bytes stay together wherever it lands.
    ssize_t written = 0;
    do {
        written = ::write(fd, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    const off_t end = written > 0 ? ::lseek(fd, 0, SEEK_CUR) : -1;
    ::fcntl(fd, F_SETFL, flags);
    if (written <= 0 || end < written) return false;
    landed = end - written;
    if (static_cast<std::size_t>(written) == bytes.size() && ::fsync(fd) == 0) {
        // Not cut when not found: the bytes there may be another copy's.
        return ReadsBack(place, fd, bytes, landed);
    }
    // Cut off unless another copy's bytes follow, so no partial record shifts the fields of
    // later ones.
    if (FileSize(fd) == end && ::ftruncate(fd, landed) == 0) ::fsync(fd);
    return false;
}

}  // namespace vemo
