/*
 * Wraps one libpq connection. The constructor connects with the service's defaults, an optional
 * statement limit and optional keepalives. Every query passes through Checked, which sorts a
 * failure into a lost connection, a refusal that may pass, or any other error. Parameters always
 * go in binary, and results come back in the format asked for. Prepared statements are named by
 * their position in the span given to Prepare, which is the number RunPrepared takes.
 */
#include "service/links/postgres/postgres_session.h"

#include <vector>

#include "service/links/database_name.h"

namespace vemo {

namespace {

// Appended rather than "q" + std::to_string: GCC 12 warns falsely (-Wrestrict) there.
std::string StatementName(std::size_t statement) {
    // Statement 0 is "q0" and statement 12 is "q12"; Prepare and RunPrepared must name them the
    // same way.
    std::string name("q");
    name.append(std::to_string(statement));
    return name;
}

// "already exists, skipping" and the like are no news to anyone.
void IgnoreNotice(void*, const char*) {}

// SQLSTATE classes of refusals that pass: 08 connection exception; 57P shut down or starting; 53
// out of connections, memory, disk for now; 40 serialization failure, deadlock.
bool RefusedForNow(std::string_view sqlState) {
    // For example 40001 or 08006 throw LinkStoreUnavailable, while 23505 throws LinkStoreError.
    return sqlState.starts_with("08") || sqlState.starts_with("57P") ||
           sqlState.starts_with("53") || sqlState.starts_with("40");
}

}  // namespace

PostgresSession::PostgresSession(const std::string& uri, const PostgresSessionOptions& options) {
    // Ours first: whatever the URI sets wins (expand_dbname).
    std::vector<const char*> keys = {"connect_timeout", "application_name"};
    std::vector<const char*> values = {"5", "shortlink-service"};
    std::string serverOptions;
    if (options.statementTimeoutMs > 0) {
        serverOptions = "-c statement_timeout=" + std::to_string(options.statementTimeoutMs);
        keys.push_back("options");
        // values keeps only a pointer into serverOptions, so the string must outlive the connect
        // call below.
        values.push_back(serverOptions.c_str());
    }
    if (options.keepalives) {
        keys.insert(keys.end(), {"keepalives_idle", "keepalives_interval", "keepalives_count"});
        // A probe goes out after 5 idle seconds and then every 2 seconds, and 2 misses end the
        // connection, so a silently lost peer shows in about 9 seconds.
        values.insert(values.end(), {"5", "2", "2"});
    }
    // libpq needs both arrays to end in null. With expand_dbname set to 1, a URI or key=value
    // string in dbname is parsed, and its settings override the earlier keys.
    keys.insert(keys.end(), {"dbname", nullptr});
    values.insert(values.end(), {uri.c_str(), nullptr});
    m_connection.reset(PQconnectdbParams(keys.data(), values.data(), 1));
    // A failed connect still returns a handle whose status and message say why; a null handle
    // comes only from a failed allocation.
    if (!m_connection) throw LinkStoreError("out of memory connecting to PostgreSQL");
    if (PQstatus(m_connection.get()) != CONNECTION_OK) {
        throw LinkStoreUnavailable("cannot connect to PostgreSQL at " + DatabaseForDisplay(uri) +
                                   ": " + PostgresMessageLine(PQerrorMessage(m_connection.get())));
    }
    PQsetNoticeProcessor(m_connection.get(), IgnoreNotice, nullptr);
}

void PostgresSession::Prepare(std::span<const char* const> statements) {
    for (std::size_t i = 0; i < statements.size(); ++i) {
        Checked(PostgresResult(PQprepare(m_connection.get(), StatementName(i).c_str(),
                                         statements[i], 0, nullptr)),
                "cannot prepare statement");
    }
}

PostgresResult PostgresSession::RunPrepared(std::size_t statement,
                                            std::initializer_list<std::string_view> parameters,
                                            const char* what, PostgresFormat results) {
    return RunWith(nullptr, StatementName(statement).c_str(), parameters, what, results);
}

PostgresResult PostgresSession::Run(const char* sql,
                                    std::initializer_list<std::string_view> parameters,
                                    const char* what, PostgresFormat results) {
    return RunWith(sql, nullptr, parameters, what, results);
}

PostgresResult PostgresSession::RunWith(const char* sql, const char* prepared,
                                        std::initializer_list<std::string_view> parameters,
                                        const char* what, PostgresFormat results) {
    std::vector<const char*> values;
    std::vector<int> lengths;
    // Binary parameters pass each text value as its exact bytes with an explicit length, which is
    // why callers cast numbers through ::text.
    const std::vector<int> formats(parameters.size(), static_cast<int>(PostgresFormat::Binary));
    for (const std::string_view parameter : parameters) {
        // A null pointer would send NULL; an empty view may have one.
        values.push_back(parameter.data() != nullptr ? parameter.data() : "");
        lengths.push_back(static_cast<int>(parameter.size()));
    }
    const int count = static_cast<int>(values.size());
    const int resultFormat = static_cast<int>(results);
    // With a null prepared name, sql runs as an unnamed statement, and the server infers the
    // parameter types.
    PGresult* result = prepared
                           ? PQexecPrepared(m_connection.get(), prepared, count, values.data(),
                                            lengths.data(), formats.data(), resultFormat)
                           : PQexecParams(m_connection.get(), sql, count, nullptr, values.data(),
                                          lengths.data(), formats.data(), resultFormat);
    return Checked(PostgresResult(result), what);
}

PostgresResult PostgresSession::RunScript(const std::string& sql, const char* what) {
    return Checked(PostgresResult(PQexec(m_connection.get(), sql.c_str())), what);
}

PostgresResult PostgresSession::Checked(PostgresResult result, const char* what) const {
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) return result;
    // The connection status is checked first, so a broken connection always throws
    // PostgresConnectionLost, whatever the result holds.
    if (PQstatus(m_connection.get()) != CONNECTION_OK) ThrowLost(what);
    const std::string message =
        std::string(what) + ": " + PostgresMessageLine(PQerrorMessage(m_connection.get()));
    // A missing SQLSTATE, as for a null result, compares as empty and leads to LinkStoreError.
    const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
    if (RefusedForNow(state ? state : "")) throw LinkStoreUnavailable(message);
    throw LinkStoreError(message);
}

