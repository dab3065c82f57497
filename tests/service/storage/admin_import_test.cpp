// "admin import" takes only links a create would make: every refused line is named with its line
// and reason, nothing of the file is stored, and the service never redirects to any of them; on
// SQLite and (under with_postgres.sh) PostgreSQL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "service/admin/service_host.h"
#include "tests/service/storage/service_node.h"
#include "tests/support/named_case.h"
#include "tests/support/store_backend.h"
#include "tests/support/temp_dir.h"

namespace vemo {

namespace {

using test_support::Admin;
using test_support::AnswerFrom;
using test_support::ServiceNode;
using test_support::StatusFrom;

using namespace std::string_literals;

constexpr char kServiceHost[] = "links.example.org";
constexpr char kGoodLine[] =
    R"({"code":"Good01","url":"http://a.de/","created":"2026-01-01T00:00:00Z","clicks":1})";

std::string JsonLine(const std::string& code, const std::string& quotedUrl) {
    return R"({"code":")" + code + R"(","url":)" + quotedUrl +
           R"(,"created":"2026-01-01T00:00:00Z","clicks":3,"state":"active"})";
}

struct RefusedUrlCase : NamedCase {
    std::string file;                  // the import file; its second line is the refused one
    const char* format;                // "jsonl" or "csv"
    std::string error;                 // the line naming the refused one, after "FILE, "
    bool hostFromEnvironment = false;  // $SHORTLINK_HOST instead of --host
};

// What a create refuses, as an import line: each would redirect visitors somewhere no create sends
// them (a script, a page made of the URL, the service itself in a loop, this machine), or holds
// bytes that split or end the Location header.
const RefusedUrlCase kRefusedUrls[] = {
    {{"Javascript"},
     std::string(kGoodLine) + "\n" + JsonLine("Bad001", R"u("javascript:alert(document.domain)")u"),
     "jsonl",
     "line 2 (code Bad001): the URL is not http or https"},
    {{"DataUrl"},
     std::string(kGoodLine) + "\n" +
         JsonLine("Bad001", R"u("data:text/html,<script>alert(1)</script>")u"),
     "jsonl",
     "line 2 (code Bad001): the URL is not http or https"},
    {{"TheServiceItself"},
     std::string(kGoodLine) + "\n" + JsonLine("Bad001", R"u("http://links.example.org/Good01")u"),
     "jsonl",
     "line 2 (code Bad001): the URL leads to the service itself or to loopback"},
    {{"TheServiceItselfByItsEnvironment"},
     std::string(kGoodLine) + "\n" + JsonLine("Bad001", R"u("https://LINKS.example.org./x")u"),
     "jsonl",
     "line 2 (code Bad001): the URL leads to the service itself or to loopback",
     true},
    {{"LoopbackShortForm"},
     std::string(kGoodLine) + "\n" + JsonLine("Bad001", R"u("http://127.1/")u"),
     "jsonl",
     "line 2 (code Bad001): the URL leads to the service itself or to loopback"},
    {{"CrLf"},
     std::string(kGoodLine) + "\n" + JsonLine("Bad001", R"u("http://a.de/\r\nSet-Cookie: a=b")u"),
     "jsonl",
     "line 2 (code Bad001): the URL is no http://HOST/... a browser reads as such, or holds a "
     "control character"},
    {{"Nul"},
     std::string(kGoodLine) + "\n" + JsonLine("Bad001", R"u("http://a.de/\u0000x")u"),
     "jsonl",
     "line 2 (code Bad001): the URL is no http://HOST/... a browser reads as such, or holds a "
     "control character"},
    {{"NoScheme"},
     std::string(kGoodLine) + "\n" + JsonLine("Bad001", R"u("a.de/x")u"),
     "jsonl",
     "line 2 (code Bad001): the URL is no http://HOST/... a browser reads as such, or holds a "
     "control character"},
    {{"InvalidUtf8"},
     std::string(kGoodLine) + "\n" + JsonLine("Bad001", "\"http://a.de/\xC3(\xFF\""),
     "jsonl",
     "line 2: not UTF-8 (a URL of other bytes goes in \"url_bytes\")"},
    {{"CsvJavascript"},
     "code,url,created,clicks,state\r\nGood01,http://a.de/,2026-01-01T00:00:00Z,1,active\r\n"
     "Bad001,javascript:alert(1),2026-01-01T00:00:00Z,0,disabled\r\n",
     "csv",
     "line 3 (code Bad001): the URL is not http or https"},
};

class AdminImportTest : public testing::TestWithParam<StoreBackend> {
protected:
    std::string EmptyDatabase() {
        if (GetParam() == StoreBackend::Postgres) return test_support::EmptiedPostgresDatabase();
        return (m_dir.Path() / "links.db").string();
    }

    ScopedTempDir m_dir;
};

INSTANTIATE_TEST_SUITE_P(Backends, AdminImportTest,
                         testing::ValuesIn(test_support::TestedStoreBackends()),
                         [](const testing::TestParamInfo<StoreBackend>& info) {
                             return test_support::StoreBackendText(info.param);
                         });

TEST_P(AdminImportTest, RefusesEveryFileWithAUrlACreateWouldRefuse) {
    const std::string database = EmptyDatabase();
    for (const RefusedUrlCase& c : kRefusedUrls) {
        SCOPED_TRACE(c.name);
        const auto file = m_dir.Path() / (std::string(c.name) + "." + c.format);
        WriteFileBytes(file, c.file + "\n");
        std::vector<std::string> arguments = {"import", "--format", c.format};
        if (c.hostFromEnvironment) {
            setenv("SHORTLINK_HOST", kServiceHost, 1);
        } else {
            arguments.insert(arguments.end(), {"--host", kServiceHost});
        }
        arguments.push_back(file.string());
        const ProgramRun imported = Admin(database, arguments);
        unsetenv("SHORTLINK_HOST");
        EXPECT_EQ(imported.exitStatus, 1);
        EXPECT_EQ(imported.output, "");
        const std::string prefix = "shortlink-service admin: " + file.string() + ", ";
        if (std::string(c.error).starts_with("line 2: ")) {
            // A fault of the format itself: the first one ends the reading.
            EXPECT_EQ(imported.errors, prefix + c.error + "; nothing was imported\n");
        } else {
            EXPECT_EQ(imported.errors,
                      prefix + c.error + "\nshortlink-service admin: " + file.string() +
                          ": 1 line(s) hold a URL the service would not shorten (as " +
                          kServiceHost + "); nothing was imported\n");
        }
    }
    // Not even the good lines were stored, and the SQLite file was not made.
    if (GetParam() == StoreBackend::Sqlite) {
        EXPECT_FALSE(std::filesystem::exists(database));
    } else {
        const ProgramRun exported = Admin(database, {"export"});
        EXPECT_EQ(exported.exitStatus, 0) << exported.errors;
        EXPECT_EQ(exported.output, "");
    }

    // The service redirects none of them; the good line alone, imported, it redirects.
    const auto good = m_dir.Path() / "good.jsonl";
    WriteFileBytes(good, std::string(kGoodLine) + "\n");
    const ProgramRun imported = Admin(database, {"import", "--host", kServiceHost, good.string()});
    EXPECT_EQ(imported.exitStatus, 0) << imported.errors;
    EXPECT_EQ(imported.output, "1 added, 0 already stored, 0 skipped\n");
    ServiceNode node(database);
    ASSERT_NE(node.Port(), 0) << node.Errors();
    EXPECT_EQ(StatusFrom(node.Port(), "GET", "/Bad001"), 404);
    const std::string redirect = AnswerFrom(node.Port(), "GET", "/Good01");
    EXPECT_TRUE(redirect.starts_with("HTTP/1.0 302 ")) << redirect;
    EXPECT_NE(redirect.find("\r\nLocation: http://a.de/\r\n"), std::string::npos) << redirect;
}

// Several refused lines are all named, in the order of the file, so that one run shows every line
// to mend.
TEST_P(AdminImportTest, NamesEveryRefusedLine) {
    const std::string database = EmptyDatabase();
    const auto file = m_dir.Path() / "links.jsonl";
    WriteFileBytes(file, JsonLine("Bad001", R"u("javascript:x")u") + "\n" + kGoodLine + "\n\n" +
                             JsonLine("Bad002", R"u("http://[::1]:8080/")u") + "\n");
    const ProgramRun imported = Admin(database, {"import", "--host", kServiceHost, file.string()});
    EXPECT_EQ(imported.exitStatus, 1);
    const std::string prefix = "shortlink-service admin: " + file.string();
    EXPECT_EQ(imported.errors,
              prefix + ", line 1 (code Bad001): the URL is not http or https\n" + prefix +
                  ", line 4 (code Bad002): the URL leads to the service itself or to loopback\n" +
                  prefix + ": 2 line(s) hold a URL the service would not shorten (as " +
                  kServiceHost + "); nothing was imported\n");

    // A host no service takes cannot be told apart from the URLs' hosts.
    WriteFileBytes(file, std::string(kGoodLine) + "\n");
    setenv("SHORTLINK_HOST", "links example", 1);
    const ProgramRun badHost = Admin(database, {"import", file.string()});
    unsetenv("SHORTLINK_HOST");
    EXPECT_EQ(badHost.exitStatus, 1);
    EXPECT_EQ(badHost.errors,
              "shortlink-service admin: the service's host 'links example' is not "
              "[http://|https://]NAME[:PORT]; give it with --host\n");
    EXPECT_EQ(Admin(database, {"export"}).output, "");
}

// The host of the package's configuration, when neither --host nor $SHORTLINK_HOST names one.
TEST(ConfiguredServiceHost, ComesFromTheOptionTheEnvironmentOrTheServicesFile) {
    ScopedTempDir dir;
    const auto file = dir.Path() / "environment";
    WriteFileBytes(file,
                   "# the service's settings\nSHORTLINK_DB=/srv/links.db\n"
                   "SHORTLINK_HOST = \"old.example\"\nSHORTLINK_HOST='links.example.org'\n");
    unsetenv("SHORTLINK_HOST");
    EXPECT_EQ(ConfiguredServiceHost(std::nullopt, file), "links.example.org");
    EXPECT_EQ(ConfiguredServiceHost(std::nullopt, dir.Path() / "missing"), "localhost");
    setenv("SHORTLINK_HOST", "env.example", 1);
    EXPECT_EQ(ConfiguredServiceHost(std::nullopt, file), "env.example");
    EXPECT_EQ(ConfiguredServiceHost("given.example:8080", file), "given.example:8080");
    unsetenv("SHORTLINK_HOST");
}

}  // namespace

}  // namespace vemo
