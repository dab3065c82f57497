/*
 * Decides whether a long URL may be shortened, reading its host as a browser does. CheckLongUrl
 * runs its checks in turn (emptiness, length, control bytes, scheme, host, canonical host, address
 * syntax) and returns the first failing verdict. Only then does PointsAtService compare the host
 * with the service's name, loopback names and loopback or service addresses. Addresses are
 * compared as 16 bytes, with IPv4 held in the mapped form ::ffff:a.b.c.d.
 */
#include "long_url.h"

#include <arpa/inet.h>

#include <algorithm>

#include "http_message.h"

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsSchemeChar(char c) {
    return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool IsControlByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = AsciiLower(c);
    return lower;
}

// The scheme before the first ":", lower-cased; "" when the text does not start with one.
std::string UrlScheme(std::string_view url) {
    if (url.empty() || !IsAsciiLetter(url[0])) return {};
    std::size_t end = 0;
    while (end < url.size() && IsSchemeChar(url[end])) ++end;
    if (end == url.size() || url[end] != ':') return {};
    return AsciiLower(url.substr(0, end));
}

// A host as a browser compares it: escapes decoded, lower-case, without the root's dot.
std::string CanonicalHost(std::string_view host) {
    // Decoded once, then lowered: "EX%41mple.com." becomes "example.com".
    std::string canonical = AsciiLower(PercentDecode(host));
    if (canonical.ends_with('.')) canonical.pop_back();
    return canonical;
}

IpAddress MappedIpv4(std::uint32_t address) {
    IpAddress mapped{};
    mapped[10] = 0xFF;
    mapped[11] = 0xFF;
    for (int i = 0; i < 4; ++i) mapped[12 + i] = static_cast<std::uint8_t>(address >> (24 - 8 * i));
    return mapped;
}

// One part of a browser's IPv4 address: decimal, "0x" hex or "0" octal.
std::optional<std::uint64_t> ParseIpv4Part(std::string_view part) {
    int base = 10;
    // "0x" alone counts as 0; a lone "0" stays decimal, and "08" fails as octal.
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
        if (part.empty()) return 0;
    } else if (part.size() >= 2 && part[0] == '0') {
        base = 8;
        part.remove_prefix(1);
    }
    // Sixteen digits at most, so the value fits 64 bits even in hex.
    if (part.empty() || part.size() > 16) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : part) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0 || digit >= base) return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    return value;
}

std::optional<IpAddress> ParseIpv4(std::string_view host) {
    std::vector<std::uint64_t> parts;
    for (;;) {
        const std::size_t dot = host.find('.');
        const auto part = ParseIpv4Part(host.substr(0, dot));
        // A fifth part, or a part that does not parse (the empty one in "1..2" included), refuses
        // the host.
        if (!part || parts.size() == 4) return std::nullopt;
        parts.push_back(*part);
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    std::uint64_t address = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        // Every part but the last is one byte placed from the top: in "10.1.2" 10 is the first
        // byte and 1 the second.
        if (parts[i] > 255) return std::nullopt;
        address |= parts[i] << (8 * (3 - i));
    }
    // The last part fills all bytes that are left: "127.1" is 127.0.0.1.
    const std::uint64_t last = parts.back();
    if (last >= (std::uint64_t{1} << (8 * (5 - parts.size())))) return std::nullopt;
    return MappedIpv4(static_cast<std::uint32_t>(address | last));
}

bool IsIpv4Mapped(const IpAddress& address) {
    return std::all_of(address.begin(), address.begin() + 10, [](auto b) { return b == 0; }) &&
           address[10] == 0xFF && address[11] == 0xFF;
}

// Loopback, and the "this host" addresses that a connection on Linux also takes to loopback.
bool IsLoopback(const IpAddress& address) {
    if (IsIpv4Mapped(address)) return address[12] == 127 || address[12] == 0;
    const bool firstFifteenZero =
        std::all_of(address.begin(), address.begin() + 15, [](auto b) { return b == 0; });
    if (firstFifteenZero && address[15] <= 1) return true;  // :: and ::1
    // The old IPv4-compatible form ::127.x.y.z.
    return std::all_of(address.begin(), address.begin() + 12, [](auto b) { return b == 0; }) &&
           address[12] == 127;
}

