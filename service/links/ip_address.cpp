/*
 * Converts between socket addresses, URL host text and 16-byte IpAddress values, reading IPv4
 * hosts in the lenient number forms browsers accept and writing both families back as browsers
 * write them. ParseIpv4Host and EndsInNumber share HostParts and ParseIpv4Number, so both treat a
 * trailing dot and each part's radix the same way.
 */
#include "service/links/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vemo {

namespace {

// Big enough that no valid part reaches it and small enough that adding a digit cannot overflow.
constexpr std::uint64_t kIpv4PartTooLarge = std::uint64_t{1} << 40;

// value starts at radix and stays there when no case matches, so it returns -1 for any character
// not below radix: '8' in octal, 'g' anywhere.
int DigitValue(char c, int radix) {
    int value = radix;
    if (c >= '0' && c <= '9') value = c - '0';
    if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    return value < radix ? value : -1;
}

// One part: decimal, "0x" hex (where "0x" alone is 0) or "0" octal; values past 2^32 are capped,
// as no address can hold them anyway.
std::optional<std::uint64_t> ParseIpv4Number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    // A bare "0" stays decimal; "0x" alone leaves an empty part, whose loop adds nothing and so
    // gives 0; "017" is octal 15.
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (const char c : part) {
        const int digit = DigitValue(c, radix);
        if (digit < 0) return std::nullopt;
        // Capping at 2^40 keeps value*16+15 far below 2^64, and a capped value still fails every
        // range check in ParseIpv4Host.
        value =
            std::min(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit),
                     kIpv4PartTooLarge);
    }
    return value;
}

// The dot-separated parts, without the empty one a trailing dot leaves.
std::vector<std::string_view> HostParts(std::string_view host) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dot = host.find('.', start);
        // An npos length takes the rest of the host; "a..b" keeps its empty middle part, which
        // ParseIpv4Number refuses.
        parts.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Only one empty part is dropped: "1.2.3.4." has four parts, while "1.2.3.4.." keeps an empty
    // fifth.
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    return parts;
}

}  // namespace

std::optional<IpAddress> ToIpAddress(const sockaddr* address) {
    if (address->sa_family == AF_INET6) {
        IpAddress ip{};
        std::memcpy(ip.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
        return ip;
    }
    if (address->sa_family != AF_INET) return std::nullopt;
    // sin_addr is in network order; ntohl gives the number MappedIpv4 expects, most significant
    // byte first.
    return MappedIpv4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
}

IpAddress MappedIpv4(std::uint32_t address) {
    IpAddress mapped{};
    mapped[10] = 0xFF;
    mapped[11] = 0xFF;
    for (int i = 0; i < 4; ++i) mapped[12 + i] = static_cast<std::uint8_t>(address >> (24 - 8 * i));
    return mapped;
}

bool EndsInNumber(std::string_view host) {
    const std::string_view last = HostParts(host).back();
    // An all-digit part counts even where octal refuses it, as "09" does; any other part must
    // parse, as "0x7f" does.
    if (!last.empty() &&
        std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return true;
    }
    return ParseIpv4Number(last).has_value();
}

std::optional<std::uint32_t> ParseIpv4Host(std::string_view host) {
    const std::vector<std::string_view> parts = HostParts(host);
    if (parts.size() > 4) return std::nullopt;
    std::uint64_t address = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto number = ParseIpv4Number(parts[i]);
        if (!number) return std::nullopt;
        if (i + 1 < parts.size()) {
            if (*number > 255) return std::nullopt;
            // Each part before the last fills one byte from the top, shifted by 24, 16, then 8
            // bits.
            address |= *number << (8 * (3 - i));
            continue;
        }
        // The last part fills all bytes that are left: "127.1" is 127.0.0.1.
        if (*number >= (std::uint64_t{1} << (8 * (5 - parts.size())))) return std::nullopt;
        address |= *number;
    }
    return static_cast<std::uint32_t>(address);
}

std::optional<IpAddress> ParseIpv6(std::string_view text) {
    const std::string terminated(text);
    IpAddress address{};
    if (inet_pton(AF_INET6, terminated.c_str(), address.data()) != 1) return std::nullopt;
    return address;
}

std::string Ipv4Text(std::uint32_t address) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += std::to_string((address >> shift) & 0xFF);
        if (shift > 0) text += '.';
    }
    return text;
}

std::string Ipv6Text(const IpAddress& address) {
    std::array<unsigned, 8> pieces{};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        pieces[i] = (unsigned{address[2 * i]} << 8) | address[2 * i + 1];
    }
    // The first of the longest runs of two or more zero pieces becomes "::".
    std::size_t compressStart = pieces.size();
    // Starting at 1 leaves a lone zero piece uncompressed, and the strict > keeps the first of
    // equally long runs.
    std::size_t compressLength = 1;
    for (std::size_t i = 0; i < pieces.size();) {
        std::size_t end = i;
        while (end < pieces.size() && pieces[end] == 0) ++end;
        if (end - i > compressLength) {
            compressStart = i;
            compressLength = end - i;
        }
        i = end == i ? i + 1 : end;
    }
    constexpr char kHex[] = "0123456789abcdef";
    std::string text = "[";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i == compressStart) {
            // At the start the run writes both colons; elsewhere the previous piece's colon and
            // this one make "::", and continue skips the colon after the run, so [1,0,...,0] gives
            // "[1::]".
            text += i == 0 ? "::" : ":";
            i += compressLength - 1;
            continue;
        }
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (pieces[i] >> shift) & 0xF;
            // Leading zero digits are skipped, but the last digit is always written, so a zero
            // piece prints "0".
            if (digit == 0 && !started && shift > 0) continue;
            started = true;
            text += kHex[digit];
        }
        if (i + 1 < pieces.size()) text += ':';
    }
    return text + "]";
}

}  // namespace vemo
