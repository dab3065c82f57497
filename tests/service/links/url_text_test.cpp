// Long URLs as the service checks them, and their text forms, against iconv where it knows them.
#include "service/links/url_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/links/ip_address.h"
#include "service/links/long_url.h"
#include "tests/support/iconv_oracle.h"

namespace vemo {

namespace {

using test_support::IconvToUtf8;

const ServiceIdentity kService{"localhost", {}};

TEST(PercentDecode, DecodesHexEscapesAndKeepsEverythingElse) {
    struct Case {
        std::string in, out;
    } const cases[] = {
        {"a%26b", "a&b"},       {"%2f%2F", "//"},
        {"%e4%C4", "\xE4\xC4"}, {"a+b c", "a+b c"},
        {"100%", "100%"},       {"%4", "%4"},
        {"%zz%4g", "%zz%4g"},   {"%%41", "%A"},
        {"%2541", "%41"},       {std::string("%00", 3), std::string(1, '\0')},
    };
    for (const auto& c : cases) EXPECT_EQ(PercentDecode(c.in), c.out) << c.in;
}

IpAddress Ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d};
}

TEST(CheckLongUrl, AcceptsAbsoluteHttpUrlsAndRefusesTheRest) {
    const ServiceIdentity onPort{"localhost:8080", {}};
    const ServiceIdentity named{"short.example:8080", {Ipv4(192, 0, 2, 7)}};
    const ServiceIdentity numeric{"192.0.2.9", {}};
    struct Case {
        std::string url;
        const ServiceIdentity& service;
        LongUrlVerdict verdict;
    } const cases[] = {
        {"http://example.com/", kService, LongUrlVerdict::Valid},
        {"HTTPS://example.com/", kService, LongUrlVerdict::Valid},
        {"http://example.com/a b?c=\xE4&d=\x80\xFF", kService, LongUrlVerdict::Valid},
        {"http://m\xFCller.de/", kService, LongUrlVerdict::Valid},
        {"", kService, LongUrlVerdict::Empty},
        {"http://example.com/" + std::string(kMaxLongUrlBytes - 19, 'a'), kService,
         LongUrlVerdict::Valid},
        {"http://example.com/" + std::string(kMaxLongUrlBytes - 18, 'a'), kService,
         LongUrlVerdict::TooLong},
        {"example.com", kService, LongUrlVerdict::Malformed},
        {"   ", kService, LongUrlVerdict::Malformed},
        {"http://exa mple.com/", kService, LongUrlVerdict::Malformed},
        {"http://example.com/\r\nSet-Cookie: a", kService, LongUrlVerdict::Malformed},
        {"http://example.com/\t", kService, LongUrlVerdict::Malformed},
        {"http://example.com/\x7F", kService, LongUrlVerdict::Malformed},
        {std::string("http://example.com/\0", 20), kService, LongUrlVerdict::Malformed},
        {"http:///path", kService, LongUrlVerdict::Malformed},
        {"http:\\\\127.0.0.1/", kService, LongUrlVerdict::Malformed},
        {"http://1.2.3.09/", kService, LongUrlVerdict::Malformed},
        {"http://256.256.256.256/", kService, LongUrlVerdict::Malformed},
        {"http://[::1/", kService, LongUrlVerdict::Malformed},
        // Schemes a browser would run, read locally or hand to another program.
        {"javascript://x/;alert(1)", kService, LongUrlVerdict::NotHttp},
        {"javascript:alert(1)", kService, LongUrlVerdict::NotHttp},
        {"JavaScript:alert(1)", kService, LongUrlVerdict::NotHttp},
        {"data://text/html,<script>", kService, LongUrlVerdict::NotHttp},
        {"data:text/html,<script>alert(1)</script>", kService, LongUrlVerdict::NotHttp},
        {"vbscript:msgbox(1)", kService, LongUrlVerdict::NotHttp},
        {"file:///etc/passwd", kService, LongUrlVerdict::NotHttp},
        {"ftp://files.example.org/", kService, LongUrlVerdict::NotHttp},
        {"mailto:a@b.de", kService, LongUrlVerdict::NotHttp},
        {"httpx://example.com/", kService, LongUrlVerdict::NotHttp},
        // The service's own host, however written.
        {"http://localhost/abc123", kService, LongUrlVerdict::PointsAtService},
        {"http://LocalHost:8080/abc123", kService, LongUrlVerdict::PointsAtService},
        {"https://user@localhost./", kService, LongUrlVerdict::PointsAtService},
        {"http://%6Cocalhost/", kService, LongUrlVerdict::PointsAtService},
        {"http://a.localhost/", kService, LongUrlVerdict::PointsAtService},
        {"http://localhost/abc123", onPort, LongUrlVerdict::PointsAtService},
        {"http://127.0.0.1/abc123", kService, LongUrlVerdict::PointsAtService},
        {"http://127.0.0.1./", kService, LongUrlVerdict::PointsAtService},
        {"http://127.1/", kService, LongUrlVerdict::PointsAtService},
        {"http://127.0.1/", kService, LongUrlVerdict::PointsAtService},
        {"http://127.255.255.254/", kService, LongUrlVerdict::PointsAtService},
        {"http://0x7f000001/", kService, LongUrlVerdict::PointsAtService},
        {"http://0X7F.0.0.1/", kService, LongUrlVerdict::PointsAtService},
        {"http://2130706433/", kService, LongUrlVerdict::PointsAtService},
        {"http://017700000001/", kService, LongUrlVerdict::PointsAtService},
        {"http://0177.0.0.01/", kService, LongUrlVerdict::PointsAtService},
        {"http://0.0.0.0/", kService, LongUrlVerdict::PointsAtService},
        {"http://0/", kService, LongUrlVerdict::PointsAtService},
        {"http://[::1]/", kService, LongUrlVerdict::PointsAtService},
        {"http://[0:0:0:0:0:0:0:1]:80/", kService, LongUrlVerdict::PointsAtService},
        {"http://[::ffff:127.0.0.1]/", kService, LongUrlVerdict::PointsAtService},
        {"http://[::ffff:7f00:1]/", kService, LongUrlVerdict::PointsAtService},
        {"http://[::]/", kService, LongUrlVerdict::PointsAtService},
        {"http://short.example:81/x", named, LongUrlVerdict::PointsAtService},
        {"http://SHORT.example./x", named, LongUrlVerdict::PointsAtService},
        {"http://192.0.2.7/x", named, LongUrlVerdict::PointsAtService},
        {"http://3221225991/x", named, LongUrlVerdict::PointsAtService},
        {"http://[::ffff:c000:207]/x", named, LongUrlVerdict::PointsAtService},
        {"http://192.0.2.9:80/x", numeric, LongUrlVerdict::PointsAtService},
        {"http://0xc0.0.2.9/x", numeric, LongUrlVerdict::PointsAtService},
        // Near misses that are other hosts.
        {"http://192.0.2.8/x", named, LongUrlVerdict::Valid},
        {"http://128.0.0.1/", kService, LongUrlVerdict::Valid},
        {"http://[::2]/", kService, LongUrlVerdict::Valid},
        {"http://[::127.0.0.1]/", kService, LongUrlVerdict::PointsAtService},
        {"http://localhost.example/abc123", kService, LongUrlVerdict::Valid},
        {"http://localhost@example.com/", kService, LongUrlVerdict::Valid},
        {"http://127.0.0.1.example/", kService, LongUrlVerdict::Valid},
        {"http://short.example.org/", named, LongUrlVerdict::Valid},
        // Read as the browser reads the Location: Windows-1252 characters that UTS #46 folds
        // into ASCII, and a backslash, which ends the host as a "/" would (the Location is the
        // URL's href, where it is one).
        {"http://127.0.0.\xB9:8080/abc+", onPort, LongUrlVerdict::PointsAtService},
        {"http://l\xBA"
         "calhost:8080/abc",
         onPort, LongUrlVerdict::PointsAtService},
        {"http://loc\xAAlhost:8080/abc", onPort, LongUrlVerdict::PointsAtService},
        {"http://local\xADhost:8080/abc", onPort, LongUrlVerdict::PointsAtService},
        {"http://localhost:8080\\@x.example/abc", onPort, LongUrlVerdict::PointsAtService},
        {"http://x.example\\@localhost:8080/abc", onPort, LongUrlVerdict::Valid},
        {"http://sh\xBArt.example/x", named, LongUrlVerdict::PointsAtService},
        {"http://127.0.0.%B9/", kService, LongUrlVerdict::Malformed},
        // Hosts browsers take that no DNS name looks like, and "scheme:" without "//".
        {"https://a.org&format=json", kService, LongUrlVerdict::Malformed},
        {"http://a..b/", kService, LongUrlVerdict::Malformed},
        {"http:example.com/", kService, LongUrlVerdict::Malformed},
        {"http:///example.com/", kService, LongUrlVerdict::Malformed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckLongUrl(c.url, c.service), c.verdict) << c.url << " on " << c.service.host;
    }
}

