#include "service/links/postgres/postgres_migrations.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "service/links/postgres/postgres_session.h"
#include "service/links/postgres/postgres_target_keys.h"
#include "service/links/schema_version.h"

namespace vemo {

namespace {

// Any number: nodes starting together take this lock, so one of them migrates.
constexpr long long kMigrationLock = 0x766d6f4c696e6b;

}  // namespace

void MigratePostgresSchema(PostgresSession& session) {
    const std::span<const PostgresMigration> migrations = PostgresMigrations();
    std::vector<const char*> steps;
    for (const PostgresMigration& migration : migrations) steps.push_back(migration.sql);
    const char* what = "cannot set up the schema";
    session.InTransaction("BEGIN", what, [&] {
        // Without the connection's statement limit: an index over millions of links takes longer
        // to build, and a node starting meanwhile waits as long for the lock.
        session.RunScript("SET LOCAL statement_timeout = 0", what);
        session.RunScript("SELECT pg_advisory_xact_lock(" + std::to_string(kMigrationLock) + ")",
                          what);
        session.RunScript("CREATE TABLE IF NOT EXISTS shortlink_schema (version integer NOT NULL)",
                          what);
        const PostgresResult found = session.RunScript("SELECT max(version) FROM shortlink_schema",
                                                       "cannot read the schema version");
        const long long version =
            PQgetisnull(found.get(), 0, 0) ? 0 : std::atoll(PQgetvalue(found.get(), 0, 0));
        CheckSchemaVersion(version, steps);
        for (auto step = static_cast<std::size_t>(version); step < migrations.size(); ++step) {
            const PostgresMigration& migration = migrations[step];
            const std::string failed = std::string(what) + " (migration " +
                                       std::to_string(migration.version) + ", " +
                                       std::string(migration.name) + ")";
            session.RunScript(migration.sql, failed.c_str());
        }
        // Links from before the keys, and any an older program stored since.
        FillPostgresTargetKeys(session);
        session.RunScript("DELETE FROM shortlink_schema", what);
        session.RunScript(
            "INSERT INTO shortlink_schema VALUES (" + std::to_string(migrations.size()) + ")",
            what);
    });
}

}  // namespace vemo
