#pragma once

// Long URLs and page texts between their forms: percent escapes, Windows-1252 and UTF-8, HTML.

#include <string>
#include <string_view>

namespace vemo {

// %XX becomes its byte; a "%" without two hex digits behind it stays as it is. "+" stays "+":
// the client writes a blank as a blank.
std::string PercentDecode(std::string_view text);

// Text that an HTML page may show as it is, in element content and in quoted attributes.
std::string HtmlEscape(std::string_view text);

// Windows-1252 bytes as UTF-8; a byte Windows-1252 leaves undefined stands for the control
// character of the same number, as browsers read it.
std::string Windows1252ToUtf8(std::string_view text);

// Well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool IsUtf8(std::string_view text);

// A stored long URL as UTF-8 text: kept as it is when it is UTF-8 already (an API client or the
// UTF-8 form sent it), otherwise read as Windows-1252, as the desktop client writes it.
std::string LongUrlAsUtf8(std::string_view longUrl);

// A stored long URL as a valid URI for a Location header: the bytes of its UTF-8 form from 0x80 up
// become %XX escapes, and so do the ASCII characters a URI may not hold raw (control bytes,
// blanks, quotes) and a "%" that starts no escape. Escapes already in the URL stay as they are.
std::string UriForLocation(std::string_view longUrl);

// Whether text begins with prefix, a lower-case ASCII text, in any case: schemes and hosts.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);

}  // namespace vemo
