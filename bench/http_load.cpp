// shortlink-http-load: a closed-loop load on one shortlink-service from one thread, with epoll
// and keep-alive connections, so that the load generator itself adds no scheduling delay that a
// thread per connection would, and the latencies it reports are the service's.
//
//   shortlink-http-load PORT CONNECTIONS SECONDS REDIRECT_PERCENT CODES_FILE RUN
//
// Each connection sends one request at a time on 127.0.0.1:PORT: with REDIRECT_PERCENT
// probability a GET of a code drawn at random from CODES_FILE (one code a line), otherwise a
// create of a URL that no one made before (http://load.example/RANDOM/RUN/N). Prints one line of
// key=value pairs: per kind the answers, answers per second, the 50th and 99th percentile in
// milliseconds, and the failures (a wrong status, a broken connection). Stops after SECONDS and
// waits at most 5 s more for the answers under way.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kDrainTime{5};
constexpr std::size_t kMaxAnswerBytes = 1 << 16;

enum Kind { kRedirect = 0, kCreate = 1, kKinds = 2 };

struct Tally {
    std::vector<double> latenciesMs;
    long failures = 0;
};

struct Connection {
    int fd = -1;
    Kind kind = kRedirect;
    Clock::time_point sentAt;
    std::string request;
    std::size_t sentBytes = 0;
    std::string answer;
    bool busy = false;
    bool sendOnceOpen = false;  // a request to send once a reopened connection is established
};

[[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "shortlink-http-load: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) Die("socket");
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        Die("connect");
    }
    return fd;
}

// The length of the whole answer at the start of text once its head and body are in, or 0.
// Sets status and whether the service keeps the connection open.
std::size_t WholeAnswer(std::string_view text, int& status, bool& keepAlive) {
    const std::size_t headEnd = text.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) return 0;
    const std::string_view head = text.substr(0, headEnd);
    if (head.size() < 12 || !head.starts_with("HTTP/1.")) return std::string_view::npos;
    status = std::atoi(std::string(head.substr(9, 3)).c_str());
    std::size_t bodyLength = 0;
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (const std::size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
        bodyLength = static_cast<std::size_t>(std::atol(lower.c_str() + at + 17));
    }
    keepAlive = lower.find("\r\nconnection: close") == std::string::npos;
    const std::size_t total = headEnd + 4 + bodyLength;
    return text.size() >= total ? total : 0;
}

double Percentile(std::vector<double>& values, double share) {
    if (values.empty()) return 0;
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at),
                     values.end());
    return values[at];
}

class Load {
public:
    Load(int port, std::vector<std::string> codes, int redirectPercent, std::string run)
        : m_port(port),
          m_codes(std::move(codes)),
          m_redirectPercent(redirectPercent),
          m_run(std::move(run)),
          m_epoll(epoll_create1(EPOLL_CLOEXEC)),
          m_random(std::random_device{}()) {
        if (m_epoll < 0) Die("epoll_create1");
    }

    void Run(int connections, std::chrono::seconds duration) {
        m_connections.resize(static_cast<std::size_t>(connections));
        for (std::size_t i = 0; i < m_connections.size(); ++i) Open(i);
        const Clock::time_point start = Clock::now();
        const Clock::time_point stopSending = start + duration;
        for (std::size_t i = 0; i < m_connections.size(); ++i) Send(i);
        std::vector<epoll_event> events(m_connections.size());
        for (;;) {
            const Clock::time_point now = Clock::now();
            const bool sending = now < stopSending;
            if (!sending && Busy() == 0) break;
            if (now >= stopSending + kDrainTime) break;
            const int ready =
                epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), 100);
            if (ready < 0 && errno != EINTR) Die("epoll_wait");
            for (int e = 0; e < ready; ++e) {
                const auto i = static_cast<std::size_t>(events[e].data.u64);
                if (events[e].events & EPOLLOUT) {
                    Connection& connection = m_connections[i];
                    if (connection.sendOnceOpen && !connection.busy) {
                        connection.sendOnceOpen = false;
                        if (Clock::now() < stopSending) Send(i);
                    } else {
                        Write(i);
                    }
                }
                if (events[e].events & (EPOLLIN | EPOLLERR | EPOLLHUP))
                    Read(i, Clock::now() < stopSending);
            }
        }
        m_seconds = std::chrono::duration<double>(stopSending - start).count();
    }

    void Print() {
        static const char* const kNames[kKinds] = {"redirect", "create"};
        for (int kind = 0; kind < kKinds; ++kind) {
            Tally& tally = m_tallies[kind];
            const double count = static_cast<double>(tally.latenciesMs.size());
            std::printf("%s=%zu %s_rps=%.0f %s_p50_ms=%.2f %s_p99_ms=%.2f %s_failures=%ld ",
                        kNames[kind], tally.latenciesMs.size(), kNames[kind], count / m_seconds,
                        kNames[kind], Percentile(tally.latenciesMs, 0.5), kNames[kind],
                        Percentile(tally.latenciesMs, 0.99), kNames[kind], tally.failures);
        }
        std::printf("seconds=%.1f\n", m_seconds);
    }

