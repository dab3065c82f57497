#include "service/links/sqlite/sqlite_migrations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vemo {

namespace {

// Every object of the file as sqlite_master has it, with the SQL that makes it.
std::vector<std::string> Schema(const std::string& path) {
    SqliteSession session(path, SqliteAccess::ReadOnly);
    const SqliteStatement select = session.Prepare(
        "SELECT type || ' ' || name || ' on ' || tbl_name || ': ' || coalesce(sql, '') "
        "FROM sqlite_master ORDER BY type, name");
    StatementUse use(session, select);
    std::vector<std::string> objects;
    while (use.Step("cannot read the schema")) objects.push_back(use.ColumnBytes(0));
    return objects;
}

// Runs the first steps of the history on path, each as a program of that version left the file.
void RunFirstSteps(const std::string& path, std::size_t steps) {
    SqliteSession session(path, SqliteAccess::Create);
    for (const SqliteMigration& migration : SqliteMigrations().first(steps)) {
        session.Execute(migration.sql, migration.name);
        session.Execute("PRAGMA user_version=" + std::to_string(migration.version), "");
    }
}

std::string FileName(const SqliteMigration& migration) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", migration.version);
    return std::string(number) + "_" + migration.name + ".sql";
}

class SqliteMigrationsTest : public testing::Test {
protected:
    std::string Path(const char* name) const { return (m_dir.Path() / name).string(); }

    std::string Migrated(const char* name) {
        SqliteSession session(Path(name), SqliteAccess::Create);
        MigrateSqliteSchema(session);
        return Path(name);
    }

    ScopedTempDir m_dir;
};

// The build put every file of migrations/ into the program, in order and unchanged.
TEST_F(SqliteMigrationsTest, StepsAreTheNumberedFilesByteForByte) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(SQLITE_MIGRATIONS_DIR)) {
        files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    const auto migrations = SqliteMigrations();
    ASSERT_EQ(migrations.size(), files.size());
    EXPECT_EQ(NewestSqliteSchemaVersion(), static_cast<std::int64_t>(files.size()));
    for (std::size_t i = 0; i < migrations.size(); ++i) {
        EXPECT_EQ(migrations[i].version, static_cast<int>(i + 1));
        EXPECT_EQ(FileName(migrations[i]), files[i]);
        EXPECT_EQ(migrations[i].sql,
                  ReadFileBytes(std::filesystem::path(SQLITE_MIGRATIONS_DIR) / files[i]));
    }
}

// A file as each earlier program left it, and one from before the schema had a version (the
// links table of the first step, version 0), ends up with the schema of a new file and keeps its
// link.
TEST_F(SqliteMigrationsTest, EveryOlderFileReachesTheSchemaOfANewOne) {
    const std::vector<std::string> fresh = Schema(Migrated("fresh.db"));
    ASSERT_FALSE(fresh.empty());
    struct Start {
        std::size_t steps;
        std::int64_t version;
    };
    std::vector<Start> starts = {{1, 0}};
    for (std::size_t steps = 0; steps < SqliteMigrations().size(); ++steps) {
        starts.push_back({steps, static_cast<std::int64_t>(steps)});
    }
    for (const auto& [steps, version] : starts) {
        SCOPED_TRACE("after " + std::to_string(steps) + " steps, at version " +
                     std::to_string(version));
        const std::string path =
            Path(("from" + std::to_string(steps) + "v" + std::to_string(version) + ".db").c_str());
        RunFirstSteps(path, steps);
        {
            SqliteSession session(path, SqliteAccess::Write);
            session.Execute("PRAGMA user_version=" + std::to_string(version), "");
            if (steps > 0) {
                session.Execute(
                    "INSERT INTO links (code, long_url) VALUES ('AbCd12', x'687474703a2f2f')", "");
            }
            MigrateSqliteSchema(session);
            EXPECT_EQ(session.UserVersion(""), NewestSqliteSchemaVersion());
            if (steps > 0) {
                const SqliteStatement select =
                    session.Prepare("SELECT long_url, clicks, state FROM links WHERE code = ?1");
                StatementUse use(session, select);
                use.BindText(1, "AbCd12");
                ASSERT_TRUE(use.Step("cannot select"));
                EXPECT_EQ(use.ColumnBytes(0), "http://");
                EXPECT_EQ(use.ColumnInt64(1), 0);
                EXPECT_EQ(use.ColumnInt64(2), 0);
            }
        }
        EXPECT_EQ(Schema(path), fresh);
    }
}