bool IsLoopbackName(std::string_view name) {
    return name == "localhost" || name.ends_with(".localhost") || name == "ip6-localhost" ||
           name == "ip6-loopback";
}

bool PointsAtService(std::string_view urlHost, const ServiceIdentity& service) {
    const std::string host = CanonicalHost(urlHost);
    const std::string serviceHost = CanonicalHost(HostWithoutPort(service.host));
    // The service host loses its port and is canonicalized too, so "Short.Example:8080" matches
    // "short.example.".
    if (host == serviceHost || IsLoopbackName(host)) return true;
    const auto address = ParseHostAddress(host);
    if (!address) return false;
    if (IsLoopback(*address)) return true;
    if (ParseHostAddress(serviceHost) == address) return true;
    return std::find(service.addresses.begin(), service.addresses.end(), *address) !=
           service.addresses.end();
}

// A host ending in a number is an IPv4 address for a browser, or an invalid URL.
bool EndsInNumber(std::string_view host) {
    // Without a dot the whole host is the last label; "0x" alone counts as a number.
    const std::string_view last = host.substr(host.rfind('.') + 1);
    if (last.empty()) return false;
    if (std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return true;
    }
    return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
           std::all_of(last.begin() + 2, last.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

}  // namespace

std::string_view HostWithoutPort(std::string_view hostAndPort) {
    if (hostAndPort.starts_with('[')) {
        const std::size_t close = hostAndPort.find(']');
        return close == std::string_view::npos ? hostAndPort : hostAndPort.substr(0, close + 1);
    }
    // Text after the first ':' is a port; with no ':' the whole text is the host.
    return hostAndPort.substr(0, hostAndPort.find(':'));
}

std::string_view UrlHost(std::string_view url) {
    std::size_t schemeEnd = 0;
    if (url.empty() || !IsAsciiLetter(url[0])) return {};
    while (schemeEnd < url.size() && IsSchemeChar(url[schemeEnd])) ++schemeEnd;
    // Only URLs with "://" have a host here, so "mailto:x" gives "".
    if (url.substr(schemeEnd, 3) != "://") return {};

    std::string_view authority = url.substr(schemeEnd + 3);
    // A backslash ends the authority too: browsers read "http://a\@b/" as host "a".
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    // Browsers take the last "@" as the end of the user info, so that is where the host starts.
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    return HostWithoutPort(authority);
}

std::optional<IpAddress> ParseHostAddress(std::string_view host) {
    // inet_pton writes the 16 bytes in network order, the layout MappedIpv4 uses for IPv4.
    if (host.starts_with('[') && host.ends_with(']')) {
        const std::string inner(host.substr(1, host.size() - 2));
        IpAddress address{};
        if (inet_pton(AF_INET6, inner.c_str(), address.data()) != 1) return std::nullopt;
        return address;
    }
    if (host.ends_with('.')) host.remove_suffix(1);
    // A host whose last label is not a number is a name, even "1.2.3.com".
    if (!EndsInNumber(host)) return std::nullopt;
    return ParseIpv4(host);
}

LongUrlVerdict CheckLongUrl(std::string_view url, const ServiceIdentity& service) {
    if (url.empty()) return LongUrlVerdict::Empty;
    if (url.size() > kMaxLongUrlBytes) return LongUrlVerdict::TooLong;
    for (char c : url) {
        if (IsControlByte(c)) return LongUrlVerdict::Malformed;
    }
    const std::string scheme = UrlScheme(url);
    if (!scheme.empty() && scheme != "http" && scheme != "https") return LongUrlVerdict::NotHttp;
    const std::string_view host = UrlHost(url);
    if (scheme.empty() || host.empty() || host.find(' ') != std::string_view::npos) {
        return LongUrlVerdict::Malformed;
    }
    const std::string canonical = CanonicalHost(host);
    // A host of "." or "%2E" is empty once canonical.
    if (canonical.empty()) return LongUrlVerdict::Malformed;
    if (EndsInNumber(canonical) && !ParseHostAddress(canonical)) return LongUrlVerdict::Malformed;
    if (canonical.starts_with('[') && !ParseHostAddress(canonical)) {
        return LongUrlVerdict::Malformed;
    }
    // Passed the raw host, which PointsAtService canonicalizes itself.
    if (PointsAtService(host, service)) return LongUrlVerdict::PointsAtService;
    return LongUrlVerdict::Valid;
}
