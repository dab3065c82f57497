// The PostgreSQL schema's migrations: the embedded files, and a real server (under
// tests/service/with_postgres.sh) taken from every version to the newest, or refused.
#include "service/links/postgres/postgres_migrations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include "service/links/postgres/postgres_link_database.h"
#include "service/links/postgres/postgres_session.h"
#include "tests/support/store_backend.h"

namespace vemo {

namespace {

const long long kNewest = static_cast<long long>(PostgresMigrations().size());

TEST(PostgresMigrations, AreNumberedFromOneWithoutGapsAndNamed) {
    ASSERT_FALSE(PostgresMigrations().empty());
    int expected = 1;
    for (const PostgresMigration& migration : PostgresMigrations()) {
        EXPECT_EQ(migration.version, expected);
        EXPECT_FALSE(migration.name.empty()) << migration.version;
        EXPECT_EQ(migration.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"),
                  std::string_view::npos)
            << migration.name;
        EXPECT_NE(std::string_view(migration.sql).find_first_not_of(" \n"), std::string_view::npos)
            << migration.name;
        ++expected;
    }
}

// An empty database on the server with_postgres.sh started.
class PostgresMigrationsTest : public testing::Test {
protected:
    void SetUp() override {
        const char* uri = std::getenv(test_support::kPostgresVariable);
        if (uri == nullptr || *uri == '\0') {
            GTEST_SKIP() << "runs under tests/service/with_postgres.sh";
        }
        m_uri = test_support::EmptiedPostgresDatabase();
    }

    // The first column of the one row sql gives, as text.
    std::string Value(const std::string& sql) {
        PostgresSession session(m_uri);
        const PostgresResult found = session.RunScript(sql, "test query");
        if (PQntuples(found.get()) != 1 || PQgetisnull(found.get(), 0, 0)) return "(none)";
        return PQgetvalue(found.get(), 0, 0);
    }

    std::string Version() {
        return Value("SELECT string_agg(version::text, ',') FROM shortlink_schema");
    }

    // The database as a program that knew migrations up to version left it.
    void BuildVersion(long long version) {
        std::string sql = "CREATE TABLE shortlink_schema (version integer NOT NULL);";
        for (long long step = 0; step < version; ++step) sql += PostgresMigrations()[step].sql;
        sql += ";INSERT INTO shortlink_schema VALUES (" + std::to_string(version) + ")";
        test_support::RunPostgresCommands(m_uri, sql);
    }

