// HEAD only asks: a link checker or a chat preview that sends it to a create's address stores
// nothing, spends none of the client's create rate, and learns that only GET creates there.
// The real service.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "service/routes/request_router.h"
#include "tests/support/named_case.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"

namespace vemo {

namespace {

struct HeadCase : NamedCase {
    std::string target;
    int status;
    const char* allow;  // the Allow field of the answer, "" for none
};

class HeadRequestTest : public testing::TestWithParam<HeadCase> {};

TEST_P(HeadRequestTest, NeverCreatesALink) {
    const HeadCase& c = GetParam();
    ScopedTempDir dir;
    const std::string database = (dir.Path() / "links.db").string();
    // One create a minute: a HEAD that took the client's only token would show in the GET after.
    ServiceUnderTest service(SHORTLINK_SERVICE_EXE,
                             {"--listen", "127.0.0.1:0", "--host", "localhost", "--create-rate",
                              "1,1", "--db", database});
    const std::uint16_t port = service.WaitUntilListening();
    ASSERT_NE(port, 0) << service.Errors();

    for (int i = 0; i < 3; ++i) {
        const HttpReply head = HttpExchange(port, HeadRequest(c.target));
        EXPECT_EQ(head.status, c.status) << head.head;
        EXPECT_EQ(head.Header("Allow"), c.allow) << head.head;
        EXPECT_EQ(head.body, "");
    }
    const HttpReply metrics = HttpExchange(port, GetRequest("/metrics"));
    EXPECT_NE(metrics.body.find("\nshortlink_creates_total 0\n"), std::string::npos)
        << metrics.body;
    EXPECT_NE(metrics.body.find("shortlink_create_refusals_total{reason=\"rate_limited\"} 0"),
              std::string::npos)
        << metrics.body;

    // The same target as a GET: what the HEADs did not do.
    const HttpReply get = HttpExchange(port, GetRequest(c.target));
    EXPECT_EQ(get.status, 200) << get.body;
    ASSERT_EQ(service.Stop(), 0) << service.Errors();

    const ProgramRun listed =
        RunProgram({SHORTLINK_SERVICE_EXE, "admin", "--db", database, "list"}, kServiceWait);
    ASSERT_EQ(listed.exitStatus, 0) << listed.errors;
    const bool getCreates = c.target != "/";
    EXPECT_EQ(listed.output.find("http://head.example/") != std::string::npos, getCreates)
        << listed.output;
    EXPECT_EQ(std::count(listed.output.begin(), listed.output.end(), '\n'), getCreates ? 1 : 0)
        << listed.output;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, HeadRequestTest,
    testing::Values(
        HeadCase{{"ClientCreate"}, "/index.php?longurl=http://head.example/a", 405, "GET"},
        HeadCase{{"ClientCreateAbsolute"},
                 "http://localhost/index.php?longurl=http://head.example/b?x=1%26y=2",
                 405,
                 "GET"},
        HeadCase{{"FormCreate"}, "/?longurl=http%3A%2F%2Fhead.example%2Fc", 405, "GET"},
        HeadCase{{"FormCreateAfterOtherField"},
                 "/?x=1&longurl=http%3A%2F%2Fhead.example%2Fd",
                 405,
                 "GET"},
        HeadCase{{"LandingPageWithoutCreate"}, "/", 200, ""}),
    CaseName());

}  // namespace

}  // namespace vemo
