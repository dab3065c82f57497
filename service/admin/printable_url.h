#pragma once

#include <string>
#include <string_view>

namespace vemo {

// A stored long URL on one line of an operator's terminal: as UTF-8 (LongUrlAsUtf8), with every
// character that would steer the terminal rather than show written as its UTF-8 bytes in %XX
// escapes: the C0 and C1 controls and DEL, the line and paragraph separators, and the bidi
// controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), which would make
// the line read in another order than it is stored.
std::string PrintableUrl(std::string_view longUrl);

}  // namespace vemo
