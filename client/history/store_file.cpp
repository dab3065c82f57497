#include "client/history/store_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "client/history/file_io.h"
#include "client/history/known_line.h"
#include "client/history/store_handle.h"
#include "client/history/store_lock.h"
#include "client/history/store_redo.h"
#include "client/history/store_write.h"
#include "common/unique_fd.h"

namespace vemo {

namespace {

// The handle EnsureStoreFile leaves open in update mode; the next store operation closes it.
UniqueFd g_startupHandle;

void CloseStartupHandle() { g_startupHandle.Close(); }

// Leaves out the last record, complete or not: from the separator before its link on.
void DropLastRecord(EntryRows& rows) {
    const std::size_t separators = rows.SeparatorCount();
    if (separators == 0) return;
    const std::size_t linkSeparator = separators % 2 == 1 ? separators - 1 : separators - 2;
    rows.Splice({rows.SeparatorOffset(linkSeparator), rows.Line().size()}, {});
}

// A record appended behind bytes that another copy appended after the line was read, past a
// lock that does not exclude (a network mount): it counts only as part of the first line, which
// is read anew and handed over.
StoreWrite TakeAppendedBehindOthers(int fd, off_t recordEnd, EntryRows* rowsAfter) {
    struct stat status {};
    FirstLine now;
    if (::fstat(fd, &status) != 0 || !ReadFirstLine(fd, status, now) ||
        static_cast<off_t>(now.rows.Line().size()) < recordEnd) {
        return StoreWrite::Failed;
    }
    if (rowsAfter != nullptr) *rowsAfter = std::move(now.rows);
    return StoreWrite::Written;
}

// The first line of the open store: through the index kept from the last step when the file is
// as that step left it, else scanned whole.
bool ReadLockedLine(int fd, const struct stat& status, FirstLine& first, LineSearch* search) {
    KnownLine known;
    if (RecallLine(status, known) &&
        ReadKnownFirstLine(fd, status, std::move(known), first, search)) {
        return true;
    }
    if (search != nullptr) search->found = false;
    return ReadFirstLine(fd, status, first, search);
}

// Keeps the index of `rows`, the store's first line as it now is on the disk, `size` bytes with
// what follows the line, for the next step. Not when the file is not that size: a copy whose
// lock does not exclude wrote meanwhile, and the index would not be the file's.
void RememberStore(const StorePlace& place, const EntryRows& rows, off_t size, bool whole) {
    struct stat status {};
    if (!rows.IsMapped() || ::fstatat(place.Directory(), place.Name(), &status, 0) != 0 ||
        status.st_size != size) {
        ForgetLine();
        return;
    }
    RememberLine(status, rows.Index(), rows.Line(), whole);
}

// Where moving the bytes behind a change down the file costs less than writing a new file: they
// pass through memory four times (read, into the redo, read back, into the store) where a new
// file's pass the kernel's copy once, so a deletion in the last fifth of a mapped store.
bool MovesLessInPlace(const FirstLine& first, const NewContent& content) {
    const auto newSize =
        static_cast<off_t>(content.LineSize()) + (content.restEnd - content.RestBegin());
    const auto moved = newSize - static_cast<off_t>(content.splice.range.begin);
    return first.rows.IsMapped() && !first.rows.MappingCut() && 5 * moved < newSize;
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
    if (HasRedo(place)) {
        const StoreLock finishing(place, StoreLock::Kind::Exclusive, std::chrono::milliseconds(0));
        // Held elsewhere: that copy may be making the change right now, and finishes it.
        if (!finishing.HeldElsewhere()) FinishInterruptedChange(place);
    }
    const StoreLock lock(place, StoreLock::Kind::Shared, std::chrono::milliseconds(0));
    struct stat status {};
    UniqueFd fd;
    FirstLine first;
    // For update where it may be, so that the rows are mapped from the description a deletion
    // asks its lease on.
    StoreHandle handle;
    OpenResult opened = OpenStoreHandle(place, handle, status);
    if (opened == OpenResult::Failed) {
        opened = OpenStoreFile(place, O_RDONLY, fd, status);
    } else if (handle) {
        fd = UniqueFd(::fcntl(handle->Get(), F_DUPFD_CLOEXEC, 0));
    }
    if (opened != OpenResult::Opened || !ReadFirstLine(fd.Get(), status, first)) return {};
    if (first.rows.IsMapped()) first.rows.KeepSource(handle);
    // A rename never shows a half-written store, but an append in progress may.
    if (lock.HeldElsewhere()) {
        DropLastRecord(first.rows);
    } else {
        RememberLine(status, first.rows.Index(), first.rows.Line(), first.whole);
    }
    return std::move(first.rows);
}

std::string ReadStoreLine() { return std::string(ReadStoreRows().Line()); }

StoreWrite RewriteStore(const std::function<std::optional<LineSplice>(const EntryRows&)>& edit,
                        EntryRows* rowsAfter, LineSearch* search) {
    if (search != nullptr) search->found = false;
    CloseStartupHandle();
    StorePlace place;
    if (!place.Resolve()) return StoreWrite::Failed;
    // Held from the read until the change is on the disk, so no record of another copy slips in
    // between.
    const StoreLock lock(place, StoreLock::Kind::Exclusive, kStoreLockWait);
    if (lock.HeldElsewhere() || !FinishInterruptedChange(place)) return StoreWrite::Failed;

    struct stat status {};
    StoreHandle handle;
    OpenResult opened = OpenStoreHandle(place, handle, status);
    bool writable = opened == OpenResult::Opened;
    if (opened == OpenResult::Failed && (errno == EACCES || errno == EROFS)) {
        handle = std::make_shared<UniqueFd>();
        opened =
            OpenStoreFile(place, O_RDONLY, *handle, status);  // Readable: a present link is fine.
    }
    if (!handle) handle = std::make_shared<UniqueFd>();  // a missing store
    const UniqueFd& fd = *handle;
    if (opened == OpenResult::Failed) return StoreWrite::Failed;
    const bool existed = opened == OpenResult::Opened;
    FirstLine first;
    if (existed && !ReadLockedLine(fd.Get(), status, first, search)) return StoreWrite::Failed;
    if (first.rows.IsMapped()) first.rows.KeepSource(handle);

    const std::optional<LineSplice> change = edit(first.rows);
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
    bool movedInPlace = false;
    if (append) {
        off_t landed = 0;
        written = AppendAtEnd(place, fd.Get(), change->insert, landed);
        if (written && landed != first.fileEnd) {
            ForgetLine();
            const off_t recordEnd = landed + static_cast<off_t>(change->insert.size());
            return TakeAppendedBehindOthers(fd.Get(), recordEnd, rowsAfter);
        }
    } else {
        if (existed && writable && MovesLessInPlace(first, content)) {
            // Only while no other process has the file open or mapped: another copy's list keeps
            // showing the bytes it read, as it would from a file renamed over, and one that opens
            // the file meanwhile waits until the change is made.
            const SoleUse sole(fd.Get());
            movedInPlace = sole.Held() && RewriteInPlace(fd.Get(), content);
        }
        written = movedInPlace;
        bool noTempFile = false;
        if (!written)
            written = ReplaceStore(place, content, existed ? &status : nullptr, noTempFile);
        // Written over the very file the line may be mapped from: the line is copied out first.
        if (!written && noTempFile && existed && first.rows.OwnBytes() &&
            !first.rows.MappingCut()) {
            written = RewriteInPlace(fd.Get(), content);
        }
    }
    if (!written) {
        ForgetLine();
        return StoreWrite::Failed;
    }
    if (rowsAfter == nullptr) {
        ForgetLine();
        return StoreWrite::Written;
    }
    // A mapped line is not copied: an append maps the new bytes and scans only them, a replaced
    // store is mapped anew and scanned from the edit on. Otherwise only short of memory does
    // this fail, and then the list shows the line up to the edit.
    const off_t newSize =
        static_cast<off_t>(content.LineSize()) + (content.restEnd - content.RestBegin());
    bool taken = false;
    if (append) {
        taken = first.rows.TakeAppended(lineSize + change->insert.size());
    } else if (movedInPlace) {
        taken = first.rows.TakeRewritten(
            fd.Get(), std::min(static_cast<std::size_t>(newSize), kMaxStoreLineBytes),
            change->range.begin);
    } else {
        taken = TakeReplacedStore(place, content, first.rows);
    }
    if (taken) {
        RememberStore(place, first.rows, newSize, first.whole);
    } else {
        ForgetLine();
        first.rows.Splice(change->range, change->insert);
    }
    *rowsAfter = std::move(first.rows);
    return StoreWrite::Written;
}

StoreWrite AppendStoreRecord(const std::string& link, const std::string& note) {
    const std::string record = StoreRecord(link, note);
    return RewriteStore([&record](const EntryRows& rows) {
        return std::optional<LineSplice>(AppendSplice(rows, record));
    });
}

StoreWrite AppendUnlessPresent(std::string_view link, const std::string& record, bool& present,
                               EntryRows* rowsAfter) {
    LineSearch duplicate{link};
    const StoreWrite written = RewriteStore(
        [&](const EntryRows& rows) -> std::optional<LineSplice> {
            if (duplicate.found) return std::nullopt;
            return AppendSplice(rows, record);
        },
        rowsAfter, &duplicate);
    present = duplicate.found;
    return written;
}

}  // namespace vemo
