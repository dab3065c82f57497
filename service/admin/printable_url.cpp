/*
 * PrintableUrl walks the UTF-8 form of the URL one sequence at a time and decodes each sequence to
 * its code point. It copies the sequence as it is, or writes each of its bytes as a percent escape
 * when SteersTheTerminal picks that code point.
 */
#include "service/admin/printable_url.h"

#include <algorithm>

#include "common/percent_escape.h"
#include "service/links/url_text.h"

namespace vemo {

namespace {

bool SteersTheTerminal(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// The length of the UTF-8 sequence that lead starts.
std::size_t SequenceLength(unsigned char lead) {
    // Bytes 0x80 to 0xBF are continuation bytes, not leads; well-formed input never puts one here.
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

}  // namespace

std::string PrintableUrl(std::string_view longUrl) {
    const std::string utf8 = LongUrlAsUtf8(longUrl);
    std::string printable;
    printable.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // Well-formed, as LongUrlAsUtf8 gives only UTF-8; the bound is kept all the same.
        const std::size_t length = std::min(SequenceLength(lead), utf8.size() - i);
        // This keeps the lead's payload bits. For length 2, 0x7F >> 2 is 0x1F, the five low bits;
        // for 3 it is 0x0F, and for 4 it is 0x07.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            // Each continuation byte adds six bits. For é, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        if (SteersTheTerminal(c)) {
            for (std::size_t k = 0; k < length; ++k) {
                // Every byte of the sequence is escaped, so U+200E, E2 80 8E, becomes three
                // escapes.
                AppendPercentEscape(printable, static_cast<unsigned char>(utf8[i + k]));
            }
        } else {
            printable.append(utf8, i, length);
        }
        i += length;
    }
    return printable;
}

}  // namespace vemo
