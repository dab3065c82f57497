#pragma once

// The schema of the links' SQLite file, as the numbered files in migrations/ build it up step by
// step; the build compiles them in (embed_migrations.cmake). PRAGMA user_version holds the number
// of the last step a file has been through.
#include <cstdint>
#include <span>

#include "service/links/sqlite/sqlite_session.h"

namespace vemo {

// One step of the schema's history: migrations/NNN_name.sql, NNN being version.
struct SqliteMigration {
    int version;  // the version the step brings a file to
    const char* name;
    const char* sql;
};

// Every step in order: SqliteMigrations()[i] brings a file from version i to version i + 1.
std::span<const SqliteMigration> SqliteMigrations();

// The version the last step brings a file to.
std::int64_t NewestSqliteSchemaVersion();

// Throws LinkStoreError when a file at version cannot be used: one above the newest was written by
// a newer program and is refused, so that this one cannot damage it.
void CheckSqliteSchemaVersion(std::int64_t version);

// Brings the session's file to the newest schema in one write transaction, so that processes
// starting together on one file migrate it once, and gives every link without a target key its
// key (FillSqliteTargetKeys) in the same transaction; a file of a newer version is left as it is.
// Throws LinkStoreError (LinkStoreUnavailable while another connection holds the write lock).
void MigrateSqliteSchema(SqliteSession& session);

}  // namespace vemo
