#include "service/http/socket_activation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace vemo {

int TakeServiceManagerSocket() {
    const char* pid = std::getenv("LISTEN_PID");
    const char* count = std::getenv("LISTEN_FDS");
    if (pid == nullptr || count == nullptr) return -1;
    const bool forUs = std::strtol(pid, nullptr, 10) == static_cast<long>(getpid());
    const long fds = std::strtol(count, nullptr, 10);
    // Children started later must not take the socket for theirs.
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    if (!forUs || fds < 1) return -1;
    constexpr int kFirstPassedFd = 3;
    for (int fd = kFirstPassedFd + 1; fd < kFirstPassedFd + fds; ++fd) close(fd);
    fcntl(kFirstPassedFd, F_SETFD, FD_CLOEXEC);
    return kFirstPassedFd;
}

}  // namespace vemo
