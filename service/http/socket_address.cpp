/*
 * Reads and formats socket addresses: the address a socket is bound to, its text with or without
 * the port, its port, and the addresses a listening socket can be reached at. OwnAddresses reads
 * the bound address with LocalAddress and converts it with ToIpAddress. When that address is a
 * wildcard, or cannot be converted, it falls back to MachineAddresses.
 */
#include "service/http/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

namespace vemo {

namespace {

bool IsWildcard(const IpAddress& address) {
    // A socket bound to all addresses can show either as the default IpAddress or as IPv4's
    // INADDR_ANY in its mapped form, so both count as the wildcard.
    return address == IpAddress{} || address == MappedIpv4(INADDR_ANY);
}

}  // namespace

std::optional<sockaddr_storage> LocalAddress(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // A negative fd and any getsockname failure both give nullopt; length starts at the full
    // storage size so an IPv6 address fits.
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return std::nullopt;
    }
    return address;
}

std::string FormatAddress(const sockaddr* address, bool withPort) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        if (!withPort) return text;
        std::string shown = "[";
        return shown.append(text).append("]:").append(std::to_string(ntohs(v6->sin6_port)));
    }
    if (address->sa_family != AF_INET) return "-";
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    // By hand rather than with inet_ntop, which formats through sprintf: the access line of
    // every request shows the address.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&v4->sin_addr);
    std::string shown;
    // The longest IPv4 text with a port, so the appends below do not reallocate.
    shown.reserve(sizeof "255.255.255.255:65535");
    for (int i = 0; i < 4; ++i) {
        if (i != 0) shown += '.';
        char digits[3];
        // Three characters hold any byte up to 255; to_chars returns the end of the digits it
        // wrote, so byte 7 appends "7" and byte 192 appends "192".
        shown.append(digits, std::to_chars(digits, digits + sizeof digits, bytes[i]).ptr);
    }
    if (withPort) shown.append(":").append(std::to_string(ntohs(v4->sin_port)));
    return shown;
}

std::uint16_t PortOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    // Any family but AF_INET6 is read as sockaddr_in.
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

std::vector<IpAddress> OwnAddresses(int listenFd) {
    std::vector<IpAddress> addresses;
    const auto local = LocalAddress(listenFd);
    if (!local) return addresses;
    const auto bound = ToIpAddress(reinterpret_cast<const sockaddr*>(&*local));
    // Only a converted, specific address is returned on its own; every other case lists the
    // machine's addresses.
    if (bound && !IsWildcard(*bound)) {
        addresses.push_back(*bound);
        return addresses;
    }
    return MachineAddresses();
}

}  // namespace vemo
