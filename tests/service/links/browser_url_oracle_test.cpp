// The service's href of URLs against node's URL parser: every printable ASCII character in each
// part of a URL, non-ASCII text in UTF-8 and in Windows-1252 (as the desktop client stores it),
// dot segments in their escaped forms, ports, and the spellings of one target that a takedown
// must see as one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/links/browser_url.h"
#include "service/links/link_location.h"
#include "service/links/target_key.h"
#include "service/links/url_text.h"
#include "tests/service/links/node_oracle.h"

namespace vemo {

namespace {

// Each printable ASCII character in the user name, the password, the path, the query and the
// fragment.
std::vector<std::string> CharacterUrls() {
    const char* const forms[] = {
        "http://u{}v:pw@a.example/", "http://user:p{}w@a.example/", "http://a.example/p{}q",
        "http://a.example/p{}q/r",   "https://a.example/?x{}y",     "http://a.example/?x=1#f{}g",
        "https://a.example/{}",
    };
    std::vector<std::string> urls;
    for (char c = ' '; c <= '~'; ++c) {
        for (const std::string_view form : forms) {
            const std::size_t hole = form.find("{}");
            urls.push_back(std::string(form.substr(0, hole)) + c +
                           std::string(form.substr(hole + 2)));
        }
    }
    return urls;
}

std::vector<std::string> OtherUrls() {
    return {
        // The query that made a redirect change what a page received.
        "http://origin.test/css?family=Roboto|Open+Sans",
        "http://origin.test/css?family=Roboto^Open{Sans}`",
        "http://origin.test/a|b^c{d}e`f\\g",
        "http://origin.test/?q=%zz&r=%&s=%41%c3%a4",
        "http://origin.test/%zz/%/%41",
        // Non-ASCII in UTF-8, and in Windows-1252 as the desktop client sends it.
        "http://origin.test/M\xC3\xBCller/\xE2\x82\xAC?q=\xC3\xA4#\xF0\x9F\x98\x80",
        "http://origin.test/Stra\xDF"
        "e?\xE4=\xF6#\xFC\x80",
        "http://\xE4\xBE\x8B\xE3\x81\x88.jp/"
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E?\xC3\xA4=\xE2\x82\xAC",
        "http://m\xFCller.de/",
        // Dot segments, plain and escaped, with slashes and backslashes.
        "https://phish.example/./login",
        "https://phish.example/x/../login",
        "https://phish.example/%2e/login",
        "https://phish.example/x/%2E%2e/login",
        "https://phish.example/x/.%2E/login",
        "https://phish.example/x/%2e./login",
        "https://phish.example/x/y/../../../login",
        "https://phish.example/x/..",
        "https://phish.example/x/.",
        "https://phish.example/x/..?q",
        "https://phish.example/x/.#f",
        "https://phish.example\\x\\..\\login",
        "https://phish.example/x/..%2flogin",
        "https://phish.example/...//..../login",
        "https://phish.example//login",
        "https://phish.example",
        "https://phish.example?q",
        "https://phish.example#f",
        "https://phish.example/login#",
        "https://phish.example/login?",
        "https://phish.example/login?#",
        // Ports, user info and the scheme's case.
        "HTTPS://PHISH.example/login",
        "https://phish.example:443/login",
        "https://phish.example:0443/login",
        "https://phish.example:80/login",
        "http://phish.example:80/login",
        "http://phish.example:0/login",
        "http://phish.example:/login",
        "http://phish.example:65535/login",
        "http://phish.example:65536/login",
        "http://phish.example:8x/login",
        "http://:@phish.example/",
        "http://u@phish.example/",
        "http://:p@phish.example/",
        "http://u:@phish.example/",
        "http://a@b@phish.example/",
        "http://a:b:c@phish.example/",
        // Hosts in other spellings.
        "https://phish.example./login",
        "https://\xEF\xBD\x90hish.example/login",
        "https://PH%49SH.example/login",
        "http://127.1/",
        "http://0x7f.1/",
        "http://2130706433/",
        "http://[::1]:80/",
        "http://[0:0:0:0:0:0:0:1]/",
        "http://[::ffff:127.0.0.1]/",
        "  http://a.example/ x \t\n",
        "http://a.example/\x01\x1F",
    };
}

// The service's href and comparison form of each URL (as UTF-8) against node's; LocationFor
// of the URL as stored against node's href.
void ExpectNodesHrefs(const std::vector<std::string>& urls) {
    const std::string node = test_support::NodeExecutable();
    if (node.empty()) {
        ASSERT_FALSE(test_support::OnCi()) << "node is not installed";
        GTEST_SKIP() << "node is not installed; the URL oracle cannot run";
    }
    std::vector<std::string> texts;
    for (const std::string& url : urls) texts.push_back(LongUrlAsUtf8(url));
    const auto answers = test_support::RunNodeScript(node, BROWSER_URL_HREF_SCRIPT, texts);
    ASSERT_TRUE(answers.has_value());
    for (std::size_t i = 0; i < urls.size(); ++i) {
        const std::string& answer = (*answers)[i];
        SCOPED_TRACE(test_support::Printable(urls[i]) + ": node " + answer);
        const auto href = BrowserHref(texts[i]);
        if (answer == "invalid") {
            EXPECT_EQ(href, std::nullopt);
            continue;
        }
        const std::size_t blank = answer.find(' ');
        ASSERT_NE(blank, std::string::npos);
        EXPECT_EQ(href, answer.substr(0, blank));
        EXPECT_EQ(LocationFor(urls[i]), answer.substr(0, blank));
        EXPECT_EQ(TargetComparisonForm(urls[i]), answer.substr(blank + 1));
    }
}

TEST(BrowserUrlOracle, EveryPrintableCharacterInEveryPartIsWrittenAsNodeWritesIt) {
    ExpectNodesHrefs(CharacterUrls());
}

TEST(BrowserUrlOracle, PathsPortsUserInfoAndHostsAreWrittenAsNodeWritesThem) {
    ExpectNodesHrefs(OtherUrls());
}

}  // namespace

}  // namespace vemo
