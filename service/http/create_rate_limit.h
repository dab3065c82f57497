#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "service/links/ip_address.h"

namespace vemo {

struct CreateRate {
    unsigned perMinute = 30;  // 0: no limit
    unsigned burst = 10;
};

// A token bucket per client for creates: an IPv4 address each, an IPv6 one per /64, as one
// machine there usually holds a whole /64. Only creates pass through it, never redirects.
class CreateRateLimit {
public:
    using Clock = std::chrono::steady_clock;

    // Holds no more than maxClients buckets; a full one is the same as none, so those go first.
    explicit CreateRateLimit(CreateRate rate, std::size_t maxClients = 65536);

    // nullopt when client may create now (and takes a token), else how long until it may.
    std::optional<std::chrono::seconds> Take(const IpAddress& client, Clock::time_point now);

private:
    struct Bucket {
        double tokens;
        Clock::time_point updated;
    };
    struct AddressHash {
        std::size_t operator()(const IpAddress& address) const noexcept;
    };

    double Refilled(const Bucket& bucket, Clock::time_point now) const;
    void DropFullBuckets(Clock::time_point now);

    const CreateRate m_rate;
    const std::size_t m_maxClients;
    std::mutex m_mutex;
    std::unordered_map<IpAddress, Bucket, AddressHash> m_buckets;
};

}  // namespace vemo