private:
    void Open(std::size_t i) {
        Connection& connection = m_connections[i];
        connection.fd = Connect(m_port);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLOUT | EPOLLET;
        event.data.u64 = i;
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, connection.fd, &event) != 0) Die("epoll_ctl");
    }

    void Reopen(std::size_t i) {
        Connection& connection = m_connections[i];
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, connection.fd, nullptr);
        close(connection.fd);
        connection.answer.clear();
        Open(i);
    }

    std::size_t Busy() const {
        std::size_t busy = 0;
        for (const Connection& connection : m_connections) busy += connection.busy ? 1 : 0;
        return busy;
    }

    void Send(std::size_t i) {
        Connection& connection = m_connections[i];
        const bool redirect =
            std::uniform_int_distribution<int>(0, 99)(m_random) < m_redirectPercent;
        connection.kind = redirect ? kRedirect : kCreate;
        std::string target;
        if (redirect) {
            target = "/" + m_codes[std::uniform_int_distribution<std::size_t>(
                               0, m_codes.size() - 1)(m_random)];
        } else {
            // A random part first, so that new URLs land all over an index on them, as real
            // ones do, and not one after another at its end.
            char random[17];
            std::snprintf(random, sizeof random, "%016llx",
                          static_cast<unsigned long long>(m_random()));
            target = std::string("/index.php?longurl=http://load.example/") + random + "/" + m_run +
                     "/" + std::to_string(++m_created);
        }
        connection.request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
        connection.sentBytes = 0;
        connection.busy = true;
        connection.sentAt = Clock::now();
        Write(i);
    }

    void Write(std::size_t i) {
        Connection& connection = m_connections[i];
        while (connection.busy && connection.sentBytes < connection.request.size()) {
            const ssize_t sent =
                send(connection.fd, connection.request.data() + connection.sentBytes,
                     connection.request.size() - connection.sentBytes, MSG_NOSIGNAL);
            if (sent > 0) {
                connection.sentBytes += static_cast<std::size_t>(sent);
            } else if (sent < 0 && (errno == EAGAIN || errno == ENOTCONN)) {
                return;  // EPOLLOUT tells when to go on
            } else {
                Fail(i, true);
                return;
            }
        }
    }

    void Read(std::size_t i, bool sendNext) {
        Connection& connection = m_connections[i];
        char buffer[8192];
        for (;;) {
            const ssize_t got = recv(connection.fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                connection.answer.append(buffer, static_cast<std::size_t>(got));
                if (connection.answer.size() > kMaxAnswerBytes) {
                    Fail(i, sendNext);
                    return;
                }
                continue;
            }
            if (got < 0 && errno == EAGAIN) break;
            // Closed by the service, or broken: an answer under way is lost.
            if (connection.busy) {
                Fail(i, sendNext);
            } else {
                Reopen(i);
            }
            return;
        }
        if (!connection.busy) return;
        int status = 0;
        bool keepAlive = true;
        const std::size_t length = WholeAnswer(connection.answer, status, keepAlive);
        if (length == std::string_view::npos) {
            Fail(i, sendNext);
            return;
        }
        if (length == 0) return;
        const double ms =
            std::chrono::duration<double, std::milli>(Clock::now() - connection.sentAt).count();
        const int expected = connection.kind == kRedirect ? 302 : 200;
        Tally& tally = m_tallies[connection.kind];
        if (status == expected) {
            tally.latenciesMs.push_back(ms);
        } else {
            ++tally.failures;
        }
        connection.answer.erase(0, length);
        connection.busy = false;
        if (!keepAlive) {
            Reopen(i);
            connection.sendOnceOpen = sendNext;
        } else if (sendNext) {
            Send(i);
        }
    }

    // The next request waits until the new connection is established, so that a service that
    // refuses connections costs a failure per attempt and not a recursion.
    void Fail(std::size_t i, bool sendNext) {
        Connection& connection = m_connections[i];
        if (connection.busy) ++m_tallies[connection.kind].failures;
        connection.busy = false;
        Reopen(i);
        connection.sendOnceOpen = sendNext;
    }

    const int m_port;
    const std::vector<std::string> m_codes;
    const int m_redirectPercent;
    const std::string m_run;
    const int m_epoll;
    std::mt19937_64 m_random;
    std::vector<Connection> m_connections;
    Tally m_tallies[kKinds];
    unsigned long long m_created = 0;
    double m_seconds = 0;
};

}  // namespace

int Main(int argc, char** argv) {
    if (argc != 7) {
        std::fputs(
            "usage: shortlink-http-load PORT CONNECTIONS SECONDS REDIRECT_PERCENT "
            "CODES_FILE RUN\n",
            stderr);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int connections = std::atoi(argv[2]);
    const int seconds = std::atoi(argv[3]);
    const int redirectPercent = std::atoi(argv[4]);
    std::vector<std::string> codes;
    std::ifstream file(argv[5]);
    for (std::string line; std::getline(file, line);) {
        if (!line.empty()) codes.push_back(line);
    }
    if (port <= 0 || port > 65535 || connections <= 0 || connections > 4096 || seconds <= 0 ||
        seconds > 600 || redirectPercent < 0 || redirectPercent > 100 ||
        (redirectPercent > 0 && codes.empty())) {
        std::fputs("shortlink-http-load: bad arguments, or no codes in the file\n", stderr);
        return 2;
    }
    Load load(port, std::move(codes), redirectPercent, argv[6]);
    load.Run(connections, std::chrono::seconds(seconds));
    load.Print();
    return 0;
}

}  // namespace vemo

int main(int argc, char** argv) { return vemo::Main(argc, argv); }
