#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vemo {

// Read by the service when no --db is given, so that a password in a connection URI stays out
// of process lists.
inline constexpr char kDatabaseEnvironmentVariable[] = "SHORTLINK_DB";
// In the working directory, when neither --db nor the variable names one.
inline constexpr char kDefaultDatabase[] = "shortlinks.db";

// The database to use: the one given with --db, else the one the environment variable names,
// else kDefaultDatabase.
std::string ChosenDatabase(const std::optional<std::string>& given);

// Whether database names a PostgreSQL server ("postgresql://..." or "postgres://...") rather
// than an SQLite file.
bool IsPostgresUri(std::string_view database);

// database as it may be shown in a log: a connection URI without its password and parameters.
std::string DatabaseForDisplay(std::string_view database);

}  // namespace vemo
