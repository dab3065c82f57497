/*
 * Keeps a token bucket per client key under one mutex. Take maps the address to its key, refills
 * the bucket by the minutes since it was last updated, and either spends a token or tells how long
 * until one is there. Buckets start full, so a full bucket acts as no bucket, and DropFullBuckets
 * erases those once the table reaches maxClients.
 */
#include "service/http/create_rate_limit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace vemo {

namespace {

// The first 64 bits of an IPv6 address name its network; IPv4 (mapped) keeps all of its bits.
IpAddress ClientKey(IpAddress address) {
    // The first 12 bytes of an IPv4-mapped address; any other address keeps only its first 8
    // bytes.
    static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(address.data(), kMappedPrefix, sizeof kMappedPrefix) != 0) {
        std::fill(address.begin() + 8, address.end(), 0);
    }
    return address;
}

}  // namespace

std::size_t CreateRateLimit::AddressHash::operator()(const IpAddress& address) const noexcept {
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(address.data()), address.size()));
}

CreateRateLimit::CreateRateLimit(CreateRate rate, std::size_t maxClients)
    : m_rate(rate), m_maxClients(std::max<std::size_t>(maxClients, 1)) {}

double CreateRateLimit::Refilled(const Bucket& bucket, Clock::time_point now) const {
    const double minutes =
        std::chrono::duration<double, std::ratio<60>>(now - bucket.updated).count();
    // Example: 2.5 tokens after 3 minutes at 30 per minute would be 92.5, capped at a burst of 10;
    // time running backwards adds nothing.
    return std::min<double>(m_rate.burst,
                            bucket.tokens + std::max(0.0, minutes) * m_rate.perMinute);
}

void CreateRateLimit::DropFullBuckets(Clock::time_point now) {
    std::erase_if(m_buckets,
                  [&](const auto& entry) { return Refilled(entry.second, now) >= m_rate.burst; });
}

std::optional<std::chrono::seconds> CreateRateLimit::Take(const IpAddress& client,
                                                          Clock::time_point now) {
    if (m_rate.perMinute == 0) return std::nullopt;
    const IpAddress key = ClientKey(client);
    const std::lock_guard lock(m_mutex);
    auto found = m_buckets.find(key);
    if (found == m_buckets.end()) {
        if (m_buckets.size() >= m_maxClients) DropFullBuckets(now);
        // Every bucket busy: an unknown client waits as long as a new bucket takes to fill,
        // rather than the table growing without bound.
        if (m_buckets.size() >= m_maxClients) {
            // Example: a burst of 10 at 30 per minute waits ceil(20.0) = 20 s.
            return std::chrono::seconds(
                static_cast<long>(std::ceil(60.0 * m_rate.burst / m_rate.perMinute)));
        }
        found = m_buckets.emplace(key, Bucket{static_cast<double>(m_rate.burst), now}).first;
    }
    Bucket& bucket = found->second;
    bucket.tokens = Refilled(bucket, now);
    // Updated even when refusing, so the refilled fraction is not counted twice.
    bucket.updated = now;
    if (bucket.tokens >= 1.0) {
        bucket.tokens -= 1.0;
        return std::nullopt;
    }
    // Example: 0.4 tokens at 30 per minute wait 0.6 * 2 = 1.2 s, rounded up to 2 s.
    const double wait = (1.0 - bucket.tokens) * 60.0 / m_rate.perMinute;
    return std::chrono::seconds(std::max(1L, static_cast<long>(std::ceil(wait))));
}

}  // namespace vemo
