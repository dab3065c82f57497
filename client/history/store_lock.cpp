/*
 * Takes a flock on the store's directory by non-blocking tries with growing sleeps until the
 * deadline, and records whether another holder outlasted the wait; the lock lasts as long as the
 * directory descriptor.
 */
#include "client/history/store_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <thread>

namespace vemo {

namespace {

constexpr auto kLockFirstPause = std::chrono::microseconds(50);
constexpr auto kLockLongestPause = std::chrono::milliseconds(2);

}  // namespace

StoreLock::StoreLock(const StorePlace& place, Kind kind, std::chrono::milliseconds wait) {
    m_directory = UniqueFd(::openat(place.Directory(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_directory.Valid()) return;  // Nobody can lock it then; go on unguarded.
    const int operation = (kind == Kind::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    // With a wait of zero, one failed try already reaches the deadline, so HeldElsewhere is set at
    // once.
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
        // Pauses double from 50 µs: 50, 100, 200, 400, 800, 1600, then 2000 µs each.
        pause = std::min<std::chrono::microseconds>(pause * 2, kLockLongestPause);
    }
}

}  // namespace vemo
