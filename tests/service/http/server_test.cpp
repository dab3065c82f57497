/*
 * Tests the link-shortening service's HTTP layer from end to end: percent-decoding and the
 * long-URL check, turning a method and target into one ServiceRequest alternative, answering that
 * request against a link store, the encodings of HTML pages and plain-text answers, and
 * command-line parsing. Most tests are tables run in a loop or as gtest parameters. Tests that
 * need a store use a fixture that opens a fresh database file in a temporary directory for each
 * test. glibc's iconv is an independent reference for valid UTF-8 and for the Windows-1252
 * mapping. FailingStore replaces the database with a store whose calls throw, to check how each
 * kind of failure reaches the answer.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <variant>

#include "client/actions/create_short_link_internal.h"
#include "service/http/server_options.h"
#include "service/links/http_message.h"
#include "service/links/link_code.h"
#include "service/links/link_store.h"
#include "service/links/long_url.h"
#include "service/links/short_code.h"
#include "service/routes/request_router.h"
#include "service/routes/service_pages.h"
#include "service/storage/open_link_store.h"
#include "tests/support/named_case.h"
#include "tests/support/temp_dir.h"

namespace vemo {

namespace {

// The default identity is the bare host name with no extra addresses; with it, the CheckLongUrl
// table counts the name, its subdomains and loopback or unspecified addresses as the service.
const ServiceIdentity kService{"localhost", {}};

// The target of the client's request for a long URL, "&" already written as "%26".
std::string ClientTarget(const std::string& encodedLongUrl) {
    // Nothing is escaped here, so a test passes raw blanks, high bytes or "%26" through exactly as
    // the client would put them on the wire.
    return "http://localhost/index.php?longurl=" + encodedLongUrl;
}

// glibc's iconv, an oracle beside the service's own code: `text` in the encoding `from` as
// UTF-8, or nothing when `text` is not valid in it.
std::optional<std::string> IconvToUtf8(const char* from, std::string_view text) {
    // iconv_open returns (iconv_t)-1 when it knows neither name, which is a setup error rather
    // than a conversion result, so it is reported as a failure instead of being returned as an
    // invalid text.
    const iconv_t converter = iconv_open("UTF-8", from);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv knows no " << from;
        return std::nullopt;
    }
    std::string in(text);
    // For the two sources these tests pass, one Windows-1252 byte becomes at most three UTF-8
    // bytes and UTF-8 stays the same length, so four bytes per input byte always leaves iconv
    // room.
    std::string out(text.size() * 4, '\0');
    char* inNext = in.data();
    std::size_t inLeft = in.size();
    char* outNext = out.data();
    std::size_t outLeft = out.size();
    // iconv moves the pointers forward and lowers the remaining counts as it works. It returns
    // (size_t)-1 on an invalid or truncated sequence, which is how an undefined Windows-1252 byte
    // or broken UTF-8 is detected.
    const std::size_t converted = iconv(converter, &inNext, &inLeft, &outNext, &outLeft);
    iconv_close(converter);
    if (converted == static_cast<std::size_t>(-1)) return std::nullopt;
    // outLeft is the unused tail, so the result is the buffer minus it; for example, a one-byte
    // input has a 4-byte buffer, and a 3-byte character leaves outLeft at 1, so the string is cut
    // to 3.
    out.resize(out.size() - outLeft);
    return out;
}

// Converting UTF-8 to itself fails on any invalid sequence and otherwise gives back the same
// bytes, so equality holds exactly when the page is valid UTF-8; an empty page counts as valid.
bool IsUtf8Page(const std::string& page) { return IconvToUtf8("UTF-8", page) == page; }

// The table pins PercentDecode to a single pass over %XX in either hex case. "+" and blanks stay,
// and a "%" without two hex digits after it is kept. "%%41" keeps the first "%" and decodes the
// escape behind it, and "%2541" gives "%41" without a second pass. "%00" yields a real NUL, so
// both of its strings are built with explicit lengths.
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

// This is the IPv4-mapped IPv6 layout: ten zero bytes, two 0xFF bytes, then the four IPv4 bytes,
// so a service's address list can hold v4 and v6 entries in the same sixteen-value form.
IpAddress Ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d};
}

TEST(CheckLongUrl, AcceptsAbsoluteHttpUrlsAndRefusesTheRest) {
    // A URL on this host without a port still points at it, and on kService a URL naming port 8080
    // does too, so ports play no part in deciding PointsAtService.
    const ServiceIdentity onPort{"localhost:8080", {}};
    // The listed address is reached dotted, as IPv4-mapped IPv6, and as one decimal number
    // (192·2^24 + 2·2^8 + 7 = 3221225991). The next address up and the longer name
    // short.example.org are other hosts.
    const ServiceIdentity named{"short.example:8080", {Ipv4(192, 0, 2, 7)}};
    // The host itself is an IPv4 literal with no list, so other spellings of that number, such as
    // a hex first part, still count as the service.
    const ServiceIdentity numeric{"192.0.2.9", {}};
    // service is held by reference; the three local identities and kService are declared before
    // the array and outlive it.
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
        // into ASCII, and a backslash the Location escapes into the user info.
        {"http://127.0.0.\xB9:8080/abc+", onPort, LongUrlVerdict::PointsAtService},
        {"http://l\xBA"
         "calhost:8080/abc",
         onPort, LongUrlVerdict::PointsAtService},
        {"http://loc\xAAlhost:8080/abc", onPort, LongUrlVerdict::PointsAtService},
        {"http://local\xADhost:8080/abc", onPort, LongUrlVerdict::PointsAtService},
        {"http://x.example\\@localhost:8080/abc", onPort, LongUrlVerdict::PointsAtService},
        {"http://sh\xBArt.example/x", named, LongUrlVerdict::PointsAtService},
        {"http://127.0.0.%B9/", kService, LongUrlVerdict::Malformed},
        // Hosts browsers take that no DNS name looks like, and "scheme:" without "//".
        {"https://a.org&format=json", kService, LongUrlVerdict::Malformed},
        {"http://a..b/", kService, LongUrlVerdict::Malformed},
        {"http:example.com/", kService, LongUrlVerdict::Malformed},
        {"http:///example.com/", kService, LongUrlVerdict::Malformed},
    };
    for (const auto& c : cases) {
        // The same URL can get different verdicts on different services, so the message names
        // both. The escaped %B9 row is Malformed where its raw byte would be folded.
        EXPECT_EQ(CheckLongUrl(c.url, c.service), c.verdict) << c.url << " on " << c.service.host;
    }
}

// What a method and target turn into: a link to create, a code to follow, a page, or a refusal.
enum class Kind { Create, Follow, Stats, Landing, Refusal };

// Rows start with the base's single name string, then method, target, kind, expectation and, for
// refusals other than 400, the status.
struct RequestCase : NamedCase {
    std::string method;
    std::string target;
    Kind kind;
    std::string expectation;  // the decoded long URL, the code, or the refusal's body
    int status = 400;         // of a refusal
};

class ParseServiceRequestTest : public testing::TestWithParam<RequestCase> {};

// Each Kind checks which alternative ParseServiceRequest chose and then the one field that carries
// data. ASSERT ends the case before a null get_if result or a wrong std::get alternative would be
// used.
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
        // A landing request carries nothing, so only the alternative is checked and the row's
        // expectation stays unused.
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

// Both /index.php and / take longurl, even after other parameters, and everything after longurl=
// is the URL, including later "&", "longurl" or "#". Of the client-form escapes here, only %26 is
// undone and "+" stays. A URL whose scheme arrives escaped is decoded once, but data%3A is not, so
// it fails as invalid. The root form decodes fully with "+" as a blank. A dot or 65 letters make a
// code not found, and a trailing "+" asks for stats. Only upper-case GET and HEAD pass.
INSTANTIATE_TEST_SUITE_P(
    RequestLines, ParseServiceRequestTest,
    testing::Values(
        RequestCase{"ClientForm", "GET", ClientTarget("http://example.com/"), Kind::Create,
                    "http://example.com/"},
        RequestCase{"OriginForm", "GET", "/index.php?longurl=http://a.de/", Kind::Create,
                    "http://a.de/"},
        RequestCase{"Head", "HEAD", "/index.php?longurl=http://a.de/", Kind::Create,
                    "http://a.de/"},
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

// A 405 carries exactly one extra header, Allow, naming the two accepted methods, as HTTP requires
// for that status.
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
    // "Erfolgreich eingetragen" is 11 + 1 + 11 = 23 bytes, and size() counts bytes, so each
    // Windows-1252 message may have at most 23 one-byte characters.
    constexpr std::string_view kLongestShown = "Erfolgreich eingetragen";
    // Only the constants listed here are checked; a new kMessage constant has to be added to this
    // list to be covered.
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
    // A fixed seed makes the 20000 mutated targets identical on every run, and std::mt19937's
    // sequence is fixed by the standard, so a failing target can be reproduced anywhere.
    std::mt19937 random(20240611);
    // The seeds are the client form with an escaped ampersand, a code, an empty longurl and the
    // fully escaped root form; round % 4 cycles through them in turn.
    const std::string seeds[] = {ClientTarget("http://a.de/x%26y"), "/abc123",
                                 "/index.php?longurl=", "/?longurl=http%3A%2F%2Fa.de"};
    for (int round = 0; round < 20000; ++round) {
        std::string target = seeds[round % 4];
        // random() % 6 is 0 to 5, so each round makes one to six edits.
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < edits; ++e) {
            // at may equal size() so an insertion can append, while erase and overwrite skip that
            // position because it holds no byte.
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
        // Only GET is sent, so a 405 cannot arise and every refusal has to be 400 or 404.
        const ServiceRequest request = ParseServiceRequest("GET", target, kService);
        if (const auto* refusal = std::get_if<HttpAnswer>(&request)) {
            EXPECT_TRUE(refusal->status == 400 || refusal->status == 404);
            // The no-link rule is checked only for plain-text refusals, which the desktop client
            // reads; refusals on HTML pages from the root form are not checked for it.
            if (refusal->contentType == kPlainTextType) {
                EXPECT_EQ(refusal->body.find("http://"), std::string::npos);
            }
        } else if (const auto* create = std::get_if<CreateLinkRequest>(&request)) {
            // A create produced from mutated bytes must already satisfy the service's own URL
            // check, so parsing alone never lets an unchecked long URL through.
            EXPECT_EQ(CheckLongUrl(create->longUrl, kService), LongUrlVerdict::Valid);
        } else if (const auto* follow = std::get_if<FollowLinkRequest>(&request)) {
            // Follow and stats codes must pass IsLinkCode; a landing request has nothing to check.
            EXPECT_TRUE(IsLinkCode(follow->code));
        } else if (const auto* stats = std::get_if<StatsRequest>(&request)) {
            EXPECT_TRUE(IsLinkCode(stats->code));
        }
    }
}

// Beyond the rules the table's own comments state, blanks, double quotes, angle brackets,
// backslash, caret, backquote, braces, pipe and control bytes are escaped. A valid %XX stays, a
// "%" without two hex digits becomes %25 (so "%%41" gives "%25%41"), and the delimiters ? & # @ :
// ~ ; = pass through unchanged.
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

// Angle brackets, ampersand and both quote kinds become entities, the single quote as &#39;, while
// a high byte passes unchanged, so escaping never alters the text's encoding.
TEST(HtmlEscape, LeavesNoMarkupOrQuoteOpen) {
    EXPECT_EQ(HtmlEscape("<script>alert('x')</script>&\"\xE4"),
              "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot;\xE4");
}

// Each of the 256 single bytes is compared with iconv's Windows-1252 reading, so the whole table
// is covered.
TEST(Windows1252ToUtf8, ReadsEveryByteAsBrowsersDo) {
    int undefined = 0;
    for (int byte = 0; byte < 256; ++byte) {
        const std::string text(1, static_cast<char>(byte));
        // iconv has no character for the bytes Windows-1252 leaves undefined; a browser reads
        // them as the C1 control of the same number.
        const std::optional<std::string> oracle = IconvToUtf8("WINDOWS-1252", text);
        if (!oracle) ++undefined;
        // For a byte iconv refuses, the expected text is 0xC2 followed by that byte, the UTF-8
        // form of code points 0x80 to 0xBF; byte 0x81, for example, is expected as C2 81.
        const std::string expected = oracle.value_or(std::string{'\xC2', static_cast<char>(byte)});
        EXPECT_EQ(Windows1252ToUtf8(text), expected) << "byte " << byte;
    }
    // A different count would mean iconv's table differs, and the fallback above would then check
    // the wrong bytes.
    EXPECT_EQ(undefined, 5);
    // The sample mixes bytes above 0xA0 with bytes below it, where Windows-1252 maps to characters
    // that ISO-8859-1 lacks.
    EXPECT_EQ(Windows1252ToUtf8("Gr\xFC\xDF \x80 \x93x\x94"), "Grüß € “x”");
}

// Whatever encoding the stored URL has, the page is valid UTF-8. A URL that is valid UTF-8 is
// shown as is; anything else is read byte by byte as Windows-1252, which is why the almost-UTF-8
// row shows three characters.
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
        // The Markup row would put a raw script tag on the page if the stored URL were shown
        // unescaped.
        EXPECT_EQ(page.find("<script>"), std::string::npos) << c.name;
        // The fixed second count is shown day first, with dots and UTC, so the expected cell does
        // not depend on the machine's time zone.
        EXPECT_NE(page.find("<td>14.11.2023 22:13:20 UTC</td>"), std::string::npos) << page;
        EXPECT_NE(page.find("<th>Aufrufe</th><td>42</td>"), std::string::npos) << page;
    }
}

TEST(LandingPage, ShowsItsTextsAndTheServiceMessagesInUtf8) {
    // With no argument the page carries no message; the button text has a non-ASCII letter, so the
    // check also covers the page's own text being UTF-8.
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
    // LandingPage takes a Windows-1252 message and shows it converted, inside a strong paragraph.
    for (const auto& c : cases) {
        const std::string page = LandingPage(c.message);
        EXPECT_TRUE(IsUtf8Page(page)) << c.shown;
        EXPECT_NE(page.find("<p><strong>" + c.shown + "</strong></p>"), std::string::npos) << page;
    }
}

class AnswerServiceRequestTest : public testing::Test {
protected:
    // Every call parses a GET and answers with this fixture's store; service.host is the host the
    // short links are built on.
    HttpAnswer Answer(const std::string& target, const ServiceIdentity& service = kService) {
        return AnswerServiceRequest(ParseServiceRequest("GET", target, service), *m_store,
                                    service.host);
    }
    // m_dir is declared before m_store, so the directory exists when the store opens its file and
    // is destroyed only after the store; swapping the two members reverses both.
    ScopedTempDir m_dir;
    // Each test gets its own file, so codes and click counts start empty.
    std::unique_ptr<LinkStore> m_store = OpenLinkStore((m_dir.Path() / "links.db").string());
};

TEST_F(AnswerServiceRequestTest, CreateAnswersTheShortLinkAndFollowRedirectsToTheLongUrl) {
    // One URL mixes a raw blank, an escaped ampersand and a high byte, so storing, reuse and
    // Location escaping all meet in one link.
    const HttpAnswer created = Answer(ClientTarget("http://a.de/p q%26r=\xE4"));
    ASSERT_EQ(created.status, 200);
    EXPECT_EQ(created.contentType, kPlainTextType);
    ASSERT_TRUE(created.body.starts_with("http://localhost/")) << created.body;
    // The 17-byte scheme-and-host prefix checked above is skipped, leaving only the code.
    const std::string code = created.body.substr(17);
    EXPECT_TRUE(IsShortCode(code)) << code;

    // Creating the same URL again returns the same link, and a URL that differs by one byte gets a
    // different one.
    EXPECT_EQ(Answer(ClientTarget("http://a.de/p q%26r=\xE4")).body, created.body);
    EXPECT_NE(Answer(ClientTarget("http://a.de/p q&r=\xE4x")).body, created.body);
    // The link is stored as the client sent it; only the redirect's header is escaped.
    EXPECT_EQ(m_store->LongUrlFor(code), "http://a.de/p q&r=\xE4");

    const HttpAnswer followed = Answer("/" + code);
    EXPECT_EQ(followed.status, 302);
    std::map<std::string, std::string> headers(followed.extraHeaders.begin(),
                                               followed.extraHeaders.end());
    // The blank becomes %20 and the high byte, read as Windows-1252, becomes its escaped UTF-8,
    // while "&" stays as stored.
    EXPECT_EQ(headers["Location"], "http://a.de/p%20q&r=%C3%A4");
    // A browser may keep it for a short while; a shared cache, which would hide every visit
    // behind it, not at all.
    EXPECT_EQ(headers["Cache-Control"], "private, max-age=90");

    // With RedirectKind::Permanent the answer is 301, and extraHeaders then holds Location alone,
    // without the Cache-Control a 302 carries.
    const HttpAnswer permanent =
        AnswerServiceRequest(ParseServiceRequest("GET", "/" + code, kService), *m_store,
                             kService.host, RedirectKind::Permanent);
    EXPECT_EQ(permanent.status, 301);
    EXPECT_EQ(permanent.extraHeaders,
              (decltype(permanent.extraHeaders){{"Location", "http://a.de/p%20q&r=%C3%A4"}}));
}

// From the bytes of the request to the Location header: the URL the user pasted comes back as it
// was, but for "%26", which cannot be told from the "&" the client escapes.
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
        {BuildRequestUrl("https://a.org/100%"), "https://a.org/100%25"},
        {BuildRequestUrl("https://a.org/\"<{x}>"), "https://a.org/%22%3C%7Bx%7D%3E"},
        {BuildRequestUrl("https://a.org/?q=a%26b"), "https://a.org/?q=a&b"},
        {"/index.php?longurl=https%3A%2F%2Fa.org%2Fx%3Fa%3D1%26b%3D2%23top",
         "https://a.org/x?a=1&b=2#top"},
        {"/index.php?longurl=Http%3a%2F%2Fa.org%2F%25E4%20x", "Http://a.org/%E4%20x"},
        {"/index.php?longurl=https://a.org/x?a=1&b=2", "https://a.org/x?a=1&b=2"},
    };
    // BuildRequestUrl is the client's own request builder, so most rows run the whole path from
    // pasted URL to header. The last three targets are written directly: two fully escaped, with
    // %2526 decoded once to %26, and one raw whose "&" belongs to the URL.
    for (const auto& c : cases) {
        const HttpAnswer created = Answer(c.target);
        ASSERT_EQ(created.status, 200) << c.target << ": " << created.body;
        // rfind('/') finds the slash before the code, so the substring is the path the short link
        // leads to.
        const HttpAnswer followed = Answer(created.body.substr(created.body.rfind('/')));
        ASSERT_EQ(followed.status, 302) << c.target;
        // front() relies on Location being the first extra header of a redirect.
        EXPECT_EQ(followed.extraHeaders.front(),
                  (std::pair<std::string, std::string>("Location", c.location)))
            << c.target;
    }
}

TEST_F(AnswerServiceRequestTest, LinksCarryTheServiceHostWithItsPort) {
    const HttpAnswer created =
        Answer(ClientTarget("http://a.de/"), ServiceIdentity{"links.example:8080", {}});
    EXPECT_TRUE(created.body.starts_with("http://links.example:8080/")) << created.body;
    // The prefix is 7 + 13 + 5 + 1 = 26 bytes, so the link is 26 + kShortCodeLength bytes: host,
    // port, one slash and one code of fixed length.
    EXPECT_EQ(created.body.size(),
              std::string("http://links.example:8080/").size() + kShortCodeLength);
}

// A well-formed code that was never created gives 404 with the link-not-found text for both follow
// and stats, unlike malformed codes, which the parser refuses as page-not-found.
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
    // The code keeps its leading slash, so it serves directly as a follow target and code + "+" as
    // a stats target.
    const std::string code = link.substr(link.rfind('/'));
    EXPECT_EQ(Answer(code).status, 302);
    EXPECT_EQ(Answer(code).status, 302);
    Answer(code + "+");  // looking at the figures is no click
    // Nor is a HEAD, which link checkers and previews send.
    EXPECT_EQ(
        AnswerServiceRequest(ParseServiceRequest("HEAD", code, kService), *m_store, kService.host)
            .status,
        302);

    const HttpAnswer stats = Answer(code + "+");
    EXPECT_EQ(stats.status, 200);
    EXPECT_EQ(stats.contentType, kHtmlType);
    // Two counted GETs; neither the first stats view nor the HEAD raised the count.
    EXPECT_NE(stats.body.find("<th>Aufrufe</th><td>2</td>"), std::string::npos) << stats.body;
    // The stored URL's tag is escaped in the stats cell.
    EXPECT_NE(stats.body.find("<td>http://a.de/&lt;i&gt;</td>"), std::string::npos) << stats.body;
    EXPECT_NE(stats.body.find(">" + link + "</a>"), std::string::npos) << stats.body;
}

enum class StoreFault { Unavailable, TakesNoWrites, Broken };

// A store whose links role fails: unreachable for now, closed to writes for good, or broken.
class FailingStore final : public LinkStore {
public:
    // Every value-returning override calls Fail, which is [[noreturn]], so they compile without a
    // return statement.
    explicit FailingStore(StoreFault fault) : m_fault(fault) {}
    std::vector<std::string> CodesFor(std::span<const std::string_view>) override { Fail(); }
    std::optional<std::string> LongUrlFor(std::string_view) override { Fail(); }
    std::optional<LinkTarget> TargetFor(std::string_view) override { Fail(); }
    // CountClick is noexcept and cannot report the fault by throwing, so here it does nothing.
    void CountClick(std::string_view) noexcept override {}
    std::optional<LinkStats> StatsFor(std::string_view) override { Fail(); }
    // Only TakesNoWrites gives a reason, matching a store that knew from the start it takes no
    // writes.
    std::string ReadOnlyReason() const override {
        return m_fault == StoreFault::TakesNoWrites ? "read-only" : "";
    }
    void CheckHealth() override { Fail(); }
    std::optional<std::uint64_t> StoredBytes() override { Fail(); }

private:
    // Each fault maps to one exception type; the text is what may appear on stderr.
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
        // All four targets (client create, follow, stats and form create) must give the same
        // status and exactly the short message.
        for (const std::string& target :
             {ClientTarget("http://a.de/"), std::string("/aZ09bY"), std::string("/aZ09bY+"),
              std::string("/?longurl=http://a.de/")}) {
            // stderr is captured around each answer alone, so the logging check applies to that
            // one target.
            testing::internal::CaptureStderr();
            const HttpAnswer answer = AnswerServiceRequest(
                ParseServiceRequest("GET", target, kService), store, "localhost");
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
    // The form submits by GET to the root under the name longurl, the route the root-form rows of
    // the parser table use.
    EXPECT_NE(landing.body.find("<form action=\"/\" method=\"get\">"), std::string::npos);
    EXPECT_NE(landing.body.find("name=\"longurl\""), std::string::npos);

    const HttpAnswer created = Answer("/?longurl=http%3A%2F%2Fa.de%2F%3Cb%3E%22");
    EXPECT_EQ(created.status, 200);
    EXPECT_EQ(created.contentType, kHtmlType);
    // Creating the same URL through the client returns the link that already exists, which is how
    // the test learns what the HTML answer must show.
    const std::string link = Answer(ClientTarget("http://a.de/<b>\"")).body;
    ASSERT_TRUE(link.starts_with("http://localhost/")) << link;
    EXPECT_NE(created.body.find("<a href=\"" + link + "\">" + link + "</a>"), std::string::npos);
    // The page also links the stats view, which is the short link with "+" added.
    EXPECT_NE(created.body.find("href=\"" + link + "+\""), std::string::npos);

    // The refused URL holds escaped quotes and angle brackets; the page shows the escaped message
    // and no raw tag from the input.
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
    // The page declares UTF-8, which is why a browser sends the form's text as escaped UTF-8.
    EXPECT_EQ(landing.contentType, "text/html; charset=utf-8");

    const HttpAnswer created =
        Answer("/?longurl=https%3A%2F%2F%E4%BE%8B%E3%81%88.jp%2F%E6%97%A5%E6%9C%AC%E8%AA%9E");
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string link = Answer(ClientTarget("https://例え.jp/日本語")).body;
    ASSERT_TRUE(link.starts_with("http://localhost/")) << link;
    EXPECT_NE(created.body.find(">" + link + "</a>"), std::string::npos) << created.body;
    const std::string code = link.substr(link.rfind('/'));
    // substr(1) drops the path's slash to get the bare code.
    EXPECT_EQ(m_store->LongUrlFor(code.substr(1)), "https://例え.jp/日本語");

    const HttpAnswer followed = Answer(code);
    ASSERT_EQ(followed.status, 302);
    // Every UTF-8 byte is escaped, host included, rather than the host being converted to another
    // form.
    EXPECT_EQ(followed.extraHeaders.front(),
              (std::pair<std::string, std::string>(
                  "Location", "https://%E4%BE%8B%E3%81%88.jp/%E6%97%A5%E6%9C%AC%E8%AA%9E")));
    const HttpAnswer stats = Answer(code + "+");
    EXPECT_NE(stats.body.find("<td>https://例え.jp/日本語</td>"), std::string::npos) << stats.body;
}

// A page shows a refusal in UTF-8; the same refusal to the desktop client stays Windows-1252.
TEST_F(AnswerServiceRequestTest, RefusalIsUtf8OnThePageAndWindows1252AsText) {
    // In the root form "+" is a blank, so the host reads "a b", which is malformed; the page shows
    // the message as UTF-8.
    const HttpAnswer page = Answer("/?longurl=http%3A%2F%2Fa+b%2F");
    EXPECT_EQ(page.status, 400);
    EXPECT_TRUE(IsUtf8Page(page.body));
    EXPECT_NE(page.body.find("<strong>Ungültige URL</strong>"), std::string::npos) << page.body;

    // The same URL through the client gets plain text whose body is the message's own Windows-1252
    // bytes.
    const HttpAnswer text = Answer(ClientTarget("http://a b/"));
    EXPECT_EQ(text.status, 400);
    EXPECT_EQ(text.contentType, "text/plain; charset=windows-1252");
    EXPECT_EQ(text.body, "Ung\xFCltige URL");
}

TEST(ParseCommandLine, TakesListenHostAndDatabase) {
    // Values come either as the next argument or after "="; --listen splits host and port at the
    // colon, and --redirect 301 turns on permanent redirects.
    const CommandLine parsed =
        ParseCommandLine({"--listen", "0.0.0.0:8080", "--host=links.example:8080", "--db",
                          "/tmp/l.db", "--redirect", "301"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.server.listenAddress, "0.0.0.0");
    EXPECT_EQ(parsed.server.listenPort, 8080);
    EXPECT_EQ(parsed.server.serviceHost, "links.example:8080");
    EXPECT_EQ(parsed.databasePath, "/tmp/l.db");
    EXPECT_TRUE(parsed.server.permanentRedirects);
    EXPECT_FALSE(parsed.showHelp);
}

TEST(ParseCommandLine, DefaultsToLocalhostPort80AndFileInWorkingDirectory) {
    // With no arguments, serviceHost stays empty; the next test shows the name DefaultServiceHost
    // derives from a port.
    const CommandLine parsed = ParseCommandLine({});
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.server.listenAddress, "127.0.0.1");
    EXPECT_EQ(parsed.server.listenPort, 80);
    EXPECT_EQ(parsed.server.serviceHost, "");
    EXPECT_EQ(parsed.databasePath, "shortlinks.db");
    EXPECT_FALSE(parsed.server.permanentRedirects);
}

TEST(ParseCommandLine, HelpAndVersionAsLongOrShortOptions) {
    EXPECT_TRUE(ParseCommandLine({"-h"}).showHelp);
    EXPECT_TRUE(ParseCommandLine({"--help"}).showHelp);
    // --version is recognised after other options and does not imply help, and the options before
    // it still parse without error.
    const CommandLine version = ParseCommandLine({"--db", "x.db", "--version"});
    EXPECT_EQ(version.error, "");
    EXPECT_TRUE(version.showVersion);
    EXPECT_FALSE(version.showHelp);
}

// Without --host the links lead to the port the service listens on.
TEST(DefaultServiceHost, NamesThePortUnlessItIs80) {
    // Port 80 is the HTTP default, so it is left out of the name.
    EXPECT_EQ(DefaultServiceHost(80), "localhost");
    EXPECT_EQ(DefaultServiceHost(8080), "localhost:8080");
}

TEST(ParseCommandLine, RefusesUnusableArguments) {
    // The rows are: an unknown option, missing or empty values, --listen without a host or port, a
    // port outside 0 to 65535, unbracketed IPv6, a host with a slash or blank, an extra positional
    // argument, a value on --version, and the redirect codes 307 and empty.
    const std::vector<std::vector<std::string>> cases = {
        {"--verbose"},         {"--listen"},           {"--listen", "8080"},
        {"--listen", "a:"},    {"--listen", ":80"},    {"--listen", "a:65536"},
        {"--listen", "a:-1"},  {"--listen", "::1:80"}, {"--host", ""},
        {"--host", "a/b"},     {"--host=a b"},         {"--db="},
        {"localhost"},         {"--db", "a", "b"},     {"--version=1"},
        {"--redirect", "307"}, {"--redirect="},
    };
    for (const auto& arguments : cases) {
        // Only a non-empty error is required, not its wording; the message shows just the first
        // argument of the row.
        EXPECT_NE(ParseCommandLine(arguments).error, "") << arguments[0];
    }
}

TEST(ParseListenAddress, AcceptsBracketedIpv6AndPortZero) {
    // An IPv6 listen address must be bracketed, and ParseListenAddress strips the brackets; port 0
    // is accepted here, while 65536 and negative ports are refused above.
    const auto v6 = ParseListenAddress("[::1]:0");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->address, "::1");
    EXPECT_EQ(v6->port, 0);
}

}  // namespace

}  // namespace vemo
