#pragma once

#include <sys/socket.h>

#include <optional>
#include <vector>

#include "service/links/ip_address.h"

namespace vemo {

// An IPv4 or IPv6 socket address as an IpAddress (IPv4 in its mapped form); nullopt for another
// family.
std::optional<IpAddress> ToIpAddress(const sockaddr* address);

// Every address of the machine's interfaces, loopback included; empty when they cannot be read.
std::vector<IpAddress> MachineAddresses();

}  // namespace vemo
