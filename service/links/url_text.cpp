/*
 * Converts long URLs and page text between their forms with byte-by-byte loops: a strict UTF-8
 * check, percent decoding, Windows-1252 to UTF-8, HTML escaping and a URI escape for Location
 * headers. LongUrlAsUtf8 and UriForLocation both use IsUtf8 to decide whether a stored URL must go
 * through Windows1252ToUtf8 first, and UriForLocation then escapes the UTF-8 bytes with
 * AppendPercentEscape. HexValue is shared by PercentDecode and by the lone-'%' test, so both agree
 * on what counts as an escape.
 */
#include "service/links/url_text.h"

#include "common/percent_escape.h"
#include "common/windows1252.h"

namespace vemo {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Control bytes, blanks, quotes and the other characters RFC 3986 leaves out of URIs altogether;
// a control byte in a header would also end it.
bool NeedsEscapeInUri(char c) {
    return c < 0x20 || c == 0x7F ||
           std::string_view(" \"<>\\^`{|}").find(c) != std::string_view::npos;
}

}  // namespace

bool IsUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t followers = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            followers = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            followers = 2;
            // After E0 the first follower must be at least A0 (no overlong form); after ED at most
            // 9F, which keeps out surrogates.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            followers = 3;
            // After F0 the first follower must be at least 90 (no overlong form); after F4 at most
            // 8F, so nothing passes U+10FFFF.
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // The lead needs all its followers inside the text: size 3 with lead E2 at index 1 leaves
        // 3 - 1 = 2 <= 2, one byte short, so false.
        if (text.size() - i <= followers) return false;
        for (std::size_t k = 1; k <= followers; ++k) {
            const auto follower = static_cast<unsigned char>(text[i + k]);
            if (follower < low || follower > high) return false;
            // Only the first follower has a narrowed range; later ones are back to 80..BF.
            low = 0x80;
            high = 0xBF;
        }
        i += followers + 1;
    }
    return true;
}

std::string PercentDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound needs both digits inside the text: "%41" at the very end decodes, while a
        // trailing "%4" is copied as it is.
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            decoded.push_back(
                static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

std::string HtmlEscape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string Windows1252ToUtf8(std::string_view text) {
    std::string utf8;
    utf8.reserve(text.size() + text.size() / 2);
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
            continue;
        }
        char16_t unit = byte;
        // Only 0x80..0x9F consult the table; a zero entry keeps the byte's own value as the code
        // point.
        if (byte < 0xA0 && kWindows1252HighControls[byte - 0x80] != 0) {
            unit = kWindows1252HighControls[byte - 0x80];
        }
        // A code point below 0x800 takes two bytes: 0xE9 gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9;
        // larger table values take three bytes.
        if (unit < 0x800) {
            utf8 += static_cast<char>(0xC0 | (unit >> 6));
        } else {
            utf8 += static_cast<char>(0xE0 | (unit >> 12));
            utf8 += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        }
        utf8 += static_cast<char>(0x80 | (unit & 0x3F));
    }
    return utf8;
}

std::string LongUrlAsUtf8(std::string_view longUrl) {
    return IsUtf8(longUrl) ? std::string(longUrl) : Windows1252ToUtf8(longUrl);
}

std::string UriForLocation(std::string_view longUrl) {
    // Converted only when it is not UTF-8 already: a redirect's URL is copied once, into the URI.
    std::string converted;
    const bool isUtf8 = IsUtf8(longUrl);
    if (!isUtf8) converted = Windows1252ToUtf8(longUrl);
    // The view points into converted, which lives until the end of this function.
    const std::string_view utf8 = isUtf8 ? longUrl : std::string_view(converted);
    std::string uri;
    uri.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        const auto byte = static_cast<unsigned char>(c);
        // A "%" that starts no escape would start one in the browser's reading of the next bytes.
        const bool loneEscapeSign =
            c == '%' &&
            !(i + 2 < utf8.size() && HexValue(utf8[i + 1]) >= 0 && HexValue(utf8[i + 2]) >= 0);
        // For "a b%zz%41" the blank and the lone '%' of "%zz" are escaped while "%41" is copied
        // unchanged.
        if (byte >= 0x80 || NeedsEscapeInUri(c) || loneEscapeSign) {
            AppendPercentEscape(uri, byte);
        } else {
            uri += c;
        }
    }
    return uri;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        // Only text is folded, so prefix must already be lower case or it can never match a
        // letter.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace vemo
