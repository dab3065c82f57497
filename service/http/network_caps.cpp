/*
 * Counts held connections per network in a map under one mutex, and remembers per thread the one
 * place that thread's last Reserve took until Claim hands it to a connection. The thread's next
 * Reserve first gives back a place left unclaimed, so a connection that failed to set up stops
 * counting by the next accept.
 */
#include "service/http/network_caps.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace vemo {

namespace {

// The place the last Reserve of this thread took and no Claim took over yet.
struct Unclaimed {
    NetworkCaps* caps = nullptr;
    IpAddress network{};
};
thread_local Unclaimed t_unclaimed;

}  // namespace

NetworkCaps::NetworkCaps(unsigned perNetwork) : m_perNetwork(perNetwork) {}

IpAddress NetworkCaps::NetworkOf(IpAddress client) {
    static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    const bool ipv4 = std::memcmp(client.data(), kMappedPrefix, sizeof kMappedPrefix) == 0;
    // An IPv4-mapped address keeps 15 bytes, a /24; any other keeps 8, a /64.
    std::fill(client.begin() + (ipv4 ? 15 : 8), client.end(), 0);
    return client;
}

std::size_t NetworkCaps::AddressHash::operator()(const IpAddress& address) const noexcept {
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(address.data()), address.size()));
}

bool NetworkCaps::Reserve(const IpAddress& client) {
    if (m_perNetwork == 0) return true;
    // Only a place taken from this NetworkCaps is given back here.
    if (t_unclaimed.caps == this) ReleaseNetwork(t_unclaimed.network);
    t_unclaimed = {};
    const IpAddress network = NetworkOf(client);
    const std::lock_guard lock(m_mutex);
    // A new network starts at zero; a refused one already has its entry.
    unsigned& held = m_held[network];
    if (held >= m_perNetwork) return false;
    ++held;
    t_unclaimed = {this, network};
    return true;
}

void NetworkCaps::Claim() { t_unclaimed = {}; }

void NetworkCaps::Release(const IpAddress& client) {
    if (m_perNetwork != 0) ReleaseNetwork(NetworkOf(client));
}

void NetworkCaps::ReleaseNetwork(const IpAddress& network) {
    const std::lock_guard lock(m_mutex);
    const auto found = m_held.find(network);
    // A count reaching zero is erased, so the map holds only networks with connections.
    if (found != m_held.end() && --found->second == 0) m_held.erase(found);
}

}  // namespace vemo
