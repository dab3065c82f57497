#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;

namespace vemo {

// An IPv6 address; IPv4 addresses are held in their IPv4-mapped form ::ffff:a.b.c.d.
using IpAddress = std::array<std::uint8_t, 16>;

IpAddress MappedIpv4(std::uint32_t address);

// A socket's IPv4 or IPv6 address, IPv4 in its mapped form; nullopt for another family.
std::optional<IpAddress> ToIpAddress(const sockaddr* address);

// A URL host that ends in a number ("1.2.3.4", "a.0x7f", "09."), which a browser reads as an
// IPv4 address or refuses.
bool EndsInNumber(std::string_view host);

// A host as a browser reads an IPv4 address: 1 to 4 parts, each decimal, octal ("0177") or hex
// ("0x7f"), the last filling the bytes that are left ("127.1", "2130706433"); nullopt when a
// browser refuses it.
std::optional<std::uint32_t> ParseIpv4Host(std::string_view host);

// The text between a URL host's brackets; nullopt when it is no IPv6 address.
std::optional<IpAddress> ParseIpv6(std::string_view text);

// The forms a browser writes back: "127.0.0.1" and "[::ffff:7f00:1]" (longest run of zero
// pieces compressed, no embedded IPv4).
std::string Ipv4Text(std::uint32_t address);
std::string Ipv6Text(const IpAddress& address);

}  // namespace vemo
