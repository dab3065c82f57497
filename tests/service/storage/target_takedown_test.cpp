// Takedowns that spelling cannot walk around: a disabled link's target refused in every spelling a
// browser resolves to it, and whole hosts taken down, on the real executable with two nodes, on
// SQLite and (under with_postgres.sh) PostgreSQL; and the target keys of links stored before the
// keys were.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "service/links/link_database.h"
#include "service/links/link_store.h"
#include "service/routes/request_router.h"
#include "service/storage/open_link_store.h"
#include "tests/service/storage/service_node.h"
#include "tests/support/store_backend.h"
#include "tests/support/temp_dir.h"

namespace vemo {

namespace {

using test_support::Admin;
using test_support::Fetch;
using test_support::ServiceNode;
using test_support::StatusFrom;

constexpr char kPhish[] = "https://phish.example/login";

// Every way of writing kPhish that a browser resolves to the same place.
const char* const kSpellings[] = {
    "https://PHISH.example/login",
    "HTTPS://phish.example/login",
    "https://phish.example:443/login",
    "https://phish.example/./login",
    "https://phish.example/x/../login",
    "https://phish.example/x/%2E%2e/login",
    "https://\xEF\xBD\x90hish.example/login",  // fullwidth p, U+FF50
    "https://phish.example/login#",
    "https://phish.example/login#top",
    "https://phish.example./login",
};

std::string CreateTarget(const std::string& url) { return "/index.php?longurl=" + url; }

// The code in a create's answer, or empty.
std::string CodeOf(const test_support::NodeAnswer& created) {
    if (created.status != 200) return {};
    return created.body.substr(created.body.rfind('/') + 1);
}

class TargetTakedownTest : public testing::TestWithParam<StoreBackend> {
protected:
    void SetUp() override {
        m_database = GetParam() == StoreBackend::Postgres ? test_support::EmptiedPostgresDatabase()
                                                          : (m_dir.Path() / "links.db").string();
    }

    // Two nodes on the database, both watching it.
    void StartNodes() {
        m_first = std::make_unique<ServiceNode>(m_database);
        m_second = std::make_unique<ServiceNode>(m_database);
        ASSERT_NE(m_first->Port(), 0) << m_first->Errors();
        ASSERT_NE(m_second->Port(), 0) << m_second->Errors();
        if (GetParam() == StoreBackend::Postgres) {
            ASSERT_TRUE(test_support::WatchesConnected(m_database, 2));
        }
    }

    std::vector<const ServiceNode*> Nodes() const { return {m_first.get(), m_second.get()}; }

