#include "service/links/browser_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "service/links/link_location.h"
#include "tests/support/named_case.h"

namespace vemo {

namespace {

struct HrefCase : NamedCase {
    std::string url;
    std::optional<std::string> href;  // nullopt: a browser refuses the URL
};

class BrowserHrefTest : public testing::TestWithParam<HrefCase> {};

TEST_P(BrowserHrefTest, IsTheUrlABrowserWritesBack) {
    EXPECT_EQ(BrowserHref(GetParam().url), GetParam().href);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, BrowserHrefTest,
    testing::Values(
        HrefCase{{"Plain"}, "https://phish.example/login", "https://phish.example/login"},
        HrefCase{{"SchemeAndHostLowerCased"},
                 "HTTPS://PHISH.Example/Login",
                 "https://phish.example/Login"},
        HrefCase{{"DefaultPortDropped"}, "https://a.de:443/", "https://a.de/"},
        HrefCase{{"DefaultPortWithZeros"}, "http://a.de:0080/", "http://a.de/"},
        HrefCase{{"OtherSchemesPortKept"}, "https://a.de:80/", "https://a.de:80/"},
        HrefCase{{"EmptyPortDropped"}, "http://a.de:/x", "http://a.de/x"},
        HrefCase{{"PortTooHigh"}, "http://a.de:65536/", std::nullopt},
        HrefCase{{"NoPathIsSlash"}, "http://a.de", "http://a.de/"},
        HrefCase{{"QueryWithoutPath"}, "http://a.de?x", "http://a.de/?x"},
        HrefCase{{"EmptyQueryAndFragmentKept"}, "http://a.de/?#", "http://a.de/?#"},
        HrefCase{{"DotSegment"}, "http://a.de/./x", "http://a.de/x"},
        HrefCase{{"DoubleDotSegment"}, "http://a.de/x/../y", "http://a.de/y"},
        HrefCase{{"EscapedDots"}, "http://a.de/x/%2E%2e/y/%2e", "http://a.de/y/"},
        HrefCase{{"DotsAboveRoot"}, "http://a.de/../../y", "http://a.de/y"},
        HrefCase{{"DotsInQueryKept"}, "http://a.de/?x/../y", "http://a.de/?x/../y"},
        HrefCase{{"BackslashesAsSlashes"}, "http:\\\\a.de\\x\\..\\y", "http://a.de/y"},
        HrefCase{{"PipeCaretBracesInQueryKept"},
                 "http://origin.test/css?family=Roboto|Open+Sans^{}",
                 "http://origin.test/css?family=Roboto|Open+Sans^{}"},
        HrefCase{{"PathSet"}, "http://a.de/ \"<>`{}|^", "http://a.de/%20%22%3C%3E%60%7B%7D|^"},
        HrefCase{{"SpecialQuerySet"}, "http://a.de/?\"'<>` {}", "http://a.de/?%22%27%3C%3E`%20{}"},
        HrefCase{{"FragmentSet"}, "http://a.de/#\"'<>` #", "http://a.de/#%22'%3C%3E%60%20#"},
        HrefCase{{"UserInfoSet"}, "http://a b@c:d@e.de/", "http://a%20b%40c:d@e.de/"},
        HrefCase{{"EmptyUserInfoDropped"}, "http://:@e.de/", "http://e.de/"},
        HrefCase{{"PercentSignsKept"}, "http://a.de/%zz?%&#%", "http://a.de/%zz?%&#%"},
        HrefCase{{"NonAsciiAsUtf8Escapes"},
                 "http://a.de/\xC3\xA4?\xE2\x82\xAC#\xF0\x9F\x98\x80",
                 "http://a.de/%C3%A4?%E2%82%AC#%F0%9F%98%80"},
        HrefCase{{"HostConverted"}, "http://\xEF\xBD\x90hish.example./", "http://phish.example./"},
        HrefCase{{"Ipv4Forms"}, "http://127.1:8080/", "http://127.0.0.1:8080/"},
        HrefCase{{"Ipv6"}, "http://[0:0::1]:80/", "http://[::1]/"},
        HrefCase{{"EmptyHost"}, "http:///", std::nullopt},
        HrefCase{{"OtherScheme"}, "ftp://a.de/", std::nullopt}),
    CaseName());

// The Location of a stored URL is its href; bytes that are no UTF-8 are Windows-1252, as the
// desktop client sends them.
TEST(LocationFor, IsTheHrefOfTheStoredUrlAsUtf8) {
    EXPECT_EQ(LocationFor("http://origin.test/css?family=Roboto|Open+Sans"),
              "http://origin.test/css?family=Roboto|Open+Sans");
    EXPECT_EQ(LocationFor("http://a.de/Stra\xDF"
                          "e?\xE4#\x80"),
              "http://a.de/Stra%C3%9Fe?%C3%A4#%E2%82%AC");
    EXPECT_EQ(LocationFor("http://M\xFCller.de/"), "http://xn--mller-kva.de/");
    // Nothing a browser reads as http or https: escaped as before, never sent raw.
    EXPECT_EQ(LocationFor("mailto:a b@c.de"), "mailto:a%20b@c.de");
}

}  // namespace

}  // namespace vemo
