// The links in an SQLite file in WAL mode. Writes go through one connection, one at a time; reads
// take connections of their own, so a redirect never waits behind a create, not even while
// another process holds the write lock.
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "link_database.h"

namespace {

// How long a write waits for another connection's write lock before the store gives up with
// LinkStoreUnavailable. Readers wait only in rare cases (WAL recovery after a crash).
constexpr int kBusyTimeoutMs = 5000;

constexpr std::array<const char*, 2> kMigrations = {
    // 1: the links as the first versions kept them (files from before the schema had a version
    // already hold this table).
    "CREATE TABLE IF NOT EXISTS links ("
    "  code TEXT NOT NULL UNIQUE,"
    "  long_url BLOB NOT NULL UNIQUE,"
    "  created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))"
    ");",
    // 2: click counts.
    "ALTER TABLE links ADD COLUMN clicks INTEGER NOT NULL DEFAULT 0;",
};

struct DatabaseCloser {
    void operator()(sqlite3* database) const { sqlite3_close(database); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

[[noreturn]] void Fail(sqlite3* database, const std::string& what) {
    const int code = sqlite3_extended_errcode(database);
    const std::string message = what + ": " + sqlite3_errmsg(database);
    if ((code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED) {
        throw LinkStoreUnavailable(message);
    }
    throw LinkStoreError(message);
}

void Execute(sqlite3* database, const std::string& sql, const char* what) {
    char* error = nullptr;
    if (sqlite3_exec(database, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        sqlite3_free(error);
        Fail(database, what);
    }
}

Database OpenConnection(const std::string& path, int flags) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    Database database(raw);
    if (opened != SQLITE_OK) {
        throw LinkStoreError("cannot open database '" + path + "': " +
                             (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened)));
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    return database;
}

Statement Prepare(sqlite3* database, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(database, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK) {
        Fail(database, "cannot prepare statement");
    }
    return Statement(statement);
}

// Puts the file in WAL mode. Services started together on a new file all try to switch it at
// once, and SQLite refuses all but one at once (SQLITE_BUSY, or the old mode named as the
// result) instead of waiting, so the switch is tried again until the busy time-out has passed.
void UseWriteAheadLog(sqlite3* database, const std::string& what) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    const Statement pragma = Prepare(database, "PRAGMA journal_mode=WAL");
    for (;;) {
        const int step = sqlite3_step(pragma.get());
        std::string mode;
        if (step == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(pragma.get(), 0);
            if (text != nullptr) mode = reinterpret_cast<const char*>(text);
        } else if ((step & 0xFF) != SQLITE_BUSY) {
            Fail(database, what);
        }
        sqlite3_reset(pragma.get());
        if (sqlite3_stricmp(mode.c_str(), "wal") == 0) return;
        if (std::chrono::steady_clock::now() >= deadline) {
            if (step != SQLITE_ROW) throw LinkStoreUnavailable(what + ": database is locked");
            throw LinkStoreError(what + ": it stays in journal mode '" + mode + "'");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Binds text as a blob: long URLs are Windows-1252 bytes, not UTF-8 text.
void BindBytes(sqlite3_stmt* statement, int index, std::string_view bytes) {
    sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

void BindText(sqlite3_stmt* statement, int index, std::string_view text) {
    sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

std::string ColumnBytes(sqlite3_stmt* statement, int column) {
    const void* data = sqlite3_column_blob(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
}

// One use of a prepared statement: left reset and unbound whichever way the use ends.
class StatementUse {
public:
    StatementUse(sqlite3* database, sqlite3_stmt* statement)
        : m_database(database), m_statement(statement) {}
    ~StatementUse() {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

    // Whether a row came; throws on anything but a row or the end.
    bool Step(const char* what) {
        const int step = sqlite3_step(m_statement);
        if (step == SQLITE_ROW) return true;
        if (step != SQLITE_DONE) Fail(m_database, what);
        return false;
    }

private:
    sqlite3* m_database;
    sqlite3_stmt* m_statement;
};

// A connection that only reads, with its statements.
struct Reader {
    explicit Reader(const std::string& path)
        : database(OpenConnection(path, SQLITE_OPEN_READWRITE)),
          selectCode(Prepare(database.get(), "SELECT code FROM links WHERE long_url = ?1")),
          selectLongUrl(Prepare(database.get(), "SELECT long_url FROM links WHERE code = ?1")),
          selectStats(Prepare(database.get(),
                              "SELECT long_url, created_at, clicks FROM links WHERE code = ?1")) {
        Execute(database.get(), "PRAGMA query_only=1", "cannot make a reading connection");
    }

    Database database;
    Statement selectCode;
    Statement selectLongUrl;
    Statement selectStats;
};

class SqliteLinkDatabase final : public LinkDatabase {
public:
    explicit SqliteLinkDatabase(const std::string& path)
        : m_path(path), m_writer(OpenConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) {
        sqlite3* database = m_writer.get();
        // WAL lets readers go on while a write is under way; synchronous=FULL syncs the log on
        // every commit, so a link that was answered is on disk even if the machine goes down
        // right after.
        const std::string what = "cannot open database '" + path + "'";
        UseWriteAheadLog(database, what);
        Execute(database, "PRAGMA synchronous=FULL", what.c_str());
        Migrate();
        m_insert = Prepare(database,
                           "INSERT INTO links (code, long_url) VALUES (?1, ?2) ON CONFLICT DO NOTHING");
        m_addClicks = Prepare(database, "UPDATE links SET clicks = clicks + ?2 WHERE code = ?1");
        // One reader now, so that a file that cannot be read fails at start.
        m_idleReaders.push_back(std::make_unique<Reader>(m_path));
    }

    std::optional<std::string> FindCode(std::string_view longUrl) override {
        return Read([&](Reader& reader) -> std::optional<std::string> {
            StatementUse use(reader.database.get(), reader.selectCode.get());
            BindBytes(reader.selectCode.get(), 1, longUrl);
            if (!use.Step("cannot look up long URL")) return std::nullopt;
            return ColumnBytes(reader.selectCode.get(), 0);
        });
    }

    std::optional<std::string> FindLongUrl(std::string_view code) override {
        return Read([&](Reader& reader) -> std::optional<std::string> {
            StatementUse use(reader.database.get(), reader.selectLongUrl.get());
            BindText(reader.selectLongUrl.get(), 1, code);
            if (!use.Step("cannot look up short code")) return std::nullopt;
            return ColumnBytes(reader.selectLongUrl.get(), 0);
        });
    }

    std::optional<LinkStats> FindStats(std::string_view code) override {
        return Read([&](Reader& reader) -> std::optional<LinkStats> {
            sqlite3_stmt* statement = reader.selectStats.get();
            StatementUse use(reader.database.get(), statement);
            BindText(statement, 1, code);
            if (!use.Step("cannot look up short code")) return std::nullopt;
            return LinkStats{
                ColumnBytes(statement, 0),
                std::chrono::sys_seconds(std::chrono::seconds(sqlite3_column_int64(statement, 1))),
                static_cast<std::uint64_t>(sqlite3_column_int64(statement, 2)),
            };
        });
    }

    // One transaction and so one sync for the whole batch.
    std::vector<bool> InsertLinks(std::span<const NewLink> links) override {
        std::vector<bool> stored;
        stored.reserve(links.size());
        InWriteTransaction("cannot store link", [&](sqlite3* database) {
            for (const auto& link : links) {
                StatementUse use(database, m_insert.get());
                BindText(m_insert.get(), 1, link.code);
                BindBytes(m_insert.get(), 2, link.longUrl);
                use.Step("cannot store link");
                stored.push_back(sqlite3_changes(database) == 1);
            }
        });
        return stored;
    }

    void AddClicks(const ClickCounts& clicks) override {
        InWriteTransaction("cannot write clicks", [&](sqlite3* database) {
            for (const auto& [code, count] : clicks) {
                StatementUse use(database, m_addClicks.get());
                BindText(m_addClicks.get(), 1, code);
                sqlite3_bind_int64(m_addClicks.get(), 2, static_cast<sqlite3_int64>(count));
                use.Step("cannot write clicks");
            }
        });
    }

private:
    // Runs write on the writing connection inside BEGIN IMMEDIATE ... COMMIT, rolled back when
    // anything in it throws.
    template <class Write>
    void InWriteTransaction(const char* what, Write&& write) {
        const std::lock_guard lock(m_writeMutex);
        sqlite3* database = m_writer.get();
        Execute(database, "BEGIN IMMEDIATE", what);
        try {
            write(database);
            Execute(database, "COMMIT", what);
        } catch (...) {
            sqlite3_exec(database, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    // Brings the file to the newest schema in one write transaction, so that processes starting
    // together on one file migrate it once.
    void Migrate() {
        const std::string what = "cannot set up database '" + m_path + "'";
        InWriteTransaction(what.c_str(), [&](sqlite3* database) {
            long long version = 0;
            {
                Statement query = Prepare(database, "PRAGMA user_version");
                StatementUse use(database, query.get());
                if (use.Step(what.c_str())) version = sqlite3_column_int64(query.get(), 0);
            }
            CheckSchemaVersion(version, kMigrations);
            for (auto step = static_cast<std::size_t>(version); step < kMigrations.size(); ++step) {
                Execute(database, kMigrations[step], what.c_str());
            }
            Execute(database, "PRAGMA user_version=" + std::to_string(kMigrations.size()),
                    what.c_str());
        });
    }

    // Runs read on an idle reading connection, opening one when all are busy: there are never
    // more than threads reading at once.
    template <class Query>
    std::invoke_result_t<Query&, Reader&> Read(Query&& read) {
        std::unique_ptr<Reader> reader;
        {
            const std::lock_guard lock(m_readerMutex);
            if (!m_idleReaders.empty()) {
                reader = std::move(m_idleReaders.back());
                m_idleReaders.pop_back();
            }
        }
        if (!reader) reader = std::make_unique<Reader>(m_path);
        auto result = read(*reader);
        const std::lock_guard lock(m_readerMutex);
        m_idleReaders.push_back(std::move(reader));
        return result;
    }

    const std::string m_path;

    std::mutex m_writeMutex;
    Database m_writer;
    Statement m_insert;
    Statement m_addClicks;

    std::mutex m_readerMutex;
    std::vector<std::unique_ptr<Reader>> m_idleReaders;
};

}  // namespace

std::unique_ptr<LinkDatabase> OpenSqliteDatabase(const std::string& path) {
    // Each connection would get a database of its own, and every link would be gone at exit.
    if (path.empty() || path == ":memory:") {
        throw LinkStoreError("the links need a database file, not '" + path + "'");
    }
    return std::make_unique<SqliteLinkDatabase>(path);
}
