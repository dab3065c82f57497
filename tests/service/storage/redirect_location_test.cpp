// The real service's redirects against node's URL parser: the Location of a stored URL is what a
// browser sends when it opens that URL itself (its href), on the first visit, read from the
// database, and on the next, from the cache; and the stored bytes stay as they were given.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "service/links/link_store.h"
#include "service/links/url_text.h"
#include "service/storage/open_link_store.h"
#include "tests/service/links/node_oracle.h"
#include "tests/service/storage/service_node.h"
#include "tests/support/temp_dir.h"

namespace vemo {

namespace {

using test_support::Fetch;
using test_support::ServiceNode;

// Every printable ASCII character in the path, the query and the fragment, and text beyond ASCII
// in UTF-8 and in Windows-1252, as the desktop client stores it.
std::vector<std::string> StoredUrls() {
    std::vector<std::string> urls;
    for (char c = ' '; c <= '~'; ++c) {
        const std::string one(1, c);
        urls.push_back("http://origin.test/p" + one + "q");
        urls.push_back("http://origin.test/css?family=Roboto" + one + "Open+Sans");
        urls.push_back("https://origin.test/x?y#f" + one + "g");
    }
    urls.push_back("http://origin.test/M\xC3\xBCller/\xE2\x82\xAC?q=\xC3\xA4#\xF0\x9F\x98\x80");
    urls.push_back(
        "http://origin.test/Stra\xDF"
        "e?\xE4=\xF6#\x80");
    urls.push_back("https://\xE4\xBE\x8B\xE3\x81\x88.jp/\xE6\x97\xA5\xE6\x9C\xAC?\xE8\xAA\x9E");
    urls.push_back("HTTPS://Origin.TEST:443/a/./b/../c?%zz#%");
    return urls;
}

TEST(RedirectLocation, IsTheHrefNodeReadsForEveryStoredUrl) {
    const std::string node = test_support::NodeExecutable();
    if (node.empty()) {
        ASSERT_FALSE(test_support::OnCi()) << "node is not installed";
        GTEST_SKIP() << "node is not installed; the URL oracle cannot run";
    }
    const std::vector<std::string> urls = StoredUrls();
    std::vector<std::string> texts;
    for (const std::string& url : urls) texts.push_back(LongUrlAsUtf8(url));
    const auto answers = test_support::RunNodeScript(node, BROWSER_URL_HREF_SCRIPT, texts);
    ASSERT_TRUE(answers.has_value());

    const ScopedTempDir dir;
    const std::string database = (dir.Path() / "links.db").string();
    std::vector<std::string> codes;
    {
        const std::vector<std::string_view> views(urls.begin(), urls.end());
        codes = OpenLinkStore(database)->CodesFor(views);
    }
    const ServiceNode service(database);
    ASSERT_NE(service.Port(), 0) << service.Errors();
    for (std::size_t i = 0; i < urls.size(); ++i) {
        const std::string& answer = (*answers)[i];
        SCOPED_TRACE(test_support::Printable(urls[i]) + ": node " + answer);
        ASSERT_NE(answer, "invalid");
        const std::string href = answer.substr(0, answer.find(' '));
        for (const char* visit : {"first", "cached"}) {
            SCOPED_TRACE(visit);
            const auto redirect = Fetch(service.Port(), "GET", "/" + codes[i]);
            EXPECT_EQ(redirect.status, 302);
            EXPECT_EQ(redirect.Header("Location"), href);
        }
    }
    // Stored as given, whatever the redirect says.
    const auto store = OpenLinkStore(database);
    for (std::size_t i = 0; i < urls.size(); ++i) {
        EXPECT_EQ(store->LongUrlFor(codes[i]), urls[i]) << test_support::Printable(urls[i]);
    }
}

// The URL pasted with a "|" in its query: stored byte for byte as the create sent it, and the
// redirect sends the same bytes, as a browser would, rather than "%7C".
TEST(RedirectLocation, CreatedUrlWithPipeComesBackWithPipe) {
    const ScopedTempDir dir;
    const std::string database = (dir.Path() / "links.db").string();
    const ServiceNode service(database);
    ASSERT_NE(service.Port(), 0) << service.Errors();
    const std::string url = "http://origin.test/css?family=Roboto|Open+Sans^{x}`";
    const auto created = Fetch(service.Port(), "GET", "/index.php?longurl=" + url);
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string code = created.body.substr(created.body.rfind('/') + 1);
    for (int visit = 0; visit < 2; ++visit) {
        const auto redirect = Fetch(service.Port(), "GET", "/" + code);
        EXPECT_EQ(redirect.status, 302);
        EXPECT_EQ(redirect.Header("Location"), url) << "visit " << visit;
    }
    EXPECT_EQ(OpenLinkStore(database)->LongUrlFor(code), url);
}

}  // namespace

}  // namespace vemo
