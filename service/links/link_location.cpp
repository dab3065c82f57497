/*
 * Builds a redirect's Location from a stored long URL: the browser href of its UTF-8 form, else
 * UriForLocation's text.
 */
#include "service/links/link_location.h"

#include "service/links/browser_url.h"
#include "service/links/url_text.h"

namespace vemo {

std::string LocationFor(std::string_view longUrl) {
    if (auto href = BrowserHref(LongUrlAsUtf8(longUrl))) return std::move(*href);
    return UriForLocation(longUrl);
}

}  // namespace vemo
