#include "service/links/browser_url.h"

#include <algorithm>
#include <vector>

namespace vemo {

namespace {

constexpr unsigned kMaxPort = 65535;

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsSchemeChar(char c) {
    return IsAsciiLetter(c) || IsDigit(c) || c == '+' || c == '-' || c == '.';
}

// For http and https, "\" is a "/" wherever the path or the authority could end.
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

// The percent-encode sets of the standard that an http or https URL uses.
enum class EncodeSet { Fragment, SpecialQuery, Path, Userinfo };

bool InEncodeSet(char c, EncodeSet set) {
    const auto byte = static_cast<unsigned char>(c);
    const auto among = [c](std::string_view chars) {
        return chars.find(c) != std::string_view::npos;
    };
    // The C0 control set: controls, DEL and every byte of a non-ASCII character.
    if (byte < 0x20 || byte > 0x7E) return true;
    if (set == EncodeSet::Fragment) return among(" \"<>`");
    if (among(" \"#<>")) return true;
    if (set == EncodeSet::SpecialQuery) return c == '\'';
    // Browsers keep "^" and "|" in a path as they are; the user info escapes them.
    if (among("?`{}")) return true;
    if (set == EncodeSet::Path) return false;
    return among("/:;=@[\\]^|");
}

void AppendEncoded(std::string& out, std::string_view text, EncodeSet set) {
    constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : text) {
        if (InEncodeSet(c, set)) {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
}

bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() && AsciiLower(text) == lower;
}

bool IsSingleDotSegment(std::string_view segment) {
    return segment == "." || EqualsIgnoringCase(segment, "%2e");
}

bool IsDoubleDotSegment(std::string_view segment) {
    return segment == ".." || EqualsIgnoringCase(segment, ".%2e") ||
           EqualsIgnoringCase(segment, "%2e.") || EqualsIgnoringCase(segment, "%2e%2e");
}

// The path between the authority and the query, its first "/" or "\" included when there is one.
std::string SerializedPath(std::string_view text) {
    if (!text.empty() && IsSlash(text.front())) text.remove_prefix(1);
    std::vector<std::string> segments;
    std::string segment;
    for (std::size_t i = 0;; ++i) {
        const bool end = i == text.size();
        if (!end && !IsSlash(text[i])) {
            AppendEncoded(segment, text.substr(i, 1), EncodeSet::Path);
            continue;
        }
        // The last segment of "/a/.." or "/a/." is an empty one: the path ends in "/".
        if (IsDoubleDotSegment(segment)) {
            if (!segments.empty()) segments.pop_back();
            if (end) segments.emplace_back();
        } else if (IsSingleDotSegment(segment)) {
            if (end) segments.emplace_back();
        } else {
            segments.push_back(std::move(segment));
        }
        segment.clear();
        if (end) break;
    }
    std::string path;
    for (const std::string& kept : segments) path += '/' + kept;
    return path;
}

// Reads the text after a host's ":" as a browser does into port, which stays empty for no digits
// and for the scheme's own port; false when a browser refuses the text.
bool ReadPort(std::string_view digits, std::string_view scheme,
              std::optional<std::uint16_t>& port) {
    unsigned value = 0;
    for (const char c : digits) {
        if (!IsDigit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > kMaxPort) return false;
    }
    const unsigned schemePort = scheme == "https" ? 443 : 80;
    if (!digits.empty() && value != schemePort) port = static_cast<std::uint16_t>(value);
    return true;
}

// The parts of an http or https URL after the slashes that follow its scheme.
std::optional<HttpUrlParts> ParseHttpParts(std::string_view rest, std::string_view scheme) {
    HttpUrlParts parts;
    const std::size_t authorityEnd = std::min(rest.find_first_of("/\\?#"), rest.size());
    std::string_view hostAndPort = rest.substr(0, authorityEnd);
    // Every "@" but the last belongs to the user info, and its first ":" ends the user's name.
    if (const std::size_t at = hostAndPort.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = hostAndPort.substr(0, at);
        const std::size_t colon = userinfo.find(':');
        AppendEncoded(parts.username, userinfo.substr(0, colon), EncodeSet::Userinfo);
        if (colon != std::string_view::npos) {
            AppendEncoded(parts.password, userinfo.substr(colon + 1), EncodeSet::Userinfo);
        }
        hostAndPort.remove_prefix(at + 1);
        if (hostAndPort.empty()) return std::nullopt;
    }
    // A ":" between brackets belongs to an IPv6 address, not to the port.
    std::size_t portColon = std::string_view::npos;
    bool insideBrackets = false;
    for (std::size_t i = 0; i < hostAndPort.size() && portColon == std::string_view::npos; ++i) {
        if (hostAndPort[i] == '[') insideBrackets = true;
        if (hostAndPort[i] == ']') insideBrackets = false;
        if (hostAndPort[i] == ':' && !insideBrackets) portColon = i;
    }
    const std::string_view host = hostAndPort.substr(0, portColon);
    if (host.empty()) return std::nullopt;
    if (portColon != std::string_view::npos) {
        if (!ReadPort(hostAndPort.substr(portColon + 1), scheme, parts.port)) return std::nullopt;
    }
    auto parsedHost = ParseBrowserHost(host);
    if (!parsedHost) return std::nullopt;
    parts.host = std::move(*parsedHost);

    rest.remove_prefix(authorityEnd);
    const std::size_t fragmentStart = rest.find('#');
    if (fragmentStart != std::string_view::npos) {
        parts.fragment.emplace();
        AppendEncoded(*parts.fragment, rest.substr(fragmentStart + 1), EncodeSet::Fragment);
        rest = rest.substr(0, fragmentStart);
    }
    const std::size_t queryStart = rest.find('?');
    if (queryStart != std::string_view::npos) {
        parts.query.emplace();
        AppendEncoded(*parts.query, rest.substr(queryStart + 1), EncodeSet::SpecialQuery);
        rest = rest.substr(0, queryStart);
    }
    parts.path = SerializedPath(rest);
    return parts;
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
        parsed.http = ParseHttpParts(rest.substr(parsed.slashes), parsed.scheme);
    }
    return parsed;
}

std::string BrowserHref(std::string_view scheme, const HttpUrlParts& parts) {
    std::string href(scheme);
    href += "://";
    if (!parts.username.empty() || !parts.password.empty()) {
        href += parts.username;
        if (!parts.password.empty()) href += ':' + parts.password;
        href += '@';
    }
    href += parts.host.text;
    if (parts.port) href += ':' + std::to_string(*parts.port);
    href += parts.path;
    if (parts.query) href += '?' + *parts.query;
    if (parts.fragment) href += '#' + *parts.fragment;
    return href;
}

std::optional<std::string> BrowserHref(std::string_view url) {
    const auto parsed = ParseBrowserUrl(url);
    if (!parsed || !parsed->http) return std::nullopt;
    return BrowserHref(parsed->scheme, *parsed->http);
}

std::optional<std::string> BrowserHost(std::string_view url) {
    auto parsed = ParseBrowserUrl(url);
    if (!parsed || !parsed->http) return std::nullopt;
    return std::move(parsed->http->host.text);
}

}  // namespace vemo
