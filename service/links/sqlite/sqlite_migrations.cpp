#include "service/links/sqlite/sqlite_migrations.h"

#include <cstdio>
#include <string>
#include <vector>

#include "service/links/schema_version.h"
#include "service/links/sqlite/sqlite_target_keys.h"

namespace vemo {

std::int64_t NewestSqliteSchemaVersion() {
    return static_cast<std::int64_t>(SqliteMigrations().size());
}

void CheckSqliteSchemaVersion(std::int64_t version) {
    // The check shared with PostgreSQL counts the steps' texts.
    static const std::vector<const char*> texts = [] {
        std::vector<const char*> sql;
        for (const SqliteMigration& migration : SqliteMigrations()) sql.push_back(migration.sql);
        return sql;
    }();
    CheckSchemaVersion(version, texts);
}

void MigrateSqliteSchema(SqliteSession& session) {
    const std::string what = "cannot set up database '" + session.Path() + "'";
    session.WriteTransaction(what, [&] {
        const std::int64_t version = session.UserVersion(what);
        CheckSqliteSchemaVersion(version);
        // The version counts the steps already run, so a file at version 2 runs the steps from
        // index 2 on.
        for (const SqliteMigration& migration :
             SqliteMigrations().subspan(static_cast<std::size_t>(version))) {
            char number[8];
            // Zero-padded as in the file names: version 7 prints 007.
            std::snprintf(number, sizeof number, "%03d", migration.version);
            session.Execute(migration.sql,
                            what + " (migration " + number + "_" + migration.name + ")");
        }
        // Links from before the keys, and any an older program stored since.
        FillSqliteTargetKeys(session);
        session.Execute("PRAGMA user_version=" + std::to_string(NewestSqliteSchemaVersion()), what);
    });
}

}  // namespace vemo
