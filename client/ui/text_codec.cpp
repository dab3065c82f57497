/*
 * Converts between QString and Windows-1252 bytes. Decoding turns each byte into one UTF-16 unit.
 * Encoding looks up each unit with Windows1252ByteOf and hands every character without a byte to a
 * callback. That character is a surrogate pair or a single unit. The callback writes "?" or the
 * percent escapes of its UTF-8.
 */
#include "client/ui/text_codec.h"

#include "common/percent_escape.h"
#include "common/windows1252.h"

namespace vemo {

namespace {

char16_t DecodeByte(unsigned char byte) {
    // Example: 0x80 gives U+20AC. 0x81 has 0 in the table and stays U+0081, as bytes outside
    // 0x80..0x9F do.
    if (byte >= 0x80 && byte <= 0x9F && kWindows1252HighControls[byte - 0x80] != 0) {
        return kWindows1252HighControls[byte - 0x80];
    }
    return byte;
}

template <typename Unencodable>
std::string Encode(const QString& text, Unencodable&& onUnencodable) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Surrogate units lie outside every mapped range, so they always come here as -1.
        const int byte = Windows1252ByteOf(text.at(i).unicode());
        if (byte >= 0) {
            bytes.push_back(static_cast<char>(byte));
            continue;
        }
        // One character, a surrogate pair included.
        qsizetype length = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() &&
            text.at(i + 1).isLowSurrogate()) {
            length = 2;
        }
        onUnencodable(bytes, text.mid(i, length));
        // Skips the low surrogate of a pair, since the loop's ++i adds the last step.
        i += length - 1;
    }
    return bytes;
}

}  // namespace

QString FromWindows1252(const std::string& bytes) {
    QString text;
    // One byte always makes one unit, so the size is known up front.
    text.resize(static_cast<qsizetype>(bytes.size()));
    QChar* out = text.data();
    for (unsigned char byte : bytes) *out++ = QChar(DecodeByte(byte));
    return text;
}

std::string ToWindows1252(const QString& text) {
    return Encode(text, [](std::string& bytes, const QString&) { bytes.push_back('?'); });
}

std::string ToWindows1252Url(const QString& text) {
    return Encode(text, [](std::string& bytes, const QString& character) {
        // Example: U+1F600, a pair, becomes %F0%9F%98%80.
        for (unsigned char byte : character.toUtf8()) AppendPercentEscape(bytes, byte);
    });
}

}  // namespace vemo
