// The service's public base URL (--host, else $SHORTLINK_HOST) with its scheme: behind a TLS proxy
// the API and the pages give https links, while index.php answers stay http, the only links the
// desktop client takes. Links to the service are refused in either scheme. The real service.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "service/routes/request_router.h"
#include "tests/support/named_case.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"

namespace vemo {

namespace {

// One run of the service: the case's options follow --listen and --db, its environment lines go to
// the process, and the three strings give what answers must start with and which host counts as
// the service's own.
struct BaseCase : NamedCase {
    std::vector<std::string> options;
    std::vector<std::string> environment;
    // "{port}" stands for the port the service listens on.
    std::string clientPrefix;  // of index.php's answers
    std::string publicPrefix;  // of the API's "short", the form's answer and the figures page
    std::string ownHost;       // the host of links to the service itself
};

// Each case starts its own service on its own database, so the cases share no links or keys.
class PublicBaseTest : public testing::TestWithParam<BaseCase> {};

std::string WithPort(std::string prefix, std::uint16_t port) {
    if (const std::size_t at = prefix.find("{port}"); at != std::string::npos) {
        prefix.replace(at, 6, std::to_string(port));
    }
    return prefix;
}

// A raw HTTP/1.0 POST to /api/links with the key as bearer token; the JSON library writes and
// escapes the body, and Content-Length counts the bytes it wrote.
std::string ApiCreate(const std::string& key, const std::string& url) {
    const std::string body = nlohmann::json{{"url", url}}.dump();
    return "POST /api/links HTTP/1.0\r\nAuthorization: Bearer " + key +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

TEST_P(PublicBaseTest, EachAnswerCarriesTheSchemeItsReaderTakes) {
    const BaseCase& c = GetParam();
    ScopedTempDir dir;
    const std::string database = (dir.Path() / "links.db").string();
    // The key is made by the admin command on the database before the service opens it, and this
    // one key then serves both the API create and the lookup.
    const ProgramRun keyAdded = RunProgram(
        {SHORTLINK_SERVICE_EXE, "admin", "--db", database, "key", "add", "base", "--role", "admin"},
        kServiceWait);
    ASSERT_EQ(keyAdded.exitStatus, 0) << keyAdded.errors;
    // The new key is the first line of the command's output; with no newline, find gives npos and
    // substr takes the whole output.
    const std::string key = keyAdded.output.substr(0, keyAdded.output.find('\n'));

    // Port 0 lets the system pick a free port, which WaitUntilListening reads back; the case's
    // options are added after these.
    std::vector<std::string> arguments = {"--listen", "127.0.0.1:0", "--db", database};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    ServiceUnderTest service(SHORTLINK_SERVICE_EXE, arguments, c.environment);
    const std::uint16_t port = service.WaitUntilListening();
    ASSERT_NE(port, 0) << service.Errors();
    const std::string clientPrefix = WithPort(c.clientPrefix, port);
    const std::string publicPrefix = WithPort(c.publicPrefix, port);
    EXPECT_NE(service.Errors().find(", links " + publicPrefix + "CODE,"), std::string::npos)
        << service.Errors();

    const HttpReply client =
        HttpExchange(port, GetRequest("/index.php?longurl=http://target.example/a"));
    ASSERT_EQ(client.status, 200) << client.body;
    ASSERT_TRUE(client.body.starts_with(clientPrefix)) << client.body;
    const std::string code = client.body.substr(clientPrefix.size());

    // The same long URL through the API must come back under the same code, now with the public
    // prefix, both when created and when looked up.
    const HttpReply api = HttpExchange(port, ApiCreate(key, "http://target.example/a"));
    ASSERT_EQ(api.status, 200) << api.body;
    EXPECT_EQ(nlohmann::json::parse(api.body).at("short"), publicPrefix + code) << api.body;
    const HttpReply lookup = HttpExchange(
        port, "GET /api/links/" + code + " HTTP/1.0\r\nAuthorization: Bearer " + key + "\r\n\r\n");
    ASSERT_EQ(lookup.status, 200) << lookup.body;
    EXPECT_EQ(nlohmann::json::parse(lookup.body).at("short"), publicPrefix + code);

    // The form's answer must link to the short link and to its figures page, the code followed by
    // "+"; the figures page at "/CODE+" must show the short link too.
    const std::string shownLink = "<a href=\"" + publicPrefix + code + "\">";
    const HttpReply form =
        HttpExchange(port, GetRequest("/?longurl=http%3A%2F%2Ftarget.example%2Fa"));
    ASSERT_EQ(form.status, 200) << form.body;
    EXPECT_NE(form.body.find(shownLink), std::string::npos) << form.body;
    EXPECT_NE(form.body.find("<a href=\"" + publicPrefix + code + "+\">"), std::string::npos)
        << form.body;
    const HttpReply figures = HttpExchange(port, GetRequest("/" + code + "+"));
    ASSERT_EQ(figures.status, 200) << figures.body;
    EXPECT_NE(figures.body.find(shownLink), std::string::npos) << figures.body;
    // Neither page shows the link in the other scheme.
    const std::string otherScheme =
        publicPrefix.starts_with("https://") ? "http://" + c.ownHost : "https://" + c.ownHost;
    EXPECT_EQ(form.body.find(otherScheme), std::string::npos) << form.body;
    EXPECT_EQ(figures.body.find(otherScheme), std::string::npos) << figures.body;

    // Each scheme, upper case included, with the own host is refused by index.php with the
    // own-link message and by the API with 400; the host has no port, so in HttpWithPort the link
    // is refused without the 8080.
    for (const std::string scheme : {"http://", "https://", "HTTPS://"}) {
        const std::string own = scheme + c.ownHost + "/" + code;
        const HttpReply refused = HttpExchange(port, GetRequest("/index.php?longurl=" + own));
        EXPECT_EQ(refused.status, 400) << own;
        EXPECT_EQ(refused.body, kMessageOwnLink) << own;
        const HttpReply refusedByApi = HttpExchange(port, ApiCreate(key, own));
        EXPECT_EQ(refusedByApi.status, 400) << own << ": " << refusedByApi.body;
    }
    EXPECT_EQ(service.Stop(), 0) << service.Errors();
}

// Only BehindTls and FromEnvironment make the prefixes differ: https in the base changes the API
// and page links, not index.php's. ArgumentOverEnvironment has --host=NAME win over the
// environment; HttpWithPort has a trailing slash accepted.
INSTANTIATE_TEST_SUITE_P(Hosts, PublicBaseTest,
                         testing::Values(BaseCase{{"BareHostMeansHttp"},
                                                  {"--host", "links.example.org"},
                                                  {},
                                                  "http://links.example.org/",
                                                  "http://links.example.org/",
                                                  "links.example.org"},
                                         BaseCase{{"HttpWithPort"},
                                                  {"--host", "http://links.example.org:8080/"},
                                                  {},
                                                  "http://links.example.org:8080/",
                                                  "http://links.example.org:8080/",
                                                  "links.example.org"},
                                         BaseCase{{"BehindTls"},
                                                  {"--host", "https://links.example.org"},
                                                  {},
                                                  "http://links.example.org/",
                                                  "https://links.example.org/",
                                                  "links.example.org"},
                                         BaseCase{{"FromEnvironment"},
                                                  {},
                                                  {"SHORTLINK_HOST=https://env.example.org"},
                                                  "http://env.example.org/",
                                                  "https://env.example.org/",
                                                  "env.example.org"},
                                         BaseCase{{"ArgumentOverEnvironment"},
                                                  {"--host=arg.example.org"},
                                                  {"SHORTLINK_HOST=https://env.example.org"},
                                                  "http://arg.example.org/",
                                                  "http://arg.example.org/",
                                                  "arg.example.org"},
                                         BaseCase{
                                             {"EmptyEnvironmentIsUnset"},
                                             {},
                                             {"SHORTLINK_HOST="},
                                             // Without --host the links name the listening port.
                                             "http://localhost:{port}/",
                                             "http://localhost:{port}/",
                                             "localhost"}),
                         CaseName());

// A setting the service must refuse at startup, with the error text it must print.
struct RefusedStart : NamedCase {
    std::vector<std::string> options;
    std::vector<std::string> environment;
    std::string error;  // the one line on standard error
};

class RefusedStartTest : public testing::TestWithParam<RefusedStart> {};

// The refusal comes before the database is opened: exit status 1, standard error exactly one line
// framed by the program name and "(see --help)", and no database file in the directory.
TEST_P(RefusedStartTest, SaysWhyInOneLineAndExitsWith1) {
    const RefusedStart& c = GetParam();
    ScopedTempDir dir;
    std::vector<std::string> arguments = {"--listen", "127.0.0.1:0", "--db",
                                          (dir.Path() / "links.db").string()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    ServiceUnderTest service(SHORTLINK_SERVICE_EXE, arguments, c.environment);
    EXPECT_EQ(service.WaitForExit(), 1);
    EXPECT_EQ(service.Errors(), "shortlink-service: " + c.error + " (see --help)\n");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "links.db"));
}

// A zero rate is refused with or without a burst, as are a --host with a scheme other than http or
// https, one with a path, and a $SHORTLINK_HOST value holding a space.
INSTANTIATE_TEST_SUITE_P(
    Settings, RefusedStartTest,
    testing::Values(
        RefusedStart{{"CreateRateZero"},
                     {"--create-rate", "0"},
                     {},
                     "--create-rate wants at least 1 create a minute, or off for no limit, not "
                     "'0'"},
        RefusedStart{{"CreateRateZeroWithBurst"},
                     {"--create-rate", "0,10"},
                     {},
                     "--create-rate wants at least 1 create a minute, or off for no limit, not "
                     "'0,10'"},
        RefusedStart{{"HostOfAnotherScheme"},
                     {"--host", "ftp://links.example.org"},
                     {},
                     "--host wants NAME[:PORT], http://NAME[:PORT] or https://NAME[:PORT], not "
                     "'ftp://links.example.org'"},
        RefusedStart{{"HostWithPath"},
                     {"--host", "https://links.example.org/s"},
                     {},
                     "--host wants NAME[:PORT], http://NAME[:PORT] or https://NAME[:PORT], not "
                     "'https://links.example.org/s'"},
        RefusedStart{{"UnusableEnvironment"},
                     {},
                     {"SHORTLINK_HOST=links example"},
                     "$SHORTLINK_HOST wants NAME[:PORT], http://NAME[:PORT] or "
                     "https://NAME[:PORT], not 'links example'"}),
    CaseName());

// --create-rate off stays what it was: no limit.
TEST(CreateRateOff, LetsEveryCreateThrough) {
    ScopedTempDir dir;
    ServiceUnderTest service(SHORTLINK_SERVICE_EXE,
                             {"--listen", "127.0.0.1:0", "--create-rate", "off", "--db",
                              (dir.Path() / "links.db").string()});
    const std::uint16_t port = service.WaitUntilListening();
    ASSERT_NE(port, 0) << service.Errors();
    // More than the default burst of 10 from one address.
    for (int i = 0; i < 15; ++i) {
        // A different long URL each round, so none of the 15 creates repeats an earlier one.
        const std::string target = "/index.php?longurl=http://off.example/" + std::to_string(i);
        EXPECT_EQ(HttpExchange(port, GetRequest(target)).status, 200) << i;
    }
    EXPECT_EQ(service.Stop(), 0) << service.Errors();
}

}  // namespace

}  // namespace vemo
