/*
 * Keeps found links in sixteen shards chosen by hashing the code, each behind its own mutex and
 * with an equal share of the byte budget, so lookups of different codes rarely wait for each
 * other. Remember charges a new entry its cost, then evicts entries from the start of the shard's
 * map until the shard is back within its share.
 */
#include "link_cache.h"

#include <functional>

namespace {

std::size_t Cost(const std::string& code, const std::string& longUrl) {
    // A 6-byte code with a 30-byte URL costs 100.
    return code.size() + longUrl.size() + 64;  // with the map node's own share
}

}  // namespace

// The default 32 MiB gives each shard 2 MiB.
LinkCache::LinkCache(std::size_t maxBytes) : m_shardBytes(maxBytes / kShards) {}

std::optional<std::string> LinkCache::Find(std::string_view code) {
    Shard& shard = ShardOf(code);
    const std::lock_guard lock(shard.mutex);
    const auto found = shard.links.find(std::string(code));
    if (found == shard.links.end()) return std::nullopt;
    return found->second;
}

void LinkCache::Remember(std::string_view code, const std::string& longUrl) {
    Shard& shard = ShardOf(code);
    const std::lock_guard lock(shard.mutex);
    const auto [entry, added] = shard.links.try_emplace(std::string(code), longUrl);
    // A code already held is left as it is, so its cost is never counted twice.
    if (!added) return;
    shard.bytes += Cost(entry->first, entry->second);
    // Whichever entries come first go; recency is not worth a list per lookup here.
    while (shard.bytes > m_shardBytes && !shard.links.empty()) {
        const auto victim = shard.links.begin();
        shard.bytes -= Cost(victim->first, victim->second);
        shard.links.erase(victim);
    }
}

std::size_t LinkCache::Bytes() {
    std::size_t total = 0;
    for (Shard& shard : m_shards) {
        const std::lock_guard lock(shard.mutex);
        total += shard.bytes;
    }
    return total;
}

LinkCache::Shard& LinkCache::ShardOf(std::string_view code) {
    return m_shards[std::hash<std::string_view>{}(code) % kShards];
}
