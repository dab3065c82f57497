#include "service/links/browser_host.h"

#include <algorithm>

#include "service/links/domain_to_ascii.h"
#include "service/links/url_text.h"

namespace vemo {

namespace {

constexpr unsigned kMaxPort = 65535;

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsSchemeChar(char c) {
    return IsAsciiLetter(c) || IsDigit(c) || c == '+' || c == '-' || c == '.';
}

bool IsSlash(char c) { return c == '/' || c == '\\'; }

// Browsers drop C0 controls and blanks around a URL and every tab and line end inside it.
std::string TrimmedUrl(std::string_view url) {
    const auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!url.empty() && isBlank(url.front())) url.remove_prefix(1);
    while (!url.empty() && isBlank(url.back())) url.remove_suffix(1);
    std::string trimmed;
    trimmed.reserve(url.size());
    for (const char c : url) {
        if (c != '\t' && c != '\n' && c != '\r') trimmed += c;
    }
    return trimmed;
}

std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return IsAsciiLetter(c) ? static_cast<char>(c | 0x20) : c; });
    return lower;
}

bool IsForbiddenDomainChar(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' || byte == 0x7F ||
           std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

bool IsValidPort(std::string_view port) {
    unsigned value = 0;
    for (const char c : port) {
        if (!IsDigit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > kMaxPort) return false;
    }
    return true;
}

std::optional<BrowserHostName> ParseHost(std::string_view host) {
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
    if (!ipv4) return std::nullopt;
    return BrowserHostName{Ipv4Text(*ipv4), MappedIpv4(*ipv4)};
}

// The host and port of an http or https URL after the scheme's slashes.
std::optional<BrowserHostName> ParseAuthority(std::string_view rest) {
    std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
        if (authority.empty()) return std::nullopt;
    }
    // A ":" between brackets belongs to an IPv6 address, not to the port.
    std::size_t portColon = std::string_view::npos;
    bool insideBrackets = false;
    for (std::size_t i = 0; i < authority.size() && portColon == std::string_view::npos; ++i) {
        if (authority[i] == '[') insideBrackets = true;
        if (authority[i] == ']') insideBrackets = false;
        if (authority[i] == ':' && !insideBrackets) portColon = i;
    }
    const std::string_view host = authority.substr(0, portColon);
    if (host.empty()) return std::nullopt;
    if (portColon != std::string_view::npos && !IsValidPort(authority.substr(portColon + 1))) {
        return std::nullopt;
    }
    return ParseHost(host);
}

}  // namespace

std::optional<BrowserUrl> ParseBrowserUrl(std::string_view url) {
    const std::string trimmed = TrimmedUrl(url);
    std::string_view rest = trimmed;
    if (rest.empty() || !IsAsciiLetter(rest[0])) return std::nullopt;
    const auto schemeEnd = std::find_if_not(rest.begin(), rest.end(), IsSchemeChar);
    if (schemeEnd == rest.end() || *schemeEnd != ':') return std::nullopt;
    BrowserUrl parsed;
    parsed.scheme = AsciiLower(std::string_view(rest.begin(), schemeEnd));
    rest.remove_prefix(parsed.scheme.size() + 1);
    // Browsers skip any number of "/" and "\" here: "http:a" and "http:////a" both have host "a".
    while (parsed.slashes < rest.size() && IsSlash(rest[parsed.slashes])) ++parsed.slashes;
    if (parsed.scheme == "http" || parsed.scheme == "https") {
        parsed.host = ParseAuthority(rest.substr(parsed.slashes));
    }
    return parsed;
}

std::optional<std::string> BrowserHost(std::string_view url) {
    auto parsed = ParseBrowserUrl(url);
    if (!parsed || !parsed->host) return std::nullopt;
    return std::move(parsed->host->text);
}

}  // namespace vemo
