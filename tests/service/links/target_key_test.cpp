/*
 * Checks that TargetKeyOf and TargetComparisonForm give one key and form to every spelling a
 * browser resolves to one URL, and different hashes to URLs differing in scheme, path case, query,
 * trailing slash, port, user info or host. A URL with an out-of-range port keeps its own bytes and
 * has an empty host. TakedownHostName turns a bare host, in any case, with a root dot, in
 * fullwidth, Unicode or IPv4 and IPv6 forms, into the host TargetKeyOf records for links. It gives
 * nullopt for input with a port, path, scheme, user info, a space, or nothing but a dot.
 */
#include "service/links/target_key.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/named_case.h"

namespace vemo {

namespace {

// Every spelling of the disabled link's target a browser resolves to the same place.
TEST(TargetKey, SpellingsOfOneTargetHaveOneKey) {
    const std::string target = "https://phish.example/login";
    const TargetKey key = TargetKeyOf(target);
    // The hash is a fixed kTargetHashBytes long, whatever the target.
    EXPECT_EQ(key.hash.size(), kTargetHashBytes);
    EXPECT_EQ(key.host, "phish.example");
    for (const std::string spelling : {
             "https://PHISH.example/login",
             "HTTPS://phish.example/login",
             "https://phish.example:443/login",
             "https://phish.example/./login",
             "https://phish.example/x/../login",
             "https://phish.example/x/%2E%2e/login",
             "https://\xEF\xBD\x90hish.example/login",
             "https://phish.example/login#",
             "https://phish.example/login#anything",
             "https://phish.example./login",
             "https:\\\\phish.example\\login",
             " https://phish.example/login\t",
             "https://ph%69sh.example/login",
         }) {
        // Each spelling normalises to exactly the canonical string, not merely to the same hash.
        EXPECT_EQ(TargetComparisonForm(spelling), target) << spelling;
        EXPECT_EQ(TargetKeyOf(spelling), key) << spelling;
    }
}

TEST(TargetKey, OtherTargetsHaveOtherKeys) {
    const TargetKey key = TargetKeyOf("https://phish.example/login");
    for (const std::string other : {
             "http://phish.example/login",
             "https://phish.example/Login",
             "https://phish.example/login?",
             "https://phish.example/login/",
             "https://phish.example:8443/login",
             "https://user@phish.example/login",
             "https://www.phish.example/login",
         }) {
        // Each differs from the target in one part only, and that part alone must change the hash.
        EXPECT_NE(TargetKeyOf(other).hash, key.hash) << other;
    }
    // A subdomain is its own host, not folded into its parent.
    EXPECT_EQ(TargetKeyOf("https://www.phish.example/login").host, "www.phish.example");
}

// A URL no browser reads as http or https has no host and stands for its own bytes.
TEST(TargetKey, UrlsABrowserRefusesStandForThemselves) {
    // 99999 is above 65535, the highest port a URL parser accepts, so this URL is not parsed and
    // is compared as given; 9999 parses, and its hash differs.
    EXPECT_EQ(TargetComparisonForm("http://a.de:99999/"), "http://a.de:99999/");
    EXPECT_EQ(TargetKeyOf("http://a.de:99999/").host, "");
    EXPECT_NE(TargetKeyOf("http://a.de:99999/").hash, TargetKeyOf("http://a.de:9999/").hash);
}

struct HostCase : NamedCase {
    std::string typed;
    std::optional<std::string> host;
};

class TakedownHostNameTest : public testing::TestWithParam<HostCase> {};

TEST_P(TakedownHostNameTest, IsTheHostAsLinksHaveIt) {
    EXPECT_EQ(TakedownHostName(GetParam().typed), GetParam().host);
    if (GetParam().host) {
        // In a URL, as a link has it; a bare IPv6 address stands in brackets there.
        std::string inUrl = GetParam().typed;
        // A colon outside brackets marks a bare IPv6 address.
        if (inUrl.find(':') != std::string::npos && !inUrl.starts_with('[')) {
            inUrl = '[' + inUrl + ']';
        }
        // The host found in a link URL must equal TakedownHostName's, so both give the same host
        // for one address.
        EXPECT_EQ(TargetKeyOf("https://" + inUrl + "/x").host, GetParam().host);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Typed, TakedownHostNameTest,
    testing::Values(HostCase{{"Plain"}, "phish.example", "phish.example"},
                    HostCase{{"UpperCase"}, "PHISH.Example", "phish.example"},
                    HostCase{{"RootDot"}, "phish.example.", "phish.example"},
                    HostCase{{"Fullwidth"}, "\xEF\xBD\x90hish.example", "phish.example"},
                    HostCase{{"Unicode"}, "M\xC3\xBCller.de", "xn--mller-kva.de"},
                    HostCase{{"Punycode"}, "XN--MLLER-KVA.de", "xn--mller-kva.de"},
                    HostCase{{"Ipv4ShortForm"}, "127.1", "127.0.0.1"},
                    HostCase{{"Ipv6Bare"}, "::1", "[::1]"},
                    HostCase{{"Ipv6Bracketed"}, "[0:0::1]", "[::1]"},
                    HostCase{{"WithPort"}, "phish.example:443", std::nullopt},
                    HostCase{{"Ipv6WithPort"}, "[::1]:80", std::nullopt},
                    HostCase{{"Url"}, "https://phish.example/", std::nullopt},
                    HostCase{{"WithPath"}, "phish.example/login", std::nullopt},
                    HostCase{{"UserInfo"}, "u@phish.example", std::nullopt},
                    HostCase{{"Empty"}, "", std::nullopt}, HostCase{{"OnlyDot"}, ".", std::nullopt},
                    HostCase{{"Ipv4TwoDots"}, "127.0.0.1..", "127.0.0.1"},
                    HostCase{{"Blank"}, "phish example", std::nullopt}),
    CaseName());

}  // namespace

}  // namespace vemo
