/*
 * Writes a new store content made of the old first line with one splice applied, followed by an
 * unchanged byte range of the old file. ReplaceStore builds it in a temporary file beside the
 * store and renames that over the store, after which TakeReplacedStore can hand the new file to
 * mapped rows. RewriteInPlace and AppendInPlace change the open store file itself instead.
 * WriteLineFrom writes the spliced line, and CopyFileRange copies the rest while skipping holes.
 */
#include "store_write.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "file_io.h"
#include "first_line.h"
#include "unique_fd.h"

namespace {

// Rewriting in place holds the bytes behind the first line end in memory.
constexpr std::size_t kLargestInPlaceRest = std::size_t{16} << 20;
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
            // Output offsets keep the source's distance from begin: begin 100, toOffset 40 and
            // copied 150 give out 90.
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
            // A negative moved, which only EINTR leaves here, advances nothing, so the same piece
            // is tried again.
            if (moved > 0) copied += moved;
        }
        at = hole;
    }
    // Skipped holes are never written, so this sets the full length, toOffset plus end minus
    // begin, including a hole at the end.
    return ::ftruncate(to, toOffset + (end - begin)) == 0;
}

// Writes the new line from its byte `from` on, at `offset` of `fd`.
bool WriteLineFrom(int fd, const NewContent& content, std::size_t from, off_t offset) {
    const std::string_view line = content.Line();
    const std::string_view pieces[] = {line.substr(0, content.splice.range.begin),
                                       content.splice.insert,
                                       line.substr(content.splice.range.end)};
    // The first from bytes are skipped across the three pieces in turn. With pieces of 5, 3 and 4
    // bytes and from 6, the first piece is skipped whole, one byte of the insert is dropped, and 2
    // plus 4 bytes are written.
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

}  // namespace

bool ReplaceStore(const StorePlace& place, const NewContent& content, const struct stat* oldStatus,
                  bool& noTempFile) {
    // A leftover temp file is removed so that O_EXCL can create a fresh one, and O_NOFOLLOW makes
    // the open fail if the temp name is a symbolic link.
    const std::string tempName = place.TempName();
    ::unlinkat(place.Directory(), tempName.c_str(), 0);
    UniqueFd temp(::openat(place.Directory(), tempName.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!temp.Valid()) {
        // noTempFile becomes true only for permission errors and false for any other failure here.
        noTempFile = errno == EACCES || errno == EPERM;
        return false;
    }
    bool ok = true;
    if (oldStatus != nullptr) {
        if (oldStatus->st_uid != ::geteuid() || oldStatus->st_gid != ::getegid()) {
            // Copying owner and group is tried only when they differ from this process's, and its
            // failure is ignored. fchmod comes after it because a change of owner can clear the
            // set-user-ID and set-group-ID bits.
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
    // The data reaches the disk before the rename, so the store name never points at unwritten
    // data.
    ok = ok && ::fsync(temp.Get()) == 0;
    // Zeros read for a mapped line that another program cut short must not replace the store.
    ok = ok && !content.old.MappingCut();
    // Close runs even when ok is already false, so the descriptor is always released and a close
    // error also fails the write.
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
    UniqueFd fd;
    struct stat status {};
    // A file of any other size at the store name is not the one just written, and the rows are not
    // handed it.
    const auto expectedSize =
        static_cast<off_t>(content.LineSize()) + (content.restEnd - content.RestBegin());
    return OpenStoreFile(place, O_RDONLY, fd, status) == OpenResult::Opened &&
           status.st_size == expectedSize &&
           rows.TakeRewritten(fd.Get(),
                              std::min(static_cast<std::size_t>(expectedSize), kMaxStoreLineBytes),
                              content.splice.range.begin);
}

bool RewriteInPlace(int fd, const NewContent& content) {
    // The rest is read fully before any write, because a line that grows or shrinks moves the rest
    // and would overwrite bytes not yet read. A rest larger than 16 MiB refuses the in-place path.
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
    // Bytes before the splice are the same in both contents.
    const std::size_t unchanged = content.splice.range.begin;
    const auto lineSize = static_cast<off_t>(content.LineSize());
    // Writing starts at the splice. A 10-byte line with [4,6) replaced by "xyz" becomes 11 bytes
    // and is written from offset 4. The rest then goes to offset 11, and ftruncate cuts off any
    // old tail behind it.
    return WriteLineFrom(fd, content, unchanged, static_cast<off_t>(unchanged)) &&
           WriteAllAt(fd, rest, lineSize) && ::ftruncate(fd, lineSize + restSize) == 0 &&
           ::fsync(fd) == 0;
}

bool AppendInPlace(int fd, std::string_view bytes, off_t end) {
    if (WriteAllAt(fd, bytes, end) && ::fsync(fd) == 0) return true;
    // On failure the file is cut back to end, so a partly written append is removed.
    if (::ftruncate(fd, end) == 0) ::fsync(fd);
    return false;
}
