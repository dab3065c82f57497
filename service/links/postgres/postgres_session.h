#pragma once

#include <libpq-fe.h>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "service/links/link_store.h"
#include "service/links/postgres/postgres_result.h"

namespace vemo {

// The connection broke under a statement (server gone, backend ended, network cut). Unavailable
// like any outage; its own type so that a pool knows to drop the connection and connect anew.
class PostgresConnectionLost : public LinkStoreUnavailable {
public:
    using LinkStoreUnavailable::LinkStoreUnavailable;
};

// How a session's connection is made.
struct PostgresSessionOptions {
    // The server cancels any statement that runs longer; 0 for no limit.
    int statementTimeoutMs = 0;
    // TCP keepalives, which find a silently lost connection within seconds.
    bool keepalives = false;
};

enum class PostgresFormat { Text = 0, Binary = 1 };

// One message a LISTEN brought: the backend that sent it and its payload.
struct PostgresNotification {
    int backend = 0;
    std::string payload;
};

// One connection to a PostgreSQL server and every way the service talks over it. Each failure is
// turned into an exception the same way, whichever way the statement went:
//   - the connection broke: PostgresConnectionLost;
//   - the server refuses work for now (SQLSTATE class 08 connection exception, 57P shutting down
//     or starting, 53 out of connections, memory or disk, 40 serialization failure or deadlock):
//     LinkStoreUnavailable, as a later try may succeed;
//   - anything else: LinkStoreError.
// Each message is "what: the server's message" on one line; the URI's password is never in one.
// Parameters always travel in binary form: text and bytea as their bytes, so nothing is quoted; a
// number goes as text and is cast ($1::text::int8).
class PostgresSession {
public:
    // Connects; throws LinkStoreUnavailable, naming the server without its password, when that
    // fails.
    explicit PostgresSession(const std::string& uri, const PostgresSessionOptions& options = {});
    PostgresSession(PostgresSession&&) noexcept = default;
    PostgresSession& operator=(PostgresSession&&) noexcept = default;

    // Prepares statements[i] under the number i for RunPrepared.
    void Prepare(std::span<const char* const> statements);
    // Runs the prepared statement of that number.
    PostgresResult RunPrepared(std::size_t statement,
                               std::initializer_list<std::string_view> parameters, const char* what,
                               PostgresFormat results = PostgresFormat::Binary);
    // Runs one statement that is not prepared, planned for these parameters alone.
    PostgresResult Run(const char* sql, std::initializer_list<std::string_view> parameters,
                       const char* what, PostgresFormat results = PostgresFormat::Binary);
    // Runs statements without parameters, several at once if need be; the last one's result, in
    // text.
    PostgresResult RunScript(const std::string& sql, const char* what);

    // Runs work between begin ("BEGIN" and its options) and COMMIT; when anything throws, rolls
    // back (if the connection still stands) and passes the exception on.
    template <class Work>
    void InTransaction(const std::string& begin, const char* what, Work&& work) {
        RunScript(begin, what);
        try {
            work();
            RunScript("COMMIT", what);
        } catch (...) {
            RollBack();
            throw;
        }
    }

    // Connected and outside any transaction: fit for the next user.
    bool Idle() const noexcept;

    // For waiting on notifications: the connection's socket, and, once it is readable, what it
    // brought.
    int Socket() const noexcept;
    void ConsumeInput(const char* what);
    std::optional<PostgresNotification> NextNotification();

private:
    PostgresResult Checked(PostgresResult result, const char* what) const;
    PostgresResult RunWith(const char* sql, const char* prepared,
                           std::initializer_list<std::string_view> parameters, const char* what,
                           PostgresFormat results);
    void RollBack() noexcept;
    [[noreturn]] void ThrowLost(const char* what) const;

    PostgresConnection m_connection;
};

}  // namespace vemo
