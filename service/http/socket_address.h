#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/links/ip_address.h"
// ToIpAddress, which the server reads its clients' addresses with.
#include "service/links/machine_addresses.h"

namespace vemo {

// The address a socket is bound to; nullopt for no socket.
std::optional<sockaddr_storage> LocalAddress(int fd);

// "127.0.0.1" or "::1"; with the port "127.0.0.1:8080" or "[::1]:8080"; "-" for any other
// family.
std::string FormatAddress(const sockaddr* address, bool withPort);

// The port of an IPv4 or IPv6 address.
std::uint16_t PortOf(const sockaddr_storage& address);

// The addresses a service listening on listenFd is reachable at: the one it listens on, or every
// address of the machine when it listens on all of them.
std::vector<IpAddress> OwnAddresses(int listenFd);

}  // namespace vemo
