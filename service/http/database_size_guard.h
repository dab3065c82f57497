#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace vemo {

class LinkStore;

// Whether the links have reached the size the admin allows. The size is asked of the database
// at most once per interval, so a stream of creates costs no stream of size queries.
class DatabaseSizeGuard {
public:
    using Clock = std::chrono::steady_clock;

    // maxBytes 0: no limit, and the database is never asked.
    DatabaseSizeGuard(LinkStore& store, std::uint64_t maxBytes,
                      Clock::duration interval = std::chrono::seconds(1));

    bool Full(Clock::time_point now);

private:
    LinkStore& m_store;
    const std::uint64_t m_maxBytes;
    const Clock::duration m_interval;
    std::mutex m_mutex;
    bool m_checked = false;
    Clock::time_point m_checkedAt;
    bool m_full = false;
};

}  // namespace vemo
