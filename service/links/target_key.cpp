#include "service/links/target_key.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "service/links/browser_url.h"
#include "service/links/url_text.h"

namespace vemo {

namespace {

std::string HashOf(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1 ||
        size < kTargetHashBytes) {
        throw std::runtime_error("cannot compute SHA-256");
    }
    return std::string(reinterpret_cast<const char*>(digest), kTargetHashBytes);
}

// The host a takedown names: "a.example." and "a.example" are one host to every resolver. What
// is left is read again as a host ("127.0.0.1.." is "127.0.0.1"); a host that would be none
// without its dot stays as it is.
std::string WithoutRootDot(std::string host) {
    if (host.size() < 2 || !host.ends_with('.')) return host;
    auto shorter = ParseBrowserHost(std::string_view(host).substr(0, host.size() - 1));
    if (!shorter) return host;
    return std::move(shorter->text);
}

struct ComparedParts {
    std::string form;
    std::string host;
};

// The comparison form of an http or https URL, with its host; nullopt for any other URL.
std::optional<ComparedParts> ComparedUrl(std::string_view longUrl) {
    auto parsed = ParseBrowserUrl(LongUrlAsUtf8(longUrl));
    if (!parsed || !parsed->http) return std::nullopt;
    HttpUrlParts& parts = *parsed->http;
    parts.fragment.reset();
    parts.host.text = WithoutRootDot(std::move(parts.host.text));
    return ComparedParts{BrowserHref(parsed->scheme, parts), parts.host.text};
}

}  // namespace

std::string TargetComparisonForm(std::string_view longUrl) {
    if (auto compared = ComparedUrl(longUrl)) return std::move(compared->form);
    return std::string(longUrl);
}

TargetKey TargetKeyOf(std::string_view longUrl) {
    auto compared = ComparedUrl(longUrl);
    if (!compared) return {HashOf(longUrl), {}};
    return {HashOf(compared->form), std::move(compared->host)};
}

std::optional<std::string> TakedownHostName(std::string_view typed) {
    if (typed.empty() || typed.find_first_of("/\\?#@") != std::string_view::npos) {
        return std::nullopt;
    }
    std::string host(typed);
    if (host.starts_with('[')) {
        if (!host.ends_with(']')) return std::nullopt;
    } else if (host.find(':') != host.rfind(':')) {
        // An IPv6 address as it is usually written; in a URL it stands in brackets.
        host = '[' + host + ']';
    } else if (host.find(':') != std::string::npos) {
        return std::nullopt;  // a port
    }
    // Parsed as the host of a URL, so that it is read exactly as a link's host is; a port or
    // anything else after the host makes the text no host.
    const auto parsed = ParseBrowserUrl("http://" + host + "/");
    if (!parsed || !parsed->http || parsed->http->port || parsed->http->path != "/" ||
        !parsed->http->username.empty() || !parsed->http->password.empty()) {
        return std::nullopt;
    }
    std::string name = WithoutRootDot(parsed->http->host.text);
    if (name.ends_with('.')) return std::nullopt;
    return name;
}

}  // namespace vemo
