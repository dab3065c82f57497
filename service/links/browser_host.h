#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "service/links/ip_address.h"

namespace vemo {

// The host of a URL as a browser reads it.
struct BrowserHostName {
    // As a browser writes it back: lower-case ASCII with punycode labels, dotted-decimal IPv4,
    // or a bracketed, compressed IPv6 address.
    std::string text;
    // Set for an IPv4 host (in its mapped form) and for an IPv6 host.
    std::optional<IpAddress> address;
};

// What a browser reads from the start of an absolute URL.
struct BrowserUrl {
    std::string scheme;  // lower-case
    // How many "/" or "\" stand between the scheme's ":" and the authority.
    std::size_t slashes = 0;
    // For http and https: nullopt when a browser refuses the URL. Never set for other schemes.
    std::optional<BrowserHostName> host;
};

// The URL parsed as browsers parse it (WHATWG URL standard): blanks around it dropped, tabs and
// line ends ignored, "\" read as "/", the user info up to the last "@" skipped, the port
// checked, the host percent-decoded and converted by DomainToAscii, and a host ending in a
// number read as IPv4. nullopt when the URL does not start with a scheme.
std::optional<BrowserUrl> ParseBrowserUrl(std::string_view url);

// The host of an http or https URL as a browser writes it back; nullopt when a browser
// refuses the URL, and for any other scheme.
std::optional<std::string> BrowserHost(std::string_view url);

}  // namespace vemo
