// The links in an SQLite file in WAL mode. Writes go through one connection, one at a time; reads
// take connections of their own, so a redirect never waits behind a create, not even while
// another process holds the write lock.
#include "service/links/sqlite/sqlite_link_database.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "service/links/click_log.h"
#include "service/links/link_cache.h"
#include "service/links/link_database.h"
#include "service/links/schema_version.h"

namespace vemo {

namespace {

// How long a write waits for another connection's write lock before the store gives up with
// LinkStoreUnavailable. Readers wait only in rare cases (WAL recovery after a crash).
constexpr int kBusyTimeoutMs = 5000;

// How old the last look at the logged changes of state may be when the cache answers a redirect.
// A change is waited out this long (and a little) before SetLinkState returns, so that every
// process's next look at its cache comes after the change: see CacheIsCurrent.
constexpr std::chrono::milliseconds kChangeCheckInterval{2};

constexpr std::array<const char*, 5> kMigrations = {
    // 1: the links as the first versions kept them (files from before the schema had a version
    // already hold this table).
    "CREATE TABLE IF NOT EXISTS links ("
    "  code TEXT NOT NULL UNIQUE,"
    "  long_url BLOB NOT NULL UNIQUE,"
    "  created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))"
    ");",
    // 2: click counts.
    "ALTER TABLE links ADD COLUMN clicks INTEGER NOT NULL DEFAULT 0;",
    // 3: the keys programs use the API with, as the SHA-256 of each.
    "CREATE TABLE api_keys ("
    "  name TEXT NOT NULL UNIQUE,"
    "  key_hash BLOB NOT NULL UNIQUE,"
    "  created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))"
    ");",
    // 4: link states (0 active, 1 disabled, 2 deleted). The table is made anew, as only a new
    // table lets a deleted link's URL be taken by a new link while its code stays taken: URLs are
    // unique among the links not deleted. Each change of state is logged for the other nodes'
    // caches.
    "CREATE TABLE links_with_state ("
    "  code TEXT NOT NULL UNIQUE,"
    "  long_url BLOB NOT NULL,"
    "  created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')),"
    "  clicks INTEGER NOT NULL DEFAULT 0,"
    "  state INTEGER NOT NULL DEFAULT 0"
    ");"
    "INSERT INTO links_with_state (rowid, code, long_url, created_at, clicks)"
    "  SELECT rowid, code, long_url, created_at, clicks FROM links ORDER BY rowid;"
    "DROP TABLE links;"
    "ALTER TABLE links_with_state RENAME TO links;"
    "CREATE UNIQUE INDEX links_live_url ON links (long_url) WHERE state <> 2;"
    "CREATE TABLE link_state_changes ("
    "  seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  code TEXT NOT NULL"
    ");"
    "CREATE TRIGGER link_state_logged AFTER UPDATE OF state ON links "
    "WHEN OLD.state <> NEW.state BEGIN "
    "  INSERT INTO link_state_changes (code) VALUES (NEW.code);"
    "END;",
    // 5: clicks appended to a log, one row per written batch, and the last row already added to
    // the links; a batch then costs bytes at the log's end, not a page per clicked link.
    "CREATE TABLE click_log (id INTEGER PRIMARY KEY, batch BLOB NOT NULL);"
    "CREATE TABLE click_fold (through INTEGER NOT NULL);"
    "INSERT INTO click_fold VALUES (0);",
};

struct DatabaseCloser {
    void operator()(sqlite3* database) const { sqlite3_close(database); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// A failure with SQLite's own words and result code, so that opening can tell a file it cannot
// write from one it cannot read.
class SqliteError final : public LinkStoreError {
public:
    SqliteError(const std::string& what, const std::string& reason, int code)
        : LinkStoreError(what + ": " + reason), m_reason(reason), m_code(code) {}

    const std::string& Reason() const { return m_reason; }
    // Whether the failure is about writing (a read-only file or mount, a full disk, no room for
    // the -shm file), so that reading may still work.
    bool IsWriteFailure() const {
        switch (m_code & 0xFF) {
            case SQLITE_READONLY:
            case SQLITE_FULL:
            case SQLITE_IOERR:
            case SQLITE_CANTOPEN:
            case SQLITE_PERM:
                return true;
            default:
                return false;
        }
    }

private:
    std::string m_reason;
    int m_code;
};

// SQLite's message, with the system's where a system call failed: "unable to open database
// file" alone does not tell a missing directory from a missing permission. SQLite keeps the
// system's error only for these failures and leaves a stale one otherwise.
std::string SqliteMessage(sqlite3* database) {
    std::string message = sqlite3_errmsg(database);
    const int code = sqlite3_extended_errcode(database) & 0xFF;
    const int systemError = sqlite3_system_errno(database);
    if ((code == SQLITE_CANTOPEN || code == SQLITE_IOERR) && systemError != 0) {
        message += std::string(": ") + std::strerror(systemError);
    }
    return message;
}

[[noreturn]] void Fail(sqlite3* database, const std::string& what) {
    const int code = sqlite3_extended_errcode(database);
    if ((code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED) {
        throw LinkStoreUnavailable(what + ": " + sqlite3_errmsg(database));
    }
    throw SqliteError(what, SqliteMessage(database), code);
}

void Execute(sqlite3* database, const std::string& sql, const char* what) {
    char* error = nullptr;
    if (sqlite3_exec(database, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        sqlite3_free(error);
        Fail(database, what);
    }
}

// How the connections open the file: for writing, or only for reading when it cannot be written
// at start.
enum class Access {
    Write,
    ReadOnly,
    // Without locks and without the -shm file, which a full disk or a read-only mount may not
    // give. SQLite then trusts the file not to change and ignores its write-ahead log, so this is
    // used only while the log holds nothing; on such a disk no other process writes either.
    Immutable,
};

// path as an SQLite URI: an absolute file: URI with '%', '?' and '#' escaped.
std::string FileUri(const std::string& path, const char* parameters) {
    std::string uri = "file:";
    for (const char c : std::filesystem::absolute(path).string()) {
        if (c == '%' || c == '?' || c == '#') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            uri += escaped;
        } else {
            uri += c;
        }
    }
    return uri + "?" + parameters;
}

// Readers open the file for writing too, as only such a connection can recover the log after a
// crash; only the writer creates a missing file, so that a reader never puts an empty one in
// place of a deleted one.
Database OpenConnection(const std::string& path, Access access, int extraFlags = 0) {
    std::string name = path;
    int flags = SQLITE_OPEN_READONLY;
    if (access == Access::Write) {
        flags = SQLITE_OPEN_READWRITE;
    } else if (access == Access::Immutable) {
        name = FileUri(path, "immutable=1");
        flags |= SQLITE_OPEN_URI;
    }
    sqlite3* raw = nullptr;
    const int opened =
        sqlite3_open_v2(name.c_str(), &raw, flags | extraFlags | SQLITE_OPEN_NOMUTEX, nullptr);
    Database database(raw);
    if (opened != SQLITE_OK) {
        throw SqliteError("cannot open database '" + path + "'",
                          raw ? SqliteMessage(raw) : sqlite3_errstr(opened), opened);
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

// Runs write inside BEGIN IMMEDIATE ... COMMIT, rolled back when anything in it throws.
template <class Write>
void InTransaction(sqlite3* database, const char* what, Write&& write) {
    Execute(database, "BEGIN IMMEDIATE", what);
    try {
        write();
        Execute(database, "COMMIT", what);
    } catch (...) {
        sqlite3_exec(database, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

long long SchemaVersion(sqlite3* database, const char* what) {
    const Statement query = Prepare(database, "PRAGMA user_version");
    StatementUse use(database, query.get());
    return use.Step(what) ? sqlite3_column_int64(query.get(), 0) : 0;
}

// Brings the file to the newest schema in one write transaction, so that processes starting
// together on one file migrate it once.
void Migrate(sqlite3* database, const std::string& path) {
    const std::string what = "cannot set up database '" + path + "'";
    InTransaction(database, what.c_str(), [&] {
        const long long version = SchemaVersion(database, what.c_str());
        CheckSchemaVersion(version, kMigrations);
        for (auto step = static_cast<std::size_t>(version); step < kMigrations.size(); ++step) {
            Execute(database, kMigrations[step], what.c_str());
        }
        Execute(database, "PRAGMA user_version=" + std::to_string(kMigrations.size()),
                what.c_str());
    });
}

// Opens the file for writing, creating it when missing, and brings it to the newest schema.
Database OpenForWriting(const std::string& path) {
    Database database = OpenConnection(path, Access::Write, SQLITE_OPEN_CREATE);
    // WAL lets readers go on while a write is under way; synchronous=FULL syncs the log on every
    // commit, so a link that was answered is on disk even if the machine goes down right after.
    const std::string what = "cannot open database '" + path + "'";
    UseWriteAheadLog(database.get(), what);
    Execute(database.get(), "PRAGMA synchronous=FULL", what.c_str());
    Migrate(database.get(), path);
    return database;
}

// The one connection that writes, with its statements (finalized before it is closed).
struct Writer {
    explicit Writer(const std::string& path)
        : database(OpenForWriting(path)),
          insert(
              Prepare(database.get(),
                      "INSERT INTO links (code, long_url) VALUES (?1, ?2) ON CONFLICT DO NOTHING")),
          addClicks(
              Prepare(database.get(), "UPDATE links SET clicks = clicks + ?2 WHERE code = ?1")),
          selectState(Prepare(database.get(), "SELECT state FROM links WHERE code = ?1")),
          updateState(Prepare(database.get(), "UPDATE links SET state = ?2 WHERE code = ?1")),
          importLink(Prepare(database.get(),
                             "INSERT INTO links (code, long_url, created_at, clicks, state) "
                             "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT DO NOTHING")),
          selectLongUrl(Prepare(database.get(), "SELECT long_url FROM links WHERE code = ?1")) {}

    Database database;
    Statement insert;
    Statement addClicks;
    Statement selectState;
    Statement updateState;
    Statement importLink;
    Statement selectLongUrl;
};

// A connection that only reads, with its statements.
struct Reader {
    Reader(const std::string& path, Access access)
        : database(OpenConnection(path, access)),
          // A disabled link's code is not handed out: the empty code says it was taken down.
          selectCode(Prepare(database.get(),
                             "SELECT CASE state WHEN 0 THEN code ELSE '' END FROM links "
                             "WHERE long_url = ?1 AND state <> 2")),
          selectLongUrl(Prepare(database.get(), "SELECT long_url FROM links WHERE code = ?1")),
          selectStats(
              Prepare(database.get(),
                      "SELECT long_url, created_at, clicks, state FROM links WHERE code = ?1")),
          selectLink(Prepare(database.get(), "SELECT long_url, state FROM links WHERE code = ?1")),
          selectChanges(Prepare(database.get(),
                                "SELECT seq, code FROM link_state_changes WHERE seq > ?1 "
                                "ORDER BY seq")) {
        Execute(database.get(), "PRAGMA query_only=1", "cannot make a reading connection");
    }

    Database database;
    Statement selectCode;
    Statement selectLongUrl;
    Statement selectStats;
    Statement selectLink;
    Statement selectChanges;
};

LinkState StateFromColumn(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_int64(statement, column)) {
        case 0:
            return LinkState::Active;
        case 1:
            return LinkState::Disabled;
        default:
            return LinkState::Deleted;
    }
}

int StateColumnValue(LinkState state) {
    switch (state) {
        case LinkState::Active:
            return 0;
        case LinkState::Disabled:
            return 1;
        case LinkState::Deleted:
            break;
    }
    return 2;
}

StoredLink StoredLinkFromRow(sqlite3_stmt* statement) {
    return StoredLink{
        ColumnBytes(statement, 0),
        ColumnBytes(statement, 1),
        std::chrono::sys_seconds(std::chrono::seconds(sqlite3_column_int64(statement, 2))),
        static_cast<std::uint64_t>(sqlite3_column_int64(statement, 3)),
        StateFromColumn(statement, 4),
    };
}

// Whether the write-ahead log beside path holds anything that only a connection using the log
// would read.
bool WriteAheadLogHoldsFrames(const std::string& path) {
    struct stat log = {};
    return stat((path + "-wal").c_str(), &log) == 0 && log.st_size > 0;
}

// What keeps path from being written: the file system's state where it tells, as SQLite's own
// words after it failed to open the -shm file ("unable to open database file") say little.
std::string WhyNotWritable(const std::string& path, const std::string& sqliteReason) {
    struct statvfs disk = {};
    if (statvfs(path.c_str(), &disk) != 0) return sqliteReason;
    if ((disk.f_flag & ST_RDONLY) != 0) return std::strerror(EROFS);
    if (disk.f_bavail == 0) return std::strerror(ENOSPC);
    return sqliteReason;
}

// The number under which this process holds the file device/inode open, or -1: the file can be
// copied from /proc/PID/fd/NUMBER after its name has gone.
int DescriptorOf(dev_t device, ino_t inode) {
    std::error_code error;
    std::filesystem::directory_iterator entry("/proc/self/fd", error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        struct stat status = {};
        const std::string name = entry->path().filename().string();
        int descriptor = -1;
        std::from_chars(name.data(), name.data() + name.size(), descriptor);
        if (descriptor >= 0 && fstat(descriptor, &status) == 0 && status.st_dev == device &&
            status.st_ino == inode) {
            return descriptor;
        }
    }
    return -1;
}

class SqliteLinkDatabase final : public ServiceLinkDatabase, public WriteDurability {
public:
    explicit SqliteLinkDatabase(const std::string& path) : m_path(path) {
        try {
            m_writer = std::make_unique<Writer>(path);
        } catch (const SqliteError& error) {
            if (!error.IsWriteFailure()) throw;
            OpenForReadingOnly(error);
            return;
        }
        struct stat file = {};
        if (stat(path.c_str(), &file) != 0) {
            throw LinkStoreError("database '" + path + "' vanished while it was opened");
        }
        m_device = file.st_dev;
        m_inode = file.st_ino;
        // One reader now, so that a file that cannot be read fails at start.
        m_idleReaders.push_back(std::make_unique<Reader>(m_path, m_access));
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
                StateFromColumn(statement, 3),
            };
        });
    }

    std::optional<LinkTarget> FindLink(std::string_view code) override {
        return Read([&](Reader& reader) -> std::optional<LinkTarget> {
            sqlite3_stmt* statement = reader.selectLink.get();
            StatementUse use(reader.database.get(), statement);
            BindText(statement, 1, code);
            if (!use.Step("cannot look up short code")) return std::nullopt;
            return LinkTarget{ColumnBytes(statement, 0), StateFromColumn(statement, 1)};
        });
    }

    bool SetLinkState(std::string_view code, LinkState state) override {
        bool stored = false;
        bool changed = false;
        InWriteTransaction("cannot change link", [&](sqlite3* database) {
            std::optional<LinkState> old;
            {
                StatementUse use(database, m_writer->selectState.get());
                BindText(m_writer->selectState.get(), 1, code);
                if (use.Step("cannot look up short code")) {
                    old = StateFromColumn(m_writer->selectState.get(), 0);
                }
            }
            stored = old.has_value();
            if (!old || *old == state) return;
            if (*old == LinkState::Deleted) {
                throw LinkStoreError("link " + std::string(code) +
                                     " was deleted, and deleted links stay deleted");
            }
            StatementUse use(database, m_writer->updateState.get());
            BindText(m_writer->updateState.get(), 1, code);
            sqlite3_bind_int(m_writer->updateState.get(), 2, StateColumnValue(state));
            use.Step("cannot change link");
            changed = true;
        });
        // Every process looks at the logged changes before its cache answers once the last look
        // is this old, so none follows the link from its cache any more after this wait.
        if (changed && state != LinkState::Active) {
            std::this_thread::sleep_for(kChangeCheckInterval + std::chrono::milliseconds(1));
        }
        return stored;
    }

    void ForEachLink(const std::function<void(std::span<const StoredLink>)>& take) override {
        constexpr std::size_t kBatch = 1000;
        // One reading transaction: the links as they stood at its start, however long it takes.
        Read([&](Reader& reader) {
            sqlite3* database = reader.database.get();
            const Statement select = Prepare(database,
                                             "SELECT code, long_url, created_at, clicks, state "
                                             "FROM links ORDER BY created_at, code");
            StatementUse use(database, select.get());
            std::vector<StoredLink> batch;
            while (use.Step("cannot list links")) {
                batch.push_back(StoredLinkFromRow(select.get()));
                if (batch.size() == kBatch) {
                    take(batch);
                    batch.clear();
                }
            }
            if (!batch.empty()) take(batch);
            return 0;
        });
    }

    std::vector<ImportOutcome> ImportLinks(std::span<const StoredLink> links) override {
        std::vector<ImportOutcome> outcomes;
        InWriteTransaction("cannot import links", [&](sqlite3* database) {
            outcomes.clear();
            for (const StoredLink& link : links) outcomes.push_back(ImportOne(database, link));
        });
        return outcomes;
    }

    void WatchLinkChanges(LinkCache& cache) override {
        const std::lock_guard lock(m_changeMutex);
        m_cache = &cache;
        m_seenChange = Read([&](Reader& reader) {
            sqlite3* database = reader.database.get();
            const Statement select =
                Prepare(database, "SELECT coalesce(max(seq), 0) FROM link_state_changes");
            StatementUse use(database, select.get());
            use.Step("cannot read link changes");
            return sqlite3_column_int64(select.get(), 0);
        });
        m_checkedAt = Now();
    }

    // Cheap while the last look at the logged changes is recent: a clock reading. After that one
    // thread looks again while the others go to the database, and the look counts from the time
    // it began, stored once its codes are forgotten. So a cache that answers has been brought up
    // to date by a look begun less than kChangeCheckInterval ago, and SetLinkState waits that
    // long after its commit.
    bool CacheIsCurrent() noexcept override {
        if (m_cache == nullptr) return true;
        if (Now() - m_checkedAt.load(std::memory_order_acquire) < kChangeCheckInterval.count()) {
            return true;
        }
        const std::unique_lock lock(m_changeMutex, std::try_to_lock);
        if (!lock.owns_lock()) return false;
        const std::int64_t started = Now();
        if (started - m_checkedAt.load() < kChangeCheckInterval.count()) return true;
        try {
            Read([&](Reader& reader) {
                sqlite3_stmt* statement = reader.selectChanges.get();
                StatementUse use(reader.database.get(), statement);
                sqlite3_bind_int64(statement, 1, m_seenChange);
                while (use.Step("cannot read link changes")) {
                    m_seenChange = sqlite3_column_int64(statement, 0);
                    m_cache->Forget(ColumnBytes(statement, 1));
                }
                return 0;
            });
        } catch (const std::exception&) {
            return false;
        }
        m_checkedAt.store(started, std::memory_order_release);
        return true;
    }

    // One transaction and so one sync for the whole batch.
    std::vector<bool> InsertLinks(std::span<const NewLink> links) override {
        std::vector<bool> stored;
        stored.reserve(links.size());
        InWriteTransaction("cannot store link", [&](sqlite3* database) {
            sqlite3_stmt* insert = m_writer->insert.get();
            for (const auto& link : links) {
                StatementUse use(database, insert);
                BindText(insert, 1, link.code);
                BindBytes(insert, 2, link.longUrl);
                use.Step("cannot store link");
                stored.push_back(sqlite3_changes(database) == 1);
            }
        });
        return stored;
    }

    // The id follows the last row, or the fold mark when the log is empty, so that it never
    // comes again after a fold; no AUTOINCREMENT, whose counter would cost a page per batch.
    void AddClicks(const ClickCounts& clicks) override {
        if (clicks.empty()) return;
        const std::string batch = EncodeClickBatch(clicks);
        InWriteTransaction("cannot write clicks", [&](sqlite3* database) {
            const Statement append = Prepare(
                database,
                "INSERT INTO click_log (id, batch) VALUES (max(coalesce((SELECT max(id) FROM "
                "click_log), 0), (SELECT through FROM click_fold)) + 1, ?1)");
            StatementUse use(database, append.get());
            BindBytes(append.get(), 1, batch);
            use.Step("cannot write clicks");
        });
    }

    // One read transaction, so that the mark and the rows are of one moment.
    ClickLogTail ReadClickLog(std::int64_t after) override {
        return Read([&](Reader& reader) {
            sqlite3* database = reader.database.get();
            ClickLogTail tail;
            Execute(database, "BEGIN", "cannot read the click log");
            try {
                tail.foldedThrough = ReadFoldMark(database);
                tail.rows = ReadClickLogRows(database, after);
                Execute(database, "COMMIT", "cannot read the click log");
            } catch (...) {
                sqlite3_exec(database, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
            return tail;
        });
    }

    void FoldClickLog() override {
        InWriteTransaction("cannot fold the click log", [&](sqlite3* database) {
            const std::vector<ClickLogRow> rows = ReadClickLogRows(database, 0);
            if (rows.empty()) return;
            sqlite3_stmt* addClicks = m_writer->addClicks.get();
            for (const auto& [code, count] : SumClickLog(rows)) {
                StatementUse use(database, addClicks);
                BindText(addClicks, 1, code);
                sqlite3_bind_int64(addClicks, 2, static_cast<sqlite3_int64>(count));
                use.Step("cannot fold the click log");
            }
            const Statement remove = Prepare(database, "DELETE FROM click_log WHERE id <= ?1");
            const Statement mark = Prepare(database, "UPDATE click_fold SET through = ?1");
            for (sqlite3_stmt* statement : {remove.get(), mark.get()}) {
                StatementUse use(database, statement);
                sqlite3_bind_int64(statement, 1, rows.back().id);
                use.Step("cannot fold the click log");
            }
        });
    }

    bool TakesWrites() const noexcept override { return m_writer && !m_gone; }

    void CheckWritesLast() override {
        if (!m_writer) {
            throw LinkStoreTakesNoWrites("database '" + m_path + "' cannot be written (" +
                                         m_readOnlyReason + ")");
        }
        if (m_gone || !StillInPlace()) {
            const std::lock_guard lock(m_writeMutex);
            GiveUpWrites();
        }
    }

    std::string ReadOnlyReason() const override { return m_readOnlyReason; }

    std::optional<std::uint64_t> StoredBytes() override {
        struct stat file {};
        if (stat(m_path.c_str(), &file) != 0) return std::nullopt;
        std::uint64_t bytes = static_cast<std::uint64_t>(file.st_size);
        // Links committed and not yet moved into the file wait in the log.
        if (stat((m_path + "-wal").c_str(), &file) == 0) {
            bytes += static_cast<std::uint64_t>(file.st_size);
        }
        return bytes;
    }

    bool AddApiKey(std::string_view name, std::string_view keyHash) override {
        bool added = false;
        InWriteTransaction("cannot store API key", [&](sqlite3* database) {
            const Statement insert =
                Prepare(database,
                        "INSERT INTO api_keys (name, key_hash) VALUES (?1, ?2) "
                        "ON CONFLICT DO NOTHING");
            StatementUse use(database, insert.get());
            BindText(insert.get(), 1, name);
            BindBytes(insert.get(), 2, keyHash);
            use.Step("cannot store API key");
            added = sqlite3_changes(database) == 1;
        });
        return added;
    }

    std::vector<ApiKeyEntry> ApiKeys() override {
        return Read([&](Reader& reader) {
            sqlite3* database = reader.database.get();
            const Statement select =
                Prepare(database, "SELECT name, created_at FROM api_keys ORDER BY name");
            StatementUse use(database, select.get());
            std::vector<ApiKeyEntry> keys;
            while (use.Step("cannot list API keys")) {
                keys.push_back({ColumnBytes(select.get(), 0),
                                std::chrono::sys_seconds(
                                    std::chrono::seconds(sqlite3_column_int64(select.get(), 1)))});
            }
            return keys;
        });
    }

    bool RemoveApiKey(std::string_view name) override {
        bool removed = false;
        InWriteTransaction("cannot remove API key", [&](sqlite3* database) {
            const Statement remove = Prepare(database, "DELETE FROM api_keys WHERE name = ?1");
            StatementUse use(database, remove.get());
            BindText(remove.get(), 1, name);
            use.Step("cannot remove API key");
            removed = sqlite3_changes(database) == 1;
        });
        return removed;
    }

    std::vector<std::string> ApiKeyHashes() override {
        return Read([&](Reader& reader) {
            sqlite3* database = reader.database.get();
            const Statement select = Prepare(database, "SELECT key_hash FROM api_keys");
            StatementUse use(database, select.get());
            std::vector<std::string> hashes;
            while (use.Step("cannot read API keys")) hashes.push_back(ColumnBytes(select.get(), 0));
            return hashes;
        });
    }

private:
    static std::int64_t ReadFoldMark(sqlite3* database) {
        const Statement select = Prepare(database, "SELECT through FROM click_fold");
        StatementUse use(database, select.get());
        if (!use.Step("cannot read the click log")) {
            throw LinkStoreError("the click log has lost its fold mark");
        }
        return sqlite3_column_int64(select.get(), 0);
    }

    static std::vector<ClickLogRow> ReadClickLogRows(sqlite3* database, std::int64_t after) {
        const Statement select =
            Prepare(database, "SELECT id, batch FROM click_log WHERE id > ?1 ORDER BY id");
        StatementUse use(database, select.get());
        sqlite3_bind_int64(select.get(), 1, after);
        std::vector<ClickLogRow> rows;
        while (use.Step("cannot read the click log")) {
            rows.push_back({sqlite3_column_int64(select.get(), 0), ColumnBytes(select.get(), 1)});
        }
        return rows;
    }

    // Milliseconds of the monotonic clock, which every process on the machine shares.
    static std::int64_t Now() noexcept {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    ImportOutcome ImportOne(sqlite3* database, const StoredLink& link) {
        sqlite3_stmt* insert = m_writer->importLink.get();
        {
            StatementUse use(database, insert);
            BindText(insert, 1, link.code);
            BindBytes(insert, 2, link.longUrl);
            sqlite3_bind_int64(insert, 3, link.created.time_since_epoch().count());
            sqlite3_bind_int64(insert, 4, static_cast<sqlite3_int64>(link.clicks));
            sqlite3_bind_int(insert, 5, StateColumnValue(link.state));
            use.Step("cannot import link");
            if (sqlite3_changes(database) == 1) return ImportOutcome::Added;
        }
        sqlite3_stmt* select = m_writer->selectLongUrl.get();
        StatementUse use(database, select);
        BindText(select, 1, link.code);
        if (!use.Step("cannot look up short code")) return ImportOutcome::UrlTaken;
        return ColumnBytes(select, 0) == link.longUrl ? ImportOutcome::AlreadyStored
                                                      : ImportOutcome::CodeTaken;
    }

    // Opens the first reader in the first way that reads the file without writing to it; throws
    // writeFailure when none does.
    void OpenForReadingOnly(const SqliteError& writeFailure) {
        std::string more;
        for (const Access access : {Access::ReadOnly, Access::Immutable}) {
            if (access == Access::Immutable && WriteAheadLogHoldsFrames(m_path)) {
                more = "; its write-ahead log holds links that cannot be read without writing";
                break;
            }
            try {
                const Database probe = OpenConnection(m_path, access);
                const std::string what = "cannot read database '" + m_path + "'";
                const long long version = SchemaVersion(probe.get(), what.c_str());
                CheckSchemaVersion(version, kMigrations);
                if (version != static_cast<long long>(kMigrations.size())) {
                    throw LinkStoreError(what + " (" + writeFailure.Reason() +
                                         "), and its schema must be migrated by writing first");
                }
                m_idleReaders.push_back(std::make_unique<Reader>(m_path, access));
                m_access = access;
                m_readOnlyReason = WhyNotWritable(m_path, writeFailure.Reason());
                return;
            } catch (const SqliteError&) {
                // The next way, or the failure to write as the reason.
            }
        }
        throw LinkStoreError("cannot open database '" + m_path + "': " + writeFailure.Reason() +
                             more);
    }

    // Whether the path still names the file the writer opened: after a delete or a rename over
    // it, a commit would go to a file that the next start does not open.
    bool StillInPlace() const {
        struct stat file = {};
        return stat(m_path.c_str(), &file) == 0 && file.st_dev == m_device &&
               file.st_ino == m_inode;
    }

    // Refuses every write from now on and says so once. m_writeMutex is held.
    [[noreturn]] void GiveUpWrites() {
        if (!m_gone.exchange(true)) {
            // Everything goes into the old file, so that the log by its name cannot be replayed
            // into a file that takes the name later.
            sqlite3_wal_checkpoint_v2(m_writer->database.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE,
                                      nullptr, nullptr);
            std::string whereOld;
            if (const int descriptor = DescriptorOf(m_device, m_inode); descriptor >= 0) {
                whereOld = " (the links of the old one stay readable at /proc/" +
                           std::to_string(getpid()) + "/fd/" + std::to_string(descriptor) +
                           " until it stops)";
            }
            std::fprintf(stderr,
                         "shortlink-service: database '%s' was deleted or replaced while the "
                         "service ran: creates are answered with 503 from now on, as their links "
                         "would be missing after a restart; restart the service to use the file "
                         "now named so%s\n",
                         m_path.c_str(), whereOld.c_str());
        }
        throw LinkStoreTakesNoWrites("database '" + m_path +
                                     "' was deleted or replaced while the service ran");
    }

    // Runs write on the writing connection inside one transaction, and refuses it when the file
    // is no longer the one that a restart would open.
    template <class Write>
    void InWriteTransaction(const char* what, Write&& write) {
        const std::lock_guard lock(m_writeMutex);
        if (!m_writer) CheckWritesLast();
        if (m_gone) GiveUpWrites();
        sqlite3* database = m_writer->database.get();
        InTransaction(database, what, [&] { write(database); });
        if (!StillInPlace()) GiveUpWrites();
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
        if (!reader) reader = std::make_unique<Reader>(m_path, m_access);
        auto result = read(*reader);
        const std::lock_guard lock(m_readerMutex);
        m_idleReaders.push_back(std::move(reader));
        return result;
    }

    const std::string m_path;
    Access m_access = Access::Write;
    std::string m_readOnlyReason;  // empty while the file is written

    std::mutex m_writeMutex;
    std::unique_ptr<Writer> m_writer;  // none when the file is only read
    // The file the writer opened, and whether its name has been found to name another.
    dev_t m_device = 0;
    ino_t m_inode = 0;
    std::atomic<bool> m_gone = false;

    std::mutex m_readerMutex;
    std::vector<std::unique_ptr<Reader>> m_idleReaders;

    // The cache kept free of changed links, and how far the log of changes has been read.
    std::mutex m_changeMutex;
    LinkCache* m_cache = nullptr;
    sqlite3_int64 m_seenChange = 0;             // under m_changeMutex
    std::atomic<std::int64_t> m_checkedAt = 0;  // Now() when the last look began
};

}  // namespace

std::unique_ptr<ServiceLinkDatabase> OpenSqliteDatabase(const std::string& path) {
    // Each connection would get a database of its own, and every link would be gone at exit.
    if (path.empty() || path == ":memory:") {
        throw LinkStoreError("the links need a database file, not '" + path + "'");
    }
    return std::make_unique<SqliteLinkDatabase>(path);
}

}  // namespace vemo
