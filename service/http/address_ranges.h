#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/links/ip_address.h"

namespace vemo {

// Loopback and the private ranges: a desktop install serves its own machine and home network,
// and a service on a public address creates nothing until its admin names more networks.
inline constexpr char kDefaultCreateNetworks[] =
    "127.0.0.0/8,::1/128,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,fc00::/7";

// A list of networks ("192.168.0.0/16,::1"); an address without a length is one address.
// IPv4 networks match both plain and IPv4-mapped clients, as IpAddress holds both alike.
class AddressRanges {
public:
    // nullopt when an entry is no CIDR network or its host bits are set ("10.0.0.1/8").
    static std::optional<AddressRanges> Parse(std::string_view list);

    bool Contains(const IpAddress& address) const;

private:
    struct Network {
        IpAddress prefix;
        unsigned length;  // of the 128 bits
    };
    std::vector<Network> m_networks;
};

}  // namespace vemo
