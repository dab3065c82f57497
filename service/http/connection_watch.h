#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <optional>

#include "service/http/connection_deadlines.h"
#include "service/http/library_refusals.h"
#include "service/http/network_caps.h"
#include "service/links/ip_address.h"

namespace vemo {

// What the server keeps of each connection apart from its requests, from libmicrohttpd's
// notices of its start and close: how many its network holds, by when its request must have
// arrived, and whether libmicrohttpd answered it on its own.
class ConnectionWatch {
public:
    struct Limits {
        // From a connection's start, or from its last answer, until its request head is read;
        // 0: no deadline.
        std::chrono::milliseconds headerTimeout;
        // A body must arrive at this many bytes a second at least, after a first headerTimeout;
        // 0: no deadline for bodies.
        std::size_t minBodyRate;
        unsigned perNetwork;  // 0: no cap
    };
    struct Connection;

    // logLibraryAnswers: write an access line for each answer libmicrohttpd gives on its own
    // before the server has seen the request (those it gives later reach the server's
    // completion notice).
    ConnectionWatch(Limits limits, bool logLibraryAnswers);
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;

    // Deadlines are kept between these two.
    void Open();
    void Close();

    // Whether a new connection from client may be taken on; one this refuses is closed at once.
    // On the polling thread that accepted it, which then calls Opened if it sets it up.
    bool Admit(const sockaddr* client);
    // A connection that libmicrohttpd took on, and one it is about to close; on its polling
    // thread, as libmicrohttpd calls them.
    Connection* Opened(int fd, const sockaddr* client);
    void Closed(Connection* connection, const sockaddr* client);

    // Its request's head is read; bodyBytes is the body still to read, if any.
    void HeadRead(Connection& connection, std::optional<std::size_t> bodyBytes);
    // Its request is answered (or given up); the next one's head may come.
    void RequestEnded(Connection& connection);

private:
    ConnectionDeadlines::Clock::time_point HeadDeadline() const;

    const Limits m_limits;
    const bool m_logLibraryAnswers;
    NetworkCaps m_caps;
    ConnectionDeadlines m_deadlines;
};

struct ConnectionWatch::Connection {
    int fd;
    std::optional<IpAddress> client;  // counted under its network when it is one
    ConnectionDeadlines::Watched* deadline = nullptr;
    AnswerMark answered;
};

}  // namespace vemo
