#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/links/browser_host.h"

namespace vemo {

// An http or https URL as a browser's URL parser leaves it (WHATWG URL standard), each part in
// the form the browser writes it back: percent-encoded, the host converted, the default port
// dropped and the path's dot segments resolved.
struct HttpUrlParts {
    std::string username;
    std::string password;
    BrowserHostName host;
    std::optional<std::uint16_t> port;    // none when absent or the scheme's own
    std::string path;                     // "/" at least
    std::optional<std::string> query;     // without its "?"
    std::optional<std::string> fragment;  // without its "#"
};

// What a browser reads from an absolute URL.
struct BrowserUrl {
    std::string scheme;  // lower-case
    // How many "/" or "\" stand between the scheme's ":" and the authority.
    std::size_t slashes = 0;
    // For http and https: nullopt when a browser refuses the URL. Never set for other schemes.
    std::optional<HttpUrlParts> http;
};

// The URL parsed as browsers parse it: blanks and control characters around it dropped, tabs and
// line ends inside it ignored, "\" read as "/", the user info up to the last "@", the port
// checked, the host read by ParseBrowserHost, "." and ".." segments (also as "%2e") resolved,
// and path, query and fragment percent-encoded each by its own set. Bytes from 0x80 up are taken
// as UTF-8 and escaped byte by byte. nullopt when the URL does not start with a scheme.
std::optional<BrowserUrl> ParseBrowserUrl(std::string_view url);

// The URL as a browser writes it back (its href): scheme "://" [user info "@"] host [":" port]
// path ["?" query] ["#" fragment].
std::string BrowserHref(std::string_view scheme, const HttpUrlParts& parts);

// The href of an http or https URL; nullopt when a browser refuses the URL, and for any other
// scheme.
std::optional<std::string> BrowserHref(std::string_view url);

// The host of an http or https URL as a browser writes it back; nullopt when a browser
// refuses the URL, and for any other scheme.
std::optional<std::string> BrowserHost(std::string_view url);

}  // namespace vemo
