#pragma once

// One connection to an SQLite file and everything done through it: opening with the right flags,
// prepared statements and their uses, transactions, and the one place where SQLite's result codes
// become the store's exceptions. Every SQLite path of the service goes through here, so that a
// locked file means LinkStoreUnavailable (503) wherever it is met.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "service/links/link_store.h"

namespace vemo {

// How long a connection waits for another connection's lock before it gives up with
// LinkStoreUnavailable. Readers wait only in rare cases (WAL recovery after a crash).
inline constexpr std::chrono::milliseconds kSqliteBusyTimeout{5000};

// A failure with SQLite's own words and result code, so that opening can tell a file it cannot
// write from one it cannot read.
class SqliteError final : public LinkStoreError {
public:
    SqliteError(const std::string& what, const std::string& reason, int code);

    const std::string& Reason() const { return m_reason; }
    // The extended result code.
    int Code() const { return m_code; }
    // Whether the failure is about writing (a read-only file or mount, a full disk, no room for
    // the -shm file), so that reading may still work.
    bool IsWriteFailure() const;

private:
    std::string m_reason;
    int m_code;
};

// Throws what an SQLite result code means to the store: LinkStoreUnavailable while another
// connection holds a lock (busy, locked), as a later try may succeed; SqliteError otherwise.
// reason is SQLite's message.
[[noreturn]] void ThrowSqliteFailure(int code, std::string_view what, const std::string& reason);

// How a session opens its file.
enum class SqliteAccess {
    // For writing, creating the file when it is missing: only the writer does that, so that a
    // reader never puts an empty file in place of a deleted one.
    Create,
    // For writing an existing file.
    Write,
    ReadOnly,
    // Without locks and without the -shm file, which a full disk or a read-only mount may not
    // give. SQLite then trusts the file not to change and ignores its write-ahead log, so this is
    // used only while the log holds nothing; on such a disk no other process writes either.
    Immutable,
};

class SqliteSession;

// A prepared statement, finalized when dropped.
class SqliteStatement {
public:
    SqliteStatement() = default;
    explicit SqliteStatement(sqlite3_stmt* statement) : m_statement(statement) {}

    sqlite3_stmt* Handle() const noexcept { return m_statement.get(); }

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
    };
    std::unique_ptr<sqlite3_stmt, Finalizer> m_statement;
};

// One use of a prepared statement: left reset and unbound whichever way the use ends, so that the
// next use neither continues an old scan nor meets an old value.
class StatementUse {
public:
    StatementUse(const SqliteSession& session, const SqliteStatement& statement);
    ~StatementUse();
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

    // Binds bytes as a blob: long URLs are Windows-1252 bytes, not UTF-8 text.
    StatementUse& BindBytes(int index, std::string_view bytes);
    StatementUse& BindText(int index, std::string_view text);
    StatementUse& BindInt64(int index, std::int64_t value);

    // Whether a row came; throws on anything but a row or the end.
    bool Step(std::string_view what);

    // The column's bytes, empty for NULL.
    std::string ColumnBytes(int column) const;
    std::int64_t ColumnInt64(int column) const;
    // The column's number, nullopt for NULL.
    std::optional<std::int64_t> ColumnOptionalInt64(int column) const;

private:
    void CheckBound(int result, int index);

    const SqliteSession& m_session;
    sqlite3_stmt* m_statement;
};

// One connection, closed when dropped. Not for two threads at once.
class SqliteSession {
public:
    // Opens path; throws SqliteError, naming path, when it cannot. Waits up to busyTimeout for
    // other connections' locks.
    SqliteSession(const std::string& path, SqliteAccess access,
                  std::chrono::milliseconds busyTimeout = kSqliteBusyTimeout);

    sqlite3* Handle() const noexcept { return m_database.get(); }
    const std::string& Path() const noexcept { return m_path; }

    // Throws what the connection's last failure means (ThrowSqliteFailure).
    [[noreturn]] void Fail(std::string_view what) const;

    // Runs sql, which may hold several statements, to its end.
    void Execute(const std::string& sql, std::string_view what);
    SqliteStatement Prepare(const char* sql) const;
    // Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t Changes() const noexcept;
    bool InTransaction() const noexcept;
    // PRAGMA user_version: 0 for a file from before the schema had a version.
    std::int64_t UserVersion(std::string_view what);

    // Runs write inside BEGIN IMMEDIATE ... COMMIT and returns what it returns: the write lock is
    // taken first, so that the transaction never fails half-way for a lock. Rolled back when
    // anything in it throws.
    template <class Body>
    std::invoke_result_t<Body&> WriteTransaction(std::string_view what, Body&& write) {
        return Transaction("BEGIN IMMEDIATE", what, write);
    }
    // Runs read inside BEGIN ... COMMIT, so that all its queries see the file at one moment.
    template <class Body>
    std::invoke_result_t<Body&> ReadTransaction(std::string_view what, Body&& read) {
        return Transaction("BEGIN", what, read);
    }

    // Puts the file in WAL mode. Services started together on a new file all try to switch it at
    // once, and SQLite refuses all but one at once (SQLITE_BUSY, or the old mode named as the
    // result) instead of waiting, so the switch is tried again until the busy time-out has passed.
    void UseWriteAheadLog(std::string_view what);
    // Copies everything in the write-ahead log into the file and empties the log, as far as
    // readers let it; a failure is left for the next write to meet.
    void TruncateWriteAheadLog() noexcept;

private:
    template <class Body>
    std::invoke_result_t<Body&> Transaction(const char* begin, std::string_view what, Body& body) {
        Execute(begin, what);
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
                body();
                Execute("COMMIT", what);
            } else {
                auto result = body();
                Execute("COMMIT", what);
                return result;
            }
        } catch (...) {
            Rollback();
            throw;
        }
    }
    void Rollback() noexcept;

    // close_v2 waits for statements still alive, so that their order of destruction is free.
    struct Closer {
        void operator()(sqlite3* database) const { sqlite3_close_v2(database); }
    };
    std::string m_path;
    std::chrono::milliseconds m_busyTimeout;
    std::unique_ptr<sqlite3, Closer> m_database;
};

}  // namespace vemo