// Keys and links from before keys had roles: each key gets the create role, the least one, and an
// id of its own; each link belongs to the administrator, as nothing tells which key made it.
TEST_F(SqliteMigrationsTest, KeysFromBeforeRolesMayOnlyCreateAndOldLinksHaveNoOwner) {
    const auto migrations = SqliteMigrations();
    const auto step = std::find_if(migrations.begin(), migrations.end(), [](const auto& migration) {
        return std::string_view(migration.name) == "key_roles_and_link_owners";
    });
    ASSERT_NE(step, migrations.end());
    const std::string path = Path("links.db");
    RunFirstSteps(path, static_cast<std::size_t>(step->version - 1));
    SqliteSession session(path, SqliteAccess::Write);
    session.Execute(
        "INSERT INTO links (code, long_url) VALUES ('AbCd12', x'687474703a2f2f');"
        "INSERT INTO api_keys (name, key_hash) VALUES ('deploy', x'64'), ('backup', x'62')",
        "");
    MigrateSqliteSchema(session);
    const SqliteStatement keys = session.Prepare("SELECT id, role FROM api_keys");
    StatementUse readKeys(session, keys);
    std::set<std::int64_t> ids;
    while (readKeys.Step("cannot select")) {
        ids.insert(readKeys.ColumnInt64(0));
        EXPECT_EQ(readKeys.ColumnBytes(1), "create");
    }
    EXPECT_EQ(ids.size(), 2u) << "each key has an id of its own";
    const SqliteStatement links = session.Prepare("SELECT owner_key FROM links");
    StatementUse readLinks(session, links);
    ASSERT_TRUE(readLinks.Step("cannot select"));
    EXPECT_EQ(readLinks.ColumnOptionalInt64(0), std::nullopt);
}

// A file at the newest version is left as it is, and one from a newer program is refused
// untouched, as this program cannot know what its steps changed.
TEST_F(SqliteMigrationsTest, NewestFileIsKeptAndNewerOneRefusedUntouched) {
    const std::string path = Migrated("links.db");
    const std::vector<std::string> newest = Schema(path);
    Migrated("links.db");
    EXPECT_EQ(Schema(path), newest);

    const std::int64_t newer = NewestSqliteSchemaVersion() + 1;
    SqliteSession session(path, SqliteAccess::Write);
    session.Execute("CREATE TABLE later (x); PRAGMA user_version=" + std::to_string(newer), "");
    try {
        MigrateSqliteSchema(session);
        ADD_FAILURE() << "migrated a file of version " << newer;
    } catch (const LinkStoreUnavailable& error) {
        ADD_FAILURE() << "refused as if locked: " << error.what();
    } catch (const LinkStoreError& error) {
        EXPECT_NE(std::string(error.what()).find(std::to_string(newer)), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(session.UserVersion(""), newer);
    EXPECT_FALSE(session.InTransaction());
}

// A step that fails half-way leaves nothing of itself nor of the steps before it in this run:
// the file stays at its version, for a fixed program to migrate.
TEST_F(SqliteMigrationsTest, FailedStepLeavesTheFileAsItWas) {
    ASSERT_GE(SqliteMigrations().size(), 4u);
    const std::string path = Path("links.db");
    RunFirstSteps(path, 2);
    SqliteSession session(path, SqliteAccess::Write);
    // Step 4 creates this table after step 3 and its own first statements have run.
    session.Execute("CREATE TABLE link_state_changes (stray INTEGER)", "");
    const std::vector<std::string> before = Schema(path);
    try {
        MigrateSqliteSchema(session);
        ADD_FAILURE() << "migrated over a table in the way";
    } catch (const LinkStoreError& error) {
        const std::string step = FileName(SqliteMigrations()[3]);
        EXPECT_NE(std::string(error.what()).find(step.substr(0, step.size() - 4)),
                  std::string::npos)
            << error.what();
    }
    EXPECT_EQ(session.UserVersion(""), 2);
    EXPECT_EQ(Schema(path), before);
}

// Services started together on one old file: each runs the whole migration in its write
// transaction after looking at the version, so the steps run once; a second run of a step that
// adds a column would fail.
TEST_F(SqliteMigrationsTest, ConnectionsMigratingAtOnceRunEachStepOnce) {
    constexpr int kConnections = 6;
    const std::string path = Path("links.db");
    RunFirstSteps(path, 1);
    std::vector<std::string> errors(kConnections);
    std::vector<std::thread> threads;
    for (int i = 0; i < kConnections; ++i) {
        threads.emplace_back([&, i] {
            try {
                SqliteSession session(path, SqliteAccess::Write);
                MigrateSqliteSchema(session);
            } catch (const LinkStoreError& error) {
                errors[i] = error.what();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const std::string& error : errors) EXPECT_EQ(error, "");
    EXPECT_EQ(Schema(path), Schema(Migrated("fresh.db")));
}

}  // namespace

}  // namespace vemo