TEST(UriForLocation, EscapesWindows1252AsUtf8AndKeepsTheRest) {
    struct Case {
        std::string url, uri;
    } const cases[] = {
        {"http://a.de/Stra\xDF"
         "e",
         "http://a.de/Stra%C3%9Fe"},
        {"http://a.de/\xE4\xF6\xFC\xC4", "http://a.de/%C3%A4%C3%B6%C3%BC%C3%84"},
        {"http://a.de/\x80", "http://a.de/%E2%82%AC"},
        {"http://a.de/\x81\x9F\xA0\xFF", "http://a.de/%C2%81%C5%B8%C2%A0%C3%BF"},
        {"http://a.de/x y\"<>\\^`{|}", "http://a.de/x%20y%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {std::string("http://a.de/\r\n\0\x7F", 16), "http://a.de/%0D%0A%00%7F"},
        {"http://a.de/?q=%C3%A4&r=1#top", "http://a.de/?q=%C3%A4&r=1#top"},
        // UTF-8, as an API client or the form sends it, keeps its own bytes.
        {"http://a.de/M\xC3\xBCller/\xE2\x82\xAC", "http://a.de/M%C3%BCller/%E2%82%AC"},
        {"http://a.de/\xF0\x9F\x98\x80", "http://a.de/%F0%9F%98%80"},
        // One byte that is no UTF-8 makes the whole URL Windows-1252.
        {"http://a.de/\xC3\xBC\xFC", "http://a.de/%C3%83%C2%BC%C3%BC"},
        {"http://a.de/\xED\xA0\x80", "http://a.de/%C3%AD%C2%A0%E2%82%AC"},
        {"http://a.de/100%", "http://a.de/100%25"},
        {"http://a.de/%4g%%41", "http://a.de/%254g%25%41"},
        {"https://user:pw@a.de:8443/~x/;p=1", "https://user:pw@a.de:8443/~x/;p=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(UriForLocation(c.url), c.uri) << c.url;
}

TEST(HtmlEscape, LeavesNoMarkupOrQuoteOpen) {
    EXPECT_EQ(HtmlEscape("<script>alert('x')</script>&\"\xE4"),
              "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot;\xE4");
}

TEST(Windows1252ToUtf8, ReadsEveryByteAsBrowsersDo) {
    int undefined = 0;
    for (int byte = 0; byte < 256; ++byte) {
        const std::string text(1, static_cast<char>(byte));
        // iconv has no character for the bytes Windows-1252 leaves undefined; a browser reads
        // them as the C1 control of the same number.
        const std::optional<std::string> oracle = IconvToUtf8("WINDOWS-1252", text);
        if (!oracle) ++undefined;
        const std::string expected = oracle.value_or(std::string{'\xC2', static_cast<char>(byte)});
        EXPECT_EQ(Windows1252ToUtf8(text), expected) << "byte " << byte;
    }
    EXPECT_EQ(undefined, 5);
    EXPECT_EQ(Windows1252ToUtf8("Gr\xFC\xDF \x80 \x93x\x94"), "Grüß € “x”");
}

}  // namespace

}  // namespace vemo
