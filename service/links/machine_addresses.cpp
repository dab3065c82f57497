/*
 * Lists the machine's interface addresses through getifaddrs, turning each IPv4 or IPv6 one into
 * an IpAddress (IPv4 in its mapped form) and skipping entries of other families or with no
 * address.
 */
#include "service/links/machine_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>

namespace vemo {

std::optional<IpAddress> ToIpAddress(const sockaddr* address) {
    if (address->sa_family == AF_INET6) {
        IpAddress ip{};
        std::memcpy(ip.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
        return ip;
    }
    if (address->sa_family != AF_INET) return std::nullopt;
    // ntohl puts the network-order IPv4 address into host order before it is mapped.
    return MappedIpv4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
}

std::vector<IpAddress> MachineAddresses() {
    std::vector<IpAddress> addresses;
    ifaddrs* interfaces = nullptr;
    // On failure nothing was allocated, so nothing is freed and the list stays empty.
    if (getifaddrs(&interfaces) != 0) return addresses;
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr) continue;
        if (const auto ip = ToIpAddress(entry->ifa_addr)) addresses.push_back(*ip);
    }
    freeifaddrs(interfaces);
    return addresses;
}

}  // namespace vemo
