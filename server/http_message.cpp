/*
 * Builds plain-text and HTML answers and converts text between raw and escaped forms:
 * percent-decoding, HTML escaping, and the URI written into a Location header. UriForLocation
 * percent-escapes ASCII a URI may not hold. Bytes from 0x80 up are read as Windows-1252
 * characters, and each character's UTF-8 bytes are written percent-escaped.
 */
#include "http_message.h"

#include "windows1252.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void AppendEscaped(std::string& out, unsigned char byte) {
    constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

// Control bytes, blanks, quotes and the other characters RFC 3986 leaves out of URIs altogether;
// a control byte in a header would also end it.
bool NeedsEscapeInUri(char c) {
    return c < 0x20 || c == 0x7F || std::string_view(" \"<>\\^`{|}").find(c) != std::string_view::npos;
}

}  // namespace

std::string PercentDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits after the '%'; otherwise the '%' stays, so "%4" and "%zz"
        // pass through unchanged and the result is never longer than the input.
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            decoded.push_back(
                static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            // Skips both digits, and the decoded byte is not read again: "%2541" gives "%41", not
            // "A".
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

HttpAnswer TextAnswer(int status, std::string body) {
    return HttpAnswer{status, std::move(body), kPlainTextType, {}};
}

HttpAnswer HtmlAnswer(int status, std::string body) {
    return HttpAnswer{status, std::move(body), kHtmlType, {}};
}

std::string HtmlEscape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    // Both quote kinds are escaped, so the result fits in element text and in a quoted attribute
    // of either kind.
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

std::string UriForLocation(std::string_view longUrl) {
    std::string uri;
    uri.reserve(longUrl.size());
    for (char c : longUrl) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            // A space becomes "%20"; all other printable ASCII stays as it is.
            if (NeedsEscapeInUri(c)) {
                AppendEscaped(uri, byte);
            } else {
                uri += c;
            }
            continue;
        }
        // Bytes Windows-1252 leaves undefined stand for the control character of the same number,
        // as browsers decode them.
        char16_t unit = byte;
        // The table is read only for 0x80 to 0x9F; from 0xA0 up the byte is already the
        // character's number.
        if (byte < 0xA0 && kWindows1252HighControls[byte - 0x80] != 0) {
            unit = kWindows1252HighControls[byte - 0x80];
        }
        // Below 0x800 two UTF-8 bytes suffice: 0xE9 becomes %C3%A9. Only a table entry can be
        // higher, and it takes three.
        if (unit < 0x800) {
            AppendEscaped(uri, static_cast<unsigned char>(0xC0 | (unit >> 6)));
        } else {
            AppendEscaped(uri, static_cast<unsigned char>(0xE0 | (unit >> 12)));
            AppendEscaped(uri, static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F)));
        }
        AppendEscaped(uri, static_cast<unsigned char>(0x80 | (unit & 0x3F)));
    }
    return uri;
}
