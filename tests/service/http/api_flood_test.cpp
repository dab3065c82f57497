// The desktop client's creates while another address floods the API with a wrong key, against the
// real shortlink-service: the flood is refused on the polling threads, from the keys held in
// memory, so it never takes the places the creates wait in.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/links/api_key.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace vemo {

namespace {

constexpr std::chrono::seconds kWait{10};
// Smaller than a real attack, and still more calls at once than the create queue holds places.
constexpr int kFloodConnections = 450;
constexpr int kPipelined = 4;  // calls each connection keeps on its way
constexpr int kCreates = 40;
constexpr int kCreatingUsers = 4;
// The flood's own bound, whatever happens to the creates.
constexpr std::chrono::seconds kFloodLimit{15};
constexpr std::uint32_t kAttacker = INADDR_LOOPBACK + 19;  // 127.0.0.20

// A TCP connection to the service from source on loopback, or -1.
int Connect(std::uint16_t port, std::uint32_t source) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const timeval timeout{static_cast<long>(kWait.count()), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(source);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    }
    close(fd);
    return -1;
}

bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// The service with its standard error in a file, as it writes an access line per call and a pipe
// nobody reads during the flood would stop it.
class LoggedService {
public:
    LoggedService(const std::filesystem::path& log, std::vector<std::string> arguments)
        : m_log(log), m_process(WithLog(log, std::move(arguments))) {}

    // The port from the start-up line, 0 when none came within the wait.
    std::uint16_t WaitUntilListening() {
        const std::string marker = "listening on 127.0.0.1:";
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = Log();
            if (const std::size_t at = text.find(marker);
                at != std::string::npos && text.find(',', at) != std::string::npos) {
                return static_cast<std::uint16_t>(std::stoi(text.substr(at + marker.size())));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

    std::string Log() const { return ReadFileBytes(m_log); }

    int Stop() {
        m_process.Signal(SIGTERM);
        return m_process.WaitForExit(kWait);
    }

private:
    static std::vector<std::string> WithLog(const std::filesystem::path& log,
                                            std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(),
                         {"/bin/sh", "-c", "log=$1; shift; exec \"$@\" 2>\"$log\"", "sh",
                          log.string(), SHORTLINK_SERVICE_EXE});
        return arguments;
    }

    std::filesystem::path m_log;
    ChildProcess m_process;
};

// What the flood's connections were answered.
struct FloodAnswers {
    std::map<int, std::uint64_t> byStatus;
    bool every429HasRetryAfter = true;
};

// Keeps kPipelined calls with a wrong key on their way on each connection, sending one more for
// every answer, until told to stop or kFloodLimit has passed.
class ApiFlood {
public:
    ApiFlood(std::uint16_t port, const std::string& wrongKey)
        : m_call("GET /api/links/abcdefg HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " +
                 wrongKey + "\r\n\r\n") {
        for (int i = 0; i < kFloodConnections; ++i) {
            const int fd = Connect(port, kAttacker);
            if (fd < 0) break;
            m_connections.push_back({fd, {}});
        }
        m_thread = std::thread([this] { Run(); });
    }
    ~ApiFlood() {
        Stop();
        for (const Connection& connection : m_connections) {
            if (connection.fd >= 0) close(connection.fd);
        }
    }

    std::size_t Connected() const { return m_connections.size(); }
    std::uint64_t Answered() const { return m_answered.load(); }

    // Stops the flood; what it was answered.
    const FloodAnswers& Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        return m_answers;
    }

private:
    struct Connection {
        int fd;
        std::string received;
    };

    void Run() {
        std::string calls;
        for (int i = 0; i < kPipelined; ++i) calls += m_call;
        for (Connection& connection : m_connections) {
            if (!SendAll(connection.fd, calls)) Drop(connection);
            if (connection.fd >= 0) fcntl(connection.fd, F_SETFL, O_NONBLOCK);
        }
        const auto deadline = std::chrono::steady_clock::now() + kFloodLimit;
        std::vector<pollfd> polled;
        while (!m_stop && std::chrono::steady_clock::now() < deadline) {
            polled.clear();
            for (const Connection& connection : m_connections) {
                polled.push_back({connection.fd, POLLIN, 0});
            }
            if (poll(polled.data(), polled.size(), 50) <= 0) continue;
            for (std::size_t i = 0; i < polled.size(); ++i) {
                if (polled[i].revents != 0) Read(m_connections[i]);
            }
        }
    }

