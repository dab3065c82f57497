#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

// The real executable, as the storage tests run it: its admin commands and its service on a
// loopback port of its own.
namespace vemo {

inline constexpr std::chrono::seconds kWait{10};

// "shortlink-service admin --db DATABASE ARGUMENTS...", run to its end.
inline ProgramRun Admin(const std::string& database, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {SHORTLINK_SERVICE_EXE, "admin", "--db", database});
    return RunProgram(std::move(arguments), kWait);
}

// The whole answer to "METHOD target" from a loopback port, with headers ("Name: value\r\n"
// each) in the request; empty when none came.
inline std::string AnswerFrom(std::uint16_t port, const std::string& method,
                              const std::string& target, const std::string& headers = "") {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval timeout{static_cast<long>(kWait.count()), 0};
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

// The status of the answer to "METHOD target" from a loopback port; 0 when none came.
inline int StatusFrom(std::uint16_t port, const std::string& method, const std::string& target) {
    const std::string answer = AnswerFrom(port, method, target);
    if (!answer.starts_with("HTTP/1.") || answer.size() < 12) return 0;
    return std::stoi(answer.substr(9, 3));
}

// A service node: the real executable on a loopback port of its own.
class ServiceNode {
public:
    explicit ServiceNode(const std::string& database)
        : m_process({SHORTLINK_SERVICE_EXE, "--listen", "127.0.0.1:0", "--host", "localhost",
                     "--create-rate", "off", "--db", database}) {
        if (!m_process.WaitForErrors(", links http://", kWait)) return;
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

}  // namespace vemo