void PostgresSession::ThrowLost(const char* what) const {
    throw PostgresConnectionLost(std::string(what) + ": " +
                                 PostgresMessageLine(PQerrorMessage(m_connection.get())));
}

void PostgresSession::RollBack() noexcept {
    // This is skipped on a broken connection, where ROLLBACK could only fail; its result is
    // discarded so that the method never throws.
    if (PQstatus(m_connection.get()) == CONNECTION_OK) {
        PQclear(PQexec(m_connection.get(), "ROLLBACK"));
    }
}

bool PostgresSession::Idle() const noexcept {
    // The session counts as idle only when it is connected and no transaction is open, running or
    // failed.
    return m_connection && PQstatus(m_connection.get()) == CONNECTION_OK &&
           PQtransactionStatus(m_connection.get()) == PQTRANS_IDLE;
}

int PostgresSession::Socket() const noexcept { return PQsocket(m_connection.get()); }

void PostgresSession::ConsumeInput(const char* what) {
    // This moves whatever the socket holds into libpq's buffer so that NextNotification can see
    // new notices; a zero return means the read failed.
    if (PQconsumeInput(m_connection.get()) == 0) ThrowLost(what);
}

std::optional<PostgresNotification> PostgresSession::NextNotification() {
    PGnotify* notice = PQnotifies(m_connection.get());
    if (notice == nullptr) return std::nullopt;
    // The backend pid and payload are copied out before PQfreemem frees the notice that holds
    // them.
    PostgresNotification notification{notice->be_pid, notice->extra};
    PQfreemem(notice);
    return notification;
}

}  // namespace vemo
