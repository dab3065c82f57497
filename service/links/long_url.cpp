#include "service/links/long_url.h"

#include <algorithm>
#include <charconv>

#include "service/links/browser_url.h"
#include "service/links/url_text.h"

namespace vemo {

namespace {

constexpr std::size_t kMaxDnsLabelBytes = 63;
constexpr std::size_t kMaxDnsNameBytes = 253;

bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

bool IsPort(std::string_view text) {
    unsigned port = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, port);
    return !text.empty() && error == std::errc() && stop == end && port <= 65535;
}

bool IsControlByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// A name a resolver can look up. Browsers also take "a.org&x=y" or "a..b" as hosts, but no DNS
// name looks like that, and "&" in a host is most often a query the client failed to escape.
bool IsDnsName(std::string_view name) {
    if (name.ends_with('.')) name.remove_suffix(1);
    if (name.empty() || name.size() > kMaxDnsNameBytes) return false;
    std::size_t labelBytes = 0;
    for (const char c : name) {
        if (c == '.') {
            if (labelBytes == 0) return false;
            labelBytes = 0;
            continue;
        }
        const bool allowed =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed || ++labelBytes > kMaxDnsLabelBytes) return false;
    }
    return labelBytes > 0;
}

// Loopback, and the "this host" addresses that a connection on Linux also takes to loopback.
bool IsLoopback(const IpAddress& address) {
    const auto zeroUpTo = [&address](std::size_t end) {
        return std::all_of(address.begin(), address.begin() + static_cast<std::ptrdiff_t>(end),
                           [](auto b) { return b == 0; });
    };
    const bool ipv4Mapped = zeroUpTo(10) && address[10] == 0xFF && address[11] == 0xFF;
    if (ipv4Mapped) return address[12] == 127 || address[12] == 0;
    if (zeroUpTo(15) && address[15] <= 1) return true;  // :: and ::1
    // The old IPv4-compatible form ::127.x.y.z.
    return zeroUpTo(12) && address[12] == 127;
}

bool IsLoopbackName(std::string_view name) {
    return name == "localhost" || name.ends_with(".localhost") || name == "ip6-localhost" ||
           name == "ip6-loopback";
}

std::string_view WithoutRootDot(std::string_view name) {
    if (name.ends_with('.')) name.remove_suffix(1);
    return name;
}

bool PointsAtService(const BrowserHostName& host, const ServiceIdentity& service) {
    const std::string_view name = WithoutRootDot(host.text);
    if (IsLoopbackName(name)) return true;
    // Never nullopt: the text starts with a scheme.
    const auto serviceUrl = ParseBrowserUrl("http://" + service.host + "/");
    const BrowserHostName* serviceHost = serviceUrl->http ? &serviceUrl->http->host : nullptr;
    if (serviceHost && name == WithoutRootDot(serviceHost->text)) return true;
    if (!host.address) return false;
    if (IsLoopback(*host.address)) return true;
    if (serviceHost && serviceHost->address == host.address) return true;
    if (std::find(service.addresses.begin(), service.addresses.end(), *host.address) !=
        service.addresses.end()) {
        return true;
    }
    return service.machine && service.machine->Holds(*host.address);
}

}  // namespace

bool IsServiceHost(std::string_view host) {
    std::size_t nameEnd = 0;
    if (host.starts_with('[')) {
        nameEnd = host.find(']');
        if (nameEnd == std::string_view::npos || nameEnd < 3) return false;
        const std::string_view inside = host.substr(1, nameEnd - 1);
        if (inside.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
            return false;
        }
        ++nameEnd;
    } else {
        while (nameEnd < host.size() && IsNameChar(host[nameEnd])) ++nameEnd;
        if (nameEnd == 0) return false;
    }
    if (nameEnd == host.size()) return true;
    return host[nameEnd] == ':' && IsPort(host.substr(nameEnd + 1));
}

std::optional<PublicBase> ParsePublicBase(std::string_view text) {
    PublicBase base;
    if (StartsWithIgnoringCase(text, "https://")) {
        base.https = true;
        text.remove_prefix(8);
    } else if (StartsWithIgnoringCase(text, "http://")) {
        text.remove_prefix(7);
    }
    if (text.ends_with('/')) text.remove_suffix(1);
    if (!IsServiceHost(text)) return std::nullopt;
    base.host = std::string(text);
    return base;
}

LongUrlVerdict CheckLongUrl(std::string_view url, const ServiceIdentity& service) {
    if (url.empty()) return LongUrlVerdict::Empty;
    if (url.size() > kMaxLongUrlBytes) return LongUrlVerdict::TooLong;
    if (std::any_of(url.begin(), url.end(), IsControlByte)) return LongUrlVerdict::Malformed;
    // Judged as the browser reads the redirect: its Location is this URL's href (LocationFor),
    // which a browser reads back as the same URL.
    const auto parsed = ParseBrowserUrl(LongUrlAsUtf8(url));
    if (!parsed) return LongUrlVerdict::Malformed;
    if (parsed->scheme != "http" && parsed->scheme != "https") return LongUrlVerdict::NotHttp;
    // A browser also reads "http:a", "http:///a" and "http:\\\\a" as host "a", but against the
    // service's own address "http:a" is a path there; only the plain "http://" form is taken.
    if (parsed->slashes != 2 || url.substr(url.find(':') + 1, 2) != "//") {
        return LongUrlVerdict::Malformed;
    }
    if (!parsed->http) return LongUrlVerdict::Malformed;
    const BrowserHostName& host = parsed->http->host;
    if (!host.address && !IsDnsName(host.text)) return LongUrlVerdict::Malformed;
    if (PointsAtService(host, service)) return LongUrlVerdict::PointsAtService;
    return LongUrlVerdict::Valid;
}

std::string_view LongUrlRefusalText(LongUrlVerdict verdict) {
    switch (verdict) {
        case LongUrlVerdict::Valid:
            return {};
        case LongUrlVerdict::Empty:
            return "the URL is empty";
        case LongUrlVerdict::TooLong:
            return "the URL is longer than the service takes";
        case LongUrlVerdict::Malformed:
            return "the URL is no http://HOST/... a browser reads as such, or holds a control "
                   "character";
        case LongUrlVerdict::NotHttp:
            return "the URL is not http or https";
        case LongUrlVerdict::PointsAtService:
            return "the URL leads to the service itself or to loopback";
    }
    return "the URL is refused";
}

}  // namespace vemo
