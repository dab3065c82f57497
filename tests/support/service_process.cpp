#include "tests/support/service_process.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <charconv>

#include "common/unique_fd.h"

namespace vemo {

namespace {

std::vector<std::string> CommandOf(const std::string& executable,
                                   const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& environment) {
    std::vector<std::string> command;
    if (!environment.empty()) {
        command.push_back("env");
        command.insert(command.end(), environment.begin(), environment.end());
    }
    command.push_back(executable);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

}  // namespace

ServiceUnderTest::ServiceUnderTest(const std::string& executable,
                                   const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& environment)
    : m_process(CommandOf(executable, arguments, environment)) {}

std::uint16_t ServiceUnderTest::WaitUntilListening() {
    const std::string marker = "listening on ";
    if (!m_process.WaitForErrors(marker, kServiceWait) || !m_process.WaitForErrors(",", kServiceWait)) {
        return 0;
    }
    const std::string& errors = m_process.Errors();
    const std::size_t start = errors.find(marker) + marker.size();
    const std::size_t end = errors.find(',', start);
    const std::size_t colon = errors.rfind(':', end);
    if (end == std::string::npos || colon == std::string::npos || colon < start) return 0;
    unsigned port = 0;
    const auto [stop, error] = std::from_chars(errors.data() + colon + 1, errors.data() + end, port);
    if (error != std::errc() || stop != errors.data() + end || port > 65535) return 0;
    return static_cast<std::uint16_t>(port);
}

int ServiceUnderTest::Stop() {
    m_process.Signal(SIGTERM);
    return m_process.WaitForExit(kServiceWait);
}

int ServiceUnderTest::WaitForExit() { return m_process.WaitForExit(kServiceWait); }

std::string HttpReply::Header(std::string_view name) const {
    const std::string key = "\r\n" + std::string(name) + ": ";
    const std::size_t start = head.find(key);
    if (start == std::string::npos) return {};
    const std::size_t valueStart = start + key.size();
    return head.substr(valueStart, head.find("\r\n", valueStart) - valueStart);
}

HttpReply HttpExchange(std::uint16_t port, std::string_view request, std::uint32_t source) {
    HttpReply reply;
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) return reply;
    const timeval timeout{static_cast<time_t>(kServiceWait.count()), 0};
    setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(source);
    if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return reply;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return reply;
    while (!request.empty()) {
        const ssize_t sent = send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL);
        if (sent <= 0) return reply;
        request.remove_prefix(static_cast<std::size_t>(sent));
    }
    std::string received;
    for (;;) {
        char piece[16384];
        const ssize_t got = recv(fd.Get(), piece, sizeof piece, 0);
        if (got < 0) return reply;  // the wait ran out
        if (got == 0) break;
        received.append(piece, static_cast<std::size_t>(got));
    }
    const std::size_t end = received.find("\r\n\r\n");
    if (!received.starts_with("HTTP/1.") || received.size() < 12 || end == std::string::npos) {
        return reply;
    }
    reply.status = std::stoi(received.substr(9, 3));
    reply.head = received.substr(0, end + 2);
    reply.body = received.substr(end + 4);
    return reply;
}

std::string GetRequest(std::string_view target) {
    return "GET " + std::string(target) + " HTTP/1.0\r\n\r\n";
}

std::string HeadRequest(std::string_view target) {
    return "HEAD " + std::string(target) + " HTTP/1.0\r\n\r\n";
}

}  // namespace vemo
