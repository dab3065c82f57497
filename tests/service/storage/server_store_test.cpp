#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "service/links/api_key.h"
#include "service/links/click_log.h"
#include "service/links/database_name.h"
#include "service/links/link_database.h"
#include "service/links/link_store.h"
#include "service/links/postgres/postgres_link_database.h"
#include "service/links/short_code.h"
#include "service/links/sqlite/sqlite_link_database.h"
#include "service/links/sqlite/sqlite_migrations.h"
#include "service/storage/open_link_store.h"
#include "tests/support/named_case.h"
#include "tests/support/store_backend.h"
#include "tests/support/temp_dir.h"

namespace vemo {

namespace {

using Backend = StoreBackend;

std::string BackendName(const testing::TestParamInfo<Backend>& info) {
    return test_support::StoreBackendText(info.param);
}

// Runs sql on the PostgreSQL test database, outside the store.
void PostgresExecute(const std::string& uri, const std::string& sql) {
    PGconn* connection = PQconnectdb(uri.c_str());
    ASSERT_EQ(PQstatus(connection), CONNECTION_OK) << PQerrorMessage(connection);
    PGresult* result = PQexec(connection, sql.c_str());
    EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQerrorMessage(connection);
    PQclear(result);
    PQfinish(connection);
}

// The same table of cases against both databases: each test gets an empty database.
class LinkStoreTest : public testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::Sqlite) {
            m_database = (m_dir.Path() / "links.db").string();
            return;
        }
        m_database = test_support::EmptiedPostgresDatabase();
    }

    std::unique_ptr<ServiceLinkStore> Open(LinkStore::CodeGenerator generate = RandomShortCode) {
        return OpenLinkStore(m_database, std::move(generate));
    }

    // Runs sql on the database behind the store's back: the first column of the first row.
    std::string QueryText(const std::string& sql) {
        std::string value;
        if (GetParam() == Backend::Postgres) {
            PGconn* connection = PQconnectdb(m_database.c_str());
            PGresult* result = PQexec(connection, sql.c_str());
            EXPECT_TRUE(PQresultStatus(result) == PGRES_TUPLES_OK ||
                        PQresultStatus(result) == PGRES_COMMAND_OK)
                << PQerrorMessage(connection);
            if (PQntuples(result) > 0) value = PQgetvalue(result, 0, 0);
            PQclear(result);
            PQfinish(connection);
            return value;
        }
        sqlite3* database = nullptr;
        sqlite3_open(m_database.c_str(), &database);
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(database, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
            << sqlite3_errmsg(database);
        const int step = sqlite3_step(statement);
        EXPECT_TRUE(step == SQLITE_ROW || step == SQLITE_DONE) << sqlite3_errmsg(database);
        if (step == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
            value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
        sqlite3_close(database);
        return value;
    }

    std::string SchemaVersion() {
        return QueryText(GetParam() == Backend::Sqlite ? "PRAGMA user_version"
                                                       : "SELECT version FROM shortlink_schema");
    }

    ScopedTempDir m_dir;
    std::string m_database;
};

INSTANTIATE_TEST_SUITE_P(Backends, LinkStoreTest,
                         testing::ValuesIn(test_support::TestedStoreBackends()), BackendName);

// The size guard and the health check ask the database itself: a size that does not grow with
// the links, or a check that fails on a healthy database, would refuse creates for nothing.
TEST_P(LinkStoreTest, StoredBytesGrowWithTheLinksAndHealthHolds) {
    const auto store = Open();
    EXPECT_NO_THROW(store->CheckHealth());
    const auto before = store->StoredBytes();
    ASSERT_TRUE(before);
    // Digits that do not compress, so the database cannot store them in less than their size.
    std::vector<std::string> urls;
    for (int i = 0; i < 64; ++i) {
        std::string url = "http://a.example/" + std::to_string(i) + "/";
        while (url.size() < 4096) url += RandomShortCode();
        urls.push_back(std::move(url));
    }
    const std::vector<std::string_view> views(urls.begin(), urls.end());
    store->CodesFor(views);
    const auto after = store->StoredBytes();
    ASSERT_TRUE(after);
    EXPECT_GE(*after, *before + 64 * 4096 / 2) << "before " << *before;
    EXPECT_NO_THROW(store->CheckHealth());
}

TEST_P(LinkStoreTest, SameUrlKeepsItsCodeAndOtherUrlsGetOthers) {
    const auto store = Open();
    const std::string code = store->CodeFor("http://a.de/");
    EXPECT_TRUE(IsShortCode(code)) << code;
    EXPECT_EQ(store->CodeFor("http://a.de/"), code);
    EXPECT_NE(store->CodeFor("http://a.de"), code);
    EXPECT_NE(store->CodeFor("HTTP://a.de/"), code);
}

TEST_P(LinkStoreTest, LongUrlBytesComeBackUnchanged) {
    const auto store = Open();
    std::string everyByte = "http://a.de/ ";
    for (int byte = 0x20; byte <= 0xFF; ++byte) everyByte.push_back(static_cast<char>(byte));
    const std::vector<std::string> urls = {everyByte, "http://a.de/a b&c", "http://a.de/\x80\x81",
                                           "http://a.de/" + std::string(8 * 1024 - 12, 'x')};
    std::vector<std::string> codes;
    for (const auto& url : urls) codes.push_back(store->CodeFor(url));
    // Twice: from the database, then as remembered.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < urls.size(); ++i)
            EXPECT_EQ(store->LongUrlFor(codes[i]), urls[i]);
    }
    EXPECT_EQ(store->LongUrlFor("zzzzzz"), std::nullopt);
}

TEST_P(LinkStoreTest, TakenCodeIsDrawnAgain) {
    std::vector<std::string> draws = {"CCCCCC", "AAAAAA", "AAAAAA", "AAAAAA", "BBBBBB"};
    const auto store = Open([&draws] {
        std::string next = draws.back();
        draws.pop_back();
        return next;
    });
    EXPECT_EQ(store->CodeFor("http://first.de/"), "BBBBBB");
    EXPECT_EQ(store->CodeFor("http://second.de/"), "AAAAAA");
    EXPECT_EQ(store->CodeFor("http://third.de/"), "CCCCCC");
    EXPECT_EQ(store->LongUrlFor("AAAAAA"), "http://second.de/");
}

// Many creates written together: a URL that comes twice gets one code, a stored one keeps its
// own, and a code that is taken, by a stored link or by another link of the same batch, is drawn
// again. The code drawn for the stored URL is not used.
TEST_P(LinkStoreTest, BatchGivesEachUrlOneCodeAndDrawsTakenCodesAgain) {
    std::vector<std::string> draws = {"CCCCCC", "BBBBBB", "AAAAAA", "KKKKKK",
                                      "XXXXXX", "AAAAAA", "KKKKKK"};
    const auto store = Open([&draws] {
        std::string next = draws.back();
        draws.pop_back();
        return next;
    });
    ASSERT_EQ(store->CodeFor("http://known.de/"), "KKKKKK");
    const std::vector<std::string_view> urls = {"http://a.de/", "http://known.de/", "http://b.de/",
                                                "http://a.de/", "http://c.de/"};
    const std::vector<std::string> expected = {"AAAAAA", "KKKKKK", "BBBBBB", "AAAAAA", "CCCCCC"};
    EXPECT_EQ(store->CodesFor(urls), expected);
    EXPECT_TRUE(draws.empty());
    for (std::size_t i = 0; i < urls.size(); ++i)
        EXPECT_EQ(store->LongUrlFor(expected[i]), urls[i]);
    EXPECT_EQ(store->LongUrlFor("XXXXXX"), std::nullopt);
    // Once stored, the same batch stores nothing.
    EXPECT_EQ(Open([] { return std::string("ZZZZZZ"); })->CodesFor(urls), expected);
    EXPECT_EQ(store->LongUrlFor("ZZZZZZ"), std::nullopt);
}

