// The JSON API against the real shortlink-service, spoken to by curl over loopback, on SQLite and
// (where tests/service/with_postgres.sh started a server) on PostgreSQL.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "service/api/api_request.h"
#include "service/links/api_key.h"
#include "service/links/link_code.h"
#include "tests/support/child_process.h"
#include "tests/support/store_backend.h"
#include "tests/support/temp_dir.h"

namespace vemo {

namespace {

constexpr std::chrono::seconds kWait{10};
constexpr char kServiceHost[] = "short.example";
// The one address allowed to create through index.php: the API's calls come from 127.0.0.1,
// outside it, and a key must carry them all the same.
constexpr char kCreateAddress[] = "127.0.0.2";

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string Header(const std::string& lowerCaseName) const {
        const auto found = headers.find(lowerCaseName);
        return found == headers.end() ? "" : found->second;
    }

    nlohmann::json Json() const {
        return nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    }
};

// curl -i's output: status line, fields, blank line, body.
HttpReply ParseReply(const std::string& raw) {
    HttpReply reply;
    const std::size_t headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos) return reply;
    reply.body = raw.substr(headEnd + 4);
    const std::string head = raw.substr(0, headEnd);
    std::size_t lineStart = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineStart);
    const std::size_t blank = statusLine.find(' ');
    if (blank != std::string::npos) reply.status = std::atoi(statusLine.c_str() + blank + 1);
    while (lineStart != std::string::npos) {
        lineStart += 2;
        const std::size_t lineEnd = head.find("\r\n", lineStart);
        const std::string line = head.substr(lineStart, lineEnd - lineStart);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            reply.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        }
        lineStart = lineEnd;
    }
    return reply;
}

struct Call {
    std::string method = "GET";
    std::string path;
    std::optional<std::string> key = std::nullopt;
    std::optional<std::string> body = std::nullopt;
    std::vector<std::string> extra = {};  // more curl arguments
    std::size_t node = 0;                 // which of the services started on the database
};

enum class KeyState { Good, Missing, Wrong, Revoked };

const char* KeyStateText(KeyState state) {
    switch (state) {
        case KeyState::Good:
            return "GoodKey";
        case KeyState::Missing:
            return "NoKey";
        case KeyState::Wrong:
            return "WrongKey";
        case KeyState::Revoked:
            return "RevokedKey";
    }
    return "?";
}

// A service started for one test on an empty database, with keys made by the admin command (a good
// one with the admin role, a revoked one, and "alice" and "bob" with the create role), one link
// made through index.php and visited twice, and one made through the API under the code "taken".
class ApiLinksTest {
public:
    explicit ApiLinksTest(StoreBackend backend)
        : m_database(backend == StoreBackend::Sqlite ? (m_dir.Path() / "links.db").string()
                                                     : test_support::EmptiedPostgresDatabase()) {}

