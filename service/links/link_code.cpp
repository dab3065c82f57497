/*
 * Checks whether a path segment can name a link: a generated short code, or a custom code of
 * allowed characters that is not one of the service's own paths.
 */
#include "service/links/link_code.h"

#include <algorithm>
#include <array>

#include "service/links/short_code.h"

namespace vemo {

namespace {

// The first path segments the service answers itself.
constexpr std::array<std::string_view, 3> kReservedCodes = {"api", "healthz", "metrics"};

bool IsCodeChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

}  // namespace

bool IsCustomCode(std::string_view text) {
    if (text.empty() || text.size() > kMaxCustomCodeLength) return false;
    if (!std::all_of(text.begin(), text.end(), IsCodeChar)) return false;
    // The match is exact and case-sensitive, so "API" is accepted.
    return std::find(kReservedCodes.begin(), kReservedCodes.end(), text) == kReservedCodes.end();
}

bool IsLinkCode(std::string_view text) { return IsShortCode(text) || IsCustomCode(text); }

}  // namespace vemo
