#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vemo {

// A URL host's percent-decoded bytes as a browser turns them into an ASCII domain: UTF-8 read,
// mapped and checked by UTS #46 (non-transitional, so "ß" stays itself), each label that is not
// ASCII written as punycode, ASCII lower-cased. nullopt when the name is refused: invalid
// UTF-8 (a browser decodes it to U+FFFD, which no domain may hold), a disallowed or unassigned
// character, a broken "xn--" label, or an empty result. The ASCII characters a host may not
// hold are left for the caller to check.
std::optional<std::string> DomainToAscii(std::string_view domain);

}  // namespace vemo
