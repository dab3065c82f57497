#pragma once

#include <span>
#include <string_view>

namespace vemo {

class PostgresSession;

// One step of the schema's history, from migrations/NNN_name.sql: it brings a database from
// version - 1 to version.
struct PostgresMigration {
    int version;
    std::string_view name;
    const char* sql;
};

// Every migration in the order of its version, 1 first; generated at build time from the files.
std::span<const PostgresMigration> PostgresMigrations();

// Brings the database to the newest schema in one transaction, under a lock that nodes starting
// together take, so that one of them migrates and the others find it done; every link without a
// target key gets its key in the same transaction (FillPostgresTargetKeys). A database of a
// version this program does not know (a newer program wrote it) is refused with LinkStoreError and
// left as it was.
void MigratePostgresSchema(PostgresSession& session);

}  // namespace vemo