    std::string m_uri;
};

// From nothing to the newest version, which the last step's work shows; once more changes
// nothing.
TEST_F(PostgresMigrationsTest, EmptyDatabaseReachesTheNewestVersionOnce) {
    for (int round = 0; round < 2; ++round) {
        PostgresSession session(m_uri);
        MigratePostgresSchema(session);
        EXPECT_TRUE(session.Idle());
        EXPECT_EQ(Version(), std::to_string(kNewest)) << "round " << round;
        for (const char* table : {"links", "api_keys", "click_log", "click_fold"}) {
            EXPECT_EQ(Value("SELECT to_regclass('" + std::string(table) + "') IS NOT NULL"), "t")
                << table;
        }
        EXPECT_EQ(Value("SELECT count(*) FROM click_fold"), "1") << "round " << round;
        // The last step: the URLs' index on the first 16 bytes of their SHA-256, under the old
        // name.
        EXPECT_NE(Value("SELECT indexdef FROM pg_indexes WHERE indexname = 'links_long_url_key'")
                      .find("substr(sha256(long_url), 1, 16)"),
                  std::string::npos);
        EXPECT_EQ(Value("SELECT to_regclass('links_url_hash_key') IS NULL"), "t");
    }
}

// A database of every older version reaches the newest with its links, which the service then
// finds.
TEST_F(PostgresMigrationsTest, EveryOlderVersionIsUpgradedKeepingItsLinks) {
    for (long long version = 1; version < kNewest; ++version) {
        m_uri = test_support::EmptiedPostgresDatabase();
        BuildVersion(version);
        test_support::RunPostgresCommands(
            m_uri, "INSERT INTO links (code, long_url) VALUES ('AbCd12', 'http://a.de/')");
        PostgresSession session(m_uri);
        MigratePostgresSchema(session);
        EXPECT_EQ(Version(), std::to_string(kNewest)) << "from version " << version;
        const auto database = OpenPostgresDatabase(m_uri);
        EXPECT_EQ(database->FindLongUrl("AbCd12"), "http://a.de/") << "from version " << version;
        EXPECT_EQ(database->FindCode("http://a.de/"), "AbCd12") << "from version " << version;
    }
}

// Keys and links from before keys had roles: each key gets the create role, the least one, and an
// id of its own; each link belongs to the administrator, as nothing tells which key made it.
TEST_F(PostgresMigrationsTest, KeysFromBeforeRolesMayOnlyCreateAndOldLinksHaveNoOwner) {
    const auto step = std::find_if(PostgresMigrations().begin(), PostgresMigrations().end(),
                                   [](const PostgresMigration& migration) {
                                       return migration.name == "key_roles_and_link_owners";
                                   });
    ASSERT_NE(step, PostgresMigrations().end());
    BuildVersion(step->version - 1);
    test_support::RunPostgresCommands(
        m_uri,
        "INSERT INTO links (code, long_url) VALUES ('AbCd12', 'http://a.de/');"
        "INSERT INTO api_keys (name, key_hash) VALUES ('deploy', 'd'), ('backup', 'b')");
    PostgresSession session(m_uri);
    MigratePostgresSchema(session);
    EXPECT_EQ(Version(), std::to_string(kNewest));
    const auto database = OpenPostgresDatabase(m_uri);
    std::set<std::int64_t> ids;
    for (const ApiKeyGrant& key : database->ApiKeyGrants()) {
        EXPECT_EQ(key.role, ApiKeyRole::Create) << key.hash;
        ids.insert(key.id);
    }
    EXPECT_EQ(ids.size(), 2u) << "each key has an id of its own";
    for (const ApiKeyEntry& key : database->ApiKeys()) EXPECT_EQ(key.role, ApiKeyRole::Create);
    const auto stats = database->FindStats("AbCd12");
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->owner, std::nullopt);
}

// A version this program does not know is refused as an error, not as an outage, and the
// database is left as it was.
TEST_F(PostgresMigrationsTest, NewerVersionIsRefusedAndLeftAlone) {
    const std::string newer = std::to_string(kNewest + 1);
    test_support::RunPostgresCommands(m_uri,
                                      "CREATE TABLE shortlink_schema (version integer NOT NULL);"
                                      "INSERT INTO shortlink_schema VALUES (" +
                                          newer + ")");
    PostgresSession session(m_uri);
    try {
        MigratePostgresSchema(session);
        FAIL() << "migrated";
    } catch (const LinkStoreUnavailable& error) {
        FAIL() << "an outage: " << error.what();
    } catch (const LinkStoreError& error) {
        EXPECT_NE(std::string(error.what()).find("version " + newer), std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(session.Idle());
    EXPECT_EQ(Version(), newer);
    EXPECT_EQ(Value("SELECT to_regclass('links') IS NULL"), "t");
}

// A step that fails takes back every step before it, and the message names it.
TEST_F(PostgresMigrationsTest, FailedStepLeavesTheDatabaseAsItWas) {
    // In the way of the click log's step.
    test_support::RunPostgresCommands(m_uri, "CREATE TABLE click_log (id int)");
    PostgresSession session(m_uri);
    try {
        MigratePostgresSchema(session);
        FAIL() << "migrated";
    } catch (const LinkStoreError& error) {
        EXPECT_NE(std::string(error.what()).find("(migration 4, click_log)"), std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(session.Idle());
    EXPECT_EQ(Value("SELECT to_regclass('shortlink_schema') IS NULL"), "t");
    EXPECT_EQ(Value("SELECT to_regclass('links') IS NULL"), "t");
}

}  // namespace

}  // namespace vemo
