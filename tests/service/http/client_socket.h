#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vemo {

namespace test_support {

// Every wait of these tests is bounded so that a fault shows as a failure, never as a hang.
constexpr int kWaitSeconds = 5;

// Another client on this machine: 127.0.0.2, as the whole of 127/8 is loopback.
constexpr std::uint32_t kOtherClient = INADDR_LOOPBACK + 1;
// A client in another network (IPv4 /24) than 127.0.0.1: 127.0.1.2.
constexpr std::uint32_t kOtherNetworkClient = INADDR_LOOPBACK + 0x101;

// A client's connection to the service on a loopback port, its bytes raw both ways.
class Socket {
public:
    // A connection from source (another loopback address stands for another client).
    explicit Socket(std::uint16_t port, std::uint32_t source = INADDR_LOOPBACK);
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool Connected() const { return m_connected; }
    void StopSending();

    void Send(std::string_view bytes);
    // Sends what it can, as a slow client does whether or not the server still listens.
    bool TrySend(std::string_view bytes);

    // Everything up to the server's close; nullopt when the wait ran out or the connection broke.
    std::optional<std::string> ReadToEnd();
    int LastError() const { return m_lastError; }

    // One answer of a connection that stays open: its head and as much body as Content-Length
    // says (none for HEAD); nullopt when the wait ran out or the server closed early. What came
    // after it, a pipelined request's answer, is kept for the next read.
    std::optional<std::string> ReadOneAnswer(bool head = false);

    // Whether the server ended the connection (its end or a reset) within wait; what came before
    // is kept, in Received.
    bool ClosedWithin(std::chrono::milliseconds wait);
    const std::string& Received() const { return m_received; }

private:
    // False at the connection's end (m_lastError 0) or on an error or time-out (its errno).
    bool ReadMore();

    int m_fd;
    bool m_connected = false;
    int m_lastError = 0;
    std::string m_received;  // read but not yet handed out
};

// Sends request on a new connection and reads the answer to the server's close.
std::string Exchange(std::uint16_t port, std::string_view request);

// An answer's status (0 for none), body and the value of its header name.
int StatusOf(const std::string& answer);
std::string BodyOf(const std::string& answer);
std::string HeaderOf(const std::string& answer, const std::string& name);

}  // namespace test_support

using test_support::BodyOf;
using test_support::Exchange;
using test_support::HeaderOf;
using test_support::kOtherClient;
using test_support::kOtherNetworkClient;
using test_support::kWaitSeconds;
using test_support::Socket;
using test_support::StatusOf;

}  // namespace vemo
