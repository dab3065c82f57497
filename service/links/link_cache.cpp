#include "service/links/link_cache.h"

#include <functional>

namespace vemo {

namespace {

std::size_t Cost(const std::string& code, const std::string& longUrl) {
    return code.size() + longUrl.size() + 64;  // with the map node's own share
}

}  // namespace

LinkCache::LinkCache(std::size_t maxBytes) : m_shardBytes(maxBytes / kShards) {}

std::optional<std::string> LinkCache::Find(std::string_view code) {
    Shard& shard = ShardOf(code);
    const std::lock_guard lock(shard.mutex);
    const auto found = shard.links.find(std::string(code));
    if (found == shard.links.end()) return std::nullopt;
    return found->second;
}

std::uint64_t LinkCache::Generation() const noexcept { return m_generation.load(); }

void LinkCache::Remember(std::string_view code, const std::string& longUrl,
                         std::uint64_t generation) {
    Shard& shard = ShardOf(code);
    const std::lock_guard lock(shard.mutex);
    // Forget bumps the generation under the shard's lock, so a change reported before this lock
    // was taken is seen here.
    if (m_generation.load() != generation) return;
    const auto [entry, added] = shard.links.try_emplace(std::string(code), longUrl);
    if (!added) return;
    shard.bytes += Cost(entry->first, entry->second);
    // Whichever entries come first go; recency is not worth a list per lookup here.
    while (shard.bytes > m_shardBytes && !shard.links.empty()) {
        const auto victim = shard.links.begin();
        shard.bytes -= Cost(victim->first, victim->second);
        shard.links.erase(victim);
    }
}

void LinkCache::Forget(std::string_view code) {
    Shard& shard = ShardOf(code);
    const std::lock_guard lock(shard.mutex);
    ++m_generation;
    const auto found = shard.links.find(std::string(code));
    if (found == shard.links.end()) return;
    shard.bytes -= Cost(found->first, found->second);
    shard.links.erase(found);
}

void LinkCache::Clear() {
    for (Shard& shard : m_shards) {
        const std::lock_guard lock(shard.mutex);
        ++m_generation;
        shard.links.clear();
        shard.bytes = 0;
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

}  // namespace vemo
