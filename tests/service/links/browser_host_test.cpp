/*
 * Table tests check BrowserHost against hand-written cases. Each BrowserHostCase pairs a raw URL
 * with the host a browser reads from it, or with kRefused where a browser rejects the URL. The
 * single TEST_P compares the two as optionals, so one check covers both a wrong host and a wrong
 * accept or refuse. Three instantiations group the cases by authority parsing, address forms and
 * name mapping, and CaseName() turns each case's braced name into its test name.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "service/links/browser_url.h"
#include "tests/support/named_case.h"

namespace vemo {

namespace {

struct BrowserHostCase : NamedCase {
    // Passed to BrowserHost exactly as written, with any blanks, tabs, backslashes and percent
    // escapes left in.
    std::string url;
    std::optional<std::string> host;  // nullopt: a browser refuses the URL
};

class BrowserHostTest : public testing::TestWithParam<BrowserHostCase> {};

// Equality on std::optional fails when one side is empty and the other is not, so an expected
// refusal that comes back as a host fails, and so does the reverse.
TEST_P(BrowserHostTest, IsTheHostABrowserReads) {
    EXPECT_EQ(BrowserHost(GetParam().url), GetParam().host);
}

// Typed as std::nullopt_t so it converts to the empty optional<string> in a case's host field.
const std::nullopt_t kRefused = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Authority, BrowserHostTest,
    testing::Values(
        BrowserHostCase{{"Plain"}, "http://example.com/a", "example.com"},
        BrowserHostCase{{"UpperCaseWithPortAndQuery"}, "HTTPS://Example.COM:8443?x", "example.com"},
        BrowserHostCase{{"LastAtEndsUserInfo"}, "http://a@b@c.de/x", "c.de"},
        BrowserHostCase{{"AtInPathIsNoUserInfo"}, "http://a.de/x@b.de", "a.de"},
        BrowserHostCase{{"BackslashEndsAuthority"}, "http://a.de\\@b.de/", "a.de"},
        BrowserHostCase{{"EscapedBackslashIsUserInfo"}, "http://a.de%5C@b.de/", "b.de"},
        BrowserHostCase{{"BackslashesAsSlashes"}, "http:\\\\a.de\\x", "a.de"},
        BrowserHostCase{{"NoSlashes"}, "http:a.de/x", "a.de"},
        BrowserHostCase{{"ThreeSlashes"}, "http:///path", "path"},
        BrowserHostCase{
            {"BlanksAroundAndTabInside"}, " \t http://Exa\tmple.com/ \n", "example.com"},
        BrowserHostCase{{"EmptyPort"}, "http://a.de:/", "a.de"},
        BrowserHostCase{{"HighestPort"}, "http://a.de:0065535/", "a.de"},
        BrowserHostCase{{"PortTooHigh"}, "http://a.de:65536/", kRefused},
        BrowserHostCase{{"PortNotDecimal"}, "http://a.de:0x50/", kRefused},
        BrowserHostCase{{"EmptyHostAfterUserInfo"}, "http://user@/x", kRefused},
        BrowserHostCase{{"EmptyHostBeforePort"}, "http://user@:80/x", kRefused},
        BrowserHostCase{{"NoScheme"}, "example.com/a", kRefused},
        BrowserHostCase{{"EmptyScheme"}, "://example.com", kRefused},
        BrowserHostCase{{"SchemeStartsWithDigit"}, "1http://example.com", kRefused},
        BrowserHostCase{{"OtherSpecialScheme"}, "ftp://user:pw@files.example.org/", kRefused},
        BrowserHostCase{{"OpaqueScheme"}, "svn+ssh://host", kRefused},
        BrowserHostCase{{"Mailto"}, "mailto:a@b.de", kRefused}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(
    Addresses, BrowserHostTest,
    testing::Values(
        BrowserHostCase{{"DottedDecimal"}, "http://127.0.0.1/", "127.0.0.1"},
        BrowserHostCase{{"TrailingDot"}, "http://127.0.0.1./", "127.0.0.1"},
        BrowserHostCase{{"TwoParts"}, "http://127.1/", "127.0.0.1"},
        BrowserHostCase{{"OneHexPart"}, "http://0x7F000001/", "127.0.0.1"},
        BrowserHostCase{{"OneDecimalPart"}, "http://2130706433/", "127.0.0.1"},
        BrowserHostCase{{"OctalParts"}, "http://0177.0.0.01/", "127.0.0.1"},
        BrowserHostCase{{"LongOctalPart"}, "http://0000000000000000000000177.1/", "127.0.0.1"},
        BrowserHostCase{{"EscapedDigits"}, "http://%31%32%37.0.0.1/", "127.0.0.1"},
        BrowserHostCase{{"BareHexPrefixIsZero"}, "http://0x/", "0.0.0.0"},
        BrowserHostCase{{"HighestAddress"}, "http://4294967295/", "255.255.255.255"},
        BrowserHostCase{{"AddressTooHigh"}, "http://4294967296/", kRefused},
        BrowserHostCase{{"PartTooHigh"}, "http://1.256.0.1/", kRefused},
        BrowserHostCase{{"FiveParts"}, "http://1.2.3.4.5/", kRefused},
        BrowserHostCase{{"BadOctal"}, "http://1.2.3.09/", kRefused},
        BrowserHostCase{{"NameEndingInHex"}, "http://a.0x1/", kRefused},
        BrowserHostCase{{"NameEndingInDigitsAndLetters"}, "http://a.1x/", "a.1x"},
        BrowserHostCase{{"Ipv6Compressed"}, "http://[0:0:0:0:0:0:0:1]:80/", "[::1]"},
        BrowserHostCase{{"Ipv6MappedIpv4"}, "http://[::ffff:127.0.0.1]/", "[::ffff:7f00:1]"},
        BrowserHostCase{{"Ipv6CompatibleIpv4"}, "http://[::127.0.0.1]/", "[::7f00:1]"},
        BrowserHostCase{{"Ipv6FirstLongestRun"}, "http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},
        BrowserHostCase{{"Ipv6EqualRunsTakeFirst"}, "http://[1:0:0:2:0:0:3:4]/", "[1::2:0:0:3:4]"},
        BrowserHostCase{{"Ipv6UpperCase"}, "http://[2001:DB8::A]/", "[2001:db8::a]"},
        BrowserHostCase{{"Ipv6Unclosed"}, "http://[::1/", kRefused},
        BrowserHostCase{{"Ipv6TextAfterBracket"}, "http://[::1]x/", kRefused},
        BrowserHostCase{{"Ipv6Zone"}, "http://[fe80::1%25eth0]/", kRefused},
        BrowserHostCase{{"Ipv6Escaped"}, "http://[%3A%3A1]/", kRefused}),
    CaseName());

// Escapes are decoded before mapping, so "%6Cocalhost" becomes localhost. Folded characters (º to
// o, ¹ to 1, fullwidth letters, U+3002 to a dot) can turn one spelling into another host. ß is
// kept and encoded as xn--zca, not mapped to "ss". Refusals come from invalid UTF-8, forbidden
// decoded characters such as '/', '%' or a blank, and A-labels that do not decode.
INSTANTIATE_TEST_SUITE_P(
    Names, BrowserHostTest,
    testing::Values(
        BrowserHostCase{{"EscapedLetter"}, "http://%6Cocalhost/", "localhost"},
        BrowserHostCase{{"RootDotKept"}, "http://LocalHost./", "localhost."},
        BrowserHostCase{{"SoftHyphenIgnored"}, "http://local%C2%ADhost/", "localhost"},
        BrowserHostCase{{"OrdinalIndicatorFolded"}, "http://l%C2%BAcalhost/", "localhost"},
        BrowserHostCase{{"SuperscriptDigitFolded"}, "http://127.0.0.%C2%B9/", "127.0.0.1"},
        BrowserHostCase{{"FullwidthLetters"}, "http://\xEF\xBD\x8C\xEF\xBD\x8F.de/", "lo.de"},
        BrowserHostCase{{"IdeographicFullStop"}, "http://a%E3%80%82b/", "a.b"},
        BrowserHostCase{{"Punycode"}, "http://\xE4\xBE\x8B\xE3\x81\x88.jp/", "xn--r8jz45g.jp"},
        BrowserHostCase{{"EscapedUtf8"}, "http://M%C3%BCller.de/", "xn--mller-kva.de"},
        BrowserHostCase{{"SharpSNotTransitional"}, "http://%C3%9F.de/", "xn--zca.de"},
        BrowserHostCase{{"ALabelLowerCased"}, "http://XN--ZCA.de/", "xn--zca.de"},
        BrowserHostCase{{"HyphensInAsciiLabel"}, "http://a-.b--c.com/", "a-.b--c.com"},
        BrowserHostCase{
            {"QueryCharactersInHost"}, "https://a.org&format=json", "a.org&format=json"},
        BrowserHostCase{{"EmptyLabel"}, "http://a..b/", "a..b"},
        BrowserHostCase{{"InvalidUtf8"}, "http://a%FFb/", kRefused},
        BrowserHostCase{{"EscapedSlash"}, "http://a%2Fb/", kRefused},
        BrowserHostCase{{"EscapedNul"}, "http://a%00b/", kRefused},
        BrowserHostCase{{"PercentSign"}, "http://a%25b/", kRefused},
        BrowserHostCase{{"Blank"}, "http://a%20b/", kRefused},
        BrowserHostCase{{"FullwidthSlash"}, "http://a%EF%BC%8Fb/", kRefused},
        BrowserHostCase{{"BrokenALabel"}, "http://xn--a.com/", kRefused},
        BrowserHostCase{{"LoneJoinerALabel"}, "http://xn--1ug.com/", kRefused},
        BrowserHostCase{{"JoinerBetweenLetters"}, "http://a%E2%80%8Cb.com/", kRefused}),
    CaseName());

}  // namespace

}  // namespace vemo
