#pragma once

#include <string>
#include <string_view>

// Read by the service when no --db is given, so that a password in a connection URI stays out
// of process lists.
inline constexpr char kDatabaseEnvironmentVariable[] = "SHORTLINK_DB";

// Whether database names a PostgreSQL server ("postgresql://..." or "postgres://...") rather
// than an SQLite file.
bool IsPostgresUri(std::string_view database);

// database as it may be shown in a log: a connection URI without its password and parameters.
std::string DatabaseForDisplay(std::string_view database);
