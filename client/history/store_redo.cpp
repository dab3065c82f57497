#include "client/history/store_redo.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "client/history/file_io.h"
#include "client/history/state_folder.h"
#include "common/unique_fd.h"

namespace vemo {

namespace {

// Header, all in little-endian 64-bit words: magic, version, the store's device and inode, its
// size when the redo was made, the offset the data goes to and the data's length. The data
// follows, then the checksum of header and data.
constexpr std::uint64_t kRedoMagic = 0x4F4445524F4D4556;  // "VEMOREDO"
constexpr std::uint64_t kRedoVersion = 1;
enum HeaderWord { kMagic, kVersion, kDevice, kInode, kOldSize, kOffset, kLength, kHeaderWords };
constexpr std::size_t kWordBytes = 8;
constexpr off_t kHeaderBytes = kHeaderWords * kWordBytes;
constexpr off_t kChecksumBytes = kWordBytes;
constexpr std::size_t kCopyPiece = std::size_t{1} << 20;
constexpr char kRedoSuffix[] = ".redo";
constexpr char kTempSuffix[] = ".tmp";

using Header = std::array<std::uint64_t, kHeaderWords>;

// FNV-1a: enough to tell a torn or damaged redo, which is all it has to tell.
class Checksum {
public:
    void Add(std::string_view bytes) {
        for (const char byte : bytes) {
            m_value ^= static_cast<unsigned char>(byte);
            m_value *= 0x100000001B3;
        }
    }
    std::uint64_t Value() const { return m_value; }

private:
    std::uint64_t m_value = 0xCBF29CE484222325;
};

std::string EncodeWords(const std::uint64_t* words, std::size_t count) {
    std::string bytes(count * kWordBytes, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(words[i / kWordBytes] >> (8 * (i % kWordBytes)));
    }
    return bytes;
}

std::uint64_t DecodeWord(std::string_view bytes) {
    std::uint64_t word = 0;
    for (std::size_t i = kWordBytes; i-- > 0;) {
        word = (word << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return word;
}

// The redo of the file `status` describes: one per store file, so that a redo waiting for a store
// elsewhere is left alone.
std::string RedoPath(const std::string& folder, const struct stat& status) {
    char name[64];
    std::snprintf(name, sizeof name, "/store-%jx-%jx", static_cast<std::uintmax_t>(status.st_dev),
                  static_cast<std::uintmax_t>(status.st_ino));
    return folder + name + kRedoSuffix;
}

bool SyncFolder(const std::string& folder) {
    const UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return directory.Valid() && ::fsync(directory.Get()) == 0;
}

// Writes what it is given one after the other, summing it up.
class RedoWriter {
public:
    explicit RedoWriter(int fd) : m_fd(fd) {}
    bool Put(std::string_view bytes) {
        m_checksum.Add(bytes);
        if (!WriteAllAt(m_fd, bytes, m_at)) return false;
        m_at += static_cast<off_t>(bytes.size());
        return true;
    }
    // [begin, end) of `from`, which must have all of them.
    bool Copy(int from, off_t begin, off_t end, std::string& piece) {
        for (off_t at = begin; at < end;) {
            const auto count = static_cast<std::size_t>(std::min<off_t>(end - at, kCopyPiece));
            piece.resize(count);
            const ssize_t got = ReadAt(from, piece.data(), count, at);
            if (got <= 0 || !Put(std::string_view(piece.data(), static_cast<std::size_t>(got)))) {
                return false;
            }
            at += got;
        }
        return true;
    }
    bool Finish() {
        const std::uint64_t sum = m_checksum.Value();
        return Put(EncodeWords(&sum, 1)) && ::fsync(m_fd) == 0;
    }

private:
    int m_fd;
    off_t m_at = 0;
    Checksum m_checksum;
};

// A redo read whole and found sound: its header, and its data at kHeaderBytes of `fd`.
bool ReadSoundRedo(int fd, Header& header) {
    std::string piece(kHeaderBytes, '\0');
    if (ReadAt(fd, piece.data(), piece.size(), 0) != kHeaderBytes) return false;
    for (std::size_t word = 0; word < header.size(); ++word) {
        header[word] = DecodeWord(std::string_view(piece).substr(word * kWordBytes, kWordBytes));
    }
    if (header[kMagic] != kRedoMagic || header[kVersion] != kRedoVersion) return false;
    const off_t size = FileSize(fd);
    const std::uint64_t length = header[kLength];
    if (size < kHeaderBytes + kChecksumBytes ||
        length != static_cast<std::uint64_t>(size - kHeaderBytes - kChecksumBytes)) {
        return false;
    }
    Checksum checksum;
    const off_t dataEnd = size - kChecksumBytes;
    for (off_t at = 0; at < dataEnd;) {
        const auto count = static_cast<std::size_t>(std::min<off_t>(dataEnd - at, kCopyPiece));
        piece.resize(count);
        const ssize_t got = ReadAt(fd, piece.data(), count, at);
        if (got <= 0) return false;
        checksum.Add(std::string_view(piece.data(), static_cast<std::size_t>(got)));
        at += got;
    }
    piece.resize(kChecksumBytes);
    return ReadAt(fd, piece.data(), piece.size(), dataEnd) == kChecksumBytes &&
           DecodeWord(piece) == checksum.Value();
}

// Whether the redo was made for the file `status` describes, as it may be after any part of the
// change: writing the data may only have grown it, and only the final cut makes it shorter.
bool FitsStore(const Header& header, const struct stat& status) {
    if (header[kDevice] != static_cast<std::uint64_t>(status.st_dev) ||
        header[kInode] != static_cast<std::uint64_t>(status.st_ino)) {
        return false;
    }
    const std::uint64_t oldSize = header[kOldSize];
    if (header[kOffset] > oldSize) return false;
    const std::uint64_t newSize = header[kOffset] + header[kLength];
    const auto size = static_cast<std::uint64_t>(status.st_size);
    return size == newSize || (size >= oldSize && size <= std::max(oldSize, newSize));
}

}  // namespace

bool KeepRedo(int storeFd, const InPlaceChange& change) {
    const std::string folder = StateFolder();
    struct stat status {};
    if (folder.empty() || !MakeFolders(folder) || ::fstat(storeFd, &status) != 0 ||
        change.offset > status.st_size || change.tailBegin > change.tailEnd) {
        return false;
    }
    const std::string path = RedoPath(folder, status);
    const std::string tempPath = path + kTempSuffix;
    // Left by a crash while it was written.
    ::unlink(tempPath.c_str());
    UniqueFd temp(
        ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!temp.Valid()) return false;

    off_t length = change.tailEnd - change.tailBegin;
    for (const std::string_view piece : change.pieces) length += static_cast<off_t>(piece.size());
    const Header header{kRedoMagic,
                        kRedoVersion,
                        static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino),
                        static_cast<std::uint64_t>(status.st_size),
                        static_cast<std::uint64_t>(change.offset),
                        static_cast<std::uint64_t>(length)};
    RedoWriter writer(temp.Get());
    bool ok = writer.Put(EncodeWords(header.data(), header.size()));
    for (const std::string_view piece : change.pieces) ok = ok && writer.Put(piece);
    std::string buffer;
    ok = ok && writer.Copy(storeFd, change.tailBegin, change.tailEnd, buffer) && writer.Finish();
    ok = temp.Close() && ok;
    ok = ok && ::rename(tempPath.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tempPath.c_str());
        return false;
    }
    if (!SyncFolder(folder)) {
        // Not sure to outlive a crash: the store must not be touched on its word.
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

RedoOutcome ApplyRedo(int storeFd) {
    const std::string folder = StateFolder();
    struct stat status {};
    if (folder.empty() || ::fstat(storeFd, &status) != 0) return RedoOutcome::None;
    const std::string path = RedoPath(folder, status);
    const UniqueFd redo(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!redo.Valid()) return errno == ENOENT ? RedoOutcome::None : RedoOutcome::Failed;
    Header header{};
    if (!ReadSoundRedo(redo.Get(), header) || !FitsStore(header, status)) {
        ::unlink(path.c_str());
        return RedoOutcome::None;
    }
    const auto offset = static_cast<off_t>(header[kOffset]);
    const auto length = static_cast<off_t>(header[kLength]);
    std::string piece;
    for (off_t done = 0; done < length;) {
        const auto count = static_cast<std::size_t>(std::min<off_t>(length - done, kCopyPiece));
        piece.resize(count);
        const ssize_t got = ReadAt(redo.Get(), piece.data(), count, kHeaderBytes + done);
        if (got <= 0 ||
            !WriteAllAt(storeFd, std::string_view(piece.data(), static_cast<std::size_t>(got)),
                        offset + done)) {
            return RedoOutcome::Failed;
        }
        done += got;
    }
    if (::ftruncate(storeFd, offset + length) != 0 || ::fsync(storeFd) != 0) {
        return RedoOutcome::Failed;
    }
    // Should the removal not reach the disk, applying it once more writes the same bytes.
    ::unlink(path.c_str());
    return RedoOutcome::Applied;
}

bool HasRedo(const StorePlace& place) {
    const std::string folder = StateFolder();
    struct stat status {};
    struct stat redoStatus {};
    return !folder.empty() && ::fstatat(place.Directory(), place.Name(), &status, 0) == 0 &&
           S_ISREG(status.st_mode) && ::stat(RedoPath(folder, status).c_str(), &redoStatus) == 0;
}

bool FinishInterruptedChange(const StorePlace& place) {
    if (!HasRedo(place)) return true;
    UniqueFd fd;
    struct stat status {};
    if (OpenStoreFile(place, O_RDWR, fd, status) != OpenResult::Opened) return false;
    return ApplyRedo(fd.Get()) != RedoOutcome::Failed;
}

}  // namespace vemo
