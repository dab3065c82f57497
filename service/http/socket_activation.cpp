#include "service/http/socket_activation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace vemo {

namespace {

// More than any unit passes; a larger count is no count systemd wrote.
constexpr long kMaxPassedSockets = 64;

}  // namespace

std::vector<int> TakeServiceManagerSockets() {
    const char* pid = std::getenv("LISTEN_PID");
    const char* count = std::getenv("LISTEN_FDS");
    if (pid == nullptr || count == nullptr) return {};
    const bool forUs = std::strtol(pid, nullptr, 10) == static_cast<long>(getpid());
    const long fds = std::strtol(count, nullptr, 10);
    // Children started later must not take the sockets for theirs.
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    if (!forUs || fds < 1 || fds > kMaxPassedSockets) return {};
    constexpr int kFirstPassedFd = 3;
    std::vector<int> sockets;
    for (int fd = kFirstPassedFd; fd < kFirstPassedFd + fds; ++fd) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        sockets.push_back(fd);
    }
    return sockets;
}

}  // namespace vemo
