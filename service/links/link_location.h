#pragma once

#include <string>
#include <string_view>

namespace vemo {

// The Location a redirect to a stored long URL sends: the URL as a browser reads it, its href
// (BrowserHref of its UTF-8 form, LongUrlAsUtf8), so that the page gets the very bytes a browser
// that opened the stored URL itself would send. "|" or "^" in a query stay as they are, non-ASCII
// is escaped as UTF-8, the host is converted as browsers convert it. A URL no browser reads as
// http or https, which the service never takes, is written as UriForLocation writes it.
std::string LocationFor(std::string_view longUrl);

}  // namespace vemo
