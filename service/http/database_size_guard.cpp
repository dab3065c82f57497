#include "service/http/database_size_guard.h"

#include <exception>

#include "service/links/link_store.h"

namespace vemo {

DatabaseSizeGuard::DatabaseSizeGuard(LinkStore& store, std::uint64_t maxBytes,
                                     Clock::duration interval)
    : m_store(store), m_maxBytes(maxBytes), m_interval(interval) {}

bool DatabaseSizeGuard::Full(Clock::time_point now) {
    if (m_maxBytes == 0) return false;
    const std::lock_guard lock(m_mutex);
    if (!m_checked || now - m_checkedAt >= m_interval) {
        try {
            const auto bytes = m_store.StoredBytes();
            m_full = bytes && *bytes >= m_maxBytes;
        } catch (const std::exception&) {
            // A database that cannot say its size refuses the create itself.
            m_full = false;
        }
        m_checked = true;
        m_checkedAt = now;
    }
    return m_full;
}

}  // namespace vemo