    bool Start() {
        m_goodKey = AddKey("good", "admin");
        m_aliceKey = AddKey("alice");
        m_bobKey = AddKey("bob");
        const std::string revoked = AddKey("old");
        if (Admin({"key", "revoke", "old"}).exitStatus != 0) return false;
        m_revokedKey = revoked;
        m_wrongKey = NewApiKey();
        if (!StartNode()) return false;
        const HttpReply created = Send({.path = "/index.php?longurl=http://a.example/existing",
                                        .extra = {"--interface", kCreateAddress}});
        if (created.status != 200) return false;
        m_existingCode = created.body.substr(created.body.rfind('/') + 1);
        for (int visit = 0; visit < 2; ++visit) {
            if (Send({.path = "/" + m_existingCode}).status != 302) return false;
        }
        return Send({"POST", "/api/links", m_goodKey,
                     R"({"url": "http://a.example/taken-target", "code": "taken"})"})
                   .status == 201;
    }

    ProgramRun Admin(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {SHORTLINK_SERVICE_EXE, "admin", "--db", m_database});
        return RunProgram(std::move(arguments), kWait);
    }

    std::string AddKey(const std::string& name, const std::string& role = "create") {
        const ProgramRun run = Admin({"key", "add", name, "--role", role});
        EXPECT_EQ(run.exitStatus, 0) << run.errors;
        return run.output.substr(0, run.output.find('\n'));
    }

    // One more service on the same database, as another node; Call::node picks it.
    bool StartNode() {
        auto& node = m_nodes.emplace_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{SHORTLINK_SERVICE_EXE, "--listen", "127.0.0.1:0", "--host",
                                     kServiceHost, "--db", m_database, "--allow-create",
                                     std::string(kCreateAddress) + "/32", "--create-rate", "off"}));
        const std::string marker = "listening on 127.0.0.1:";
        if (!node->WaitForErrors(marker, kWait) || !node->WaitForErrors(",", kWait)) {
            ADD_FAILURE() << "the service does not listen: " << node->Errors();
            return false;
        }
        m_ports.push_back(static_cast<std::uint16_t>(
            std::stoi(node->Errors().substr(node->Errors().find(marker) + marker.size()))));
        return true;
    }

    // Sends call until its status is status, within the wait; whether it came to be. The nodes
    // read the keys again every so often, so a key's change reaches each soon, not at once.
    bool AwaitStatus(const Call& call, int status) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Send(call).status == status) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    HttpReply Send(const Call& call) {
        std::vector<std::string> arguments = {"curl", "-sS",       "-i", "--max-time", "10",
                                              "-X",   call.method, "-H", "Expect:"};
        if (call.key)
            arguments.insert(arguments.end(), {"-H", "Authorization: Bearer " + *call.key});
        if (call.body) {
            const auto file = m_dir.Path() / ("body" + std::to_string(++m_bodies));
            WriteFileBytes(file, *call.body);
            arguments.insert(arguments.end(), {"-H", "Content-Type: application/json",
                                               "--data-binary", "@" + file.string()});
        }
        arguments.insert(arguments.end(), call.extra.begin(), call.extra.end());
        arguments.push_back("http://127.0.0.1:" + std::to_string(m_ports.at(call.node)) +
                            call.path);
        const ProgramRun run = RunProgram(std::move(arguments), kWait);
        EXPECT_EQ(run.exitStatus, 0) << "curl: " << run.errors;
        return ParseReply(run.output);
    }

    std::optional<std::string> KeyFor(KeyState state) const {
        switch (state) {
            case KeyState::Good:
                return m_goodKey;
            case KeyState::Missing:
                return std::nullopt;
            case KeyState::Wrong:
                return m_wrongKey;
            case KeyState::Revoked:
                return m_revokedKey;
        }
        return std::nullopt;
    }

    // Where GET /code sends a visitor: the Location, or "" when there is no redirect.
    std::string RedirectOf(const std::string& code) {
        const HttpReply reply = Send({.path = "/" + code});
        return reply.status == 302 ? reply.Header("location") : "";
    }

    const std::string& Database() const { return m_database; }
    const std::string& ExistingCode() const { return m_existingCode; }
    const std::string& GoodKey() const { return m_goodKey; }
    const std::string& AliceKey() const { return m_aliceKey; }
    const std::string& BobKey() const { return m_bobKey; }
    const std::string& WrongKey() const { return m_wrongKey; }
    std::string Errors() const { return m_nodes.empty() ? "" : m_nodes.front()->Errors(); }

private:
    ScopedTempDir m_dir;
    std::string m_database;
    std::vector<std::unique_ptr<ChildProcess>> m_nodes;
    std::vector<std::uint16_t> m_ports;
    std::string m_goodKey, m_aliceKey, m_bobKey, m_revokedKey, m_wrongKey;
    std::string m_existingCode;
    int m_bodies = 0;
};

