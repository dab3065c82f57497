#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace vemo {

namespace test_support {

// Set by tests/service/with_postgres.sh to a database on a server it started; without it the
// PostgreSQL rows are left out, and "*Postgres*" selects them where it is set.
inline constexpr char kPostgresVariable[] = "SHORTLINK_TEST_POSTGRES";

enum class StoreBackend { Sqlite, Postgres };

inline const char* StoreBackendText(StoreBackend backend) {
    return backend == StoreBackend::Sqlite ? "Sqlite" : "Postgres";
}

inline void PrintTo(StoreBackend backend, std::ostream* out) { *out << StoreBackendText(backend); }

// PostgreSQL only where a server was started for the tests.
inline std::vector<StoreBackend> TestedStoreBackends() {
    const char* uri = std::getenv(kPostgresVariable);
    if (uri == nullptr || *uri == '\0') return {StoreBackend::Sqlite};
    return {StoreBackend::Sqlite, StoreBackend::Postgres};
}

// Runs sql, commands only, on the PostgreSQL server at uri; a failure fails the test.
inline void RunPostgresCommands(const std::string& uri, const std::string& sql) {
    PGconn* connection = PQconnectdb(uri.c_str());
    EXPECT_EQ(PQstatus(connection), CONNECTION_OK) << PQerrorMessage(connection);
    PGresult* result = PQexec(connection, sql.c_str());
    EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQerrorMessage(connection);
    PQclear(result);
    PQfinish(connection);
}

// The test database on the PostgreSQL server, emptied of every table a service made there.
inline std::string EmptiedPostgresDatabase() {
    const std::string uri = std::getenv(kPostgresVariable);
    RunPostgresCommands(uri,
                        "SET client_min_messages=warning; DROP SCHEMA public CASCADE; "
                        "CREATE SCHEMA public");
    return uri;
}

}  // namespace test_support

using test_support::StoreBackend;

}  // namespace vemo
