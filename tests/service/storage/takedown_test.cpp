// Disabled and deleted links: the store, the answers, the admin command on the real executable,
// the takedown reaching every node, and export and import, on SQLite and (under with_postgres.sh)
// PostgreSQL.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/links/link_database.h"
#include "service/links/link_store.h"
#include "service/links/link_transfer.h"
#include "service/routes/http_answer.h"
#include "service/routes/request_router.h"
#include "service/storage/open_link_store.h"
#include "tests/service/storage/service_node.h"
#include "tests/support/child_process.h"
#include "tests/support/store_backend.h"
#include "tests/support/temp_dir.h"

namespace vemo {

namespace {

using namespace std::string_literals;

constexpr std::chrono::seconds kWait = test_support::kNodeWait;
using test_support::Admin;
using test_support::ServiceNode;
using test_support::StatusFrom;
using test_support::WatchesConnected;

// Hands out the given codes in turn, then random ones.
LinkStore::CodeGenerator Codes(std::vector<std::string> codes) {
    return [codes = std::move(codes), next = std::size_t{0}]() mutable {
        return next < codes.size() ? codes[next++] : RandomShortCode();
    };
}

class TakedownTest : public testing::TestWithParam<StoreBackend> {
protected:
    void SetUp() override { m_database = EmptyDatabase("links.db"); }

    // An empty database of the backend under test: a new file, or the server's database emptied.
    std::string EmptyDatabase(const std::string& fileName) {
        if (GetParam() == StoreBackend::Postgres) return test_support::EmptiedPostgresDatabase();
        return (m_dir.Path() / fileName).string();
    }

    ScopedTempDir m_dir;
    std::string m_database;
};

INSTANTIATE_TEST_SUITE_P(Backends, TakedownTest,
                         testing::ValuesIn(test_support::TestedStoreBackends()),
                         [](const testing::TestParamInfo<StoreBackend>& info) {
                             return test_support::StoreBackendText(info.param);
                         });

// What the store does with a link in each state: follows only active ones, refuses a disabled
// link's URL, gives a deleted link's URL a new code and never gives the deleted code out again.
TEST_P(TakedownTest, StatesDecideWhatTheStoreAnswers) {
    // The deleted code comes first when a new code is drawn, as an unlucky draw would. A create
    // of a stored URL draws a code it does not use.
    const auto store = OpenLinkStore(
        m_database, Codes({"AbCd12", "XyZ789", "Unusd1", "Unusd2", "AbCd12", "Qr5t78"}));
    ASSERT_EQ(store->CodeFor("http://a.de/"), "AbCd12");
    ASSERT_EQ(store->CodeFor("http://b.de/"), "XyZ789");
    EXPECT_EQ(store->TargetFor("AbCd12"), (LinkTarget{"http://a.de/", LinkState::Active}));

    EXPECT_TRUE(store->SetLinkState("AbCd12", LinkState::Disabled));
    EXPECT_EQ(store->TargetFor("AbCd12"), (LinkTarget{"http://a.de/", LinkState::Disabled}));
    EXPECT_EQ(store->LongUrlFor("AbCd12"), std::nullopt);
    EXPECT_EQ(store->StatsFor("AbCd12")->state, LinkState::Disabled);
    EXPECT_EQ(store->CodeFor("http://a.de/"), "") << "a disabled target is shortened again";

    EXPECT_TRUE(store->SetLinkState("AbCd12", LinkState::Active));
    EXPECT_EQ(store->LongUrlFor("AbCd12"), "http://a.de/");
    EXPECT_EQ(store->CodeFor("http://a.de/"), "AbCd12");

    EXPECT_TRUE(store->SetLinkState("AbCd12", LinkState::Deleted));
    EXPECT_EQ(store->TargetFor("AbCd12")->state, LinkState::Deleted);
    const std::string renewed = store->CodeFor("http://a.de/");
    EXPECT_EQ(renewed, "Qr5t78") << "the deleted code was given out again";
    EXPECT_EQ(store->LongUrlFor("Qr5t78"), "http://a.de/");
    EXPECT_THROW(store->SetLinkState("AbCd12", LinkState::Active), LinkStoreError);
    EXPECT_EQ(store->TargetFor("AbCd12")->state, LinkState::Deleted);

    EXPECT_FALSE(store->SetLinkState("zzzzzz", LinkState::Disabled));
    EXPECT_EQ(store->TargetFor("XyZ789"), (LinkTarget{"http://b.de/", LinkState::Active}));
}

// A database made before links had states keeps every link and click, all of them active.
TEST_P(TakedownTest, LinksAndClicksOfAnOlderSchemaStayActive) {
    // The first schema's table, in each database's words, with one link clicked 7 times.
    const auto setUp = [](const char* time, const char* bytes, const char* first,
                          const char* second) {
        return std::string("CREATE TABLE links (code text NOT NULL UNIQUE, long_url ") + bytes +
               " NOT NULL, created_at " + time +
               " NOT NULL, clicks bigint NOT NULL DEFAULT 0);"
               "INSERT INTO links VALUES ('AbCd12', " +
               first + ", 7), ('XyZ789', " + second + ", 0);";
    };
    if (GetParam() == StoreBackend::Sqlite) {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(m_database.c_str(), &raw), SQLITE_OK);
        const std::string sql = setUp("integer", "blob", "CAST('http://a.de/' AS BLOB), 1767225600",
                                      "CAST('http://b.de/' AS BLOB), 1767225601") +
                                "PRAGMA user_version=2;";
        EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(raw);
        sqlite3_close(raw);
    } else {
        test_support::RunPostgresCommands(
            m_database,
            setUp("timestamptz", "bytea", "'http://a.de/'::bytea, to_timestamp(1767225600)",
                  "'http://b.de/'::bytea, to_timestamp(1767225601)") +
                "CREATE UNIQUE INDEX links_long_url_key ON links (sha256(long_url));"
                "CREATE TABLE shortlink_schema (version integer NOT NULL);"
                "INSERT INTO shortlink_schema VALUES (1);");
    }
    const auto store = OpenLinkStore(m_database);
    const auto first = store->StatsFor("AbCd12");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->longUrl, "http://a.de/");
    EXPECT_EQ(first->created.time_since_epoch().count(), 1767225600);
    EXPECT_EQ(first->clicks, 7u);
    EXPECT_EQ(first->state, LinkState::Active);
    EXPECT_EQ(store->LongUrlFor("XyZ789"), "http://b.de/");
    EXPECT_EQ(store->CodeFor("http://b.de/"), "XyZ789");
}

