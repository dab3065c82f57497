/*
 * Runs the backup and restore subcommands on an SQLite file. Each takes exactly one FILE, refuses
 * a PostgreSQL URI before touching anything, and prints one line on success. Failures are thrown
 * for the caller to report.
 */
#include "service/admin/admin_backup.h"

#include <cstdio>

#include "service/links/database_name.h"
#include "service/links/sqlite/sqlite_backup.h"

namespace vemo {

namespace {

void RefusePostgres(const AdminContext& context, const char* subcommand) {
    if (IsPostgresUri(context.database)) {
        throw AdminError(std::string(subcommand) +
                         " is for an SQLite file; a PostgreSQL database is saved with pg_dump "
                         "and made anew with pg_restore (see docs/operations.md)");
    }
}

}  // namespace

int RunBackup(const AdminContext& context) {
    const std::string& file = OnlyArgument(context, "FILE");
    RefusePostgres(context, "backup");
    BackupSqliteDatabase(context.database, file);
    std::printf("%s saved to %s\n", context.database.c_str(), file.c_str());
    return 0;
}

int RunRestore(const AdminContext& context) {
    const std::string& file = OnlyArgument(context, "FILE");
    RefusePostgres(context, "restore");
    // The arguments run the other way from backup: FILE is the source and the chosen database is
    // the target.
    RestoreSqliteDatabase(file, context.database);
    std::printf("%s restored from %s\n", context.database.c_str(), file.c_str());
    return 0;
}

}  // namespace vemo
