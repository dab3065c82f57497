#pragma once

// The real service as the storage tests start it: a node on a loopback port of its own, the
// answers it gives, and the admin command beside it.
#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace vemo {

namespace test_support {

inline constexpr std::chrono::seconds kNodeWait{10};

inline ProgramRun Admin(const std::string& database, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {SHORTLINK_SERVICE_EXE, "admin", "--db", database});
    return RunProgram(std::move(arguments), kNodeWait);
}

// One answer as it came: status 0 when none came.
struct NodeAnswer {
    int status = 0;
    std::string head;  // the status line and the headers
    std::string body;

    // The value of the first header of that name, or empty.
    std::string Header(const std::string& name) const {
        const std::string marker = "\r\n" + name + ": ";
        const std::size_t at = head.find(marker);
        if (at == std::string::npos) return {};
        const std::size_t start = at + marker.size();
        return head.substr(start, head.find("\r\n", start) - start);
    }
};

// The whole answer to "METHOD target" from a loopback port, with headers ("Name: value\r\n"
// each) in the request; empty when none came.
inline std::string AnswerFrom(std::uint16_t port, const std::string& method,
                              const std::string& target, const std::string& headers = "") {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval timeout{static_cast<long>(kNodeWait.count()), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    const std::string request = method + " " + target + " HTTP/1.0\r\n" + headers + "\r\n";
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char piece[4096];
        for (ssize_t got; (got = recv(fd, piece, sizeof piece, 0)) > 0;) answer.append(piece, got);
    }
    close(fd);
    return answer;
}

// The answer to "METHOD target" from a loopback port.
inline NodeAnswer Fetch(std::uint16_t port, const std::string& method, const std::string& target) {
    const std::string answer = AnswerFrom(port, method, target);
    NodeAnswer parsed;
    if (!answer.starts_with("HTTP/1.") || answer.size() < 12) return parsed;
    parsed.status = std::stoi(answer.substr(9, 3));
    const std::size_t end = answer.find("\r\n\r\n");
    parsed.head = answer.substr(0, end);
    if (end != std::string::npos) parsed.body = answer.substr(end + 4);
    return parsed;
}

inline int StatusFrom(std::uint16_t port, const std::string& method, const std::string& target) {
    return Fetch(port, method, target).status;
}

// A service node: the real executable on a loopback port of its own.
class ServiceNode {
public:
    explicit ServiceNode(const std::string& database)
        : m_process({SHORTLINK_SERVICE_EXE, "--listen", "127.0.0.1:0", "--host", "localhost",
                     "--create-rate", "off", "--db", database}) {
        if (!m_process.WaitForErrors(", links http://", kNodeWait)) return;
        const std::string marker = "listening on 127.0.0.1:";
        const std::size_t at = m_process.Errors().find(marker);
        if (at != std::string::npos) {
            m_port = static_cast<std::uint16_t>(
                std::stoi(m_process.Errors().substr(at + marker.size())));
        }
    }
    std::uint16_t Port() const { return m_port; }
    const std::string& Errors() const { return m_process.Errors(); }

private:
    ChildProcess m_process;
    std::uint16_t m_port = 0;
};

// Whether count nodes' caches follow the changes on the PostgreSQL server, waited for up to
// kNodeWait: each node's watch connects on a thread of its own after the start.
inline bool WatchesConnected(const std::string& uri, int count) {
    PGconn* connection = PQconnectdb(uri.c_str());
    int found = -1;
    const auto deadline = std::chrono::steady_clock::now() + kNodeWait;
    while (found != count && std::chrono::steady_clock::now() < deadline) {
        PGresult* result = PQexec(connection,
                                  "SELECT count(*) FROM pg_stat_activity "
                                  "WHERE application_name = 'shortlink-service watch'");
        found =
            PQresultStatus(result) == PGRES_TUPLES_OK ? std::atoi(PQgetvalue(result, 0, 0)) : -1;
        PQclear(result);
        if (found != count) poll(nullptr, 0, 20);
    }
    PQfinish(connection);
    return found == count;
}

}  // namespace test_support

}  // namespace vemo
