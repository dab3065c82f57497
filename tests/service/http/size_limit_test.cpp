// --max-db-size against many clients creating long links at once: the links outgrow the limit
// by no more than one batch of creates, as each batch asks the database for its size before it is
// written. The real service, on SQLite and (under with_postgres.sh) on PostgreSQL.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "service/links/long_url.h"
#include "service/routes/request_router.h"
#include "tests/support/service_process.h"
#include "tests/support/store_backend.h"
#include "tests/support/temp_dir.h"

namespace vemo {

namespace {

constexpr std::uint64_t kLimitBytes = 256 * 1024;
constexpr int kClients = 12;
// Creates each client still sends once it was refused: all must be refused too.
constexpr int kCreatesAfterFull = 5;
// Every wait and loop is bounded; a client that has not been refused by then fails the test.
constexpr int kMaxCreatesPerClient = 400;
constexpr auto kLoadDeadline = std::chrono::seconds(20);
// What one link of kMaxLongUrlBytes may take on disk at most: SQLite keeps the URL twice (the
// row and its unique index), each in overflow pages; PostgreSQL once, in its TOAST table.
constexpr std::uint64_t kBytesPerLinkBound = 4 * kMaxLongUrlBytes;
// A batch holds at most one create of each client, as each waits for its answer before the next.
constexpr std::uint64_t kOneBatchBound = kClients * kBytesPerLinkBound;

// A URL of exactly kMaxLongUrlBytes bytes, unique and of random letters, so that no database
// compresses it much.
std::string LongUrl(int client, int create, std::mt19937& random) {
    std::string url =
        "http://a.example/" + std::to_string(client) + "-" + std::to_string(create) + "/";
    constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    while (url.size() < kMaxLongUrlBytes) url += kLetters[pick(random)];
    return url;
}

// pg_total_relation_size of the links, as the PostgreSQL server reports it; 0 on failure.
std::uint64_t PostgresLinksBytes(const std::string& uri) {
    const std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(uri.c_str()),
                                                                  PQfinish);
    EXPECT_EQ(PQstatus(connection.get()), CONNECTION_OK) << PQerrorMessage(connection.get());
    const std::unique_ptr<PGresult, decltype(&PQclear)> result(
        PQexec(connection.get(), "SELECT pg_total_relation_size('links')"), PQclear);
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
        ADD_FAILURE() << PQerrorMessage(connection.get());
        return 0;
    }
    return std::stoull(PQgetvalue(result.get(), 0, 0));
}

// The SQLite file with its write-ahead log, if one is left.
std::uint64_t SqliteBytes(const std::filesystem::path& database) {
    std::uint64_t bytes = std::filesystem::file_size(database);
    std::error_code noLog;
    const auto log = std::filesystem::file_size(database.string() + "-wal", noLog);
    return noLog ? bytes : bytes + log;
}

struct ClientTally {
    int created = 0;
    int refusedAsFull = 0;
    int createsAfterFull = 0;  // answered otherwise than 507 after a 507
    int other = 0;             // answers neither 200 nor 507
};

class SizeLimitTest : public testing::TestWithParam<StoreBackend> {};

TEST_P(SizeLimitTest, ConcurrentCreatesOutgrowTheLimitByAtMostOneBatch) {
    ScopedTempDir dir;
    const bool postgres = GetParam() == StoreBackend::Postgres;
    const std::filesystem::path file = dir.Path() / "links.db";
    const std::string database = postgres ? test_support::EmptiedPostgresDatabase() : file.string();
    ServiceUnderTest service(
        SHORTLINK_SERVICE_EXE,
        {"--listen", "127.0.0.1:0", "--host", "localhost", "--create-rate", "off", "--max-db-size",
         std::to_string(kLimitBytes), "--db", database});
    const std::uint16_t port = service.WaitUntilListening();
    ASSERT_NE(port, 0) << service.Errors();

    std::vector<ClientTally> tallies(kClients);
    std::vector<std::thread> clients;
    const auto deadline = std::chrono::steady_clock::now() + kLoadDeadline;
    for (int client = 0; client < kClients; ++client) {
        clients.emplace_back([&, client] {
            std::mt19937 random(static_cast<unsigned>(client));
            ClientTally& tally = tallies[client];
            for (int create = 0;
                 create < kMaxCreatesPerClient && tally.refusedAsFull <= kCreatesAfterFull &&
                 std::chrono::steady_clock::now() < deadline;
                 ++create) {
                const HttpReply reply = HttpExchange(
                    port, GetRequest("/index.php?longurl=" + LongUrl(client, create, random)));
                if (reply.status == 507) {
                    ++tally.refusedAsFull;
                } else if (tally.refusedAsFull > 0) {
                    ++tally.createsAfterFull;
                } else if (reply.status == 200) {
                    ++tally.created;
                } else {
                    ++tally.other;
                }
            }
        });
    }
    for (auto& client : clients) client.join();
    ASSERT_EQ(service.Stop(), 0) << service.Errors();

    int created = 0;
    for (int client = 0; client < kClients; ++client) {
        const ClientTally& tally = tallies[client];
        created += tally.created;
        EXPECT_GT(tally.refusedAsFull, kCreatesAfterFull) << "client " << client;
        EXPECT_EQ(tally.createsAfterFull, 0) << "client " << client;
        EXPECT_EQ(tally.other, 0) << "client " << client;
    }
    EXPECT_GT(created, 0);
    const std::uint64_t stored = postgres ? PostgresLinksBytes(database) : SqliteBytes(file);
    EXPECT_LE(stored, kLimitBytes + kOneBatchBound)
        << created << " links take " << stored << " bytes";
    std::printf("%d links of %zu bytes: %llu bytes stored, limit %llu\n", created, kMaxLongUrlBytes,
                static_cast<unsigned long long>(stored),
                static_cast<unsigned long long>(kLimitBytes));
}

INSTANTIATE_TEST_SUITE_P(Backends, SizeLimitTest,
                         testing::ValuesIn(test_support::TestedStoreBackends()),
                         [](const testing::TestParamInfo<StoreBackend>& info) {
                             return test_support::StoreBackendText(info.param);
                         });

}  // namespace

}  // namespace vemo
