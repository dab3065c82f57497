#include "client/history/store_handle.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <utility>

namespace vemo {

namespace {

// The description this process's mapped rows share, known without owning it.
struct Shared {
    std::mutex mutex;
    std::weak_ptr<UniqueFd> handle;
    dev_t device = 0;
    ino_t inode = 0;
    pid_t owner = 0;  // a forked child shares its parent's descriptions: they are not its own
};

Shared& TheShared() {
    static Shared shared;
    return shared;
}

}  // namespace

OpenResult OpenStoreHandle(const StorePlace& place, StoreHandle& handle, struct stat& status) {
    UniqueFd fd;
    const OpenResult opened = OpenStoreFile(place, O_RDWR, fd, status);
    if (opened != OpenResult::Opened) return opened;
    Shared& shared = TheShared();
    const std::lock_guard<std::mutex> guard(shared.mutex);
    StoreHandle known = shared.handle.lock();
    if (known && shared.owner == ::getpid() && shared.device == status.st_dev &&
        shared.inode == status.st_ino) {
        handle = std::move(known);
        return opened;  // the new descriptor closes here
    }
    handle = std::make_shared<UniqueFd>(std::move(fd));
    shared.handle = handle;
    shared.device = status.st_dev;
    shared.inode = status.st_ino;
    shared.owner = ::getpid();
    return opened;
}

SoleUse::SoleUse(int fd) : m_fd(fd) {
    // Another open breaks the lease and tells so by a signal: SIGURG, which is ignored unless
    // handled, rather than SIGIO, which would end the program. The open waits for the release.
    m_held = ::fcntl(fd, F_SETSIG, SIGURG) == 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
}

SoleUse::~SoleUse() {
    if (m_held) ::fcntl(m_fd, F_SETLEASE, F_UNLCK);
}

}  // namespace vemo
