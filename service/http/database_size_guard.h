#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace vemo {

class LinkStore;

// Whether the links have reached the size the admin allows. Creates are turned away as they
// arrive by the size last seen, asked of the database at most once per interval, so that a stream
// of them costs no stream of size queries; and each batch of creates asks again just before it is
// written (Reserve), so that the links never outgrow the limit by more than the batches written
// at that moment, whatever the pace of the creates.
class DatabaseSizeGuard {
public:
    using Clock = std::chrono::steady_clock;

    // maxBytes 0: no limit, and the database is never asked.
    DatabaseSizeGuard(LinkStore& store, std::uint64_t maxBytes,
                      Clock::duration interval = std::chrono::seconds(1));

    // By the size last seen: for turning creates away before they queue.
    bool Full(Clock::time_point now);

    // Room for a batch being written, given back when the batch is done; false when there was
    // none.
    class Reservation {
    public:
        Reservation(Reservation&& other) noexcept;
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        Reservation& operator=(Reservation&&) = delete;
        ~Reservation();
        explicit operator bool() const { return m_granted; }

    private:
        friend class DatabaseSizeGuard;
        Reservation(DatabaseSizeGuard* guard, std::uint64_t bytes, bool granted)
            : m_guard(guard), m_bytes(bytes), m_granted(granted) {}
        DatabaseSizeGuard* m_guard;
        std::uint64_t m_bytes;
        bool m_granted;
    };

    // Asks the database for its size now and grants the room when it, together with the batches
    // other workers are writing, is below the limit; batchBytes is then counted as being written
    // until the reservation goes. The URLs' bytes stand for a batch's: the database's own
    // overhead is seen at the next reservation's reading.
    Reservation Reserve(std::uint64_t batchBytes);

private:
    LinkStore& m_store;
    const std::uint64_t m_maxBytes;
    const Clock::duration m_interval;
    // Over the size last seen, for Full.
    std::mutex m_mutex;
    bool m_checked = false;
    Clock::time_point m_checkedAt;
    bool m_full = false;
    // Held while a reservation reads the size and while one is given back, so that no batch
    // leaves the count after a reading that did not see it written.
    std::mutex m_reserveMutex;
    std::uint64_t m_bytesBeingWritten = 0;
};

}  // namespace vemo
