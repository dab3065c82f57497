/*
 * Table-driven tests of the API's request layer. ParseApiCreate turns a JSON create body into
 * either an ApiCreate or a refusal, which is an HttpAnswer with a JSON body. RouteApiRequest maps
 * a method and target onto a variant of routes. IsApiTarget, IsCustomCode, UrlForJson, the API-key
 * helpers and BearerToken are checked on their own. Each parameterized suite pairs a
 * NamedCase-derived struct of inputs and expectations with a TEST_P body that branches on whether
 * the case expects acceptance. The tests share no state beyond the constant kService, so they run
 * in any order.
 */
#include "service/api/api_request.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <variant>

#include "service/api/api_links.h"
#include "service/links/api_key.h"
#include "service/links/link_code.h"
#include "tests/support/named_case.h"

namespace vemo {

namespace {

// The host the service answers for. ParseApiCreate gets it so that a long URL pointing back at
// this host is refused, as the UrlAtTheService case checks.
const ServiceIdentity kService{"short.example", {}};

// An expected refusal is known by its status alone; longUrl and code stay empty there and are
// never compared.
struct CreateBodyCase : NamedCase {
    std::string body;
    int status;             // 0: accepted
    std::string longUrl;    // the URL taken, when accepted
    std::string code = "";  // the code asked for, when accepted
};

class ParseApiCreateTest : public testing::TestWithParam<CreateBodyCase> {};

TEST_P(ParseApiCreateTest, TakesValidBodiesAndRefusesTheRestWithAJsonError) {
    const CreateBodyCase& c = GetParam();
    const auto parsed = ParseApiCreate(c.body, kService);
    if (c.status == 0) {
        // The streamed message is only evaluated when the assertion fails, and then parsed does
        // hold an HttpAnswer, so std::get cannot throw here; it shows the service's reason for the
        // refusal.
        ASSERT_TRUE(std::holds_alternative<ApiCreate>(parsed)) << std::get<HttpAnswer>(parsed).body;
        const ApiCreate& create = std::get<ApiCreate>(parsed);
        EXPECT_EQ(create.longUrl, c.longUrl);
        // value_or folds an absent code into the empty string, so a body without a code field and
        // a body with code null both expect c.code's default. An empty code sent in the body is
        // refused instead (CodeEmpty), so the two never collide.
        EXPECT_EQ(create.code.value_or(""), c.code);
        return;
    }
    ASSERT_TRUE(std::holds_alternative<HttpAnswer>(parsed));
    const HttpAnswer& refusal = std::get<HttpAnswer>(parsed);
    EXPECT_EQ(refusal.status, c.status);
    EXPECT_EQ(refusal.contentType, kJsonType);
    // Each refusal must be a JSON object with a string error field. at() throws if the field is
    // missing, and gtest reports that exception as a failure of this case.
    const auto error = nlohmann::json::parse(refusal.body);
    EXPECT_TRUE(error.at("error").is_string()) << refusal.body;
}

// Nested 40000 deep: the parser must refuse it as a 400, not run out of stack.
std::string DeeplyNested() { return std::string(40000, '[') + std::string(40000, ']'); }

INSTANTIATE_TEST_SUITE_P(
    Bodies, ParseApiCreateTest,
    testing::Values(
        CreateBodyCase{{"UrlOnly"}, R"({"url": "http://a.example/x"})", 0, "http://a.example/x"},
        CreateBodyCase{{"UrlAndCode"},
                       R"({"code": "my-Code_9", "url": "https://a.example/"})",
                       0,
                       "https://a.example/",
                       "my-Code_9"},
        CreateBodyCase{{"NullCodeIsNone"},
                       R"({"url": "http://a.example/", "code": null})",
                       0,
                       "http://a.example/"},
        CreateBodyCase{{"EscapeBecomesUtf8Bytes"},
                       R"({"url": "http://a.example/\u00fc"})",
                       0,
                       "http://a.example/\xC3\xBC"},
        CreateBodyCase{{"OtherFieldsIgnored"},
                       R"({"url": "http://a.example/", "x": [1, {}]})",
                       0,
                       "http://a.example/"},
        CreateBodyCase{{"NotJson"}, R"({"url": )", 400, ""}, CreateBodyCase{{"Empty"}, "", 400, ""},
        CreateBodyCase{{"TrailingGarbage"}, R"({"url": "http://a.example/"} x)", 400, ""},
        CreateBodyCase{{"NotUtf8"}, "{\"url\": \"http://a.example/\xFC\"}", 400, ""},
        CreateBodyCase{{"Array"}, R"(["http://a.example/"])", 400, ""},
        CreateBodyCase{{"UrlMissing"}, R"({"code": "abc"})", 400, ""},
        CreateBodyCase{{"UrlNumber"}, R"({"url": 42})", 400, ""},
        CreateBodyCase{{"UrlNull"}, R"({"url": null})", 400, ""},
        CreateBodyCase{{"UrlEmpty"}, R"({"url": ""})", 400, ""},
        CreateBodyCase{{"UrlNotHttp"}, R"({"url": "ftp://a.example/"})", 400, ""},
        CreateBodyCase{{"UrlWithoutHost"}, R"({"url": "http://"})", 400, ""},
        CreateBodyCase{{"UrlWithNulByte"}, R"({"url": "http://a.example/\u0000"})", 400, ""},
        CreateBodyCase{{"UrlAtTheService"}, R"({"url": "http://short.example/abc"})", 400, ""},
        CreateBodyCase{
            {"UrlTooLong"},
            R"({"url": "http://a.example/)" + std::string(kMaxLongUrlBytes, 'a') + R"("})",
            400,
            ""},
        CreateBodyCase{{"CodeNumber"}, R"({"url": "http://a.example/", "code": 7})", 400, ""},
        CreateBodyCase{{"CodeEmpty"}, R"({"url": "http://a.example/", "code": ""})", 400, ""},
        CreateBodyCase{
            {"CodeWithSlash"}, R"({"url": "http://a.example/", "code": "a/b"})", 400, ""},
        CreateBodyCase{{"CodeWithPlus"}, R"({"url": "http://a.example/", "code": "ab+"})", 400, ""},
        CreateBodyCase{{"CodeTooLong"},
                       R"({"url": "http://a.example/", "code": ")" + std::string(65, 'a') + R"("})",
                       400,
                       ""},
        CreateBodyCase{
            {"CodeOfHealthCheck"}, R"({"url": "http://a.example/", "code": "healthz"})", 400, ""},
        CreateBodyCase{{"DeeplyNested"}, DeeplyNested(), 400, ""}),
    CaseName());

// This is the other side of CodeTooLong: a code of exactly kMaxCustomCodeLength characters is
// accepted and handed back unchanged.
TEST(ParseApiCreate, TakesACodeOfTheLongestLength) {
    const std::string code(kMaxCustomCodeLength, 'z');
    const auto parsed =
        ParseApiCreate(R"({"url": "http://a.example/", "code": ")" + code + R"("})", kService);
    ASSERT_TRUE(std::holds_alternative<ApiCreate>(parsed));
    EXPECT_EQ(std::get<ApiCreate>(parsed).code, code);
}

// status 0 means a route must be chosen; any other value is the status of the JSON refusal.
struct RouteCase : NamedCase {
    const char* method;
    const char* target;
    int status;     // 0: routed
    int route = 0;  // the variant's index when routed: create, lookup, delete
    const char* code = "";
};

class RouteApiRequestTest : public testing::TestWithParam<RouteCase> {};

TEST_P(RouteApiRequestTest, RoutesByMethodAndPath) {
    const RouteCase& c = GetParam();
    const ApiRoute route = RouteApiRequest(c.method, c.target);
    if (c.status != 0) {
        ASSERT_TRUE(std::holds_alternative<HttpAnswer>(route));
        EXPECT_EQ(std::get<HttpAnswer>(route).status, c.status);
        EXPECT_EQ(std::get<HttpAnswer>(route).contentType, kJsonType);
        return;
    }
    // Only the variant's index is checked for a create. A lookup or delete must also carry the
    // code cut from the path.
    ASSERT_EQ(route.index(), static_cast<std::size_t>(c.route));
    if (const auto* lookup = std::get_if<ApiLookupRoute>(&route)) {
        EXPECT_EQ(lookup->code, c.code);
    }
    if (const auto* removal = std::get_if<ApiDeleteRoute>(&route)) {
        EXPECT_EQ(removal->code, c.code);
    }
}

// A query string does not change the route (CreateWithQuery), and HEAD routes like GET. A known
// path with a method it doesn't take gives 405, while an unknown or malformed path gives 404.
// "/api/linksx" is not the collection, even though it starts with its name.
INSTANTIATE_TEST_SUITE_P(
    Targets, RouteApiRequestTest,
    testing::Values(RouteCase{{"Create"}, "POST", "/api/links", 0, 0},
                    RouteCase{{"CreateWithQuery"}, "POST", "/api/links?x=1", 0, 0},
                    RouteCase{{"Lookup"}, "GET", "/api/links/ab-C_1", 0, 1, "ab-C_1"},
                    RouteCase{{"LookupByHead"}, "HEAD", "/api/links/abcdef", 0, 1, "abcdef"},
                    RouteCase{{"Delete"}, "DELETE", "/api/links/abcdef", 0, 2, "abcdef"},
                    RouteCase{{"GetOfTheCollection"}, "GET", "/api/links", 405},
                    RouteCase{{"PutOfALink"}, "PUT", "/api/links/abcdef", 405},
                    RouteCase{{"PostToALink"}, "POST", "/api/links/abcdef", 405},
                    RouteCase{{"EmptyCode"}, "GET", "/api/links/", 404},
                    RouteCase{{"CodeWithDot"}, "GET", "/api/links/a.b", 404},
                    RouteCase{{"DeeperPath"}, "GET", "/api/links/abc/def", 404},
                    RouteCase{{"LinksWithSuffix"}, "POST", "/api/linksx", 404},
                    RouteCase{{"OtherCollection"}, "GET", "/api/keys", 404}),
    CaseName());

// Only /api itself, a path below it or a query after it counts. A bare prefix such as /apix does
// not, and neither does /api appearing inside another target's query string.
TEST(IsApiTarget, TakesTheApiPathsOnly) {
    EXPECT_TRUE(IsApiTarget("/api/links"));
    EXPECT_TRUE(IsApiTarget("/api"));
    EXPECT_TRUE(IsApiTarget("/api?x"));
    EXPECT_FALSE(IsApiTarget("/apix"));
    EXPECT_FALSE(IsApiTarget("/index.php?longurl=http://a.example/api/links"));
    EXPECT_FALSE(IsApiTarget("/abcdef"));
}

struct CodeCase : NamedCase {
    const char* text;
    bool custom;
};

class IsCustomCodeTest : public testing::TestWithParam<CodeCase> {};

TEST_P(IsCustomCodeTest, TakesLettersDigitsDashAndUnderscore) {
    EXPECT_EQ(IsCustomCode(GetParam().text), GetParam().custom);
    // Whatever a program may choose is followed as a link too.
    if (GetParam().custom) {
        EXPECT_TRUE(IsLinkCode(GetParam().text));
    }
}

// The reserved names api, metrics and healthz are refused, but Healthz is accepted, so the
// reserved-name check compares case exactly. Any byte outside letters, digits, dash and
// underscore, such as a percent escape or a UTF-8 sequence, is refused.
INSTANTIATE_TEST_SUITE_P(
    Codes, IsCustomCodeTest,
    testing::Values(CodeCase{{"OneLetter"}, "a", true}, CodeCase{{"Mixed"}, "Ab-9_z", true},
                    CodeCase{{"Empty"}, "", false}, CodeCase{{"Blank"}, "a b", false},
                    CodeCase{{"Dot"}, "a.b", false}, CodeCase{{"Percent"}, "a%41", false},
                    CodeCase{{"Umlaut"}, "\xC3\xBC", false}, CodeCase{{"Api"}, "api", false},
                    CodeCase{{"Metrics"}, "metrics", false},
                    CodeCase{{"HealthzUpperCase"}, "Healthz", true}),
    CaseName());

// A URL as stored, and the string UrlForJson must return for it.
struct JsonUrlCase : NamedCase {
    std::string stored;
    std::string shown;
};

class UrlForJsonTest : public testing::TestWithParam<JsonUrlCase> {};

// Whatever bytes a URL was stored with, the document is valid JSON and carries the shown form.
TEST_P(UrlForJsonTest, ShowsUtf8AsItIsAndOtherBytesAsTheRedirectsUri) {
    const JsonUrlCase& c = GetParam();
    EXPECT_EQ(UrlForJson(c.stored), c.shown);
    // The round trip through dump and parse proves the returned string is valid UTF-8, since
    // nlohmann::json's dump throws on invalid UTF-8 by default.
    const std::string document = nlohmann::json{{"url", UrlForJson(c.stored)}}.dump();
    EXPECT_EQ(nlohmann::json::parse(document).at("url").get<std::string>(), c.shown);
}

// Valid UTF-8 comes back byte for byte, blanks included. A stored URL that is not valid UTF-8,
// including one cut off inside a sequence, is returned wholly percent-escaped, so its blank
// becomes %20 as well.
INSTANTIATE_TEST_SUITE_P(
    Urls, UrlForJsonTest,
    testing::Values(
        JsonUrlCase{{"Ascii"}, "http://a.example/x?y=1&z", "http://a.example/x?y=1&z"},
        JsonUrlCase{{"Utf8"},
                    "http://a.example/\xC3\xBC\xE2\x82\xAC",
                    "http://a.example/\xC3\xBC\xE2\x82\xAC"},
        JsonUrlCase{
            {"Windows1252"}, "http://a.example/\xFC\x80", "http://a.example/%C3%BC%E2%82%AC"},
        // The same blank the redirect escapes; a stored UTF-8 URL keeps its blank as it is.
        JsonUrlCase{
            {"Windows1252WithBlank"}, "http://a.example/a b\xE4", "http://a.example/a%20b%C3%A4"},
        JsonUrlCase{{"Utf8WithBlank"}, "http://a.example/a b", "http://a.example/a b"},
        JsonUrlCase{{"CutUtf8"}, "http://a.example/\xC3", "http://a.example/%C3%83"}),
    CaseName());

// Each of the 64 keys must be kApiKeyPrefix followed by exactly 32 characters of the URL-safe
// base64 alphabet, and all must differ. find_first_not_of starts past the prefix, so the prefix's
// own characters are not held to that alphabet.
TEST(ApiKey, NewKeysHaveThePrefixAndBase64UrlAndDiffer) {
    std::set<std::string> keys;
    for (int i = 0; i < 64; ++i) {
        const std::string key = NewApiKey();
        ASSERT_EQ(key.size(), kApiKeyPrefix.size() + 32) << key;
        EXPECT_TRUE(key.starts_with(kApiKeyPrefix));
        EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                        "0123456789-_",
                                        kApiKeyPrefix.size()),
                  std::string::npos)
            << key;
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 64u);
}

TEST(ApiKey, HashIsSha256) {
    // FIPS 180-2's example for "abc".
    const std::string expected(
        "\xba\x78\x16\xbf\x8f\x01\xcf\xea\x41\x41\x40\xde\x5d\xae\x22\x23"
        "\xb0\x03\x61\xa3\x96\x17\x7a\x9c\xb4\x10\xff\x61\xf2\x00\x15\xad",
        32);
    // ApiKeyHash yields the raw 32-byte digest rather than hex text. The expected string is built
    // with an explicit length because the digest contains a zero byte, which would otherwise end
    // the literal early.
    EXPECT_EQ(ApiKeyHash("abc"), expected);
}

// FindApiKeyGrant returns a pointer into stored, so the matching grant is checked by its address.
// A stored hash cut to 31 bytes finds nothing, and neither does any hash in an empty list.
TEST(ApiKey, FoundOnlyWhenAStoredHashIsTheSame) {
    const std::vector<ApiKeyGrant> stored = {{1, ApiKeyHash("slk_one"), ApiKeyRole::Create},
                                             {2, ApiKeyHash("slk_two"), ApiKeyRole::Admin}};
    EXPECT_EQ(FindApiKeyGrant(ApiKeyHash("slk_two"), stored), &stored[1]);
    EXPECT_EQ(FindApiKeyGrant(ApiKeyHash("slk_one"), stored), &stored[0]);
    EXPECT_EQ(FindApiKeyGrant(ApiKeyHash("slk_three"), stored), nullptr);
    EXPECT_EQ(FindApiKeyGrant(ApiKeyHash("slk_one").substr(0, 31), stored), nullptr);
    EXPECT_EQ(FindApiKeyGrant(ApiKeyHash("slk_one"), {}), nullptr);
}

// Every role survives a round trip through its name, and parsing refuses each listed near-miss,
// among them a capitalized Admin and create with a trailing blank.
TEST(ApiKey, RoleNamesAreReadBack) {
    for (const ApiKeyRole role : {ApiKeyRole::Create, ApiKeyRole::Admin}) {
        EXPECT_EQ(ParseApiKeyRole(ApiKeyRoleName(role)), role);
    }
    for (const char* name : {"", "Admin", "owner", "create "}) {
        EXPECT_EQ(ParseApiKeyRole(name), std::nullopt) << name;
    }
}

struct BearerCase : NamedCase {
    const char* field;
    const char* token;  // nullptr: none
};

class BearerTokenTest : public testing::TestWithParam<BearerCase> {};

// The scheme matches regardless of case and surrounding blanks are dropped. A blank must separate
// the scheme from the token, and exactly one token may follow.
TEST_P(BearerTokenTest, ReadsTheTokenOfTheBearerSchemeOnly) {
    const auto token = BearerToken(GetParam().field);
    if (GetParam().token == nullptr) {
        // *token is only evaluated when the expectation fails, that is when a token was returned
        // after all.
        EXPECT_FALSE(token) << *token;
    } else {
        ASSERT_TRUE(token);
        EXPECT_EQ(*token, GetParam().token);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, BearerTokenTest,
    testing::Values(BearerCase{{"Plain"}, "Bearer slk_abc", "slk_abc"},
                    BearerCase{{"SchemeInOtherCase"}, "bEARER slk_abc", "slk_abc"},
                    BearerCase{{"ExtraBlanks"}, "Bearer   slk_abc  ", "slk_abc"},
                    BearerCase{{"NoToken"}, "Bearer ", nullptr},
                    BearerCase{{"SchemeOnly"}, "Bearer", nullptr},
                    BearerCase{{"Basic"}, "Basic dXNlcjpwYXNz", nullptr},
                    BearerCase{{"NoBlank"}, "Bearerslk_abc", nullptr},
                    BearerCase{{"TwoTokens"}, "Bearer a b", nullptr}),
    CaseName());

}  // namespace

}  // namespace vemo
