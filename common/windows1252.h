#pragma once

#include <array>
#include <cstddef>

namespace vemo {

// Windows-1252's characters for the bytes 0x80..0x9F; 0 where it leaves the byte undefined, which
// then stands for the control character of the same number, as every other byte does.
inline constexpr std::array<char16_t, 32> kWindows1252HighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The byte for a character, or -1 when Windows-1252 has none.
constexpr int Windows1252ByteOf(char32_t character) {
    if (character < 0x80 || (character >= 0xA0 && character <= 0xFF)) {
        return static_cast<int>(character);
    }
    for (std::size_t i = 0; i < kWindows1252HighControls.size(); ++i) {
        const char32_t mapped = kWindows1252HighControls[i];
        if (mapped == character || (mapped == 0 && character == 0x80 + i)) {
            return static_cast<int>(0x80 + i);
        }
    }
    return -1;
}

namespace windows1252_detail {

template <std::size_t N>
struct Utf8Literal {
    constexpr Utf8Literal(const char (&text)[N]) {
        for (std::size_t i = 0; i < N; ++i) bytes[i] = text[i];
    }
    char bytes[N];
};

// Throwing here makes the literal fail to compile: the text is not UTF-8 or holds a character
// Windows-1252 has no byte for.
consteval char Windows1252Byte(char32_t character) {
    const int byte = Windows1252ByteOf(character);
    if (byte < 0) throw "a window text holds a character Windows-1252 cannot show";
    return static_cast<char>(byte);
}

template <std::size_t N>
consteval std::array<char, N> ToWindows1252(const Utf8Literal<N>& text) {
    std::array<char, N> out{};  // Never longer than the UTF-8; the rest stays NUL.
    std::size_t length = 0;
    for (std::size_t i = 0; i + 1 < N;) {
        const auto lead = static_cast<unsigned char>(text.bytes[i]);
        std::size_t followers = 0;
        char32_t character = lead;
        if (lead >= 0xC2 && lead <= 0xDF) {
            followers = 1;
            character = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            followers = 2;
            character = lead & 0x0F;
        } else if (lead >= 0x80) {
            throw "a window text is not UTF-8 of the Basic Multilingual Plane";
        }
        if (i + followers + 1 >= N) throw "a window text ends inside a character";
        for (std::size_t k = 1; k <= followers; ++k) {
            const auto follower = static_cast<unsigned char>(text.bytes[i + k]);
            if ((follower & 0xC0) != 0x80) throw "a window text is not UTF-8";
            character = (character << 6) | (follower & 0x3F);
        }
        out[length++] = Windows1252Byte(character);
        i += followers + 1;
    }
    return out;
}

template <Utf8Literal text>
inline constexpr std::array<char, sizeof(text.bytes)> kStored = ToWindows1252(text);

}  // namespace windows1252_detail

// A text the window or the service shows, written in the source as it reads:
// "Alle Einträge"_cp1252 is its NUL-terminated Windows-1252 bytes, made while compiling.
template <windows1252_detail::Utf8Literal text>
constexpr const char* operator""_cp1252() {
    return windows1252_detail::kStored<text>.data();
}

}  // namespace vemo
