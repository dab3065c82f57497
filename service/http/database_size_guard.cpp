/*
 * Full caches the database's size answer under m_mutex and asks again only once the interval has
 * passed. Reserve always asks, refreshes that cache, and under m_reserveMutex adds the batch to
 * m_bytesBeingWritten, which the Reservation's destructor subtracts again. A moved-from
 * Reservation keeps no guard, so the bytes are given back once.
 */
#include "service/http/database_size_guard.h"

#include <exception>
#include <optional>
#include <utility>

#include "service/links/link_store.h"

namespace vemo {

namespace {

// The size of the links, nullopt when the database cannot say, which then refuses the create
// itself if it is in trouble.
std::optional<std::uint64_t> StoredBytesOf(LinkStore& store) {
    try {
        return store.StoredBytes();
    } catch (const std::exception&) {
        // An unreadable size refuses nothing, in Full and in Reserve alike.
        return std::nullopt;
    }
}

}  // namespace

DatabaseSizeGuard::DatabaseSizeGuard(LinkStore& store, std::uint64_t maxBytes,
                                     Clock::duration interval)
    : m_store(store), m_maxBytes(maxBytes), m_interval(interval) {}

bool DatabaseSizeGuard::Full(Clock::time_point now) {
    if (m_maxBytes == 0) return false;
    const std::lock_guard lock(m_mutex);
    // The first call always asks the database.
    if (!m_checked || now - m_checkedAt >= m_interval) {
        const auto bytes = StoredBytesOf(m_store);
        m_full = bytes && *bytes >= m_maxBytes;
        m_checked = true;
        m_checkedAt = now;
    }
    return m_full;
}

DatabaseSizeGuard::Reservation DatabaseSizeGuard::Reserve(std::uint64_t batchBytes) {
    // Granted without a guard, so nothing is counted or given back.
    if (m_maxBytes == 0) return Reservation(nullptr, 0, true);
    const std::lock_guard reserving(m_reserveMutex);
    const auto bytes = StoredBytesOf(m_store);
    {
        const std::lock_guard lock(m_mutex);
        m_full = bytes && *bytes >= m_maxBytes;
        m_checked = true;
        m_checkedAt = Clock::now();
    }
    // Example: 900 bytes stored and 150 being written against a limit of 1000 refuse the batch
    // whatever its own size; the batch's own bytes are not part of the check.
    if (bytes && *bytes + m_bytesBeingWritten >= m_maxBytes) return Reservation(nullptr, 0, false);
    m_bytesBeingWritten += batchBytes;
    return Reservation(this, batchBytes, true);
}

DatabaseSizeGuard::Reservation::Reservation(Reservation&& other) noexcept
    : m_guard(std::exchange(other.m_guard, nullptr)),
      m_bytes(other.m_bytes),
      m_granted(other.m_granted) {}

DatabaseSizeGuard::Reservation::~Reservation() {
    if (m_guard == nullptr) return;
    const std::lock_guard lock(m_guard->m_reserveMutex);
    m_guard->m_bytesBeingWritten -= m_bytes;
}

}  // namespace vemo
