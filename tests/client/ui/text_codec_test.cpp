#include "client/ui/text_codec.h"

#include <gtest/gtest.h>

#include <string_view>

#include "common/windows1252.h"

namespace vemo {

TEST(TextCodec, EveryByteSurvivesTheRoundTrip) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
    EXPECT_EQ(ToWindows1252(FromWindows1252(all)), all);
    EXPECT_EQ(ToWindows1252Url(FromWindows1252(all)), all);
}

TEST(TextCodec, DecodesTheWindows1252Letters) {
    EXPECT_EQ(FromWindows1252("Eintr\xE4ge"), QString::fromUtf8("Einträge"));
    EXPECT_EQ(FromWindows1252("\x80\x9F"), QString::fromUtf8("€Ÿ"));
}

struct EncodeCase {
    const char* utf8;
    const char* plain;
    const char* url;
};

TEST(TextCodec, CharactersWithoutAByteBecomeQuestionMarksOrUtf8Escapes) {
    const EncodeCase cases[] = {
        {"http://a.de/?x=1&y=ü", "http://a.de/?x=1&y=\xFC", "http://a.de/?x=1&y=\xFC"},
        {"€ 5", "\x80 5", "\x80 5"},
        {"http://例.jp/", "http://?.jp/", "http://%E4%BE%8B.jp/"},
        // One character outside the basic plane is one "?", not two.
        {"a😀b", "a?b", "a%F0%9F%98%80b"},
        {"Ω", "?", "%CE%A9"},
    };
    for (const EncodeCase& c : cases) {
        const QString text = QString::fromUtf8(c.utf8);
        EXPECT_EQ(ToWindows1252(text), c.plain) << c.utf8;
        EXPECT_EQ(ToWindows1252Url(text), c.url) << c.utf8;
    }
}

// The window's own texts are written in the source as UTF-8 and made into Windows-1252 while
// compiling; what the window shows of them must read as written.
TEST(TextCodec, WindowTextLiteralsAreTheWindows1252OfWhatIsWritten) {
    struct Case {
        const char* converted;
        const char* utf8;
        std::string_view bytes;
    };
    const Case cases[] = {
        {"Alle Einträge"_cp1252, "Alle Einträge", "Alle Eintr\xE4ge"},
        {" Einträge"_cp1252, " Einträge", " Eintr\xE4ge"},
        {"Keine URL Eingegeben"_cp1252, "Keine URL Eingegeben", "Keine URL Eingegeben"},
        {"ÄÖÜäöüß ÿ"_cp1252, "ÄÖÜäöüß ÿ", "\xC4\xD6\xDC\xE4\xF6\xFC\xDF \xFF"},
        // The characters Windows-1252 keeps in 0x80..0x9F, each to its byte.
        {"€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ"_cp1252, "€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ",
         "\x80\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8E\x91\x92\x93\x94\x95\x96\x97\x98"
         "\x99\x9A\x9B\x9C\x9E\x9F"},
        {""_cp1252, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::string_view(c.converted), c.bytes) << c.utf8;
        EXPECT_EQ(FromWindows1252(c.converted), QString::fromUtf8(c.utf8)) << c.utf8;
    }
}

}  // namespace vemo
