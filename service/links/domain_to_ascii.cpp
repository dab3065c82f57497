#include "service/links/domain_to_ascii.h"

#include <idn2.h>

#include <algorithm>
#include <memory>

namespace vemo {

namespace {

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool HasPunycodeLabel(std::string_view domain) {
    for (std::size_t start = 0; start <= domain.size();) {
        std::size_t end = domain.find('.', start);
        if (end == std::string_view::npos) end = domain.size();
        const std::string_view label = domain.substr(start, end - start);
        if (label.size() >= 4 && AsciiLower(label[0]) == 'x' && AsciiLower(label[1]) == 'n' &&
            label[2] == '-' && label[3] == '-') {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

std::optional<std::string> DomainToAscii(std::string_view domain) {
    // For ASCII without "xn--" labels UTS #46 only lower-cases; libidn2 would also apply the
    // hyphen rules of registered names, which browsers do not ("a-.example" is a valid host).
    if (IsAscii(domain) && !HasPunycodeLabel(domain)) {
        std::string lower(domain);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return AsciiLower(c); });
        if (lower.empty()) return std::nullopt;
        return lower;
    }
    // libidn2 reads up to the first NUL; a NUL may not be in a host in any case.
    if (domain.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string terminated(domain);
    uint8_t* converted = nullptr;
    // Without IDN2_NO_ALABEL_ROUNDTRIP an "xn--" label is decoded and checked like the Unicode
    // it stands for, so "xn--1ug" (a lone joiner) is refused as browsers refuse it.
    const int result = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(terminated.c_str()),
                                      &converted, IDN2_NONTRANSITIONAL);
    const std::unique_ptr<uint8_t, decltype(&idn2_free)> owner(converted, &idn2_free);
    if (result != IDN2_OK || converted == nullptr || converted[0] == 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(converted));
}

}  // namespace vemo