// Batches looked up while the table was empty must not leave the connection a plan that scans
// the whole table once it has grown: no sequential scan of the links after it has.
TEST_P(LinkStoreTest, BatchLookupsStayOnTheIndexAsTheTableGrows) {
    if (GetParam() != Backend::Postgres) GTEST_SKIP() << "a matter of PostgreSQL's plans";
    constexpr int kBatch = 20;
    const auto store = Open();
    int made = 0;
    // Creates look up their URLs, visits their codes, each a batch at a time; the codes are
    // those the growth below stores, none of them read before.
    const auto lookUpBatches = [&](int batches) {
        for (int b = 0; b < batches; ++b) {
            std::vector<std::string> urls;
            std::vector<std::string> codes;
            for (int i = 0; i < kBatch; ++i) {
                urls.push_back("http://batch.de/" + std::to_string(made));
                codes.push_back("g" + std::to_string(++made));
            }
            const std::vector<std::string_view> views(urls.begin(), urls.end());
            ASSERT_EQ(store->CodesFor(views).size(), urls.size());
            const std::vector<std::string_view> codeViews(codes.begin(), codes.end());
            ASSERT_EQ(store->TargetsFor(codeViews).size(), codes.size());
        }
    };
    // Enough executions for PostgreSQL to settle on a plan it keeps.
    lookUpBatches(8);
    QueryText(
        "INSERT INTO links (code, long_url) SELECT 'g' || i, convert_to('http://grown.de/' "
        "|| i, 'UTF8') FROM generate_series(1, 20000) AS i");
    // A backend reports its counts once it has been idle a while, at most once a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::string scans =
        "SELECT seq_scan || ' ' || idx_scan FROM pg_stat_user_tables "
        "WHERE relname = 'links'";
    const std::string before = QueryText(scans);
    const std::string seqBefore = before.substr(0, before.find(' '));
    lookUpBatches(4);
    std::string after = before;
    for (int i = 0; i < 100 && after == before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        after = QueryText(scans);
    }
    ASSERT_NE(after, before) << "the lookups were never counted";
    EXPECT_EQ(after.substr(0, after.find(' ')), seqBefore) << before << " -> " << after;
}

