#pragma once

#include <chrono>

#include "client/history/store_place.h"
#include "common/unique_fd.h"

namespace vemo {

// Advisory lock on the directory that holds the store. Locking the directory rather than the
// file survives the rename that replaces the store, needs no extra file beside it, and also
// works when the directory is read-only or the store does not exist yet.
class StoreLock {
public:
    enum class Kind { Shared, Exclusive };

    // Tries for at most `wait`; where the directory cannot be opened or locked at all (some
    // network mounts), goes on unguarded rather than failing.
    StoreLock(const StorePlace& place, Kind kind, std::chrono::milliseconds wait);

    // Closing the descriptor releases the lock.
    ~StoreLock() = default;
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    // True when another copy kept the store locked past the wait.
    bool HeldElsewhere() const { return m_heldElsewhere; }

private:
    UniqueFd m_directory;
    bool m_heldElsewhere = false;
};

}  // namespace vemo
