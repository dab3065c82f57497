/*
 * Ties libmicrohttpd's connection notices to three kinds of bookkeeping: the per-network cap, the
 * deadlines kept by ConnectionDeadlines, and the mark from which Closed looks for an answer
 * libmicrohttpd sent on its own. Admit reserves a network place on the accepting thread, Opened
 * claims it and allocates the Connection that libmicrohttpd hands back, and Closed releases the
 * place and frees the Connection. HeadRead moves a connection from its head deadline to a body
 * deadline, and RequestEnded moves it back to a head deadline and marks the answer.
 */
#include "service/http/connection_watch.h"

#include <algorithm>
#include <memory>

#include "service/http/access_log.h"
#include "service/http/socket_address.h"

namespace vemo {

namespace {

using Clock = ConnectionDeadlines::Clock;

// How often deadlines are looked at: a deadline is acted on this much late at most.
Clock::duration DeadlineTick(std::chrono::milliseconds headerTimeout) {
    // Integer division on milliseconds: a 1000 ms timeout gives a 125 ms tick, 30 ms gives 3 ms,
    // raised to 10 ms, and 10000 ms gives 1250 ms, lowered to 250 ms.
    return std::clamp<Clock::duration>(headerTimeout / 8, std::chrono::milliseconds(10),
                                       std::chrono::milliseconds(250));
}

}  // namespace

ConnectionWatch::ConnectionWatch(Limits limits, bool logLibraryAnswers)
    : m_limits(limits),
      m_logLibraryAnswers(logLibraryAnswers),
      m_caps(limits.perNetwork),
      m_deadlines(DeadlineTick(limits.headerTimeout)) {}

void ConnectionWatch::Open() {
    // With no header timeout, Opened watches no connection, so the deadlines are never started.
    if (m_limits.headerTimeout.count() > 0) m_deadlines.Open();
}

void ConnectionWatch::Close() { m_deadlines.Close(); }

Clock::time_point ConnectionWatch::HeadDeadline() const {
    // time_point::max() stands for no deadline; HeadRead also uses it to lift one.
    return m_limits.headerTimeout.count() > 0 ? Clock::now() + m_limits.headerTimeout
                                              : Clock::time_point::max();
}

bool ConnectionWatch::Admit(const sockaddr* client) {
    const auto address = ToIpAddress(client);
    // An address ToIpAddress yields nothing for is admitted without being counted; any other is
    // admitted only if its network has room.
    return !address || m_caps.Reserve(*address);
}

ConnectionWatch::Connection* ConnectionWatch::Opened(int fd, const sockaddr* client) {
    // libmicrohttpd holds it until Closed.
    auto connection = std::make_unique<Connection>(Connection{
        fd, ToIpAddress(client),
        m_limits.headerTimeout.count() > 0 ? m_deadlines.Watch(fd, HeadDeadline()) : nullptr,
        MarkAtStart()});
    // Keeps the place Admit reserved on this thread for this connection; an unclaimed place would
    // be given back by the thread's next Reserve.
    m_caps.Claim();
    return connection.release();
}

void ConnectionWatch::Closed(Connection* held, const sockaddr* client) {
    // Owning the Connection from here frees it on every return path.
    const std::unique_ptr<Connection> connection(held);
    if (connection == nullptr) return;
    // Before anything else, so that the socket is never shut down once this returns.
    m_deadlines.Forget(connection->deadline);
    // Gives back the place Admit reserved; a connection without an address never took one.
    if (connection->client) m_caps.Release(*connection->client);
    if (m_logLibraryAnswers) {
        if (const auto answer = LibraryAnswerSince(connection->answered, connection->fd)) {
            WriteLibraryAnswerLine(client, nullptr, answer->status);
        }
    }
}

void ConnectionWatch::HeadRead(Connection& connection, std::optional<std::size_t> bodyBytes) {
    if (connection.deadline == nullptr) return;
    auto deadline = Clock::time_point::max();
    // Example: 1000000 body bytes at a minBodyRate of 100000 give headerTimeout plus 10 s; with no
    // body or no rate, the deadline is lifted.
    if (bodyBytes && m_limits.minBodyRate > 0) {
        deadline =
            HeadDeadline() +
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                static_cast<double>(*bodyBytes) / static_cast<double>(m_limits.minBodyRate)));
    }
    ConnectionDeadlines::SetDeadline(*connection.deadline, deadline);
}

void ConnectionWatch::RequestEnded(Connection& connection) {
    if (connection.deadline != nullptr) {
        ConnectionDeadlines::SetDeadline(*connection.deadline, HeadDeadline());
    }
    // Bytes written up to here belong to this answer, so Closed counts only what is written after
    // it.
    if (m_logLibraryAnswers) connection.answered = MarkAnswered(connection.fd);
}

}  // namespace vemo
