/*
 * Parses a comma-separated list of IPv4 and IPv6 networks into 128-bit prefixes, then answers
 * whether an address falls in any of them. An IPv4 network is stored in its mapped form, with its
 * length moved up by 96 bits, so one prefix comparison serves both families. One bad entry refuses
 * the whole list.
 */
#include "service/http/address_ranges.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace vemo {

namespace {

// IPv4 sits in the last 32 of the 128 bits of its mapped form.
constexpr unsigned kMappedIpv4Bits = 96;

// Bits count from the top bit of byte 0: bit 0 is address[0]'s bit 7.
bool BitSet(const IpAddress& address, unsigned bit) {
    return (address[bit / 8] >> (7 - bit % 8)) & 1;
}

// Whole bytes are compared first, then the top bits of the next byte. Example: length 12 compares
// byte 0, then byte 1 under mask 0xF0. For length 128, rest is 0, so it returns before reading
// a[16].
bool SamePrefix(const IpAddress& a, const IpAddress& b, unsigned length) {
    const unsigned bytes = length / 8;
    if (std::memcmp(a.data(), b.data(), bytes) != 0) return false;
    const unsigned rest = length % 8;
    if (rest == 0) return true;
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (a[bytes] & mask) == (b[bytes] & mask);
}

}  // namespace

std::optional<AddressRanges> AddressRanges::Parse(std::string_view list) {
    AddressRanges ranges;
    // An empty list gives no networks, and Contains is then false for every address.
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view entry = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        // A trailing comma leaves nothing after it and is refused; an empty entry elsewhere fails
        // inet_pton below.
        if (comma != std::string_view::npos && list.empty()) return std::nullopt;

        const std::size_t slash = entry.find('/');
        // Copied because inet_pton needs a NUL-terminated string.
        const std::string address(entry.substr(0, slash));
        Network network{};
        unsigned maxLength = 128;
        in_addr v4{};
        if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
            // ntohl puts the network-order address in host order before it is mapped.
            network.prefix = MappedIpv4(ntohl(v4.s_addr));
            maxLength = 32;
        } else if (inet_pton(AF_INET6, address.c_str(), network.prefix.data()) != 1) {
            return std::nullopt;
        }
        unsigned length = maxLength;
        if (slash != std::string_view::npos) {
            const std::string_view lengthText = entry.substr(slash + 1);
            const char* end = lengthText.data() + lengthText.size();
            const auto [stop, error] = std::from_chars(lengthText.data(), end, length);
            // Refused: nothing after the slash, a sign or other non-digit, trailing bytes, or a
            // length above 32 for IPv4 and 128 for IPv6.
            if (lengthText.empty() || error != std::errc() || stop != end || length > maxLength) {
                return std::nullopt;
            }
        }
        network.length = length + (maxLength == 32 ? kMappedIpv4Bits : 0);
        for (unsigned bit = network.length; bit < 128; ++bit) {
            if (BitSet(network.prefix, bit)) return std::nullopt;
        }
        ranges.m_networks.push_back(network);
    }
    return ranges;
}

// A linear scan that stops at the first network holding the address.
bool AddressRanges::Contains(const IpAddress& address) const {
    for (const Network& network : m_networks) {
        if (SamePrefix(address, network.prefix, network.length)) return true;
    }
    return false;
}

}  // namespace vemo