struct AdminCase {
    const char* name;
    LinkState stateBefore;  // of AbCd12
    std::vector<std::string> arguments;
    int exitStatus;
    std::string output;  // "{A}" and "{B}" stand for the links' creation times
    std::string errors;
    LinkState stateAfter;
};

// The links every case starts from: AbCd12 -> http://a.de/, XyZ789 -> http://b.de/ä?x (as the
// desktop client sends it, in Windows-1252) with a line end.
TEST_P(TakedownTest, AdminSubcommandsDoAndSayWhatTheyShould) {
    const std::string noLink = "shortlink-service admin: no link with code 'zzzzzz'\n";
    const AdminCase cases[] = {
        {"ShowActive",
         LinkState::Active,
         {"show", "AbCd12"},
         0,
         "code: AbCd12\nurl: http://a.de/\ncreated: {A}\nclicks: 0\nstate: active\n",
         "",
         LinkState::Active},
        {"ShowUnknown", LinkState::Active, {"show", "zzzzzz"}, 1, "", noLink, LinkState::Active},
        {"ShowWithoutCode",
         LinkState::Active,
         {"show"},
         1,
         "",
         "shortlink-service admin: this subcommand wants one argument, CODE\n",
         LinkState::Active},
        {"List",
         LinkState::Disabled,
         {"list"},
         0,
         "AbCd12 disabled {A} 0 http://a.de/\n"
         "XyZ789 active {B} 0 http://b.de/\xC3\xA4?x%0Ay\n",
         "",
         LinkState::Disabled},
        {"ListTakesNoArguments",
         LinkState::Active,
         {"list", "AbCd12"},
         1,
         "",
         "shortlink-service admin: list takes no arguments\n",
         LinkState::Active},
        {"Disable",
         LinkState::Active,
         {"disable", "AbCd12"},
         0,
         "AbCd12 disabled\n",
         "",
         LinkState::Disabled},
        {"DisableTwice",
         LinkState::Disabled,
         {"disable", "AbCd12"},
         0,
         "AbCd12 disabled\n",
         "",
         LinkState::Disabled},
        {"DisableUnknown",
         LinkState::Active,
         {"disable", "zzzzzz"},
         1,
         "",
         noLink,
         LinkState::Active},
        {"Enable",
         LinkState::Disabled,
         {"enable", "AbCd12"},
         0,
         "AbCd12 active\n",
         "",
         LinkState::Active},
        {"Delete",
         LinkState::Disabled,
         {"delete", "AbCd12"},
         0,
         "AbCd12 deleted\n",
         "",
         LinkState::Deleted},
        {"EnableDeletedIsRefused",
         LinkState::Deleted,
         {"enable", "AbCd12"},
         1,
         "",
         "shortlink-service admin: link AbCd12 was deleted, and deleted links stay deleted\n",
         LinkState::Deleted},
        {"UnknownSubcommand",
         LinkState::Active,
         {"frobnicate"},
         1,
         "",
         "shortlink-service admin: unknown subcommand 'frobnicate' (see admin --help)\n",
         LinkState::Active},
        {"ExportFormatUnknown",
         LinkState::Active,
         {"export", "--format", "xml"},
         1,
         "",
         "shortlink-service admin: --format wants jsonl or csv, not 'xml'\n",
         LinkState::Active},
    };
    for (const AdminCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string database = EmptyDatabase(std::string(c.name) + ".db");
        std::string createdA;
        std::string createdB;
        {
            const auto store = OpenLinkStore(database, Codes({"AbCd12", "XyZ789"}));
            const std::string urls[] = {"http://a.de/", "http://b.de/\xE4?x\ny"};
            const std::string_view views[] = {urls[0], urls[1]};
            ASSERT_EQ(store->CodesFor(views), (std::vector<std::string>{"AbCd12", "XyZ789"}));
            for (const LinkState state : {LinkState::Disabled, LinkState::Deleted}) {
                if (c.stateBefore >= state) store->SetLinkState("AbCd12", state);
            }
            createdA = UtcTimestamp(store->StatsFor("AbCd12")->created);
            createdB = UtcTimestamp(store->StatsFor("XyZ789")->created);
        }
        const ProgramRun run = Admin(database, c.arguments);
        std::string expected = c.output;
        for (const auto& [key, time] : {std::pair{"{A}"s, createdA}, {"{B}"s, createdB}}) {
            if (const std::size_t at = expected.find(key); at != std::string::npos) {
                expected.replace(at, key.size(), time);
            }
        }
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.errors;
        EXPECT_EQ(run.output, expected);
        EXPECT_EQ(run.errors, c.errors);
        EXPECT_EQ(OpenLinkStore(database)->TargetFor("AbCd12")->state, c.stateAfter);
    }
}