    ScopedTempDir m_dir;
    std::string m_database;
    std::unique_ptr<ServiceNode> m_first;
    std::unique_ptr<ServiceNode> m_second;
};

INSTANTIATE_TEST_SUITE_P(Backends, TargetTakedownTest,
                         testing::ValuesIn(test_support::TestedStoreBackends()),
                         [](const testing::TestParamInfo<StoreBackend>& info) {
                             return test_support::StoreBackendText(info.param);
                         });

// Before the takedown each spelling would be a link of its own; once the link is disabled, every
// spelling is refused as its own URL is, on either node, while other targets on the host are not.
TEST_P(TargetTakedownTest, DisabledTargetIsRefusedInEverySpelling) {
    ASSERT_NO_FATAL_FAILURE(StartNodes());
    const std::string code = CodeOf(Fetch(m_first->Port(), "GET", CreateTarget(kPhish)));
    ASSERT_FALSE(code.empty());
    const auto disable = Admin(m_database, {"disable", code});
    ASSERT_EQ(disable.exitStatus, 0) << disable.errors;

    for (const ServiceNode* node : Nodes()) {
        for (const std::string spelling : kSpellings) {
            SCOPED_TRACE(spelling);
            const auto refused = Fetch(node->Port(), "GET", CreateTarget(spelling));
            EXPECT_EQ(refused.status, 403);
            EXPECT_EQ(refused.body, kMessageTargetTakenDown);
        }
        EXPECT_EQ(StatusFrom(node->Port(), "GET", CreateTarget(kPhish)), 403);
        EXPECT_EQ(StatusFrom(node->Port(), "GET", "/" + code), 410);
    }
    for (const char* other : {"https://phish.example/logout", "http://phish.example/login",
                              "https://phish.example/login?x", "https://other.example/login"}) {
        EXPECT_EQ(StatusFrom(m_second->Port(), "GET", CreateTarget(other)), 200) << other;
    }
    // Enabled again, the target may be shortened in every spelling.
    ASSERT_EQ(Admin(m_database, {"enable", code}).exitStatus, 0);
    for (const std::string spelling : kSpellings) {
        EXPECT_EQ(StatusFrom(m_first->Port(), "GET", CreateTarget(spelling)), 200) << spelling;
    }
}

// A host taken down, typed as a user would, takes down every link to it in any spelling, on both
// nodes with warm caches, before the command returns; creates to it are refused; other hosts go
// on; enabled again, its links are followed as before.
TEST_P(TargetTakedownTest, DisabledHostTakesEveryLinkToItDown) {
    ASSERT_NO_FATAL_FAILURE(StartNodes());
    const std::string urls[] = {kPhish, "http://PHISH.example./x?y", "https://other.example/"};
    std::vector<std::string> codes;
    for (const std::string& url : urls) {
        codes.push_back(CodeOf(Fetch(m_first->Port(), "GET", CreateTarget(url))));
        ASSERT_FALSE(codes.back().empty()) << url;
    }
    for (const ServiceNode* node : Nodes()) {
        for (int round = 0; round < 2; ++round) {
            for (const std::string& code : codes) {
                EXPECT_EQ(StatusFrom(node->Port(), "GET", "/" + code), 302);
            }
        }
    }

    const auto disable = Admin(m_database, {"disable-host", "PH\xEF\xBC\xA9SH.Example."});
    ASSERT_EQ(disable.exitStatus, 0) << disable.errors;
    EXPECT_EQ(disable.output, "phish.example disabled\n");
    for (const ServiceNode* node : Nodes()) {
        for (const std::string& code : {codes[0], codes[1]}) {
            EXPECT_EQ(StatusFrom(node->Port(), "GET", "/" + code), 410);
            EXPECT_EQ(StatusFrom(node->Port(), "HEAD", "/" + code), 410);
            EXPECT_EQ(StatusFrom(node->Port(), "GET", "/" + code + "+"), 410);
        }
        EXPECT_EQ(StatusFrom(node->Port(), "GET", "/" + codes[2]), 302);
        for (const char* url : {"https://phish.example/new", "http://PHISH.EXAMPLE:8080/",
                                "https://u@\xEF\xBD\x90hish.example./x", kPhish}) {
            const auto refused = Fetch(node->Port(), "GET", CreateTarget(url));
            EXPECT_EQ(refused.status, 403) << url;
            EXPECT_EQ(refused.body, kMessageTargetTakenDown) << url;
        }
        EXPECT_EQ(StatusFrom(node->Port(), "GET", CreateTarget("https://www.phish.example/")), 200);
    }
    const auto listed = Admin(m_database, {"hosts"});
    EXPECT_EQ(listed.exitStatus, 0) << listed.errors;
    EXPECT_TRUE(listed.output.starts_with("phish.example disabled 20")) << listed.output;
    EXPECT_EQ(std::count(listed.output.begin(), listed.output.end(), '\n'), 1) << listed.output;
    // The link's own state is untouched: the export still says active.
    EXPECT_NE(Admin(m_database, {"list"}).output.find(codes[0] + " active"), std::string::npos);

    const auto enable = Admin(m_database, {"enable-host", "phish.example"});
    EXPECT_EQ(enable.exitStatus, 0) << enable.errors;
    EXPECT_EQ(enable.output, "phish.example enabled\n");
    for (const ServiceNode* node : Nodes()) {
        for (const std::string& code : codes) {
            EXPECT_EQ(StatusFrom(node->Port(), "GET", "/" + code), 302);
        }
    }
    EXPECT_EQ(StatusFrom(m_first->Port(), "GET", CreateTarget("https://phish.example/new")), 200);
    EXPECT_EQ(Admin(m_database, {"hosts"}).output, "");
}

struct HostCommandCase {
    const char* name;
    std::vector<std::string> arguments;
    int exitStatus;
    std::string output;
    std::string errors;
};

TEST_P(TargetTakedownTest, HostCommandsSayWhatTheyDid) {
    { OpenLinkStore(m_database)->CodeFor(kPhish); }
    const HostCommandCase cases[] = {
        {"DisableIpv4ShortForm", {"disable-host", "127.1"}, 0, "127.0.0.1 disabled\n", ""},
        {"DisableTwice", {"disable-host", "127.0.0.1"}, 0, "127.0.0.1 disabled\n", ""},
        {"DisableIpv6", {"disable-host", "0::1"}, 0, "[::1] disabled\n", ""},
        {"EnableUnknown",
         {"enable-host", "phish.example"},
         1,
         "",
         "shortlink-service admin: host 'phish.example' is not disabled\n"},
        {"DisableUrl",
         {"disable-host", "https://phish.example/"},
         1,
         "",
         "shortlink-service admin: 'https://phish.example/' is no host name; give it alone, "
         "without scheme, port or path\n"},
        {"DisableWithPort",
         {"disable-host", "phish.example:443"},
         1,
         "",
         "shortlink-service admin: 'phish.example:443' is no host name; give it alone, without "
         "scheme, port or path\n"},
        {"DisableWithoutHost",
         {"disable-host"},
         1,
         "",
         "shortlink-service admin: this subcommand wants one argument, HOST\n"},
        {"HostsTakesNoArguments",
         {"hosts", "x"},
         1,
         "",
         "shortlink-service admin: hosts takes no arguments\n"},
        {"EnableIpv4", {"enable-host", "127.0.0.1"}, 0, "127.0.0.1 enabled\n", ""},
    };
    for (const HostCommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = Admin(m_database, c.arguments);
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.errors;
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.errors, c.errors);
    }
    const auto listed = Admin(m_database, {"hosts"});
    EXPECT_TRUE(listed.output.starts_with("[::1] disabled ")) << listed.output;
}

// Links stored before the keys were, or by an older program since, get their keys when the
// database is migrated or at the latest when a takedown needs them.
TEST_P(TargetTakedownTest, LinksWithoutKeysAreTakenDownInEverySpellingToo) {
    // The first schema's table, in each database's words, with two links.
    if (GetParam() == StoreBackend::Sqlite) {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(m_database.c_str(), &raw), SQLITE_OK);
        const char* sql =
            "CREATE TABLE links (code TEXT NOT NULL UNIQUE, long_url BLOB NOT NULL UNIQUE,"
            " created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')));"
            "INSERT INTO links (code, long_url) VALUES ('AbCd12', "
            "CAST('https://phish.example/login' AS BLOB)), ('XyZ789', "
            "CAST('http://b.example/' AS BLOB)); PRAGMA user_version=1;";
        EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(raw);
        sqlite3_close(raw);
    } else {
        test_support::RunPostgresCommands(
            m_database,
            "CREATE TABLE links (code text PRIMARY KEY, long_url bytea NOT NULL, created_at "
            "timestamptz NOT NULL DEFAULT now(), clicks bigint NOT NULL DEFAULT 0);"
            "CREATE UNIQUE INDEX links_long_url_key ON links (sha256(long_url));"
            "INSERT INTO links (code, long_url) VALUES ('AbCd12', "
            "'https://phish.example/login'::bytea), ('XyZ789', 'http://b.example/'::bytea);"
            "CREATE TABLE shortlink_schema (version integer NOT NULL);"
            "INSERT INTO shortlink_schema VALUES (1);");
    }
    const auto store = OpenLinkStore(m_database);
    ASSERT_TRUE(store->SetLinkState("AbCd12", LinkState::Disabled));
    EXPECT_EQ(store->CodeFor("HTTPS://phish.example:443/./login#x"), "");

