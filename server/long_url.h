#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kMaxLongUrlBytes = 8 * 1024;

enum class LongUrlVerdict {
    Valid,
    Empty,
    TooLong,
    Malformed,        // no "scheme://host", or a control byte
    NotHttp,          // a scheme other than http and https
    PointsAtService,  // would make a short link lead to the service itself
};

// An IPv6 address; IPv4 addresses are held in their IPv4-mapped form ::ffff:a.b.c.d.
using IpAddress = std::array<std::uint8_t, 16>;

// Who the service is: the host written into its links ("name" or "name:port") and the addresses
// it is reachable at besides loopback.
struct ServiceIdentity {
    std::string host;
    std::vector<IpAddress> addresses;
};

// The host of an absolute URL "scheme://[user@]host[:port]...", lower- or upper-case as written;
// "" when the URL has no scheme or no host.
std::string_view UrlHost(std::string_view url);

// The host part of "name[:port]" or "[v6 address][:port]".
std::string_view HostWithoutPort(std::string_view hostAndPort);

// The address a URL's host names as a browser reads it: "[v6]", dotted IPv4 with decimal, octal
// ("0177") or hex ("0x7f") parts, and the short forms "127.1" and "2130706433"; nullopt for a name.
std::optional<IpAddress> ParseHostAddress(std::string_view host);

// Whether a decoded long URL may be shortened by the service.
LongUrlVerdict CheckLongUrl(std::string_view url, const ServiceIdentity& service);