TEST_P(TakedownTest, AdminUsesTheDatabaseTheServiceWould) {
    { OpenLinkStore(m_database, Codes({"AbCd12"}))->CodeFor("http://a.de/"); }
    setenv("SHORTLINK_DB", m_database.c_str(), 1);
    const ProgramRun fromEnvironment =
        RunProgram({SHORTLINK_SERVICE_EXE, "admin", "show", "AbCd12"}, kWait);
    unsetenv("SHORTLINK_DB");
    EXPECT_EQ(fromEnvironment.exitStatus, 0) << fromEnvironment.errors;
    EXPECT_TRUE(fromEnvironment.output.starts_with("code: AbCd12\nurl: http://a.de/\n"));
    // Without either, shortlinks.db in the working directory (the test's own), which is not
    // there: an error, and no empty file made in its place.
    const ProgramRun byDefault = RunProgram({SHORTLINK_SERVICE_EXE, "admin", "list"}, kWait);
    EXPECT_EQ(byDefault.exitStatus, 1);
    EXPECT_EQ(byDefault.errors,
              "shortlink-service admin: database 'shortlinks.db' does not exist\n");
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "shortlinks.db"));
}

// Two nodes on one database, their caches warm with the link: once "admin disable" returns,
// neither follows it any more, not even once; enabled it is followed again, deleted it is gone
// while its URL gets a new code.
TEST_P(TakedownTest, DisableReachesEveryNodeBeforeTheCommandReturns) {
    { OpenLinkStore(m_database, Codes({"AbCd12"}))->CodeFor("http://a.de/"); }
    ServiceNode first(m_database);
    ServiceNode second(m_database);
    ASSERT_NE(first.Port(), 0) << first.Errors();
    ASSERT_NE(second.Port(), 0) << second.Errors();
    if (GetParam() == StoreBackend::Postgres) {
        ASSERT_TRUE(WatchesConnected(m_database, 2));
    }
    const ServiceNode* nodes[] = {&first, &second};
    for (int round = 0; round < 2; ++round) {
        for (const ServiceNode* node : nodes)
            EXPECT_EQ(StatusFrom(node->Port(), "GET", "/AbCd12"), 302);
    }

    const ProgramRun disable = Admin(m_database, {"disable", "AbCd12"});
    ASSERT_EQ(disable.exitStatus, 0) << disable.errors;
    for (const ServiceNode* node : nodes) {
        EXPECT_EQ(StatusFrom(node->Port(), "GET", "/AbCd12"), 410);
        EXPECT_EQ(StatusFrom(node->Port(), "HEAD", "/AbCd12"), 410);
        EXPECT_EQ(StatusFrom(node->Port(), "GET", "/AbCd12+"), 410);
        EXPECT_EQ(StatusFrom(node->Port(), "GET", "/index.php?longurl=http://a.de/"), 403);
    }

    ASSERT_EQ(Admin(m_database, {"enable", "AbCd12"}).exitStatus, 0);
    for (const ServiceNode* node : nodes)
        EXPECT_EQ(StatusFrom(node->Port(), "GET", "/AbCd12"), 302);

    ASSERT_EQ(Admin(m_database, {"delete", "AbCd12"}).exitStatus, 0);
    for (const ServiceNode* node : nodes) {
        EXPECT_EQ(StatusFrom(node->Port(), "GET", "/AbCd12"), 404);
        EXPECT_EQ(StatusFrom(node->Port(), "GET", "/AbCd12+"), 404);
    }
    EXPECT_EQ(StatusFrom(second.Port(), "GET", "/index.php?longurl=http://a.de/"), 200);
    // Stored by the node: read, not made.
    const std::string renewed = OpenLinkStore(m_database)->CodeFor("http://a.de/");
    EXPECT_NE(renewed, "AbCd12");
    for (const ServiceNode* node : nodes) {
        EXPECT_EQ(StatusFrom(node->Port(), "GET", "/" + renewed), 302);
    }
}

