#pragma once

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

    bool operator==(const BrowserHostName&) const = default;
};

// The host of an http or https URL, as it stands between the user info and the port, read as
// browsers read it (WHATWG URL standard): a bracketed IPv6 address, or else percent-decoded and
// converted by DomainToAscii, with a host ending in a number read as IPv4. nullopt when a browser
// refuses it.
std::optional<BrowserHostName> ParseBrowserHost(std::string_view host);

}  // namespace vemo
