#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vemo {

// What a takedown compares links by, stored beside each link: every spelling of a URL that a
// browser resolves to the same place has the same key, so that a disabled link's target cannot be
// shortened again in another spelling, and a disabled host takes every link to it down.
struct TargetKey {
    // The first kTargetHashBytes bytes of the SHA-256 of TargetComparisonForm. A collision of
    // 128 bits is never met by chance, and a contrived one would only refuse its own URL.
    std::string hash;
    // The host as TakedownHostName writes it; empty for a URL no browser reads as http or https.
    std::string host;

    bool operator==(const TargetKey&) const = default;
};

inline constexpr std::size_t kTargetHashBytes = 16;

// The long URL as a browser resolves it (its href, of its UTF-8 form) without its fragment and
// without a root dot after its host: "HTTPS://Phish.Example.:443/x/../login#top" and
// "https://phish.example/login" are both "https://phish.example/login". A URL no browser reads as
// http or https stands for its own bytes.
std::string TargetComparisonForm(std::string_view longUrl);

TargetKey TargetKeyOf(std::string_view longUrl);

// A host as an operator types it, in any case, in Unicode or punycode, with or without a root
// dot, an IPv4 address in any form a browser reads, an IPv6 address with or without brackets:
// written as a browser writes the host back, without the root dot ("PHISH.Example." is
// "phish.example", "127.1" is "127.0.0.1", "::1" is "[::1]"). nullopt for anything else, such
// as a URL, a port or a name a browser refuses.
std::optional<std::string> TakedownHostName(std::string_view typed);

}  // namespace vemo