// The server process behind the one watch connection on the PostgreSQL server at uri, or 0.
int WatchBackend(const std::string& uri) {
    PGconn* connection = PQconnectdb(uri.c_str());
    PGresult* result = PQexec(connection,
                              "SELECT pid FROM pg_stat_activity "
                              "WHERE application_name = 'shortlink-service watch'");
    const int backend = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1
                            ? std::atoi(PQgetvalue(result, 0, 0))
                            : 0;
    PQclear(result);
    PQfinish(connection);
    return backend;
}

// The link AbCd12 of http://a.de/ on the server tests/service/with_postgres.sh started.
class TakedownPostgres : public testing::Test {
protected:
    void SetUp() override {
        const char* uri = std::getenv(test_support::kPostgresVariable);
        if (uri == nullptr || *uri == '\0')
            GTEST_SKIP() << "runs under tests/service/with_postgres.sh";
        m_database = test_support::EmptiedPostgresDatabase();
        OpenLinkStore(m_database, Codes({"AbCd12"}))->CodeFor("http://a.de/");
    }

    std::string m_database;
};

// A node whose watch connection stalls unnoticed (its server process stopped, as behind a dead
// network) cannot answer a change: the command says so, and the node, whose watch no longer gets
// answers, stops answering from its cache.
TEST_F(TakedownPostgres, NodeWhoseWatchStallsStopsUsingItsCache) {
    ServiceNode node(m_database);
    ASSERT_NE(node.Port(), 0) << node.Errors();
    ASSERT_TRUE(WatchesConnected(m_database, 1));
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(StatusFrom(node.Port(), "GET", "/AbCd12"), 302);

    const int backend = WatchBackend(m_database);
    ASSERT_GT(backend, 0);
    ASSERT_EQ(kill(backend, SIGSTOP), 0) << std::strerror(errno);
    const std::unique_ptr<const int, void (*)(const int*)> resumed(
        &backend, [](const int* stopped) { kill(*stopped, SIGCONT); });
    const ProgramRun disable = Admin(m_database, {"disable", "AbCd12"});
    EXPECT_EQ(disable.exitStatus, 1);
    EXPECT_EQ(disable.errors,
              "shortlink-service admin: link AbCd12 was changed, but 1 service node(s) did not "
              "confirm within 5 s that they stopped serving it from their caches\n");
    // Still stalled: the node has heard nothing of the change.
    EXPECT_EQ(StatusFrom(node.Port(), "GET", "/AbCd12"), 410);
}

