/*
 * Implements the tests' raw loopback client connection. The constructor binds a chosen source
 * address before connecting, so the service sees distinct clients. Socket time-outs bound every
 * blocking read and write by kWaitSeconds. Bytes read but not yet handed out wait in m_received,
 * which lets ReadOneAnswer split pipelined answers and ClosedWithin keep what came before a close.
 * The free helpers open one connection per request and pick status, body and headers out of a raw
 * answer string.
 */
#include "tests/service/http/client_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vemo::test_support {

// If socket() fails, m_fd is -1 and the calls that follow fail on it, so m_connected stays false;
// a failed bind leaves it false too.
Socket::Socket(std::uint16_t port, std::uint32_t source)
    : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const timeval timeout{kWaitSeconds, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(source);
    // The zero port lets the system pick a local port while fixing the source address, so a
    // loopback address such as kOtherClient appears to the service as a different client.
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

Socket::~Socket() { close(m_fd); }

void Socket::StopSending() { shutdown(m_fd, SHUT_WR); }

void Socket::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ASSERT_GT(sent, 0) << std::strerror(errno);
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

bool Socket::TrySend(std::string_view bytes) {
    return send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

// The loop reads until recv returns 0 or fails. A time-out or error leaves m_lastError set and
// gives nullopt, and the bytes read so far stay in m_received.
std::optional<std::string> Socket::ReadToEnd() {
    while (ReadMore()) {
    }
    if (m_lastError != 0) return std::nullopt;
    return std::exchange(m_received, {});
}

std::optional<std::string> Socket::ReadOneAnswer(bool head) {
    std::size_t end = std::string::npos;
    while ((end = m_received.find("\r\n\r\n")) == std::string::npos) {
        if (!ReadMore()) return std::nullopt;
    }
    std::size_t length = 0;
    // Content-Length is only taken from before end, so a header of a later pipelined answer is
    // never used. For HEAD the length is ignored because no body follows. The offset 18 is the
    // length of the CRLF, "Content-Length" and ": ".
    if (const std::size_t at = m_received.find("\r\nContent-Length: "); !head && at < end) {
        length = std::stoul(m_received.substr(at + 18));
    }
    while (m_received.size() < end + 4 + length) {
        if (!ReadMore()) return std::nullopt;
    }
    std::string answer = m_received.substr(0, end + 4 + length);
    m_received.erase(0, answer.size());
    return answer;
}

bool Socket::ClosedWithin(std::chrono::milliseconds wait) {
    pollfd ready = {m_fd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Each pass waits only for the time still left. A time-out or a poll failure counts as not
        // closed, and data that arrives is kept while the loop polls again.
        if (poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) return false;
        char piece[4096];
        const ssize_t got = recv(m_fd, piece, sizeof piece, MSG_DONTWAIT);
        if (got == 0) return true;
        // Any error other than EAGAIN or EWOULDBLOCK, a reset for instance, counts as a close.
        // Those two end the wait as still open.
        if (got < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
        m_received.append(piece, static_cast<std::size_t>(got));
    }
}

bool Socket::ReadMore() {
    char piece[4096];
    const ssize_t got = recv(m_fd, piece, sizeof piece, 0);
    if (got <= 0) {
        // A return of 0 is the server's orderly close and clears m_lastError.
        m_lastError = got < 0 ? errno : 0;
        return false;
    }
    m_received.append(piece, static_cast<std::size_t>(got));
    return true;
}

// A failed connect is only recorded through EXPECT and the exchange still runs. An incomplete
// answer comes back as a marker string, so the caller's comparison fails and shows it.
std::string Exchange(std::uint16_t port, std::string_view request) {
    Socket client(port);
    EXPECT_TRUE(client.Connected());
    client.Send(request);
    return client.ReadToEnd().value_or("<no complete answer>");
}

int StatusOf(const std::string& answer) {
    // The status is the three digits at offsets 9 to 11, as in "HTTP/1.1 200", which is 12 bytes
    // long; a shorter answer gives 0.
    if (!answer.starts_with("HTTP/1.") || answer.size() < 12) return 0;
    return std::stoi(answer.substr(9, 3));
}

std::string BodyOf(const std::string& answer) {
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

std::string HeaderOf(const std::string& answer, const std::string& name) {
    // The leading CRLF keeps the status line and any partial name from matching. The name is
    // compared with its case as given, only the first occurrence is read, and the value runs to
    // the next CRLF.
    const std::string key = "\r\n" + name + ": ";
    const std::size_t start = answer.find(key);
    if (start == std::string::npos) return {};
    const std::size_t valueStart = start + key.size();
    return answer.substr(valueStart, answer.find("\r\n", valueStart) - valueStart);
}

}  // namespace vemo::test_support
