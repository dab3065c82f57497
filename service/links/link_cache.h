#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "service/links/link_store.h"

namespace vemo {

// Active links read before, so that a redirect of a popular link costs no database round trip,
// each with the Location its redirect sends, worked out once as it is remembered. A
// code is never given to another URL, so what was read stays true until the link is disabled or
// deleted, which the database reports through Forget or Clear; only links that were found belong
// here, as a missing code may be stored by another node any time. Safe to use from many threads
// at once.
class LinkCache {
public:
    // Holds up to about maxBytes of codes, URLs and Locations.
    explicit LinkCache(std::size_t maxBytes = std::size_t{32} << 20);

    // The active link under code, its location set, if it is remembered.
    std::optional<LinkTarget> Find(std::string_view code);
    // Taken before the database is read: Remember keeps what was read only when no Forget or
    // Clear came since, as it may have been read before the change it reported.
    std::uint64_t Generation() const noexcept;
    void Remember(std::string_view code, const std::string& longUrl, std::uint64_t generation);
    void Forget(std::string_view code);
    void Clear();
    // What the entries cost, by the measure of maxBytes.
    std::size_t Bytes();

private:
    static constexpr std::size_t kShards = 16;

    struct Entry {
        std::string longUrl;
        std::string location;  // empty where it is the URL itself, as for most
    };

    struct Shard {
        std::mutex mutex;
        std::unordered_map<std::string, Entry> links;
        std::size_t bytes = 0;
    };

    Shard& ShardOf(std::string_view code);

    const std::size_t m_shardBytes;
    std::atomic<std::uint64_t> m_generation = 0;
    std::array<Shard, kShards> m_shards;
};

}  // namespace vemo
