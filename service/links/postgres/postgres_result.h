#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vemo {

// libpq's handles, freed when they go out of scope, and the reading of binary results: shared by
// the service's database and the takedown watch, which keeps a connection of its own.
struct PostgresConnectionCloser {
    void operator()(PGconn* connection) const { PQfinish(connection); }
};
struct PostgresResultClearer {
    void operator()(PGresult* result) const { PQclear(result); }
};
using PostgresConnection = std::unique_ptr<PGconn, PostgresConnectionCloser>;
using PostgresResult = std::unique_ptr<PGresult, PostgresResultClearer>;

// libpq's message on one line: it may span several, indented with tabs.
std::string PostgresMessageLine(const char* message);

// A column of a result in binary form: its bytes, or a bigint.
std::string PostgresBytes(const PGresult* result, int column, int row = 0);
std::int64_t PostgresInt64(const PGresult* result, int column, int row = 0);
// A bigint column that may be NULL.
std::optional<std::int64_t> PostgresOptionalInt64(const PGresult* result, int column, int row = 0);

}  // namespace vemo