// Visits read in one go: each answer must be for its own code, whatever state or order, and only
// active links may be kept in memory, where a visit finds them without a lookup.
TEST_P(LinkStoreTest, TargetsComeBackInTheOrderOfTheirCodesAndOnlyActiveOnesAreKept) {
    const auto store = Open();
    const std::string active = store->CodeFor("http://active.de/");
    const std::string disabled = store->CodeFor("http://disabled.de/");
    const std::string deleted = store->CodeFor("http://deleted.de/");
    const std::string unread = store->CodeFor("http://unread.de/\xE4");
    ASSERT_TRUE(store->SetLinkState(disabled, LinkState::Disabled));
    ASSERT_TRUE(store->SetLinkState(deleted, LinkState::Deleted));
    const std::string probe = store->CodeFor("http://probe.de/");
    // A store opened anew knows none of them yet. On PostgreSQL it keeps what it reads only once
    // its watch of link changes has been answered: a probe's link shows when it does.
    const auto visiting = Open();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (visiting->TargetsFor({{probe}}).front() && !visiting->KnownTargetFor(probe) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(visiting->KnownTargetFor(probe));
    ASSERT_FALSE(visiting->KnownTargetFor(active));
    const std::vector<std::string_view> codes = {"Zz9999", active, disabled, unread,
                                                 deleted,  active, "Zz9999"};
    const std::vector<std::optional<LinkTarget>> expected = {
        std::nullopt,
        LinkTarget{"http://active.de/", LinkState::Active},
        LinkTarget{"http://disabled.de/", LinkState::Disabled},
        LinkTarget{"http://unread.de/\xE4", LinkState::Active},
        LinkTarget{"http://deleted.de/", LinkState::Deleted},
        LinkTarget{"http://active.de/", LinkState::Active},
        std::nullopt};
    EXPECT_EQ(visiting->TargetsFor(codes), expected);
    EXPECT_EQ(visiting->KnownTargetFor(active), expected[1]);
    EXPECT_EQ(visiting->KnownTargetFor(unread), expected[3]);
    EXPECT_FALSE(visiting->KnownTargetFor(disabled));
    EXPECT_FALSE(visiting->KnownTargetFor(deleted));
    EXPECT_TRUE(visiting->TargetsFor({}).empty());
}

TEST_P(LinkStoreTest, GivesUpWhenEveryCodeIsTaken) {
    const auto store = Open([] { return std::string("AAAAAA"); });
    store->CodeFor("http://first.de/");
    EXPECT_THROW(store->CodeFor("http://second.de/"), LinkStoreError);
    EXPECT_EQ(store->LongUrlFor("AAAAAA"), "http://first.de/");
}

TEST_P(LinkStoreTest, LinksOutliveTheStore) {
    std::string code;
    {
        const auto store = Open();
        code = store->CodeFor("http://a.de/\xE4");
    }
    const auto reopened = Open();
    EXPECT_EQ(reopened->LongUrlFor(code), "http://a.de/\xE4");
    EXPECT_EQ(reopened->CodeFor("http://a.de/\xE4"), code);
}

// Two stores on one database stand for two service nodes; every thread of both creates the same
// URLs in its own order.
TEST_P(LinkStoreTest, ConcurrentCreatesOfOneUrlGiveOneCodeEverywhere) {
    constexpr int kUrls = 60;
    constexpr int kThreadsPerStore = 4;
    const std::vector<std::shared_ptr<LinkStore>> stores = {Open(), Open()};
    std::vector<std::map<int, std::string>> seen(stores.size() * kThreadsPerStore);
    std::vector<std::thread> threads;
    std::atomic<int> failures = 0;
    for (std::size_t t = 0; t < seen.size(); ++t) {
        threads.emplace_back([&, t] {
            LinkStore& store = *stores[t % stores.size()];
            for (int i = 0; i < kUrls; ++i) {
                const int url = static_cast<int>((i * 7 + t * 13) % kUrls);
                try {
                    seen[t][url] = store.CodeFor("http://a.de/" + std::to_string(url));
                } catch (const LinkStoreError& error) {
                    ADD_FAILURE() << error.what();
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(failures, 0);
    std::set<std::string> codes;
    for (int url = 0; url < kUrls; ++url) {
        const std::string& code = seen[0].at(url);
        for (const auto& other : seen) EXPECT_EQ(other.at(url), code) << "URL " << url;
        codes.insert(code);
        for (const auto& store : stores) {
            EXPECT_EQ(store->LongUrlFor(code), "http://a.de/" + std::to_string(url));
        }
    }
    EXPECT_EQ(codes.size(), static_cast<std::size_t>(kUrls));
}

// The database's batch write on its own: each link is stored unless its code or URL is taken,
// by an earlier commit or by an earlier link of the same batch, and the others of the batch are
// stored all the same.
TEST_P(LinkStoreTest, BatchStoresEachLinkUnlessItsCodeOrUrlIsTaken) {
    const auto database = GetParam() == Backend::Sqlite ? OpenSqliteDatabase(m_database)
                                                        : OpenPostgresDatabase(m_database);
    const std::vector<NewLink> before = {{"AAAAAA", "http://stored.de/"}};
    ASSERT_EQ(database->InsertLinks(before), std::vector<bool>{true});
    struct Row {
        const char* code;
        const char* url;
        bool stored;
        const char* why;
    };
    const Row rows[] = {
        {"zzzzzz", "http://z.de/", true, "new"},
        {"AAAAAA", "http://other.de/", false, "code stored before"},
        {"CCCCCC", "http://stored.de/", false, "URL stored before"},
        {"DDDDDD", "http://z.de/", false, "URL earlier in the batch"},
        {"zzzzzz", "http://third.de/", false, "code earlier in the batch"},
        {"EEEEEE", "http://a.de/", true, "new, after refused ones, before the others by URL"},
    };
    std::vector<NewLink> batch;
    for (const Row& row : rows) batch.push_back({row.code, row.url});
    const std::vector<bool> stored = database->InsertLinks(batch);
    ASSERT_EQ(stored.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(stored[i], rows[i].stored) << rows[i].why;
    }
    const std::vector<std::string_view> urls = {"http://other.de/", "http://a.de/",
                                                "http://stored.de/", "http://third.de/",
                                                "http://z.de/"};
    const std::vector<std::optional<std::string>> expected = {std::nullopt, "EEEEEE", "AAAAAA",
                                                              std::nullopt, "zzzzzz"};
    for (std::size_t i = 0; i < urls.size(); ++i) {
        EXPECT_EQ(database->FindCode(urls[i]), expected[i]) << urls[i];
    }
}

// Batches of creates, each with a URL more than once and sharing URLs with the batches that other
// threads of two stores write at the same moment: every create gets an answer, and every URL one
// code, stored once.
TEST_P(LinkStoreTest, ConcurrentBatchesWithRepeatedUrlsGiveOneCodePerUrl) {
    constexpr int kUrls = 96;
    constexpr int kBatchSize = 16;
    constexpr int kBatchesPerThread = 12;
    constexpr int kThreadsPerStore = 4;
    const std::vector<std::shared_ptr<LinkStore>> stores = {Open(), Open()};
    const auto urlOf = [](int url) { return "http://batch.de/" + std::to_string(url); };
    std::vector<std::map<int, std::set<std::string>>> seen(stores.size() * kThreadsPerStore);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) {
        threads.emplace_back([&, t] {
            LinkStore& store = *stores[t % stores.size()];
            for (int b = 0; b < kBatchesPerThread; ++b) {
                std::vector<int> numbers;
                std::vector<std::string> texts;
                for (int i = 0; i < kBatchSize; ++i) {
                    // All threads walk the same URLs at the same time, half of them backwards, and
                    // the last URL of a batch is its first again.
                    const int place = t % 2 ? kBatchSize - 2 - i : i;
                    numbers.push_back(i + 1 == kBatchSize ? numbers.front()
                                                          : (b * kBatchSize / 2 + place) % kUrls);
                    texts.push_back(urlOf(numbers.back()));
                }
                const std::vector<std::string_view> batch(texts.begin(), texts.end());
                try {
                    const std::vector<std::string> codes = store.CodesFor(batch);
                    ASSERT_EQ(codes.size(), batch.size());
                    for (std::size_t i = 0; i < codes.size(); ++i) {
                        seen[t][numbers[i]].insert(codes[i]);
                    }
                } catch (const LinkStoreError& error) {
                    ADD_FAILURE() << "batch " << b << " of thread " << t << ": " << error.what();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::map<int, std::set<std::string>> codesOf;
    for (const auto& thread : seen) {
        for (const auto& [url, codes] : thread) codesOf[url].insert(codes.begin(), codes.end());
    }
    for (const auto& [url, codes] : codesOf) {
        ASSERT_EQ(codes.size(), 1u) << urlOf(url);
        EXPECT_EQ(stores[0]->LongUrlFor(*codes.begin()), urlOf(url));
    }
    EXPECT_EQ(QueryText("SELECT count(*) FROM links"), std::to_string(codesOf.size()));
}

TEST_P(LinkStoreTest, SchemaOfANewerVersionIsRefusedAndLeftAlone) {
    { Open()->CodeFor("http://a.de/"); }
    const std::string current = SchemaVersion();
    EXPECT_FALSE(current.empty());
    QueryText(GetParam() == Backend::Sqlite ? "PRAGMA user_version=99"
                                            : "UPDATE shortlink_schema SET version = 99");
    try {
        Open();
        ADD_FAILURE() << "opened a database of a newer schema";
    } catch (const LinkStoreUnavailable& error) {
        ADD_FAILURE() << "refused as if unreachable: " << error.what();
    } catch (const LinkStoreError& error) {
        EXPECT_NE(std::string(error.what()).find("99"), std::string::npos) << error.what();
    }
    EXPECT_EQ(SchemaVersion(), "99");
    EXPECT_EQ(QueryText("SELECT count(*) FROM links"), "1");
}

// Nodes started at once on an empty database: one creates the schema, none trips over it.
TEST_P(LinkStoreTest, StoresOpenedTogetherOnAnEmptyDatabaseAllWork) {
    constexpr int kStores = 6;
    std::vector<std::unique_ptr<LinkStore>> stores(kStores);
    std::vector<std::string> errors(kStores);
    std::vector<std::thread> threads;
    for (int i = 0; i < kStores; ++i) {
        threads.emplace_back([&, i] {
            try {
                stores[i] = Open();
            } catch (const LinkStoreError& error) {
                errors[i] = error.what();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < kStores; ++i) ASSERT_TRUE(stores[i]) << errors[i];
    // Every one of them asked for the write-ahead log; none may leave the file without it.
    if (GetParam() == Backend::Sqlite) {
        EXPECT_EQ(QueryText("PRAGMA journal_mode"), "wal");
    }
    const std::string code = stores[0]->CodeFor("http://a.de/");
    for (const auto& store : stores) EXPECT_EQ(store->CodeFor("http://a.de/"), code);
}

TEST_P(LinkStoreTest, ClicksAddUpAcrossStoresAndRestarts) {
    const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    std::string code;
    std::string other;
    {
        const auto first = Open();
        code = first->CodeFor("http://a.de/");
        other = first->CodeFor("http://b.de/");
        for (int i = 0; i < 3; ++i) first->CountClick(code);
        // Counted but perhaps not written yet: the store's own answer has them all the same.
        ASSERT_TRUE(first->StatsFor(code));
        EXPECT_EQ(first->StatsFor(code)->clicks, 3u);
    }
    const auto second = Open();
    second->CountClick(code);
    const auto stats = second->StatsFor(code);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->longUrl, "http://a.de/");
    EXPECT_EQ(stats->clicks, 4u);
    EXPECT_GE(stats->created, before);
    EXPECT_LE(stats->created, std::chrono::system_clock::now());
    const auto otherStats = second->StatsFor(other);
    ASSERT_TRUE(otherStats);
    EXPECT_EQ(otherStats->clicks, 0u);
    EXPECT_EQ(second->StatsFor("zzzzzz"), std::nullopt);
}

// Runs sql (several statements at once) on the database behind the store's back.
void ExecuteOn(Backend backend, const std::string& database, const std::string& sql) {
    if (backend == Backend::Postgres) {
        PostgresExecute(database, sql);
        return;
    }
    sqlite3* opened = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &opened), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(opened, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(opened);
}

// The bytes as a blob literal of the backend's SQL.
std::string BytesLiteral(Backend backend, std::string_view bytes) {
    std::string hex;
    for (const char c : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
        hex += digits;
    }
    return backend == Backend::Sqlite ? "x'" + hex + "'" : "'\\x" + hex + "'::bytea";
}

// The schema as the versions before the click log made it, clicks in each link's row.
const char* SchemaBeforeTheClickLog(Backend backend) {
    return backend == Backend::Sqlite
               ? "CREATE TABLE links (code TEXT NOT NULL UNIQUE, long_url BLOB NOT NULL UNIQUE,"
                 " created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')));"
                 "ALTER TABLE links ADD COLUMN clicks INTEGER NOT NULL DEFAULT 0;"
                 "PRAGMA user_version=2;"
               : "CREATE TABLE links (code text PRIMARY KEY, long_url bytea NOT NULL,"
                 " created_at timestamptz NOT NULL DEFAULT now(),"
                 " clicks bigint NOT NULL DEFAULT 0);"
                 "CREATE UNIQUE INDEX links_long_url_key ON links (sha256(long_url));"
                 "CREATE TABLE shortlink_schema (version integer NOT NULL);"
                 "INSERT INTO shortlink_schema VALUES (1);";
}

TEST_P(LinkStoreTest, DatabaseFromBeforeTheClickLogKeepsEveryLinkAndItsClicks) {
    constexpr int kLinks = 300;
    // Above 2^32, so that a count cut to 32 bits shows.
    constexpr std::uint64_t kManyClicks = 5'000'000'000;
    ExecuteOn(GetParam(), m_database, SchemaBeforeTheClickLog(GetParam()));
    std::map<std::string, std::pair<std::string, std::uint64_t>> links;
    std::string inserts;
    for (int i = 0; i < kLinks; ++i) {
        char code[8];
        std::snprintf(code, sizeof code, "c%05d", i);
        const std::string url = "http://example.org/" + std::to_string(i);
        const std::uint64_t clicks = i == 0 ? kManyClicks : static_cast<std::uint64_t>(i % 7) * i;
        links[code] = {url, clicks};
        inserts += "INSERT INTO links (code, long_url, clicks) VALUES ('" + std::string(code) +
                   "', " + BytesLiteral(GetParam(), url) + ", " + std::to_string(clicks) + ");";
    }
    ExecuteOn(GetParam(), m_database, inserts);

    {
        const auto store = Open();
        for (const auto& [code, link] : links) {
            const auto stats = store->StatsFor(code);
            ASSERT_TRUE(stats) << code;
            EXPECT_EQ(stats->longUrl, link.first) << code;
            EXPECT_EQ(stats->clicks, link.second) << code;
        }
        EXPECT_EQ(store->CodeFor("http://example.org/17"), "c00017");
        store->CountClick("c00000");
        store->CountClick("c00017");
    }
    const auto reopened = Open();
    EXPECT_EQ(reopened->StatsFor("c00000")->clicks, kManyClicks + 1);
    EXPECT_EQ(reopened->StatsFor("c00017")->clicks, links["c00017"].second + 1);
    EXPECT_EQ(reopened->StatsFor("c00018")->clicks, links["c00018"].second);
}

// Enough clicks on two links that adding them to the links' rows costs little per click: the log
// is folded into the rows, and neither the store that folded nor another open on the database
// counts a click twice or loses one.
TEST_P(LinkStoreTest, FoldedClickLogKeepsEveryTotalOnEveryStore) {
    constexpr std::uint64_t kHot = 900;
    constexpr std::uint64_t kWarm = 300;
    const auto first = Open();
    const auto second = Open();
    const std::string hot = first->CodeFor("http://hot.de/");
    // A code a program chose, which PostgreSQL's array text would read as NULL.
    const std::string warm = "null";
    ASSERT_TRUE(first->AddLinkWithCode(warm, "http://warm.de/", std::nullopt));
    EXPECT_EQ(second->StatsFor(hot)->clicks, 0u);
    for (std::uint64_t i = 0; i < kHot; ++i) first->CountClick(hot);
    for (std::uint64_t i = 0; i < kWarm; ++i) first->CountClick(warm);

    // Bounded: the store writes and considers a fold once a second.
    const std::string folded = "SELECT clicks FROM links WHERE code = '" + hot + "'";
    for (int i = 0; i < 200 && QueryText(folded) != std::to_string(kHot); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(QueryText(folded), std::to_string(kHot));
    EXPECT_EQ(QueryText("SELECT count(*) FROM click_log"), "0");
    for (LinkStore* store : {first.get(), second.get()}) {
        EXPECT_EQ(store->StatsFor(hot)->clicks, kHot);
        EXPECT_EQ(store->StatsFor(warm)->clicks, kWarm);
    }
    second->CountClick(warm);
    EXPECT_EQ(second->StatsFor(warm)->clicks, kWarm + 1);
}

// What the operator shows, lists and exports: every link with all its clicks, those still in the
// log among them, each once.
TEST_P(LinkStoreTest, EveryLinkIsListedWithEveryClick) {
    std::map<std::string, std::uint64_t> expected;
    {
        const auto store = Open();
        for (std::uint64_t i = 0; i < 4; ++i) {
            const std::string code = store->CodeFor("http://" + std::to_string(i) + ".de/");
            for (std::uint64_t k = 0; k < i; ++k) store->CountClick(code);
            expected[code] = i;
        }
    }
    const auto database = GetParam() == Backend::Sqlite ? OpenSqliteDatabase(m_database)
                                                        : OpenPostgresDatabase(m_database);
    // The first pass finds the clicks in the log, the second in the links, folded by the first.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& [code, clicks] : expected) {
            const auto stats = StatsWithEveryClick(*database, code);
            ASSERT_TRUE(stats) << code;
            EXPECT_EQ(stats->clicks, clicks) << code << ", pass " << pass;
        }
        std::map<std::string, std::uint64_t> listed;
        ForEachLinkWithEveryClick(*database, *database, [&](std::span<const StoredLink> links) {
            for (const StoredLink& link : links) {
                EXPECT_TRUE(listed.emplace(link.code, link.clicks).second) << link.code;
            }
        });
        EXPECT_EQ(listed, expected) << "pass " << pass;
    }
}

// The keys role of the store the service opens, as the API uses it: a key added through one store
// is known at once to another on the database (another node), with its role, and refused there
// from the moment it is removed.
TEST_P(LinkStoreTest, ApiKeysAreSharedByEveryStoreOnTheDatabase) {
    const auto first = Open();
    const auto second = Open();
    ApiKeyStore& adding = *first;
    ApiKeyStore& asking = *second;
    const std::string deploy = ApiKeyHash("slk_deploy");
    const std::string backup = ApiKeyHash("slk_backup");
    // Hash and role of each key in use, in the order of the hashes.
    const auto held = [](const std::vector<ApiKeyGrant>& keys) {
        std::vector<std::pair<std::string, ApiKeyRole>> pairs;
        for (const ApiKeyGrant& key : keys) pairs.emplace_back(key.hash, key.role);
        std::sort(pairs.begin(), pairs.end());
        return pairs;
    };
    using Held = std::vector<std::pair<std::string, ApiKeyRole>>;
    EXPECT_EQ(asking.ApiKeyGrants(), std::vector<ApiKeyGrant>());
    EXPECT_TRUE(adding.AddApiKey("deploy", deploy, ApiKeyRole::Create));
    EXPECT_FALSE(adding.AddApiKey("deploy", ApiKeyHash("slk_other"), ApiKeyRole::Admin))
        << "the name is taken";
    EXPECT_TRUE(adding.AddApiKey("backup", backup, ApiKeyRole::Admin));
    Held expected = {{deploy, ApiKeyRole::Create}, {backup, ApiKeyRole::Admin}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(held(asking.ApiKeyGrants()), expected);

    const auto now = std::chrono::system_clock::now();
    const std::vector<ApiKeyEntry> keys = asking.ApiKeys();
    ASSERT_EQ(keys.size(), 2u);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].name, i == 0 ? "backup" : "deploy");
        EXPECT_EQ(keys[i].role, i == 0 ? ApiKeyRole::Admin : ApiKeyRole::Create);
        EXPECT_LT(std::chrono::abs(now - keys[i].created), std::chrono::minutes(10))
            << keys[i].name;
    }

    EXPECT_TRUE(asking.RemoveApiKey("deploy"));
    EXPECT_FALSE(adding.RemoveApiKey("deploy"));
    EXPECT_EQ(held(adding.ApiKeyGrants()), (Held{{backup, ApiKeyRole::Admin}}));
}

// A key's id is what its links name as their owner, so no key ever gets the id of another, not
// even of one revoked before it was made, whose id was the highest.
TEST_P(LinkStoreTest, ApiKeyIdsAreNeverGivenOutTwice) {
    const auto store = Open();
    std::set<std::int64_t> ids;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(store->AddApiKey("deploy", ApiKeyHash("slk_deploy" + std::to_string(round)),
                                     ApiKeyRole::Create));
        const std::vector<ApiKeyGrant> keys = store->ApiKeyGrants();
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_TRUE(ids.insert(keys.front().id).second) << "id " << keys.front().id << " again";
        ASSERT_TRUE(store->RemoveApiKey("deploy"));
    }
}

// A link remembers the key that made it; a URL stored before keeps its code and its owner,
// whoever asks for it later, and the administrator's links (index.php, the form) have none.
TEST_P(LinkStoreTest, LinkKeepsTheOwnerThatMadeIt) {
    const auto store = Open();
    LinkAdministration& administration = *store;
    const std::string byKey = administration.OwnedCodeFor("http://key.de/", 7);
    EXPECT_EQ(store->StatsFor(byKey)->owner, LinkOwner(7));
    EXPECT_EQ(administration.OwnedCodeFor("http://key.de/", 8), byKey);
    EXPECT_EQ(store->CodeFor("http://key.de/"), byKey);
    EXPECT_EQ(store->StatsFor(byKey)->owner, LinkOwner(7));

    const std::string byAdministrator = store->CodeFor("http://admin.de/");
    EXPECT_EQ(store->StatsFor(byAdministrator)->owner, std::nullopt);
    EXPECT_EQ(administration.OwnedCodeFor("http://admin.de/", 7), byAdministrator);
    EXPECT_EQ(store->StatsFor(byAdministrator)->owner, std::nullopt);

    ASSERT_TRUE(administration.AddLinkWithCode("custom", "http://custom.de/", 9));
    EXPECT_FALSE(administration.AddLinkWithCode("custom", "http://other.de/", 7));
    EXPECT_EQ(store->StatsFor("custom")->owner, LinkOwner(9));
    // Many at once, as the API's creates and the client's may come together.
    const std::string urls[] = {"http://b1.de/", "http://b2.de/", "http://b1.de/"};
    const std::vector<std::string_view> asked(std::begin(urls), std::end(urls));
    const std::vector<std::string> codes = store->CodesFor(asked);
    for (const std::string& code : codes) EXPECT_EQ(store->StatsFor(code)->owner, std::nullopt);
}

// The API's delete takes an active link only, in one step: a disabled one stays disabled, as the
// operator left it, and its URL stays refused; a deleted or unknown one is told apart.
TEST_P(LinkStoreTest, DeleteActiveLinkLeavesADisabledLinkAsItIs) {
    const auto store = Open();
    const std::string active = store->CodeFor("http://active.de/");
    const std::string disabled = store->CodeFor("http://disabled.de/");
    ASSERT_TRUE(store->SetLinkState(disabled, LinkState::Disabled));

    EXPECT_EQ(store->DeleteActiveLink(disabled), LinkState::Disabled);
    EXPECT_EQ(store->TargetFor(disabled)->state, LinkState::Disabled);
    EXPECT_EQ(store->CodeFor("http://disabled.de/"), "") << "the URL stays taken down";

    EXPECT_EQ(store->DeleteActiveLink(active), LinkState::Active);
    EXPECT_EQ(store->TargetFor(active)->state, LinkState::Deleted);
    EXPECT_EQ(store->LongUrlFor(active), std::nullopt);
    EXPECT_EQ(store->DeleteActiveLink(active), LinkState::Deleted);
    EXPECT_EQ(store->DeleteActiveLink("nothing"), std::nullopt);
}

TEST(IsPostgresUri, TellsConnectionUrisFromFileNames) {
    struct Case {
        const char* database;
        bool postgres;
    };
    for (const Case& c : {Case{"postgresql://u@h:5432/db", true}, Case{"postgres://h/db", true},
                          Case{"links.db", false}, Case{"/var/lib/postgresql/links.db", false},
                          Case{"postgresql:links.db", false}}) {
        EXPECT_EQ(IsPostgresUri(c.database), c.postgres) << c.database;
    }
}

TEST(DatabaseForDisplay, DropsPasswordsAndParameters) {
    struct Case {
        const char* database;
        const char* shown;
    };
    for (const Case& c : {
             Case{"links.db", "links.db"},
             Case{"postgresql://vemo:geheim@db.example:5432/links",
                  "postgresql://vemo@db.example:5432/links"},
             Case{"postgresql://vemo:ge@h:eim@db/links", "postgresql://vemo@db/links"},
             Case{"postgres://db/links?password=geheim&sslmode=require", "postgres://db/links"},
             Case{"postgresql://vemo@db/links", "postgresql://vemo@db/links"},
         }) {
        EXPECT_EQ(DatabaseForDisplay(c.database), c.shown);
    }
}

// Nothing listens on port 1 of the loopback address: the connect is refused at once.
TEST(PostgresStore, UnreachableServerIsUnavailableAndTheMessageKeepsThePassword) {
    try {
        OpenLinkStore("postgresql://vemo:geheim@127.0.0.1:1/links?connect_timeout=2");
        FAIL() << "connected";
    } catch (const LinkStoreUnavailable& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("postgresql://vemo@127.0.0.1:1/links"), std::string::npos)
            << message;
        EXPECT_EQ(message.find("geheim"), std::string::npos) << message;
    }
}

// --- SQLite only ---

class SqliteStoreTest : public testing::Test {
protected:
    std::string DatabasePath() const { return (m_dir.Path() / "links.db").string(); }

    // Runs sql on the file through a connection of the test's own.
    void Execute(const std::string& sql) {
        sqlite3* database = nullptr;
        ASSERT_EQ(sqlite3_open(DatabasePath().c_str(), &database), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(database, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(database);
    }

    std::string PragmaText(const char* pragma) {
        sqlite3* database = nullptr;
        sqlite3_open(DatabasePath().c_str(), &database);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(database, pragma, -1, &statement, nullptr);
        std::string value;
        if (sqlite3_step(statement) == SQLITE_ROW) {
            value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
        sqlite3_close(database);
        return value;
    }

    ScopedTempDir m_dir;
};

TEST_F(SqliteStoreTest, FileIsInWriteAheadLogModeWithTheNewestSchema) {
    { OpenLinkStore(DatabasePath()); }
    EXPECT_EQ(PragmaText("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(PragmaText("PRAGMA user_version"), std::to_string(NewestSqliteSchemaVersion()));
}

TEST_F(SqliteStoreTest, FileOfTheFirstVersionIsMigratedWithItsLinks) {
    Execute(
        "CREATE TABLE links (code TEXT NOT NULL UNIQUE, long_url BLOB NOT NULL UNIQUE,"
        " created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')));"
        "INSERT INTO links (code, long_url, created_at) VALUES ('AbCd12', "
        "x'687474703a2f2f612e64652f', 1700000000);");
    const auto store = OpenLinkStore(DatabasePath());
    EXPECT_EQ(store->LongUrlFor("AbCd12"), "http://a.de/");
    EXPECT_EQ(store->CodeFor("http://a.de/"), "AbCd12");
    store->CountClick("AbCd12");
    EXPECT_EQ(
        store->StatsFor("AbCd12"),
        (LinkStats{"http://a.de/", std::chrono::sys_seconds(std::chrono::seconds(1700000000)), 1}));
}

TEST_F(SqliteStoreTest, FileOfANewerVersionIsRefusedAndLeftAlone) {
    Execute("CREATE TABLE links (code TEXT, later TEXT); PRAGMA user_version=7;");
    EXPECT_THROW(OpenLinkStore(DatabasePath()), LinkStoreError);
    EXPECT_EQ(PragmaText("PRAGMA user_version"), "7");
}

// Opening path throws LinkStoreError, and its message names path.
void ExpectOpenRefusedNamingIt(const std::string& path) {
    try {
        OpenLinkStore(path);
        ADD_FAILURE() << "opened '" << path << "'";
    } catch (const LinkStoreError& error) {
        EXPECT_NE(std::string(error.what()).find("'" + path + "'"), std::string::npos)
            << error.what();
    }
}

TEST_F(SqliteStoreTest, UnopenableFileThrowsWithItsName) {
    for (const std::string& path : {(m_dir.Path() / "missing" / "links.db").string(),
                                    std::string(":memory:"), std::string()}) {
        ExpectOpenRefusedNamingIt(path);
    }
}

// Another process that takes the file's write lock on Take() and holds it until it is destroyed.
// It is forked when made, before the store under test starts its threads: a child forked from a
// process with threads may find a lock (the allocator's, SQLite's) held by a thread that it does
// not have, and hang on it.
class WriteLockHolder {
public:
    explicit WriteLockHolder(const std::string& path) {
        int go[2];
        int locked[2];
        int release[2];
        if (pipe(go) != 0 || pipe(locked) != 0 || pipe(release) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(go[1]);
            close(locked[0]);
            close(release[1]);
            char byte;
            if (read(go[0], &byte, 1) != 1) _exit(0);
            sqlite3* database = nullptr;
            sqlite3_open(path.c_str(), &database);
            const bool ok = sqlite3_exec(database,
                                         "BEGIN IMMEDIATE; INSERT INTO links (code, long_url) "
                                         "VALUES ('Zz0000', x'00')",
                                         nullptr, nullptr, nullptr) == SQLITE_OK;
            (void)!write(locked[1], ok ? "1" : "0", 1);
            (void)!read(release[0], &byte, 1);  // until the holder's end closes
            sqlite3_exec(database, "ROLLBACK", nullptr, nullptr, nullptr);
            _exit(0);
        }
        close(go[0]);
        close(locked[1]);
        close(release[0]);
        m_go = go[1];
        m_locked = locked[0];
        m_release = release[1];
    }
    ~WriteLockHolder() {
        for (const int fd : {m_go, m_locked, m_release}) {
            if (fd >= 0) close(fd);
        }
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    }
    WriteLockHolder(const WriteLockHolder&) = delete;
    WriteLockHolder& operator=(const WriteLockHolder&) = delete;

    // Whether the other process holds the lock now, waiting at most 10 s for it.
    bool Take() {
        if (m_pid <= 0 || write(m_go, "g", 1) != 1) return false;
        pollfd answer{m_locked, POLLIN, 0};
        char ok = 0;
        return poll(&answer, 1, 10'000) == 1 && read(m_locked, &ok, 1) == 1 && ok == '1';
    }

private:
    pid_t m_pid = -1;
    int m_go = -1;
    int m_locked = -1;
    int m_release = -1;
};

// A create waits for the lock and, when it does not come, gives up as unavailable (503, not 500);
// redirects and creates of stored URLs (reads) go on meanwhile, finishing while the create still
// waits.
TEST_F(SqliteStoreTest, ReadsGoOnWhileAnotherProcessHoldsTheWriteLock) {
    std::optional<WriteLockHolder> holder(DatabasePath());
    const auto store = OpenLinkStore(DatabasePath());
    const std::string code = store->CodeFor("http://a.de/");
    {
        ASSERT_TRUE(holder->Take());

        std::atomic<bool> createDone = false;
        std::string created;
        std::thread create([&] {
            try {
                created = store->CodeFor("http://b.de/");
            } catch (const LinkStoreUnavailable&) {
                created = "unavailable";
            }
            createDone = true;
        });
        // Gives the create time to reach the lock; the checks below do not depend on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(store->LongUrlFor(code), "http://a.de/");
        EXPECT_EQ(store->CodeFor("http://a.de/"), code);
        EXPECT_FALSE(createDone) << "the reads waited for the create";
        create.join();
        EXPECT_EQ(created, "unavailable");
        holder.reset();
    }
    const std::string created = store->CodeFor("http://b.de/");
    EXPECT_EQ(store->LongUrlFor(created), "http://b.de/");
}

// What happens to the file under a running store: removed by hand, or a restored copy renamed
// over it.
struct FileSwapCase : NamedCase {
    void (*swap)(const std::filesystem::path& database);
};

void DeleteFile(const std::filesystem::path& database) { std::filesystem::remove(database); }

void DeleteFileAndItsLog(const std::filesystem::path& database) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(database.string() + suffix);
    }
}

void RenameAnotherDatabaseOverIt(const std::filesystem::path& database) {
    const std::filesystem::path restored = database.string() + ".restored";
    { OpenLinkStore(restored.string())->CodeFor("http://restored.de/"); }
    std::filesystem::rename(restored, database);
}

class SqliteFileSwapTest : public SqliteStoreTest,
                           public testing::WithParamInterface<FileSwapCase> {};

INSTANTIATE_TEST_SUITE_P(Swaps, SqliteFileSwapTest,
                         testing::Values(FileSwapCase{{"Deleted"}, DeleteFile},
                                         FileSwapCase{{"DeletedWithItsLog"}, DeleteFileAndItsLog},
                                         FileSwapCase{{"ReplacedByRename"},
                                                      RenameAnotherDatabaseOverIt}),
                         CaseName());

// A link committed into a file that its name no longer leads to is gone at the next start, so no
// create is answered from then on (not even one whose URL is known), the console hears of it
// once, and links read before still redirect.
TEST_P(SqliteFileSwapTest, NoCreateIsAnsweredThatTheNextStartWouldMiss) {
    auto store = OpenLinkStore(DatabasePath());
    const std::string known = store->CodeFor("http://known.de/");
    ASSERT_EQ(store->LongUrlFor(known), "http://known.de/");
    GetParam().swap(DatabasePath());

    std::map<std::string, std::string> answered;
    int refused = 0;
    testing::internal::CaptureStderr();
    for (const char* url : {"http://new.de/1", "http://new.de/2", "http://known.de/"}) {
        try {
            answered[store->CodeFor(url)] = url;
        } catch (const LinkStoreUnavailable&) {
            ++refused;
        }
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(refused, 3);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("'" + DatabasePath() + "' was deleted or replaced"), std::string::npos)
        << log;
    EXPECT_EQ(store->LongUrlFor(known), "http://known.de/");

    store.reset();
    const auto restarted = OpenLinkStore(DatabasePath());
    for (const auto& [code, url] : answered) {
        EXPECT_EQ(restarted->LongUrlFor(code), url) << "answered, then lost: " << url;
    }
}

// The links of a file that was deleted under the store stay readable where the console line says,
// and a copy from there is a whole database: the log by the old name was written into it.
TEST_F(SqliteStoreTest, DeletedFileCanBeCopiedBackFromWhereTheConsoleSays) {
    auto store = OpenLinkStore(DatabasePath());
    const std::string code = store->CodeFor("http://a.de/");
    DeleteFile(DatabasePath());
    testing::internal::CaptureStderr();
    EXPECT_THROW(store->CodeFor("http://b.de/"), LinkStoreUnavailable);
    const std::string log = testing::internal::GetCapturedStderr();
    const std::size_t start = log.find("/proc/");
    ASSERT_NE(start, std::string::npos) << log;
    const std::string copyFrom = log.substr(start, log.find(' ', start) - start);
    std::filesystem::copy_file(copyFrom, DatabasePath());
    store.reset();
    EXPECT_EQ(OpenLinkStore(DatabasePath())->LongUrlFor(code), "http://a.de/");
}

// --- SQLite files that cannot be written: run inside a private mount namespace ---

// Set by the ctest entry that runs these tests under 'unshare -rm', where mounts are allowed.
constexpr char kMountNamespaceVariable[] = "VEMO_PRIVATE_MOUNTNS";

// A small tmpfs mounted on a directory until destroyed.
class ScopedTmpfs {
public:
    ScopedTmpfs(const std::filesystem::path& where, const char* size) : m_where(where) {
        std::filesystem::create_directories(where);
        const std::string options = std::string("size=") + size;
        m_mounted = mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!m_mounted) m_error = std::strerror(errno);
    }
    ~ScopedTmpfs() {
        if (m_mounted) umount2(m_where.c_str(), MNT_DETACH);
    }
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

    bool Mounted() const { return m_mounted; }
    const std::string& Error() const { return m_error; }

    bool MakeReadOnly() {
        return mount("tmpfs", m_where.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

    // Writes a file until the disk takes no more byte; the loop ends with the tmpfs's size.
    bool Fill() {
        std::ofstream out(m_where / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        std::uintmax_t written = 0;
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())).flush()) {
            written += block.size();
        }
        out.clear();
        while (out.put('x').flush()) ++written;
        return written > 0;
    }

private:
    std::filesystem::path m_where;
    bool m_mounted = false;
    std::string m_error;
};

// Leaves the file as a service killed right after a create would: the link only in the log, with
// the log and its index beside the file.
void CopyWithLinkOnlyInTheLog(const std::string& from, const std::string& to,
                              const std::string& longUrl, const std::string& code) {
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open(from.c_str(), &database), SQLITE_OK);
    const std::string insert = "PRAGMA wal_autocheckpoint=0; INSERT INTO links (code, long_url) " +
                               ("VALUES ('" + code + "', CAST('" + longUrl + "' AS BLOB))");
    EXPECT_EQ(sqlite3_exec(database, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(database);
    ASSERT_GT(std::filesystem::file_size(from + "-wal"), 0u);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::copy_file(from + suffix, to + suffix);
    }
    sqlite3_close(database);
}

struct UnwritableCase : NamedCase {
    bool linkOnlyInTheLog;  // the service that wrote the file was killed
    bool fullDisk;          // else a read-only mount
};

class SqliteMountTest : public SqliteStoreTest {
protected:
    void SetUp() override {
        if (std::getenv(kMountNamespaceVariable) == nullptr) {
            GTEST_SKIP() << "runs in a private mount namespace (ctest server_store_mountns)";
        }
    }

    std::filesystem::path Disk() const { return m_dir.Path() / "disk"; }
};

class SqliteUnwritableTest : public SqliteMountTest,
                             public testing::WithParamInterface<UnwritableCase> {};

INSTANTIATE_TEST_SUITE_P(Disks, SqliteUnwritableTest,
                         testing::Values(UnwritableCase{{"ReadOnlyMount"}, false, false},
                                         UnwritableCase{{"ReadOnlyMountAfterKill"}, true, false},
                                         UnwritableCase{{"FullDisk"}, false, true},
                                         UnwritableCase{{"FullDiskAfterKill"}, true, true}),
                         CaseName());

// Redirects and figures keep working from a file that cannot be written, links only in the log
// included; creates are refused as unavailable, clicks are not counted, and every link is still
// there for the next start.
TEST_P(SqliteUnwritableTest, StoreReadsButRefusesCreatesAndCountsNoClicks) {
    ScopedTmpfs disk(Disk(), "1m");
    ASSERT_TRUE(disk.Mounted()) << disk.Error();
    const std::string database = (Disk() / "links.db").string();
    std::map<std::string, std::string> links;
    {
        const auto store = OpenLinkStore(DatabasePath());
        links[store->CodeFor("http://a.de/")] = "http://a.de/";
        ASSERT_TRUE(store->AddApiKey("deploy", ApiKeyHash("slk_deploy"), ApiKeyRole::Create));
    }
    if (GetParam().linkOnlyInTheLog) {
        CopyWithLinkOnlyInTheLog(DatabasePath(), database, "http://killed.de/", "KiLLed");
        links["KiLLed"] = "http://killed.de/";
    } else {
        std::filesystem::copy_file(DatabasePath(), database);
    }
    ASSERT_TRUE(GetParam().fullDisk ? disk.Fill() : disk.MakeReadOnly()) << std::strerror(errno);

    auto store = OpenLinkStore(database);
    EXPECT_FALSE(store->ReadOnlyReason().empty());
    for (const auto& [code, url] : links) {
        EXPECT_EQ(store->LongUrlFor(code), url);
        store->CountClick(code);
    }
    EXPECT_THROW(store->CodeFor("http://new.de/"), LinkStoreUnavailable);
    EXPECT_THROW(store->CodeFor("http://a.de/"), LinkStoreUnavailable);
    // The other roles write to the same file: the API's keys are still read, but no change to
    // them or to a link is taken.
    const std::vector<ApiKeyGrant> keys = store->ApiKeyGrants();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys.front().hash, ApiKeyHash("slk_deploy"));
    EXPECT_THROW(store->AddApiKey("other", ApiKeyHash("slk_other"), ApiKeyRole::Create),
                 LinkStoreUnavailable);
    EXPECT_THROW(store->RemoveApiKey("deploy"), LinkStoreUnavailable);
    EXPECT_THROW(store->AddLinkWithCode("NeWone", "http://new.de/", std::nullopt),
                 LinkStoreUnavailable);
    EXPECT_THROW(store->SetLinkState(links.begin()->first, LinkState::Disabled),
                 LinkStoreUnavailable);
    EXPECT_THROW(store->DeleteActiveLink(links.begin()->first), LinkStoreUnavailable);
    for (const auto& [code, url] : links) {
        const auto stats = store->StatsFor(code);
        ASSERT_TRUE(stats) << code;
        EXPECT_EQ(stats->clicks, 0u) << code;
    }
    store.reset();
    store = OpenLinkStore(database);
    for (const auto& [code, url] : links) EXPECT_EQ(store->LongUrlFor(code), url);
}

// A file that cannot be read without writing fails at start with its name.
TEST_F(SqliteMountTest, FileThatCannotBeReadEitherIsRefused) {
    ScopedTmpfs disk(Disk(), "1m");
    ASSERT_TRUE(disk.Mounted()) << disk.Error();
    const std::string missing = (Disk() / "missing.db").string();
    const std::string withoutIndex = (Disk() / "links.db").string();
    { OpenLinkStore(DatabasePath()); }
    CopyWithLinkOnlyInTheLog(DatabasePath(), withoutIndex, "http://killed.de/", "KiLLed");
    // Without the log's index only a connection that writes can read the log.
    std::filesystem::remove(withoutIndex + "-shm");
    ASSERT_TRUE(disk.MakeReadOnly()) << std::strerror(errno);
    for (const std::string& path : {missing, withoutIndex}) {
        ExpectOpenRefusedNamingIt(path);
    }
}

// Codes made at one moment share the time prefix; the rest is random over the whole alphabet.
TEST(RandomShortCode, RandomPartCoversTheAlphabetAndRarelyRepeats) {
    const auto now = std::chrono::system_clock::now();
    const std::string prefix = ShortCodeAt(now).substr(0, kTimePrefixLength);
    std::set<std::string> seen;
    std::vector<std::set<char>> characters(kRandomSuffixLength);
    for (int i = 0; i < 2000; ++i) {
        const std::string code = ShortCodeAt(now);
        ASSERT_TRUE(IsShortCode(code)) << code;
        ASSERT_EQ(code.substr(0, kTimePrefixLength), prefix) << code;
        seen.insert(code);
        for (std::size_t k = 0; k < kRandomSuffixLength; ++k) {
            characters[k].insert(code[kTimePrefixLength + k]);
        }
    }
    // 2000 draws from 62^6 suffixes: a repeat is a one-in-30000 event, not a pattern.
    EXPECT_GE(seen.size(), 1999u);
    // 2000 draws miss one of 62 characters at a place with a chance of about 1e-12 each.
    for (const auto& place : characters) EXPECT_EQ(place.size(), 62u);
    // At least 30 bits that no clock tells.
    static_assert(kRandomSuffixLength * 5.95 >= 30.0);
}

// The prefix counts 1/32 s since 2026-01-01 UTC in base 36, so that a later code sorts after an
// earlier one in byte order.
TEST(RandomShortCode, TimePrefixCountsUpInByteOrder) {
    using std::chrono::seconds;
    const std::chrono::sys_seconds epoch{seconds(1767225600)};
    struct Row {
        std::chrono::system_clock::duration sinceEpoch;
        const char* prefix;
    };
    const Row rows[] = {
        {-seconds(3600), "0000000"},
        {std::chrono::milliseconds(31), "0000000"},
        {std::chrono::milliseconds(32), "0000001"},
        {std::chrono::milliseconds(9 * 1000 / 32 + 1), "0000009"},
        {std::chrono::milliseconds(10 * 1000 / 32 + 1), "000000a"},
        {std::chrono::milliseconds(35 * 1000 / 32 + 1), "000000z"},
        {std::chrono::milliseconds(36 * 1000 / 32), "0000010"},
        {seconds(86400), "001n9c0"},
        {seconds(77LL * 365 * 86400), "zp3dhc0"},
        {seconds(200LL * 365 * 86400), "zzzzzzz"},
    };
    std::string last;
    for (const Row& row : rows) {
        const std::string code = ShortCodeAt(epoch + row.sinceEpoch);
        EXPECT_EQ(code.substr(0, kTimePrefixLength), row.prefix) << code;
        EXPECT_LE(last, code.substr(0, kTimePrefixLength));
        last = code.substr(0, kTimePrefixLength);
    }
}

TEST(IsShortCode, TakesOldAndNewCodesAndNothingElse) {
    struct Row {
        std::string_view text;
        bool accepted;
        const char* why;
    };
    const Row rows[] = {
        {"aZ09xY", true, "old code"},
        {"0abcxyzAZaz09", true, "new code"},
        {"zzzzzzz000000", true, "new code, last prefix"},
        {"0aBcxyzAZaz09", false, "capital letter in the prefix"},
        {"0abc-yzAZaz09", false, "dash in the prefix"},
        {"0abcxyzAZ-z09", false, "dash in the random part"},
        {"0abcxyzAZaz0", false, "one short"},
        {"0abcxyzAZaz090", false, "one long"},
        {"", false, "empty"},
        {"abcde", false, "old, one short"},
        {"abcdefg", false, "old, one long"},
        {"abc-12", false, "dash"},
        {"abc 12", false, "space"},
        {"abc.12", false, "dot"},
        {"abc\xE4"
         "12",
         false, "byte above ASCII"},
        {std::string_view("abc\0de", 6), false, "NUL byte"},
    };
    for (const Row& row : rows) EXPECT_EQ(IsShortCode(row.text), row.accepted) << row.why;
}

}  // namespace

}  // namespace vemo
