/*
 * Moves pass the descriptor on through Release and leave -1 behind, so the moved-from destructor
 * closes nothing. Close releases first, so a second call returns true.
 */
#include "common/unique_fd.h"

#include <unistd.h>

#include <utility>

namespace vemo {

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this check, a self-move would close the descriptor and then keep -1.
    if (this != &other) {
        Close();
        m_fd = other.Release();
    }
    return *this;
}

bool UniqueFd::Close() {
    const int fd = Release();
    return fd < 0 || ::close(fd) == 0;
}

int UniqueFd::Release() { return std::exchange(m_fd, -1); }

}  // namespace vemo