    // A link an older program stored after the migration has no key until a takedown needs it.
    const char* keyless =
        "INSERT INTO links (code, long_url, created_at) VALUES ('Qr5t78', "
        "CAST('http://c.example/a' AS BLOB), 1767225600)";
    if (GetParam() == StoreBackend::Sqlite) {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(m_database.c_str(), &raw), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(raw, keyless, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(raw);
        sqlite3_close(raw);
    } else {
        test_support::RunPostgresCommands(
            m_database,
            "INSERT INTO links (code, long_url, created_at) VALUES ('Qr5t78', "
            "'http://c.example/a'::bytea, now())");
    }
    ASSERT_TRUE(store->SetLinkState("Qr5t78", LinkState::Disabled));
    EXPECT_EQ(store->CodeFor("http://C.example/x/../a"), "");
    EXPECT_EQ(store->CodeFor("http://b.example/"), "XyZ789");

    const auto database = OpenLinkDatabase(m_database);
    ASSERT_TRUE(database->SetHostDisabled("b.example", true));
    EXPECT_EQ(store->TargetFor("XyZ789")->state, LinkState::Disabled);
    EXPECT_EQ(store->StatsFor("XyZ789")->state, LinkState::Disabled);
    EXPECT_EQ(store->CodeFor("http://b.example/"), "");
    EXPECT_EQ(database->DisabledHosts().size(), 1u);
}

}  // namespace

}  // namespace vemo
