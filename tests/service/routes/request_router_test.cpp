#include "service/routes/request_router.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <variant>

#include "client/actions/create_short_link_internal.h"
#include "service/links/link_code.h"
#include "service/links/link_store.h"
#include "service/links/long_url.h"
#include "service/links/short_code.h"
#include "service/links/url_text.h"
#include "service/routes/http_answer.h"
#include "service/routes/service_pages.h"
#include "service/storage/open_link_store.h"
#include "tests/support/iconv_oracle.h"
#include "tests/support/named_case.h"
#include "tests/support/temp_dir.h"

namespace vemo {

namespace {

using test_support::IsUtf8Page;

const ServiceIdentity kService{"localhost", {}};

// The target of the client's request for a long URL, "&" already written as "%26".
std::string ClientTarget(const std::string& encodedLongUrl) {
    return "http://localhost/index.php?longurl=" + encodedLongUrl;
}

// What a method and target turn into: a link to create, a code to follow, a page, or a refusal.
enum class Kind { Create, Follow, Stats, Landing, Refusal };

struct RequestCase : NamedCase {
    std::string method;
    std::string target;
    Kind kind;
    std::string expectation;  // the decoded long URL, the code, or the refusal's body
    int status = 400;         // of a refusal
};

class ParseServiceRequestTest : public testing::TestWithParam<RequestCase> {};

TEST_P(ParseServiceRequestTest, GivesTheExpectedRequestOrRefusal) {
    const RequestCase& c = GetParam();
    const ServiceRequest request = ParseServiceRequest(c.method, c.target, kService);
    switch (c.kind) {
        case Kind::Create: {
            const auto* create = std::get_if<CreateLinkRequest>(&request);
            ASSERT_NE(create, nullptr);
            EXPECT_EQ(create->longUrl, c.expectation);
            break;
        }
        case Kind::Follow:
            ASSERT_TRUE(std::holds_alternative<FollowLinkRequest>(request));
            EXPECT_EQ(std::get<FollowLinkRequest>(request).code, c.expectation);
            break;
        case Kind::Stats:
            ASSERT_TRUE(std::holds_alternative<StatsRequest>(request));
            EXPECT_EQ(std::get<StatsRequest>(request).code, c.expectation);
            break;
        case Kind::Landing:
            EXPECT_TRUE(std::holds_alternative<LandingPageRequest>(request));
            break;
        case Kind::Refusal: {
            const auto* refusal = std::get_if<HttpAnswer>(&request);
            ASSERT_NE(refusal, nullptr);
            EXPECT_EQ(refusal->status, c.status);
            EXPECT_EQ(refusal->body, c.expectation);
            EXPECT_EQ(refusal->body.find("http://"), std::string::npos);
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    RequestLines, ParseServiceRequestTest,
    testing::Values(
        RequestCase{"ClientForm", "GET", ClientTarget("http://example.com/"), Kind::Create,
                    "http://example.com/"},
        RequestCase{"OriginForm", "GET", "/index.php?longurl=http://a.de/", Kind::Create,
                    "http://a.de/"},
        RequestCase{"HeadNeverCreates", "HEAD", "/index.php?longurl=http://a.de/", Kind::Refusal,
                    kMessageMethodNotAllowed, 405},
        RequestCase{"HeadOfFormNeverCreates", "HEAD", "/?longurl=http%3A%2F%2Fa.de%2F",
                    Kind::Refusal, kMessageMethodNotAllowed, 405},
        RequestCase{"HeadOfRootIsTheLandingPage", "HEAD", "/", Kind::Landing, ""},
        RequestCase{"AbsoluteWithPort", "GET",
                    "http://localhost:8080/index.php?longurl=http://a.de/", Kind::Create,
                    "http://a.de/"},
        RequestCase{"AmpersandEscapeAndRawBlanks", "GET",
                    ClientTarget("http://a.de/s?q=x y%26z=1 2"), Kind::Create,
                    "http://a.de/s?q=x y&z=1 2"},
        RequestCase{"RawHighBytes", "GET", ClientTarget("http://a.de/\x80\xE4\xFF"), Kind::Create,
                    "http://a.de/\x80\xE4\xFF"},
        RequestCase{"PlusStaysPlus", "GET", ClientTarget("http://a.de/?q=a+b"), Kind::Create,
                    "http://a.de/?q=a+b"},
        RequestCase{"InvalidEscapeKept", "GET", ClientTarget("http://a.de/100%"), Kind::Create,
                    "http://a.de/100%"},
        RequestCase{"RestOfQueryIsTheUrl", "GET", ClientTarget("http://a.de/?x=1&longurl=2#top"),
                    Kind::Create, "http://a.de/?x=1&longurl=2#top"},
        RequestCase{"LongUrlAfterOtherParameter", "GET", "/index.php?lang=de&longurl=http://a.de/",
                    Kind::Create, "http://a.de/"},
        RequestCase{"FormBlankAsPlus", "GET", "/?longurl=http%3A%2F%2Fa.de%2Fx+y%2Bz", Kind::Create,
                    "http://a.de/x y+z"},
        RequestCase{"FollowCode", "GET", "/aZ09bY", Kind::Follow, "aZ09bY"},
        RequestCase{"FollowAbsolute", "GET", "http://localhost/aZ09bY", Kind::Follow, "aZ09bY"},
        RequestCase{"HeadFollow", "HEAD", "/aZ09bY", Kind::Follow, "aZ09bY"},
        RequestCase{"Stats", "GET", "/aZ09bY+", Kind::Stats, "aZ09bY"},
        RequestCase{"Root", "GET", "/", Kind::Landing, ""},
        RequestCase{"RootAbsolute", "GET", "http://localhost", Kind::Landing, ""},
        RequestCase{"EmptyUrl", "GET", ClientTarget(""), Kind::Refusal, kMessageNoUrl},
        RequestCase{"NoLongUrlKey", "GET", "/index.php?url=http://a.de/", Kind::Refusal,
                    kMessageNoUrl},
        RequestCase{"NoQuery", "GET", "/index.php", Kind::Refusal, kMessageNoUrl},
        RequestCase{"SchemeLess", "GET", ClientTarget("www.example.com"), Kind::Refusal,
                    kMessageInvalidUrl},
        RequestCase{"BlanksOnly", "GET", ClientTarget("   "), Kind::Refusal, kMessageInvalidUrl},
        RequestCase{"EscapesStayEscaped", "GET", ClientTarget("http://a.de/%0D%0ALocation: x%2F"),
                    Kind::Create, "http://a.de/%0D%0ALocation: x%2F"},
        RequestCase{"WhollyEscapedUrlDecodedOnce", "GET",
                    ClientTarget("HTTPS%3a%2F%2Fa.de%2Fx%3Fq%3D%2526%20"), Kind::Create,
                    "HTTPS://a.de/x?q=%26 "},
        RequestCase{"RawCarriageReturn", "GET", "/index.php?longurl=http://a.de/\rx", Kind::Refusal,
                    kMessageInvalidUrl},
        RequestCase{"JavascriptScheme", "GET", ClientTarget("javascript://x/;alert(1)"),
                    Kind::Refusal, kMessageNotHttp},
        RequestCase{"EscapedDataScheme", "GET", ClientTarget("data%3Atext/html,<script>"),
                    Kind::Refusal, kMessageInvalidUrl},
        RequestCase{"PointsAtService", "GET", ClientTarget("http://localhost/abc123"),
                    Kind::Refusal, kMessageOwnLink},
        RequestCase{"PointsAtLoopbackNumber", "GET", ClientTarget("http://2130706433/abc123"),
                    Kind::Refusal, kMessageOwnLink},
        RequestCase{"TooLong", "GET",
                    ClientTarget("http://a.de/" + std::string(kMaxLongUrlBytes, 'x')),
                    Kind::Refusal, kMessageUrlTooLong},
        RequestCase{"AsteriskTarget", "GET", "*", Kind::Refusal, kMessageBadRequest},
        RequestCase{"OtherScheme", "GET", "ftp://localhost/abc123", Kind::Refusal,
                    kMessageBadRequest},
        RequestCase{"Post", "POST", "/index.php?longurl=http://a.de/", Kind::Refusal,
                    kMessageMethodNotAllowed, 405},
        RequestCase{"LowerCaseGet", "get", "/aZ09bY", Kind::Refusal, kMessageMethodNotAllowed, 405},
        RequestCase{"FiveCharacterCode", "GET", "/abcde", Kind::Follow, "abcde"},
        RequestCase{"StatsOfChosenCode", "GET", "/abc-12_+", Kind::Stats, "abc-12_"},
        RequestCase{"CodeWithDash", "GET", "/abc-12", Kind::Follow, "abc-12"},
        RequestCase{"CodeWithDot", "GET", "/abc.12", Kind::Refusal, kMessagePageNotFound, 404},
        RequestCase{"CodeTooLong", "GET", "/" + std::string(65, 'a'), Kind::Refusal,
                    kMessagePageNotFound, 404},
        RequestCase{"StatsOfNoCode", "GET", "/+", Kind::Refusal, kMessagePageNotFound, 404},
        RequestCase{"StatsOfAServicePath", "GET", "/metrics+", Kind::Refusal, kMessagePageNotFound,
                    404},
        RequestCase{"OtherFile", "GET", "/index.html?longurl=http://a.de/", Kind::Refusal,
                    kMessagePageNotFound, 404}),
    CaseName());

TEST(ParseServiceRequest, MethodNotAllowedNamesGetAndHead) {
    const auto request = ParseServiceRequest("DELETE", "/abc123", kService);
    const auto& answer = std::get<HttpAnswer>(request);
    ASSERT_EQ(answer.extraHeaders.size(), 1u);
    EXPECT_EQ(answer.extraHeaders[0].first, "Allow");
    EXPECT_EQ(answer.extraHeaders[0].second, "GET, HEAD");
}

// The client's message label holds one short line: what the client itself shows after a create
// is the longest text that fits.
TEST(ServiceMessages, EachFitsTheClientsMessageLine) {
    constexpr std::string_view kLongestShown = "Erfolgreich eingetragen";
    for (std::string_view message :
         {kMessageBadRequest, kMessageNoUrl, kMessageInvalidUrl, kMessageNotHttp,
          kMessageUrlTooLong, kMessageOwnLink, kMessageLinkNotFound, kMessagePageNotFound,
          kMessageMethodNotAllowed, kMessageRequestTooLarge, kMessageInternalError, kMessageBusy,
          kMessageDatabaseUnavailable, kMessageTargetTakenDown}) {
        EXPECT_LE(message.size(), kLongestShown.size()) << message;
        EXPECT_EQ(message.find('\n'), std::string_view::npos) << message;
    }
}

// Random and mutated targets never crash the reader, and every refusal stays a message the client
// cannot mistake for a link.
TEST(ParseServiceRequest, ArbitraryBytesGiveARequestOrAMessageWithoutLink) {
    std::mt19937 random(20240611);
    const std::string seeds[] = {ClientTarget("http://a.de/x%26y"), "/abc123",
                                 "/index.php?longurl=", "/?longurl=http%3A%2F%2Fa.de"};
    for (int round = 0; round < 20000; ++round) {
        std::string target = seeds[round % 4];
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = random() % (target.size() + 1);
            const char byte = static_cast<char>(random() % 256);
            switch (random() % 3) {
                case 0:
                    target.insert(at, 1, byte);
                    break;
                case 1:
                    if (at < target.size()) target.erase(at, 1);
                    break;
                default:
                    if (at < target.size()) target[at] = byte;
                    break;
            }
        }
        const ServiceRequest request = ParseServiceRequest("GET", target, kService);
        if (const auto* refusal = std::get_if<HttpAnswer>(&request)) {
            EXPECT_TRUE(refusal->status == 400 || refusal->status == 404);
            if (refusal->contentType == kPlainTextType) {
                EXPECT_EQ(refusal->body.find("http://"), std::string::npos);
            }
        } else if (const auto* create = std::get_if<CreateLinkRequest>(&request)) {
            EXPECT_EQ(CheckLongUrl(create->longUrl, kService), LongUrlVerdict::Valid);
        } else if (const auto* follow = std::get_if<FollowLinkRequest>(&request)) {
            EXPECT_TRUE(IsLinkCode(follow->code));
        } else if (const auto* stats = std::get_if<StatsRequest>(&request)) {
            EXPECT_TRUE(IsLinkCode(stats->code));
        }
    }
}

TEST(StatsPage, ShowsTheFiguresWithTheTargetAsUtf8TextEscaped) {
    struct Case {
        const char* name;
        std::string storedUrl, shownUrl;
    } const cases[] = {
        {"Windows1252", "http://a.de/M\xFCller/\x80", "http://a.de/Müller/€"},
        {"Utf8", "https://例え.jp/日本語", "https://例え.jp/日本語"},
        {"NotQuiteUtf8", "http://a.de/\xC3\xBC\xFC", "http://a.de/Ã¼ü"},
        {"Markup", "http://a.de/<script>\"x\"</script>\xE4",
         "http://a.de/&lt;script&gt;&quot;x&quot;&lt;/script&gt;ä"},
    };
    for (const auto& c : cases) {
        const std::string page =
            StatsPage(LinkFigures{"http://localhost/aZ09bY", c.storedUrl,
                                  std::chrono::sys_seconds(std::chrono::seconds(1700000000)), 42});
        EXPECT_TRUE(IsUtf8Page(page)) << c.name;
        EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos) << c.name;
        EXPECT_NE(page.find("<a href=\"http://localhost/aZ09bY\">http://localhost/aZ09bY</a>"),
                  std::string::npos)
            << c.name;
        EXPECT_NE(page.find("<td>" + c.shownUrl + "</td>"), std::string::npos) << c.name << page;
        EXPECT_EQ(page.find("<script>"), std::string::npos) << c.name;
        EXPECT_NE(page.find("<td>14.11.2023 22:13:20 UTC</td>"), std::string::npos) << page;
        EXPECT_NE(page.find("<th>Aufrufe</th><td>42</td>"), std::string::npos) << page;
    }
}

TEST(LandingPage, ShowsItsTextsAndTheServiceMessagesInUtf8) {
    const std::string empty = LandingPage();
    EXPECT_TRUE(IsUtf8Page(empty));
    EXPECT_NE(empty.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(empty.find(">Kürzen</button>"), std::string::npos) << empty;

    // The answer texts are Windows-1252 for the desktop client; a page shows them as UTF-8.
    struct Case {
        const char* message;
        std::string shown;
    } const cases[] = {
        {kMessageInvalidUrl, "Ungültige URL"},
        {kMessageBusy, "Dienst überlastet"},
        {kMessageRequestTooLarge, "Anfrage zu groß"},
        {kMessageNotHttp, "Nur http/https erlaubt"},
    };
    for (const auto& c : cases) {
        const std::string page = LandingPage(c.message);
        EXPECT_TRUE(IsUtf8Page(page)) << c.shown;
        EXPECT_NE(page.find("<p><strong>" + c.shown + "</strong></p>"), std::string::npos) << page;
    }
}

class AnswerServiceRequestTest : public testing::Test {
protected:
    HttpAnswer Answer(const std::string& target, const ServiceIdentity& service = kService) {
        return AnswerServiceRequest(ParseServiceRequest("GET", target, service), *m_store, service);
    }
    ScopedTempDir m_dir;
    std::unique_ptr<LinkStore> m_store = OpenLinkStore((m_dir.Path() / "links.db").string());
};

TEST_F(AnswerServiceRequestTest, CreateAnswersTheShortLinkAndFollowRedirectsToTheLongUrl) {
    const HttpAnswer created = Answer(ClientTarget("http://a.de/p q%26r=\xE4"));
    ASSERT_EQ(created.status, 200);
    EXPECT_EQ(created.contentType, kPlainTextType);
    ASSERT_TRUE(created.body.starts_with("http://localhost/")) << created.body;
    const std::string code = created.body.substr(17);
    EXPECT_TRUE(IsShortCode(code)) << code;

    EXPECT_EQ(Answer(ClientTarget("http://a.de/p q%26r=\xE4")).body, created.body);
    EXPECT_NE(Answer(ClientTarget("http://a.de/p q&r=\xE4x")).body, created.body);
    // The link is stored as the client sent it; only the redirect's header is escaped.
    EXPECT_EQ(m_store->LongUrlFor(code), "http://a.de/p q&r=\xE4");

    const HttpAnswer followed = Answer("/" + code);
    EXPECT_EQ(followed.status, 302);
    std::map<std::string, std::string> headers(followed.extraHeaders.begin(),
                                               followed.extraHeaders.end());
    EXPECT_EQ(headers["Location"], "http://a.de/p%20q&r=%C3%A4");
    // A browser may keep it for a short while; a shared cache, which would hide every visit
    // behind it, not at all.
    EXPECT_EQ(headers["Cache-Control"], "private, max-age=90");

    const HttpAnswer permanent =
        AnswerServiceRequest(ParseServiceRequest("GET", "/" + code, kService), *m_store, kService,
                             RedirectKind::Permanent);
    EXPECT_EQ(permanent.status, 301);
    EXPECT_EQ(permanent.extraHeaders,
              (decltype(permanent.extraHeaders){{"Location", "http://a.de/p%20q&r=%C3%A4"}}));
}

// From the bytes of the request to the Location header: the URL the user pasted comes back as a
// browser writes it (its href), but for "%26", which cannot be told from the "&" the client
// escapes.
TEST_F(AnswerServiceRequestTest, LocationIsTheUrlThatWasSent) {
    struct Case {
        std::string target;  // the client's request, or a target another program sent
        std::string location;
    } const cases[] = {
        {BuildRequestUrl("https://de.wikipedia.org/wiki/M%C3%BCller"),
         "https://de.wikipedia.org/wiki/M%C3%BCller"},
        {BuildRequestUrl("https://a.org/file%23v2.pdf"), "https://a.org/file%23v2.pdf"},
        {BuildRequestUrl("https://a.org/100%25"), "https://a.org/100%25"},
        {BuildRequestUrl("https://a.org/a%2Fb?x=a%2Bb"), "https://a.org/a%2Fb?x=a%2Bb"},
        {BuildRequestUrl("https://a.org/s?q=x y&lang=de#Teil 2"),
         "https://a.org/s?q=x%20y&lang=de#Teil%202"},
        {BuildRequestUrl("https://a.org/?q=a+b"), "https://a.org/?q=a+b"},
        {BuildRequestUrl("https://a.org/Stra\xDF"
                         "e"),
         "https://a.org/Stra%C3%9Fe"},
        {BuildRequestUrl("https://a.org/M\xC3\xBCller"), "https://a.org/M%C3%BCller"},
        {BuildRequestUrl("https://a.org/100%"), "https://a.org/100%"},
        {BuildRequestUrl("https://a.org/\"<{x}>"), "https://a.org/%22%3C%7Bx%7D%3E"},
        {BuildRequestUrl("https://a.org/?q=a%26b"), "https://a.org/?q=a&b"},
        {"/index.php?longurl=https%3A%2F%2Fa.org%2Fx%3Fa%3D1%26b%3D2%23top",
         "https://a.org/x?a=1&b=2#top"},
        {"/index.php?longurl=Http%3a%2F%2Fa.org%2F%25E4%20x", "http://a.org/%E4%20x"},
        {"/index.php?longurl=https://a.org/x?a=1&b=2", "https://a.org/x?a=1&b=2"},
    };
    for (const auto& c : cases) {
        const HttpAnswer created = Answer(c.target);
        ASSERT_EQ(created.status, 200) << c.target << ": " << created.body;
        const HttpAnswer followed = Answer(created.body.substr(created.body.rfind('/')));
        ASSERT_EQ(followed.status, 302) << c.target;
        EXPECT_EQ(followed.extraHeaders.front(),
                  (std::pair<std::string, std::string>("Location", c.location)))
            << c.target;
    }
}

TEST_F(AnswerServiceRequestTest, LinksCarryTheServiceHostWithItsPort) {
    const HttpAnswer created =
        Answer(ClientTarget("http://a.de/"), ServiceIdentity{"links.example:8080", {}});
    EXPECT_TRUE(created.body.starts_with("http://links.example:8080/")) << created.body;
    EXPECT_EQ(created.body.size(),
              std::string("http://links.example:8080/").size() + kShortCodeLength);
}

TEST_F(AnswerServiceRequestTest, UnknownCodeIsNotFound) {
    for (const char* target : {"/Abc123", "/Abc123+"}) {
        const HttpAnswer answer = Answer(target);
        EXPECT_EQ(answer.status, 404) << target;
        EXPECT_EQ(answer.body, kMessageLinkNotFound) << target;
    }
}

TEST_F(AnswerServiceRequestTest, RedirectsAreCountedOnTheStatsPage) {
    const std::string link = Answer(ClientTarget("http://a.de/<i>")).body;
    ASSERT_TRUE(link.starts_with("http://localhost/")) << link;
    const std::string code = link.substr(link.rfind('/'));
    EXPECT_EQ(Answer(code).status, 302);
    EXPECT_EQ(Answer(code).status, 302);
    Answer(code + "+");  // looking at the figures is no click
    // Nor is a HEAD, which link checkers and previews send.
    EXPECT_EQ(AnswerServiceRequest(ParseServiceRequest("HEAD", code, kService), *m_store, kService)
                  .status,
              302);

    const HttpAnswer stats = Answer(code + "+");
    EXPECT_EQ(stats.status, 200);
    EXPECT_EQ(stats.contentType, kHtmlType);
    EXPECT_NE(stats.body.find("<th>Aufrufe</th><td>2</td>"), std::string::npos) << stats.body;
    EXPECT_NE(stats.body.find("<td>http://a.de/&lt;i&gt;</td>"), std::string::npos) << stats.body;
    EXPECT_NE(stats.body.find(">" + link + "</a>"), std::string::npos) << stats.body;
}

enum class StoreFault { Unavailable, TakesNoWrites, Broken };

// A store whose links role fails: unreachable for now, closed to writes for good, or broken.
class FailingStore final : public LinkStore {
public:
    explicit FailingStore(StoreFault fault) : m_fault(fault) {}
    std::vector<std::string> CodesFor(std::span<const std::string_view>) override { Fail(); }
    std::optional<std::string> LongUrlFor(std::string_view) override { Fail(); }
    std::optional<LinkTarget> TargetFor(std::string_view) override { Fail(); }
    void CountClick(std::string_view) noexcept override {}
    std::optional<LinkStats> StatsFor(std::string_view) override { Fail(); }
    std::string ReadOnlyReason() const override {
        return m_fault == StoreFault::TakesNoWrites ? "read-only" : "";
    }
    void CheckHealth() override { Fail(); }
    std::optional<std::uint64_t> StoredBytes() override { Fail(); }

private:
    [[noreturn]] void Fail() {
        if (m_fault == StoreFault::Unavailable) throw LinkStoreUnavailable("connection refused");
        if (m_fault == StoreFault::TakesNoWrites) throw LinkStoreTakesNoWrites("read-only");
        throw LinkStoreError("disk I/O error");
    }
    StoreFault m_fault;
};

TEST(AnswerServiceRequest, StoreFailuresAreShortMessagesWithoutLink) {
    struct Case {
        StoreFault fault;
        int status;
        const char* message;
        bool logged;  // a store closed to writes said so once already, when it began
    } const cases[] = {{StoreFault::Unavailable, 503, kMessageDatabaseUnavailable, true},
                       {StoreFault::TakesNoWrites, 503, kMessageDatabaseUnavailable, false},
                       {StoreFault::Broken, 500, kMessageInternalError, true}};
    for (const auto& c : cases) {
        FailingStore store(c.fault);
        for (const std::string& target :
             {ClientTarget("http://a.de/"), std::string("/aZ09bY"), std::string("/aZ09bY+"),
              std::string("/?longurl=http://a.de/")}) {
            testing::internal::CaptureStderr();
            const HttpAnswer answer =
                AnswerServiceRequest(ParseServiceRequest("GET", target, kService), store, kService);
            const std::string console = testing::internal::GetCapturedStderr();
            EXPECT_EQ(answer.status, c.status) << target;
            EXPECT_EQ(answer.body, c.message) << target;
            EXPECT_EQ(!console.empty(), c.logged) << target << ": " << console;
        }
    }
}

TEST_F(AnswerServiceRequestTest, LandingPageFormCreatesALinkAndShowsItEscaped) {
    const HttpAnswer landing = Answer("/");
    EXPECT_EQ(landing.status, 200);
    EXPECT_EQ(landing.contentType, kHtmlType);
    EXPECT_NE(landing.body.find("<form action=\"/\" method=\"get\">"), std::string::npos);
    EXPECT_NE(landing.body.find("name=\"longurl\""), std::string::npos);

    const HttpAnswer created = Answer("/?longurl=http%3A%2F%2Fa.de%2F%3Cb%3E%22");
    EXPECT_EQ(created.status, 200);
    EXPECT_EQ(created.contentType, kHtmlType);
    const std::string link = Answer(ClientTarget("http://a.de/<b>\"")).body;
    ASSERT_TRUE(link.starts_with("http://localhost/")) << link;
    EXPECT_NE(created.body.find("<a href=\"" + link + "\">" + link + "</a>"), std::string::npos);
    EXPECT_NE(created.body.find("href=\"" + link + "+\""), std::string::npos);

    const HttpAnswer refused = Answer("/?longurl=javascript%3Aalert(%22%3Cx%3E%22)");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.contentType, kHtmlType);
    EXPECT_NE(refused.body.find(HtmlEscape(kMessageNotHttp)), std::string::npos);
    EXPECT_EQ(refused.body.find("<x>"), std::string::npos);
}

// A browser sends the form's text in the page's encoding; the link leads to exactly that text's
// UTF-8, and an API client's raw UTF-8 is the same URL.
TEST_F(AnswerServiceRequestTest, FormSendsUtf8AndItComesBackAsTheSameBytes) {
    const HttpAnswer landing = Answer("/");
    EXPECT_EQ(landing.contentType, "text/html; charset=utf-8");

    const HttpAnswer created =
        Answer("/?longurl=https%3A%2F%2F%E4%BE%8B%E3%81%88.jp%2F%E6%97%A5%E6%9C%AC%E8%AA%9E");
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string link = Answer(ClientTarget("https://例え.jp/日本語")).body;
    ASSERT_TRUE(link.starts_with("http://localhost/")) << link;
    EXPECT_NE(created.body.find(">" + link + "</a>"), std::string::npos) << created.body;
    const std::string code = link.substr(link.rfind('/'));
    EXPECT_EQ(m_store->LongUrlFor(code.substr(1)), "https://例え.jp/日本語");

    const HttpAnswer followed = Answer(code);
    ASSERT_EQ(followed.status, 302);
    EXPECT_EQ(followed.extraHeaders.front(),
              (std::pair<std::string, std::string>(
                  "Location", "https://xn--r8jz45g.jp/%E6%97%A5%E6%9C%AC%E8%AA%9E")));
    const HttpAnswer stats = Answer(code + "+");
    EXPECT_NE(stats.body.find("<td>https://例え.jp/日本語</td>"), std::string::npos) << stats.body;
}

// A page shows a refusal in UTF-8; the same refusal to the desktop client stays Windows-1252.
TEST_F(AnswerServiceRequestTest, RefusalIsUtf8OnThePageAndWindows1252AsText) {
    const HttpAnswer page = Answer("/?longurl=http%3A%2F%2Fa+b%2F");
    EXPECT_EQ(page.status, 400);
    EXPECT_TRUE(IsUtf8Page(page.body));
    EXPECT_NE(page.body.find("<strong>Ungültige URL</strong>"), std::string::npos) << page.body;

    const HttpAnswer text = Answer(ClientTarget("http://a b/"));
    EXPECT_EQ(text.status, 400);
    EXPECT_EQ(text.contentType, "text/plain; charset=windows-1252");
    EXPECT_EQ(text.body, "Ung\xFCltige URL");
}

}  // namespace

}  // namespace vemo
