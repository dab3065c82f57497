#include "service/links/link_cache.h"

#include <functional>

#include "service/links/link_location.h"

namespace vemo {

namespace {

template <class Entry>
std::size_t Cost(const std::string& code, const Entry& entry) {
    // With the map node's own share.
    return code.size() + entry.longUrl.size() + entry.location.size() + 64;
}

}  // namespace

LinkCache::LinkCache(std::size_t maxBytes) : m_shardBytes(maxBytes / kShards) {}

std::optional<LinkTarget> LinkCache::Find(std::string_view code) {
    Shard& shard = ShardOf(code);
    const std::lock_guard lock(shard.mutex);
    const auto found = shard.links.find(std::string(code));
    if (found == shard.links.end()) return std::nullopt;
    const Entry& entry = found->second;
    return LinkTarget{entry.longUrl, LinkState::Active,
                      entry.location.empty() ? entry.longUrl : entry.location};
}

std::uint64_t LinkCache::Generation() const noexcept { return m_generation.load(); }

void LinkCache::Remember(std::string_view code, const std::string& longUrl,
                         std::uint64_t generation) {
    // Worked out before the lock, which other redirects wait for.
    std::string location = LocationFor(longUrl);
    if (location == longUrl) location.clear();
    Shard& shard = ShardOf(code);
    const std::lock_guard lock(shard.mutex);
    // Forget bumps the generation under the shard's lock, so a change reported before this lock
    // was taken is seen here.
    if (m_generation.load() != generation) return;
    const auto [entry, added] =
        shard.links.try_emplace(std::string(code), Entry{longUrl, std::move(location)});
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