    void Read(Connection& connection) {
        char piece[16384];
        const ssize_t got = recv(connection.fd, piece, sizeof piece, 0);
        if (got <= 0) {
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
            Drop(connection);
            return;
        }
        connection.received.append(piece, static_cast<std::size_t>(got));
        for (;;) {
            const std::size_t headEnd = connection.received.find("\r\n\r\n");
            if (headEnd == std::string::npos) return;
            const std::string head = connection.received.substr(0, headEnd);
            std::size_t length = 0;
            if (const std::size_t at = head.find("\r\nContent-Length: "); at != std::string::npos) {
                length = std::stoul(head.substr(at + 18));
            }
            if (connection.received.size() < headEnd + 4 + length) return;
            connection.received.erase(0, headEnd + 4 + length);
            const int status = head.starts_with("HTTP/1.") ? std::stoi(head.substr(9, 3)) : 0;
            ++m_answers.byStatus[status];
            if (status == 429 && head.find("\r\nRetry-After: ") == std::string::npos) {
                m_answers.every429HasRetryAfter = false;
            }
            ++m_answered;
            // The socket's buffer takes a call this small at once.
            if (send(connection.fd, m_call.data(), m_call.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(m_call.size())) {
                Drop(connection);
                return;
            }
        }
    }

    void Drop(Connection& connection) {
        if (connection.fd >= 0) close(connection.fd);
        connection.fd = -1;  // poll leaves a negative descriptor alone
        ++m_answers.byStatus[0];
    }

    const std::string m_call;
    std::vector<Connection> m_connections;
    FloodAnswers m_answers;  // on the flood's thread until it is stopped
    std::atomic<std::uint64_t> m_answered = 0;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

// One create as the desktop client makes it: HTTP/1.0 from 127.0.0.1, one connection each.
struct CreateReply {
    int status = 0;
    std::string body;
};

CreateReply CreateAsTheClient(std::uint16_t port, int number) {
    CreateReply reply;
    const int fd = Connect(port, INADDR_LOOPBACK);
    if (fd < 0) return reply;
    std::string received;
    if (SendAll(fd, "GET /index.php?longurl=http://flood.example/" + std::to_string(number) +
                        " HTTP/1.0\r\n\r\n")) {
        char piece[4096];
        ssize_t got = 0;
        while ((got = recv(fd, piece, sizeof piece, 0)) > 0) {
            received.append(piece, static_cast<std::size_t>(got));
        }
    }
    close(fd);
    const std::size_t headEnd = received.find("\r\n\r\n");
    if (!received.starts_with("HTTP/1.") || headEnd == std::string::npos) return reply;
    reply.status = std::stoi(received.substr(9, 3));
    reply.body = received.substr(headEnd + 4);
    return reply;
}

TEST(ApiFloodTest, CreatesOfTheDesktopClientAllSucceedWhileWrongKeysFloodTheApi) {
    ScopedTempDir dir;
    const std::string database = (dir.Path() / "links.db").string();
    // A key in use, so that the flood's key is wrong rather than the only one there is.
    const ProgramRun added = RunProgram(
        {SHORTLINK_SERVICE_EXE, "admin", "--db", database, "key", "add", "program"}, kWait);
    ASSERT_EQ(added.exitStatus, 0) << added.errors;
    LoggedService service(dir.Path() / "service.log",
                          {"--listen", "127.0.0.1:0", "--host", "localhost", "--db", database,
                           "--create-rate", "off", "--allow-create", "127.0.0.1/32"});
    const std::uint16_t port = service.WaitUntilListening();
    ASSERT_NE(port, 0) << service.Log();

    ApiFlood flood(port, NewApiKey());
    ASSERT_EQ(flood.Connected(), static_cast<std::size_t>(kFloodConnections));
    // The creates start once the flood is well under way: every connection answered twice over.
    const auto warm = std::chrono::steady_clock::now() + kWait;
    while (flood.Answered() < 2u * kFloodConnections && std::chrono::steady_clock::now() < warm) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A few users at once, each making links one after another while the flood goes on.
    std::vector<CreateReply> creates(kCreates);
    std::vector<std::thread> clients;
    for (int user = 0; user < kCreatingUsers; ++user) {
        clients.emplace_back([&, user] {
            for (int i = user; i < kCreates; i += kCreatingUsers) {
                creates[i] = CreateAsTheClient(port, i);
            }
        });
    }
    for (std::thread& client : clients) client.join();
    const FloodAnswers answers = flood.Stop();

    for (int i = 0; i < kCreates; ++i) {
        EXPECT_EQ(creates[i].status, 200) << "create " << i << ": " << creates[i].body;
        EXPECT_TRUE(creates[i].body.starts_with("http://localhost/")) << creates[i].body;
    }
    // The flood got refusals only, 401 and, once its address had failed often enough, 429 with
    // the time to wait; no connection was dropped (status 0).
    for (const auto& [status, count] : answers.byStatus) {
        EXPECT_TRUE(status == 401 || status == 429) << count << " answers of status " << status;
    }
    EXPECT_TRUE(answers.byStatus.contains(401));
    EXPECT_TRUE(answers.byStatus.contains(429));
    EXPECT_TRUE(answers.every429HasRetryAfter);
    EXPECT_EQ(service.Stop(), 0) << service.Log().substr(0, 2000);
}

}  // namespace

}  // namespace vemo
