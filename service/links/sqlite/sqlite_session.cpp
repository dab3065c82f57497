/*
 * Wraps one SQLite connection and turns its failures into the store's exceptions. The constructor
 * picks open flags from SqliteAccess, then turns on extended result codes and a busy timeout.
 * Every later failure goes through Fail, which reads the connection's last extended code and
 * message and hands them to ThrowSqliteFailure. StatementUse borrows a prepared statement for one
 * run, binding, stepping and reading columns, and its destructor resets and unbinds it so the same
 * SqliteStatement can run again. UserVersion and UseWriteAheadLog are built from these pieces. The
 * connection is opened with SQLITE_OPEN_NOMUTEX, so a session and its statements belong to one
 * thread at a time.
 */
#include "service/links/sqlite/sqlite_session.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

namespace vemo {

namespace {

// SQLite's message, with the system's where a system call failed: "unable to open database
// file" alone does not tell a missing directory from a missing permission. SQLite keeps the
// system's error only for these failures and leaves a stale one otherwise.
std::string SqliteMessage(sqlite3* database) {
    std::string message = sqlite3_errmsg(database);
    // Masking with 0xFF keeps the primary code, so an extended code such as SQLITE_IOERR_WRITE
    // still compares equal to SQLITE_IOERR.
    const int code = sqlite3_extended_errcode(database) & 0xFF;
    const int systemError = sqlite3_system_errno(database);
    if ((code == SQLITE_CANTOPEN || code == SQLITE_IOERR) && systemError != 0) {
        message += std::string(": ") + std::strerror(systemError);
    }
    return message;
}

// path as an SQLite URI: an absolute file: URI with '%', '?' and '#' escaped.
std::string FileUri(const std::string& path, const char* parameters) {
    std::string uri = "file:";
    // Each '%', '?' or '#' becomes %XX from its byte, so '?' becomes %3F and cannot start the
    // query part early; only the '?' added below starts the parameters.
    for (const char c : std::filesystem::absolute(path).string()) {
        if (c == '%' || c == '?' || c == '#') {
            char escaped[4];
            // Four bytes hold '%', two hex digits and the terminating zero.
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            uri += escaped;
        } else {
            uri += c;
        }
    }
    return uri + "?" + parameters;
}

}  // namespace

SqliteError::SqliteError(const std::string& what, const std::string& reason, int code)
    : LinkStoreError(what + ": " + reason), m_reason(reason), m_code(code) {}

bool SqliteError::IsWriteFailure() const {
    // Only the primary code is compared, so extended codes under these five (a read-only
    // directory, a failed -shm open and the like) count as write failures too.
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

void ThrowSqliteFailure(int code, std::string_view what, const std::string& reason) {
    // The mask also catches the extended busy and locked codes, so every lock wait ends as
    // LinkStoreUnavailable.
    if ((code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED) {
        throw LinkStoreUnavailable(std::string(what) + ": " + reason);
    }
    throw SqliteError(std::string(what), reason, code);
}

StatementUse::StatementUse(const SqliteSession& session, const SqliteStatement& statement)
    : m_session(session), m_statement(statement.Handle()) {}

StatementUse::~StatementUse() {
    // The destructor also runs while a throwing bind or Step unwinds, so the statement is still
    // left ready for its next use.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

StatementUse& StatementUse::BindBytes(int index, std::string_view bytes) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view only has to live through this
    // call.
    CheckBound(
        sqlite3_bind_blob64(m_statement, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT),
        index);
    return *this;
}

StatementUse& StatementUse::BindText(int index, std::string_view text) {
    CheckBound(sqlite3_bind_text64(m_statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8),
               index);
    return *this;
}

StatementUse& StatementUse::BindInt64(int index, std::int64_t value) {
    CheckBound(sqlite3_bind_int64(m_statement, index, value), index);
    return *this;
}

void StatementUse::CheckBound(int result, int index) {
    // A failed bind sets the connection's error, such as an index with no parameter, so Fail
    // reports it like any other failure.
    if (result != SQLITE_OK) m_session.Fail("cannot bind parameter " + std::to_string(index));
}

bool StatementUse::Step(std::string_view what) {
    const int step = sqlite3_step(m_statement);
    if (step == SQLITE_ROW) return true;
    // With extended codes on, a busy or locked step reaches Fail as such and becomes
    // LinkStoreUnavailable; SQLITE_DONE just ends the rows.
    if (step != SQLITE_DONE) m_session.Fail(what);
    return false;
}

std::string StatementUse::ColumnBytes(int column) const {
    const void* data = sqlite3_column_blob(m_statement, column);
    // The size is asked after the blob so that it describes the value the blob call returned; a
    // NULL or zero-length blob gives a null pointer and so an empty string.
    const int size = sqlite3_column_bytes(m_statement, column);
    return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
}

std::int64_t StatementUse::ColumnInt64(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

std::optional<std::int64_t> StatementUse::ColumnOptionalInt64(int column) const {
    // The type is checked first because column_int64 reads NULL as 0, which would be
    // indistinguishable from a stored 0.
    if (sqlite3_column_type(m_statement, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(m_statement, column);
}

SqliteSession::SqliteSession(const std::string& path, SqliteAccess access,
                             std::chrono::milliseconds busyTimeout)
    : m_path(path), m_busyTimeout(busyTimeout) {
    std::string name = path;
    // NOMUTEX drops SQLite's own locking of the connection; callers keep it to one thread.
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (access) {
        case SqliteAccess::Create:
            flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
            break;
        case SqliteAccess::Write:
            flags |= SQLITE_OPEN_READWRITE;
            break;
        case SqliteAccess::ReadOnly:
            flags |= SQLITE_OPEN_READONLY;
            break;
        case SqliteAccess::Immutable:
            // immutable=1 is only understood as a URI parameter, hence the file: form and
            // SQLITE_OPEN_URI.
            name = FileUri(path, "immutable=1");
            flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
            break;
    }
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
    // The handle is owned before the result is checked: open can return a handle even when it
    // fails, which must still be closed and which carries the error message.
    m_database.reset(raw);
    if (opened != SQLITE_OK) {
        // Without a handle only the returned code and its generic text are known.
        ThrowSqliteFailure(raw ? sqlite3_extended_errcode(raw) : opened,
                           "cannot open database '" + path + "'",
                           raw ? SqliteMessage(raw) : sqlite3_errstr(opened));
    }
    // From here on, result codes are extended ones, which SqliteError::Code and IsWriteFailure
    // receive.
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, static_cast<int>(busyTimeout.count()));
}

void SqliteSession::Fail(std::string_view what) const {
    ThrowSqliteFailure(sqlite3_extended_errcode(Handle()), what, SqliteMessage(Handle()));
}

void SqliteSession::Execute(const std::string& sql, std::string_view what) {
    // sqlite3_exec runs the statements in order and stops at the first that fails, leaving its
    // error on the connection for Fail.
    if (sqlite3_exec(Handle(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail(what);
}

SqliteStatement SqliteSession::Prepare(const char* sql) const {
    sqlite3_stmt* statement = nullptr;
    // A length of -1 reads sql up to its terminator; SQLITE_PREPARE_PERSISTENT marks the statement
    // as one kept and reused.
    if (sqlite3_prepare_v3(Handle(), sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK) {
        Fail("cannot prepare statement");
    }
    return SqliteStatement(statement);
}

std::int64_t SqliteSession::Changes() const noexcept { return sqlite3_changes64(Handle()); }

// Autocommit is off exactly while a BEGIN is open and not yet committed or rolled back.
bool SqliteSession::InTransaction() const noexcept { return sqlite3_get_autocommit(Handle()) == 0; }

std::int64_t SqliteSession::UserVersion(std::string_view what) {
    const SqliteStatement query = Prepare("PRAGMA user_version");
    StatementUse use(*this, query);
    // With no row the file counts as version 0.
    return use.Step(what) ? use.ColumnInt64(0) : 0;
}

void SqliteSession::Rollback() noexcept {
    // SQLite has rolled back by itself after some failures (a full disk, an I/O error).
    if (InTransaction()) sqlite3_exec(Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteSession::UseWriteAheadLog(std::string_view what) {
    // One deadline covers all tries, so the whole switch waits at most about the busy timeout.
    const auto deadline = std::chrono::steady_clock::now() + m_busyTimeout;
    const SqliteStatement pragma = Prepare("PRAGMA journal_mode=WAL");
    for (;;) {
        std::string mode;
        int step = SQLITE_ROW;
        {
            // The use ends before the sleep, so the statement is reset and lets go of the file
            // between tries.
            const StatementUse use(*this, pragma);
            step = sqlite3_step(pragma.Handle());
            if (step == SQLITE_ROW) {
                mode = use.ColumnBytes(0);
            } else if ((step & 0xFF) != SQLITE_BUSY) {
                Fail(what);
            }
        }
        if (sqlite3_stricmp(mode.c_str(), "wal") == 0) return;
        if (std::chrono::steady_clock::now() >= deadline) {
            // A last try that was busy is reported as a lock, LinkStoreUnavailable; otherwise
            // SQLite answered but kept another mode.
            if (step != SQLITE_ROW) ThrowSqliteFailure(SQLITE_BUSY, what, "database is locked");
            throw LinkStoreError(std::string(what) + ": it stays in journal mode '" + mode + "'");
        }
        // With the 5000 ms default this allows roughly 2500 tries of 2 ms each.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void SqliteSession::TruncateWriteAheadLog() noexcept {
    // The result is ignored so this stays noexcept; readers still in the log can keep it from
    // being emptied.
    sqlite3_wal_checkpoint_v2(Handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

}  // namespace vemo
