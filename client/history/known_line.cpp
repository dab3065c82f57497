/*
 * Keeps the one first-line index this process last read or wrote, behind one mutex, with the
 * file's device, inode, size and both change times at that moment. RememberLine replaces it,
 * RecallLine copies it out only while a new stat matches every one of those fields, and ForgetLine
 * drops it.
 */
#include "client/history/known_line.h"

#include <algorithm>
#include <mutex>

namespace vemo {

namespace {

// The most line bytes kept as the tail; a shorter line is kept whole.
constexpr std::size_t kTailBytes = 64;

struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    struct timespec modified {};
    struct timespec changed {};

    static FileState Of(const struct stat& status) {
        return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
    }
    bool operator==(const FileState& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

struct Known {
    std::mutex mutex;
    FileState state;
    KnownLine line;
    bool valid = false;
};

Known& TheKnown() {
    // Built on first use; every caller shares this one instance.
    static Known known;
    return known;
}

}  // namespace

void RememberLine(const struct stat& status, const SeparatorIndex& index, std::string_view line,
                  bool whole) {
    Known& known = TheKnown();
    const std::lock_guard<std::mutex> guard(known.mutex);
    known.state = FileState::Of(status);
    known.line.index = index;
    known.line.lineSize = line.size();
    // A 10-byte line keeps all 10 bytes; a 100-byte line keeps bytes 36 to 99.
    known.line.tail = std::string(line.substr(line.size() - std::min(line.size(), kTailBytes)));
    known.line.whole = whole;
    known.valid = true;
}

bool RecallLine(const struct stat& status, KnownLine& line) {
    Known& known = TheKnown();
    const std::lock_guard<std::mutex> guard(known.mutex);
    // On any mismatch `line` is left as the caller passed it.
    if (!known.valid || !(known.state == FileState::Of(status))) return false;
    line = known.line;
    return true;
}

void ForgetLine() {
    Known& known = TheKnown();
    const std::lock_guard<std::mutex> guard(known.mutex);
    known.valid = false;
    known.line = {};
}

}  // namespace vemo