bool IsUtcTimestamp(const nlohmann::json& value) {
    return value.is_string() && std::regex_match(value.get<std::string>(),
                                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"));
}

// The fields every answer about one link carries.
void ExpectLink(const nlohmann::json& link, const std::string& code, const std::string& url) {
    ASSERT_TRUE(link.is_object()) << link;
    EXPECT_EQ(link.value("code", ""), code) << link;
    EXPECT_EQ(link.value("short", ""), std::string("http://") + kServiceHost + "/" + code);
    EXPECT_EQ(link.value("url", ""), url);
    EXPECT_TRUE(IsUtcTimestamp(link["created"])) << link;
}

// One row of the table: a call, its status with the good key, and what must hold afterwards,
// told whether the call was accepted (good key) or refused with 401.
struct Operation {
    const char* name;
    void (*arrange)(ApiLinksTest& api);
    Call (*call)(ApiLinksTest& api);
    int acceptedStatus;
    void (*check)(ApiLinksTest& api, const HttpReply& reply, bool accepted);
};

const Operation kOperations[] = {
    {"Create", nullptr,
     [](ApiLinksTest&) {
         return Call{"POST", "/api/links", {}, R"({"url": "http://a.example/new"})"};
     },
     201,
     [](ApiLinksTest& api, const HttpReply& reply, bool accepted) {
         // A refused create made nothing: the same create with the good key is still new.
         const HttpReply again =
             api.Send({"POST", "/api/links", api.GoodKey(), R"({"url": "http://a.example/new"})"});
         EXPECT_EQ(again.status, accepted ? 200 : 201) << again.body;
         if (!accepted) return;
         const std::string code = reply.Json().value("code", "");
         EXPECT_TRUE(IsLinkCode(code)) << reply.body;
         ExpectLink(reply.Json(), code, "http://a.example/new");
         EXPECT_EQ(again.Json().value("code", ""), code);
         EXPECT_EQ(api.RedirectOf(code), "http://a.example/new");
     }},
    {"CustomCode", nullptr,
     [](ApiLinksTest&) {
         return Call{"POST",
                     "/api/links",
                     {},
                     R"({"url": "http://a.example/custom", "code": "my-code_1"})"};
     },
     201,
     [](ApiLinksTest& api, const HttpReply& reply, bool accepted) {
         EXPECT_EQ(api.RedirectOf("my-code_1"), accepted ? "http://a.example/custom" : "");
         if (accepted) {
             ExpectLink(reply.Json(), "my-code_1", "http://a.example/custom");
         }
     }},
    {"TakenCode", nullptr,
     [](ApiLinksTest&) {
         return Call{
             "POST", "/api/links", {}, R"({"url": "http://a.example/other", "code": "taken"})"};
     },
     409,
     [](ApiLinksTest& api, const HttpReply& reply, bool accepted) {
         EXPECT_EQ(api.RedirectOf("taken"), "http://a.example/taken-target");
         if (accepted) {
             EXPECT_FALSE(reply.Json().contains("code")) << reply.body;
         }
     }},
    {"BadJson", nullptr,
     [](ApiLinksTest&) {
         return Call{"POST", "/api/links", {}, R"({"url": "http://a.exa)"};
     },
     400, nullptr},
    {"BadUrl", nullptr,
     [](ApiLinksTest&) {
         return Call{"POST", "/api/links", {}, R"({"url": "mailto:a@example.org", "code": "js"})"};
     },
     400, [](ApiLinksTest& api, const HttpReply&, bool) { EXPECT_EQ(api.RedirectOf("js"), ""); }},
    {"Get", nullptr,
     [](ApiLinksTest& api) {
         return Call{"GET", "/api/links/" + api.ExistingCode()};
     },
     200,
     [](ApiLinksTest& api, const HttpReply& reply, bool accepted) {
         if (!accepted) {
             EXPECT_EQ(reply.body.find("a.example"), std::string::npos) << reply.body;
             return;
         }
         ExpectLink(reply.Json(), api.ExistingCode(), "http://a.example/existing");
         EXPECT_EQ(reply.Json().value("clicks", -1), 2) << reply.body;
     }},
    {"Delete", nullptr,
     [](ApiLinksTest& api) {
         return Call{"DELETE", "/api/links/" + api.ExistingCode()};
     },
     204,
     [](ApiLinksTest& api, const HttpReply& reply, bool accepted) {
         EXPECT_EQ(api.RedirectOf(api.ExistingCode()), accepted ? "" : "http://a.example/existing");
         if (accepted) {
             EXPECT_EQ(reply.body, "");
         }
         const HttpReply lookup =
             api.Send({"GET", "/api/links/" + api.ExistingCode(), api.GoodKey()});
         EXPECT_EQ(lookup.status, accepted ? 404 : 200) << lookup.body;
     }},
    {"GetAfterDelete",
     [](ApiLinksTest& api) {
         const HttpReply removed =
             api.Send({"DELETE", "/api/links/" + api.ExistingCode(), api.GoodKey()});
         EXPECT_EQ(removed.status, 204) << removed.body;
     },
     [](ApiLinksTest& api) {
         return Call{"GET", "/api/links/" + api.ExistingCode()};
     },
     404, nullptr},
};

using ApiCase = std::tuple<StoreBackend, const Operation*, KeyState>;

std::string ApiCaseName(const testing::TestParamInfo<ApiCase>& info) {
    const auto& [backend, operation, key] = info.param;
    return std::string(test_support::StoreBackendText(backend)) + "_" + operation->name + "_" +
           KeyStateText(key);
}

class ApiKeyTableTest : public testing::TestWithParam<ApiCase> {};

// Every call with a key in use gets its answer; without one, with an unknown one or with a
// revoked one it gets 401 and changes nothing.
TEST_P(ApiKeyTableTest, AnswersKeyedCallsAndRefusesTheRest) {
    const auto& [backend, operation, key] = GetParam();
    ApiLinksTest api(backend);
    ASSERT_TRUE(api.Start()) << api.Errors();
    if (operation->arrange) operation->arrange(api);
    Call call = operation->call(api);
    call.key = api.KeyFor(key);
    const HttpReply reply = api.Send(call);
    const bool accepted = key == KeyState::Good;
    EXPECT_EQ(reply.status, accepted ? operation->acceptedStatus : 401) << reply.body;
    if (!accepted) {
        EXPECT_EQ(reply.Header("www-authenticate"), "Bearer");
    }
    if (reply.status != 204) {
        EXPECT_EQ(reply.Header("content-type"), "application/json");
        // Each refusal says why in {"error": ...}.
        if (reply.status >= 400) {
            EXPECT_TRUE(reply.Json()["error"].is_string()) << reply.body;
        }
    }
    if (operation->check) operation->check(api, reply, accepted);
}

std::vector<const Operation*> AllOperations() {
    std::vector<const Operation*> operations;
    for (const Operation& operation : kOperations) operations.push_back(&operation);
    return operations;
}

INSTANTIATE_TEST_SUITE_P(Calls, ApiKeyTableTest,
                         testing::Combine(testing::ValuesIn(test_support::TestedStoreBackends()),
                                          testing::ValuesIn(AllOperations()),
                                          testing::Values(KeyState::Good, KeyState::Missing,
                                                          KeyState::Wrong, KeyState::Revoked)),
                         ApiCaseName);

class ApiLinksBackendTest : public testing::TestWithParam<StoreBackend> {
protected:
    void SetUp() override { ASSERT_TRUE(m_api.Start()) << m_api.Errors(); }

    HttpReply Create(const std::string& body) {
        return m_api.Send({"POST", "/api/links", m_api.GoodKey(), body});
    }

    // A call with the key of caller ("alice", "bob" or "admin"); an empty path is /api/links.
    HttpReply Send(const std::string& caller, const std::string& method, const std::string& path,
                   std::optional<std::string> body) {
        const std::string& key = caller == "alice" ? m_api.AliceKey()
                                 : caller == "bob" ? m_api.BobKey()
                                                   : m_api.GoodKey();
        return m_api.Send({method, path.empty() ? "/api/links" : path, key, std::move(body)});
    }

    ApiLinksTest m_api{GetParam()};
};

std::string BackendName(const testing::TestParamInfo<StoreBackend>& info) {
    return test_support::StoreBackendText(info.param);
}

INSTANTIATE_TEST_SUITE_P(Backends, ApiLinksBackendTest,
                         testing::ValuesIn(test_support::TestedStoreBackends()), BackendName);

// A URL has one link: asking for a code for a URL that has one already names the one it has;
// asking again for the code it has is the same create sent twice.
TEST_P(ApiLinksBackendTest, CodeForAUrlWithALinkIsRefusedNamingItsCode) {
    const std::string existing = "http://a.example/existing";
    const HttpReply other = Create(R"({"url": ")" + existing + R"(", "code": "second"})");
    EXPECT_EQ(other.status, 409) << other.body;
    EXPECT_EQ(other.Json().value("code", ""), m_api.ExistingCode()) << other.body;
    EXPECT_EQ(m_api.RedirectOf("second"), "");

    const HttpReply same =
        Create(R"({"url": ")" + existing + R"(", "code": ")" + m_api.ExistingCode() + R"("})");
    EXPECT_EQ(same.status, 200) << same.body;
    ExpectLink(same.Json(), m_api.ExistingCode(), existing);

    const HttpReply plain = Create(R"({"url": ")" + existing + R"("})");
    EXPECT_EQ(plain.status, 200) << plain.body;
    EXPECT_EQ(plain.Json().value("code", ""), m_api.ExistingCode());
}

// The code is the whole path: index.php, the figures page and the redirect all take it.
TEST_P(ApiLinksBackendTest, CustomCodeIsFollowedAndCountedLikeAnyOther) {
    ASSERT_EQ(Create(R"({"url": "http://a.example/\u00e4?q=1", "code": "A_b-9"})").status, 201);
    EXPECT_EQ(m_api.RedirectOf("A_b-9"), "http://a.example/%C3%A4?q=1");
    EXPECT_EQ(m_api.Send({.path = "/A_b-9+"}).status, 200);
    const HttpReply lookup = m_api.Send({"GET", "/api/links/A_b-9", m_api.GoodKey()});
    EXPECT_EQ(lookup.Json().value("url", ""), "http://a.example/\xC3\xA4?q=1") << lookup.body;
    EXPECT_EQ(lookup.Json().value("clicks", -1), 1) << lookup.body;
    // The desktop client's create of the same URL finds the same link.
    const HttpReply client = m_api.Send({.path = "/index.php?longurl=http://a.example/\xC3\xA4?q=1",
                                         .extra = {"--interface", kCreateAddress}});
    EXPECT_EQ(client.body, std::string("http://") + kServiceHost + "/A_b-9");
}

// index.php answers the desktop client exactly as before: plain Windows-1252 text holding the
// short link and nothing else, and refuses creates from addresses outside --allow-create.
TEST_P(ApiLinksBackendTest, IndexPhpAnswersStayAsTheDesktopClientReadsThem) {
    const HttpReply created = m_api.Send({.path = "/index.php?longurl=http://a.example/x%26y",
                                          .extra = {"--interface", kCreateAddress}});
    EXPECT_EQ(created.status, 200);
    EXPECT_EQ(created.Header("content-type"), "text/plain; charset=windows-1252");
    EXPECT_TRUE(std::regex_match(
        created.body, std::regex(std::string("http://") + kServiceHost + "/[0-9a-zA-Z]+")))
        << created.body;
    const HttpReply refused = m_api.Send({.path = "/index.php?longurl=http://a.example/z"});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.Header("content-type"), "text/plain; charset=windows-1252");
    const std::string code = created.body.substr(created.body.rfind('/') + 1);
    const HttpReply lookup = m_api.Send({"GET", "/api/links/" + code, m_api.GoodKey()});
    EXPECT_EQ(lookup.Json().value("url", ""), "http://a.example/x&y") << lookup.body;
}

// A link the operator disabled stays down: the API shows it as disabled and makes no new link to
// its URL, with or without a code of its own.
TEST_P(ApiLinksBackendTest, UrlOfADisabledLinkGetsNoNewLink) {
    ASSERT_EQ(m_api.Admin({"disable", m_api.ExistingCode()}).exitStatus, 0);
    const HttpReply lookup =
        m_api.Send({"GET", "/api/links/" + m_api.ExistingCode(), m_api.GoodKey()});
    EXPECT_EQ(lookup.status, 200);
    EXPECT_EQ(lookup.Json().value("state", ""), "disabled") << lookup.body;
    for (const std::string body : {R"({"url": "http://a.example/existing"})",
                                   R"({"url": "http://a.example/existing", "code": "again"})"}) {
        const HttpReply refused = Create(body);
        EXPECT_EQ(refused.status, 403) << body << refused.body;
        EXPECT_TRUE(refused.Json()["error"].is_string()) << refused.body;
    }
    EXPECT_EQ(m_api.RedirectOf("again"), "");
    EXPECT_EQ(m_api.RedirectOf(m_api.ExistingCode()), "");
}

TEST_P(ApiLinksBackendTest, BodyPastTheLimitIs413AndOneWithoutLengthIs411) {
    const std::string padding(kMaxApiBodyBytes, ' ');
    const HttpReply large = Create(R"({"url": "http://a.example/big"})" + padding);
    EXPECT_EQ(large.status, 413) << large.body;
    EXPECT_TRUE(large.Json()["error"].is_string()) << large.body;
    const HttpReply chunked = m_api.Send({"POST",
                                          "/api/links",
                                          m_api.GoodKey(),
                                          R"({"url": "http://a.example/big"})",
                                          {"-H", "Transfer-Encoding: chunked"}});
    EXPECT_EQ(chunked.status, 411) << chunked.body;
    // Just under the limit, the same padding is blank space in a valid body.
    const std::string under(kMaxApiBodyBytes - 40, ' ');
    EXPECT_EQ(Create(R"({"url": "http://a.example/big"})" + under).status, 201);
}

// Every node holds the keys in memory and reads them again every so often: a key added by the
// admin command, in another process, is taken soon by each node on the database, and refused by
// each soon after it is revoked, while the other keys go on working.
TEST_P(ApiLinksBackendTest, KeyAddedOrRevokedWhileTheNodesRunCountsOnEveryNode) {
    ASSERT_TRUE(m_api.StartNode()) << m_api.Errors();
    const std::string key = m_api.AddKey("late", "admin");
    for (std::size_t node : {0u, 1u}) {
        const Call lookup{"GET", "/api/links/taken", key, std::nullopt, {}, node};
        EXPECT_TRUE(m_api.AwaitStatus(lookup, 200)) << "node " << node;
    }
    ASSERT_EQ(m_api.Admin({"key", "revoke", "late"}).exitStatus, 0);
    for (std::size_t node : {0u, 1u}) {
        const Call lookup{"GET", "/api/links/taken", key, std::nullopt, {}, node};
        EXPECT_TRUE(m_api.AwaitStatus(lookup, 401)) << "node " << node;
        const HttpReply other =
            m_api.Send({"GET", "/api/links/taken", m_api.GoodKey(), std::nullopt, {}, node});
        EXPECT_EQ(other.status, 200) << "node " << node << ": " << other.body;
    }
}

TEST_P(ApiLinksBackendTest, KeyCommandsListAddAndRevokeByName) {
    const ProgramRun list = m_api.Admin({"key", "list"});
    EXPECT_EQ(list.exitStatus, 0) << list.errors;
    const std::string when = R"(\t\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\t)";
    EXPECT_TRUE(std::regex_match(list.output, std::regex("alice" + when + "create\nbob" + when +
                                                         "create\ngood" + when + "admin\n")))
        << list.output;
    // A name is one key; a refused command says why on one line and changes nothing.
    const ProgramRun twice = m_api.Admin({"key", "add", "good"});
    EXPECT_EQ(twice.exitStatus, 1);
    EXPECT_EQ(twice.output, "");
    EXPECT_NE(twice.errors.find("exists already"), std::string::npos) << twice.errors;
    const std::vector<std::string> refused[] = {
        {"key", "revoke", "nobody"},
        {"key", "add", "bad name"},
        {"key", "frobnicate"},
        {"key", "add", "x", "--role", "owner"},
        {"key", "add", "x", "--role"},
        {"key", "add", "x", "--role=admin", "--role=admin"},
        {"key", "add", "x", "y"},
        {"key", "add", "--role", "admin"},
        {"key", "add", "x", "--rank", "admin"},
    };
    for (const auto& arguments : refused) {
        const ProgramRun run = m_api.Admin(arguments);
        EXPECT_EQ(run.exitStatus, 1) << arguments.back();
        EXPECT_EQ(run.output, "") << arguments.back();
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    }
    EXPECT_EQ(m_api.Admin({"key", "list"}).output, list.output);
    EXPECT_EQ(m_api.Send({"GET", "/api/links/" + m_api.ExistingCode(), m_api.GoodKey()}).status,
              200);
}

// The role as the operator gives it, before or after the name; none gives the least role.
TEST_P(ApiLinksBackendTest, KeyAddTakesTheRoleAnywhereAndCreateWithoutOne) {
    const std::vector<std::string> added[] = {{"key", "add", "plain"},
                                              {"key", "add", "--role", "admin", "first"},
                                              {"key", "add", "last", "--role=create"}};
    for (const auto& arguments : added) {
        const ProgramRun run = m_api.Admin(arguments);
        EXPECT_EQ(run.exitStatus, 0) << run.errors;
        EXPECT_TRUE(run.output.starts_with(kApiKeyPrefix)) << run.output;
    }
    const std::string list = m_api.Admin({"key", "list"}).output;
    for (const auto& [name, role] :
         {std::pair{"plain", "create"}, std::pair{"first", "admin"}, std::pair{"last", "create"}}) {
        EXPECT_TRUE(std::regex_search(
            list, std::regex(std::string("(^|\n)") + name + R"(\t[^\t]+\t)" + role + "\n")))
            << name << " in " << list;
    }
}

// One call of a key about one link, and what it must be answered. A key without the admin role
// sees and deletes only the links it made; the answer to any other link is the one for a link
// that does not exist, word for word.
struct AccessStep {
    const char* caller;  // "alice", "bob" or "admin"
    const char* method;
    const char* link;  // "alice's", "bob's" or "index.php's"
    int status;
};

TEST_P(ApiLinksBackendTest, KeySeesAndDeletesOnlyItsOwnLinksUnlessItIsAnAdmin) {
    std::map<std::string, std::string> codes = {{"index.php's", m_api.ExistingCode()}};
    for (const char* owner : {"alice", "bob"}) {
        const HttpReply made = Send(
            owner, "POST", "", R"({"url": "http://a.example/by-)" + std::string(owner) + "\"}");
        ASSERT_EQ(made.status, 201) << made.body;
        codes[std::string(owner) + "'s"] = made.Json().value("code", "");
    }
    const std::string unknown = Send("admin", "GET", "/api/links/NoSuch", std::nullopt).body;
    const AccessStep steps[] = {
        {"alice", "GET", "alice's", 200},     {"alice", "GET", "bob's", 404},
        {"alice", "GET", "index.php's", 404}, {"bob", "GET", "alice's", 404},
        {"admin", "GET", "alice's", 200},     {"admin", "GET", "index.php's", 200},
        {"alice", "DELETE", "bob's", 404},    {"alice", "DELETE", "index.php's", 404},
        {"bob", "DELETE", "alice's", 404},    {"alice", "DELETE", "alice's", 204},
        {"admin", "DELETE", "bob's", 204},    {"admin", "DELETE", "index.php's", 204},
    };
    for (const AccessStep& step : steps) {
        const std::string& code = codes.at(step.link);
        const HttpReply reply = Send(step.caller, step.method, "/api/links/" + code, std::nullopt);
        EXPECT_EQ(reply.status, step.status)
            << step.caller << " " << step.method << " " << step.link << ": " << reply.body;
        if (step.status == 404) {
            EXPECT_EQ(reply.body, unknown);
        }
        if (step.status == 200) {
            EXPECT_EQ(reply.Json().value("code", ""), code);
        }
        // A refused delete left the link as it was; an accepted one took it away.
        if (std::string(step.method) == "DELETE") {
            EXPECT_EQ(m_api.RedirectOf(code).empty(), step.status == 204) << step.link;
        }
    }
}

// The same URL gets one code: a key that asks for a URL another key shortened is told its code,
// but the link stays the other key's, to see and to delete.
TEST_P(ApiLinksBackendTest, UrlShortenedByAnotherKeyGivesItsCodeButNotTheLink) {
    const std::string body = R"({"url": "http://a.example/shared"})";
    const HttpReply made = Send("alice", "POST", "", body);
    ASSERT_EQ(made.status, 201) << made.body;
    const std::string code = made.Json().value("code", "");
    for (const std::string& again :
         {body, R"({"url": "http://a.example/shared", "code": ")" + code + R"("})"}) {
        const HttpReply told = Send("bob", "POST", "", again);
        EXPECT_EQ(told.status, 200) << told.body;
        EXPECT_EQ(told.Json().value("code", ""), code) << told.body;
    }
    EXPECT_EQ(Send("bob", "GET", "/api/links/" + code, std::nullopt).status, 404);
    EXPECT_EQ(Send("bob", "DELETE", "/api/links/" + code, std::nullopt).status, 404);
    EXPECT_EQ(m_api.RedirectOf(code), "http://a.example/shared");
    EXPECT_EQ(Send("alice", "GET", "/api/links/" + code, std::nullopt).status, 200);
    // The desktop client's create finds it too, and takes nothing from its owner either.
    const HttpReply client = m_api.Send({.path = "/index.php?longurl=http://a.example/shared",
                                         .extra = {"--interface", kCreateAddress}});
    EXPECT_EQ(client.body, std::string("http://") + kServiceHost + "/" + code);
    EXPECT_EQ(Send("alice", "DELETE", "/api/links/" + code, std::nullopt).status, 204);
}

// A takedown holds against every key: the API neither deletes nor changes a link the operator
// disabled (409, the owner's key and an admin key alike), and its URL stays refused for creates,
// through the API and index.php.
TEST_P(ApiLinksBackendTest, DisabledLinkIsNotDeletedAndItsUrlStaysRefused) {
    const HttpReply made = Send("alice", "POST", "", R"({"url": "http://a.example/down"})");
    ASSERT_EQ(made.status, 201) << made.body;
    const std::string code = made.Json().value("code", "");
    ASSERT_EQ(m_api.Admin({"disable", code}).exitStatus, 0);
    for (const char* caller : {"alice", "admin"}) {
        const HttpReply refused = Send(caller, "DELETE", "/api/links/" + code, std::nullopt);
        EXPECT_EQ(refused.status, 409) << caller << ": " << refused.body;
        EXPECT_EQ(refused.Header("content-type"), "application/json");
        EXPECT_TRUE(refused.Json()["error"].is_string()) << refused.body;
        EXPECT_EQ(refused.Json().value("state", ""), "disabled") << refused.body;
    }
    EXPECT_EQ(Send("bob", "DELETE", "/api/links/" + code, std::nullopt).status, 404);
    const HttpReply lookup = Send("alice", "GET", "/api/links/" + code, std::nullopt);
    EXPECT_EQ(lookup.Json().value("state", ""), "disabled") << lookup.body;
    EXPECT_EQ(m_api.Send({.path = "/" + code}).status, 410);
    for (const char* caller : {"alice", "bob", "admin"}) {
        EXPECT_EQ(Send(caller, "POST", "", R"({"url": "http://a.example/down"})").status, 403)
            << caller;
    }
    const HttpReply client = m_api.Send({.path = "/index.php?longurl=http://a.example/down",
                                         .extra = {"--interface", kCreateAddress}});
    EXPECT_EQ(client.status, 403) << client.body;
    // The operator lifts it; then the owner may delete the link.
    ASSERT_EQ(m_api.Admin({"enable", code}).exitStatus, 0);
    EXPECT_EQ(Send("alice", "DELETE", "/api/links/" + code, std::nullopt).status, 204);
}

// Calls without a key in use are refused from memory; an address that sends too many of them is
// told to wait (429 with Retry-After) without a look at the database, while its calls with a key
// in use, and other addresses' calls, are answered as before.
TEST_P(ApiLinksBackendTest, AddressSendingWrongKeysIsToldToWait) {
    const Call wrong{"GET", "/api/links/taken", m_api.WrongKey()};
    constexpr int kMostTries = 500;
    HttpReply reply;
    int tries = 0;
    for (; tries < kMostTries; ++tries) {
        reply = m_api.Send(wrong);
        if (reply.status != 401) break;
    }
    EXPECT_GT(tries, 0) << "the first wrong key is a plain 401";
    ASSERT_EQ(reply.status, 429) << reply.body;
    EXPECT_TRUE(std::regex_match(reply.Header("retry-after"), std::regex("[1-9][0-9]*")));
    EXPECT_TRUE(reply.Json()["error"].is_string()) << reply.body;
    EXPECT_EQ(m_api.Send({"GET", "/api/links/taken", m_api.GoodKey()}).status, 200);
    Call elsewhere = wrong;
    elsewhere.extra = {"--interface", kCreateAddress};
    EXPECT_EQ(m_api.Send(elsewhere).status, 401);
}

// The keys are checked from memory: while another session holds the keys' table locked, so that
// no read of it could finish, a wrong key is still refused at once and a key in use still works.
TEST(ApiKeysPostgres, KeysAreCheckedWithoutReadingTheirTable) {
    if (test_support::TestedStoreBackends().size() < 2) {
        GTEST_SKIP() << "runs under tests/service/with_postgres.sh";
    }
    ApiLinksTest api(StoreBackend::Postgres);
    ASSERT_TRUE(api.Start()) << api.Errors();
    const std::unique_ptr<PGconn, decltype(&PQfinish)> locker(PQconnectdb(api.Database().c_str()),
                                                              PQfinish);
    ASSERT_EQ(PQstatus(locker.get()), CONNECTION_OK) << PQerrorMessage(locker.get());
    const auto run = [&](const char* sql) {
        PGresult* result = PQexec(locker.get(), sql);
        EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQerrorMessage(locker.get());
        PQclear(result);
    };
    run("BEGIN");
    run("LOCK TABLE api_keys IN ACCESS EXCLUSIVE MODE");
    // Far less than the pool's statement time-out, which a read of the table would wait for.
    const std::vector<std::string> soon = {"--max-time", "5"};
    const std::string path = "/api/links/" + api.ExistingCode();
    const HttpReply wrong = api.Send({"GET", path, api.WrongKey(), std::nullopt, soon});
    EXPECT_EQ(wrong.status, 401) << wrong.body;
    const HttpReply good = api.Send({"GET", path, api.GoodKey(), std::nullopt, soon});
    EXPECT_EQ(good.status, 200) << good.body;
    run("ROLLBACK");
}

}  // namespace

}  // namespace vemo
