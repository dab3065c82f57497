#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// Links read before, so that a redirect of a popular link costs no database round trip. A stored
// link never changes and its code is never given to another URL, so what was read stays true;
// only links that were found belong here, as a missing code may be stored by another node any
// time. Safe to use from many threads at once.
class LinkCache {
public:
    // Holds up to about maxBytes of codes and URLs.
    explicit LinkCache(std::size_t maxBytes = std::size_t{32} << 20);

    std::optional<std::string> Find(std::string_view code);
    void Remember(std::string_view code, const std::string& longUrl);
    // What the entries cost, by the measure of maxBytes.
    std::size_t Bytes();

private:
    static constexpr std::size_t kShards = 16;

    struct Shard {
        std::mutex mutex;
        std::unordered_map<std::string, std::string> links;
        std::size_t bytes = 0;
    };

    Shard& ShardOf(std::string_view code);

    const std::size_t m_shardBytes;
    std::array<Shard, kShards> m_shards;
};