// A state changed by hand in SQL, not through the command, is announced all the same: both nodes
// stop following the link from their warm caches.
TEST_F(TakedownPostgres, StateChangedByHandReachesEveryNode) {
    ServiceNode first(m_database);
    ServiceNode second(m_database);
    ASSERT_NE(first.Port(), 0) << first.Errors();
    ASSERT_NE(second.Port(), 0) << second.Errors();
    ASSERT_TRUE(WatchesConnected(m_database, 2));
    const ServiceNode* nodes[] = {&first, &second};
    for (int round = 0; round < 2; ++round) {
        for (const ServiceNode* node : nodes)
            EXPECT_EQ(StatusFrom(node->Port(), "GET", "/AbCd12"), 302);
    }

    test_support::RunPostgresCommands(m_database,
                                      "UPDATE links SET state = 1 WHERE code = 'AbCd12'");
    // Nothing waits for the nodes here, so each gets up to 5 s to hear of it.
    for (const ServiceNode* node : nodes) {
        int status = 0;
        for (int i = 0; i < 250 && (status = StatusFrom(node->Port(), "GET", "/AbCd12")) != 410;
             ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(status, 410);
    }
}

// Links no careless export survives: separators of both formats, line ends, bytes that are not
// UTF-8, a NUL; a deleted link whose URL lives on under a new code; clicks and every state.
void FillWithHostileLinks(const std::string& database) {
    const auto store = OpenLinkStore(
        database, Codes({"AbCd12", "XyZ789", "Qr5t78", "Mn0p34", "Gh1j56", "Uv9w01", "Kl2m33"}));
    // Hostile to the formats, yet URLs a create takes: control bytes are refused by an import as
    // by a create (admin_import_test.cpp), and the formats' own test carries them.
    const std::string urls[] = {"http://a.de/?q=\"a,b\",'c'", "http://b.de/%0D%0A,\"\\",
                                "http://c.de/\xE4\xF6\xFC\x80\xFF", "http://d.de/%00%01%7F\\\\",
                                "http://例え.jp/日本語?ä=€"};
    for (const std::string& url : urls) store->CodeFor(url);
    store->SetLinkState("XyZ789", LinkState::Disabled);
    store->SetLinkState("AbCd12", LinkState::Deleted);
    store->CodeFor(urls[0]);  // Uv9w01, the deleted link's URL alive again
    for (int i = 0; i < 3; ++i) store->CountClick("Qr5t78");
}

// Export, import into an empty database, export again: the same bytes, in both formats. A second
// import changes nothing; a file whose code leads elsewhere is reported and stores nothing of it.
TEST_P(TakedownTest, ExportImportExportGivesTheSameBytes) {
    const std::string source = (m_dir.Path() / "source.db").string();
    FillWithHostileLinks(source);
    for (const char* format : {"jsonl", "csv"}) {
        SCOPED_TRACE(format);
        const ProgramRun exported = Admin(source, {"export", "--format", format});
        ASSERT_EQ(exported.exitStatus, 0) << exported.errors;
        const auto file = m_dir.Path() / (std::string("links.") + format);
        WriteFileBytes(file, exported.output);

        const std::string target = EmptyDatabase(std::string("target-") + format + ".db");
        for (const char* summary :
             {"6 added, 0 already stored, 0 skipped\n", "0 added, 6 already stored, 0 skipped\n"}) {
            const ProgramRun imported =
                Admin(target, {"import", "--format", format, file.string()});
            EXPECT_EQ(imported.exitStatus, 0) << imported.errors;
            EXPECT_EQ(imported.output, summary);
            const ProgramRun again = Admin(target, {"export", "--format", format});
            EXPECT_EQ(again.exitStatus, 0) << again.errors;
            EXPECT_EQ(again.output, exported.output);
        }

        const StoredLink other{"Qr5t78", "http://other.de/",
                               std::chrono::sys_seconds(std::chrono::seconds(1767225600)), 0,
                               LinkState::Active};
        const std::string mapped =
            (std::string(format) == "csv"
                 ? TransferHeader(TransferFormat::Csv) + FormatLink(TransferFormat::Csv, other)
                 : FormatLink(TransferFormat::JsonLines, other));
        WriteFileBytes(file, mapped);
        const ProgramRun conflicting = Admin(target, {"import", "--format", format, file.string()});
        EXPECT_EQ(conflicting.exitStatus, 1);
        EXPECT_EQ(conflicting.errors,
                  "shortlink-service admin: skipped Qr5t78: its code is stored with another URL\n");
        WriteFileBytes(file, mapped + "not a link\n");
        const ProgramRun broken = Admin(target, {"import", "--format", format, file.string()});
        EXPECT_EQ(broken.exitStatus, 1);
        EXPECT_NE(broken.errors.find("nothing was imported"), std::string::npos) << broken.errors;
        EXPECT_EQ(Admin(target, {"export", "--format", format}).output, exported.output);
    }
}

struct AnswerCase {
    const char* name;
    LinkState state;
    ServiceRequest request;
    int status;
    const char* bodyHolds;  // a piece of the body
};

// The answers a visitor and a creator get for a link in each state.
TEST(TakedownAnswers, DisabledIsGoneDeletedIsUnknownAndADisabledTargetIsNotShortened) {
    const FollowLinkRequest follow{"AbCd12", true};
    const FollowLinkRequest head{"AbCd12", false};
    const StatsRequest stats{"AbCd12"};
    const CreateLinkRequest create{"http://a.de/", false};
    const CreateLinkRequest formCreate{"http://a.de/", true};
    const AnswerCase cases[] = {
        {"FollowActive", LinkState::Active, follow, 302, ""},
        {"FollowDisabled", LinkState::Disabled, follow, 410, "Link gesperrt"},
        {"HeadDisabled", LinkState::Disabled, head, 410, "Link gesperrt"},
        {"FollowDeleted", LinkState::Deleted, follow, 404, kMessageLinkNotFound},
        {"StatsActive", LinkState::Active, stats, 200, "Statistik"},
        {"StatsDisabled", LinkState::Disabled, stats, 410, "Link gesperrt"},
        {"StatsDeleted", LinkState::Deleted, stats, 404, kMessageLinkNotFound},
        {"CreateActive", LinkState::Active, create, 200, "/AbCd12"},
        {"CreateDisabled", LinkState::Disabled, create, 403, kMessageTargetTakenDown},
        {"FormCreateDisabled", LinkState::Disabled, formCreate, 403, "Ziel gesperrt"},
        {"CreateDeletedGetsANewCode", LinkState::Deleted, create, 200, "/XyZ789"},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTempDir dir;
        const auto store =
            OpenLinkStore((dir.Path() / "links.db").string(), Codes({"AbCd12", "XyZ789"}));
        store->CodeFor("http://a.de/");
        for (const LinkState state : {LinkState::Disabled, LinkState::Deleted}) {
            if (c.state >= state) store->SetLinkState("AbCd12", state);
        }
        const HttpAnswer answer =
            AnswerServiceRequest(c.request, *store, ServiceIdentity{"localhost", {}});
        EXPECT_EQ(answer.status, c.status);
        EXPECT_NE(answer.body.find(c.bodyHolds), std::string::npos) << answer.body;
        if (c.status == 410) {
            EXPECT_EQ(answer.contentType, kHtmlType);
        }
    }
}

}  // namespace

}  // namespace vemo
