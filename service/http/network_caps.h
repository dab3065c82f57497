#pragma once

#include <cstddef>
#include <mutex>
#include <unordered_map>

#include "service/links/ip_address.h"

namespace vemo {

// Connections held per client network, an IPv4 /24 or an IPv6 /64, with a cap on each: one host
// with a /64 has more addresses than any per-address limit can count, and a /24 is the smallest
// network that is routed on its own. A network at its cap gets no new connection until one of
// its own closes; the others are served as before.
class NetworkCaps {
public:
    // 0: no cap.
    explicit NetworkCaps(unsigned perNetwork);

    // Takes a place in client's network for a connection being set up, or false when the
    // network is full. The place becomes the connection's with Claim on the same thread; one
    // that is never claimed (the connection could not be set up) is given back by the thread's
    // next Reserve, so the count stays exact without a notice of every failure.
    bool Reserve(const IpAddress& client);
    void Claim();
    // The connection closed.
    void Release(const IpAddress& client);

    // The network a client counts under: its address with the host bits cleared.
    static IpAddress NetworkOf(IpAddress client);

private:
    struct AddressHash {
        std::size_t operator()(const IpAddress& address) const noexcept;
    };

    void ReleaseNetwork(const IpAddress& network);

    const unsigned m_perNetwork;
    std::mutex m_mutex;
    std::unordered_map<IpAddress, unsigned, AddressHash> m_held;  // only networks holding any
};

}  // namespace vemo
