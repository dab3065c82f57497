/*
 * Reads a URL's host as browsers do: bracketed text must be an IPv6 address, and any other host is
 * percent-decoded, converted to ASCII, screened for forbidden characters and read as IPv4 when it
 * ends in a number. An IPv4 host keeps its address in mapped form.
 */
#include "service/links/browser_host.h"

#include <algorithm>

#include "service/links/domain_to_ascii.h"
#include "service/links/url_text.h"

namespace vemo {

namespace {

bool IsForbiddenDomainChar(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' || byte == 0x7F ||
           std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<BrowserHostName> ParseBrowserHost(std::string_view host) {
    if (host.starts_with('[')) {
        if (!host.ends_with(']')) return std::nullopt;
        const auto address = ParseIpv6(host.substr(1, host.size() - 2));
        if (!address) return std::nullopt;
        return BrowserHostName{Ipv6Text(*address), address};
    }
    auto domain = DomainToAscii(PercentDecode(host));
    if (!domain || std::any_of(domain->begin(), domain->end(), IsForbiddenDomainChar)) {
        return std::nullopt;
    }
    if (!EndsInNumber(*domain)) return BrowserHostName{std::move(*domain), std::nullopt};
    const auto ipv4 = ParseIpv4Host(*domain);
    // A host that ends in a number but does not read as IPv4 is refused rather than kept as a
    // domain.
    if (!ipv4) return std::nullopt;
    return BrowserHostName{Ipv4Text(*ipv4), MappedIpv4(*ipv4)};
}

}  // namespace vemo
