// shortlink-load: load on one or more shortlink-service nodes on loopback, for the cluster test
// and the benchmarks. PORTS is one port or several, "8080,8081".
//
//   shortlink-load create PORTS CLIENTS REQUESTS URLS PREFIX SECONDS RECORD
//       Each of CLIENTS threads sends REQUESTS creates of the URLs http://example.org/PREFIX/0 ..
//       URLS-1 (the clients start at different places, so they overlap), turn about to each node,
//       a connection (HTTP/1.0) each. Every 200 answer goes to RECORD as "URL CODE".
//   shortlink-load follow PORTS CLIENTS REQUESTS RECORD SECONDS
//       Each client follows REQUESTS links of RECORD, turn about on each node, and checks that
//       the answer is a 302 to the recorded URL.
//   shortlink-load mix PORTS CONNECTIONS SECONDS REDIRECT_PERCENT CODES_FILE RUN
//       A closed loop from one thread, with epoll and keep-alive connections spread over the
//       nodes, so that the load adds no scheduling delay that a thread per connection would and
//       the latencies it reports are the service's. Each connection sends one request at a time:
//       with REDIRECT_PERCENT probability a GET of a code drawn at random from CODES_FILE (one
//       code a line), otherwise a create of a URL that no one made before
//       (http://load.example/RANDOM/RUN/N). Stops sending after SECONDS and waits at most 5 s
//       more for the answers under way.
//
// create and follow print one line of names each followed by its number: requests, answers by
// kind (ok, unavailable, other, no_answer), seconds and per_second. Every request has a 5 s
// time-out; the exit status is 0 when every request got an answer (any status) and, for follow,
// every redirect led to its URL, else 1. mix prints one line of key=value pairs: per kind
// (redirect, create) the answers, answers per second (_rps), the 50th and 99th percentile in
// milliseconds (_p50_ms, _p99_ms) and the failures (a wrong status, a broken connection), then
// seconds; its exit status is 0. A command line it cannot use: the usage and status 2.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/percent_escape.h"

namespace vemo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kUsage[] =
    "usage: shortlink-load create PORTS CLIENTS REQUESTS URLS PREFIX SECONDS RECORD\n"
    "       shortlink-load follow PORTS CLIENTS REQUESTS RECORD SECONDS\n"
    "       shortlink-load mix PORTS CONNECTIONS SECONDS REDIRECT_PERCENT CODES_FILE RUN\n"
    "PORTS: 8080 or 8080,8081 on 127.0.0.1\n";

// A request's wait for its answer in create and follow; what mix waits for the last answers.
constexpr std::chrono::seconds kRequestTimeout{5};
constexpr std::chrono::seconds kDrainTime{5};
// An answer longer than this is no answer of the service's.
constexpr std::size_t kMaxAnswerBytes = 1 << 16;

[[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "shortlink-load: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

// --- the command line ---

// A whole number in [low, high], nothing around it.
std::optional<std::int64_t> Number(std::string_view text, std::int64_t low, std::int64_t high) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// Seconds for a run: more than 0, an hour at most, fractions allowed.
std::optional<double> Seconds(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !(value > 0) || value > 3600) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::vector<std::uint16_t>> Ports(std::string_view list) {
    std::vector<std::uint16_t> ports;
    for (;;) {
        const std::size_t comma = list.find(',');
        const auto port = Number(list.substr(0, comma), 1, 65535);
        if (!port) return std::nullopt;
        ports.push_back(static_cast<std::uint16_t>(*port));
        if (comma == std::string_view::npos) return ports;
        list.remove_prefix(comma + 1);
    }
}

// --- HTTP on loopback ---

// A connection to 127.0.0.1:port, -1 (errno set) when none can be made. A blocking one gives up
// on a send or receive after kRequestTimeout.
int ConnectLoopback(std::uint16_t port, bool nonBlocking) {
    const int fd =
        socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!nonBlocking) {
        const timeval timeout{kRequestTimeout.count(), 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        !(nonBlocking && errno == EINPROGRESS)) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

struct Answer {
    std::size_t length = 0;  // of the whole answer, head and body
    int status = 0;
    bool keepAlive = true;
    std::string location;
    std::string_view body;  // in the text it was read from
};

enum class Framing { Whole, Incomplete, Broken };

// The answer at the start of text, once its head and as much body as Content-Length says are in.
// Without a Content-Length the body is empty, or runs to the end where the service closed the
// connection after it (closed).
Framing ReadAnswer(std::string_view text, bool closed, Answer& answer) {
    const std::size_t headEnd = text.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) return closed ? Framing::Broken : Framing::Incomplete;
    const std::string_view head = text.substr(0, headEnd);
    if (head.size() < 12 || !head.starts_with("HTTP/1.")) return Framing::Broken;
    answer.status = std::atoi(std::string(head.substr(9, 3)).c_str());
    // Header names in any case: a value is read from the head as it came (of), or in lower case.
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto value = [&lower](std::string_view name,
                                std::string_view of) -> std::optional<std::string_view> {
        const std::size_t at = lower.find("\r\n" + std::string(name) + ":");
        if (at == std::string::npos) return std::nullopt;
        std::size_t start = at + 3 + name.size();
        while (start < of.size() && of[start] == ' ') ++start;
        return of.substr(start, of.find("\r\n", start) - start);
    };
    answer.keepAlive = value("connection", lower) != "close";
    answer.location = std::string(value("location", head).value_or(""));
    std::size_t bodyLength = 0;
    if (const auto length = value("content-length", head)) {
        const auto parsed = Number(*length, 0, kMaxAnswerBytes);
        if (!parsed) return Framing::Broken;
        bodyLength = static_cast<std::size_t>(*parsed);
    } else if (closed) {
        bodyLength = text.size() - headEnd - 4;
    }
    answer.length = headEnd + 4 + bodyLength;
    if (text.size() < answer.length) return closed ? Framing::Broken : Framing::Incomplete;
    answer.body = text.substr(headEnd + 4, bodyLength);
    return Framing::Whole;
}

// One HTTP/1.0 exchange on a connection of its own; nullopt when no whole answer came in time.
std::optional<Answer> Exchange(std::uint16_t port, const std::string& target, std::string& reply) {
    reply.clear();
    const int fd = ConnectLoopback(port, false);
    if (fd < 0) return std::nullopt;
    const std::string request = "GET " + target + " HTTP/1.0\r\n\r\n";
    bool complete = false;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        ssize_t got;
        while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0 && reply.size() <= kMaxAnswerBytes) {
            reply.append(buffer, static_cast<std::size_t>(got));
        }
        complete = got == 0;
    }
    close(fd);
    Answer answer;
    if (!complete || ReadAnswer(reply, true, answer) != Framing::Whole) return std::nullopt;
    return answer;
}

// --- create and follow: a thread per client, a connection per request ---

std::string PercentEncoded(const std::string& url) {
    std::string encoded;
    for (unsigned char c : url) {
        if (std::isalnum(c) || c == '/' || c == ':' || c == '.' || c == '-') {
            encoded.push_back(static_cast<char>(c));
        } else {
            AppendPercentEscape(encoded, c);
        }
    }
    return encoded;
}

struct Tally {
    std::atomic<long> requests = 0;
    std::atomic<long> ok = 0;           // 200 for create, 302 to the right URL for follow
    std::atomic<long> unavailable = 0;  // 503
    std::atomic<long> other = 0;        // any other status, or a wrong redirect
    std::atomic<long> noAnswer = 0;

    void Print(double seconds) const {
        std::printf(
            "requests %ld ok %ld unavailable %ld other %ld no_answer %ld seconds %.3f "
            "per_second %.1f\n",
            requests.load(), ok.load(), unavailable.load(), other.load(), noAnswer.load(), seconds,
            seconds > 0 ? static_cast<double>(requests) / seconds : 0.0);
    }
};

// Runs work(client, request) for every request of every client until done or the deadline.
template <class Work>
double RunClients(std::int64_t clients, std::int64_t requests, double seconds, Work work) {
    const auto start = Clock::now();
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (std::int64_t client = 0; client < clients; ++client) {
        threads.emplace_back([&, client] {
            std::string reply;  // kept per thread so that its memory serves request after request
            for (std::int64_t request = 0; request < requests && Clock::now() < deadline;
                 ++request) {
                work(client, request, reply);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int Create(const std::vector<std::uint16_t>& ports, std::int64_t clients, std::int64_t requests,
           std::int64_t urls, const std::string& prefix, double seconds,
           const std::string& recordPath) {
    Tally tally;
    std::mutex recordMutex;
    std::ofstream record(recordPath);
    if (!record) {
        std::fprintf(stderr, "shortlink-load: cannot write %s\n", recordPath.c_str());
        return 1;
    }
    const double elapsed = RunClients(
        clients, requests, seconds,
        [&](std::int64_t client, std::int64_t request, std::string& reply) {
            const std::int64_t index = (request + client * (urls / clients + 1)) % urls;
            const std::string url = "http://example.org/" + prefix + "/" + std::to_string(index);
            const std::uint16_t port =
                ports[static_cast<std::size_t>(client + request) % ports.size()];
            ++tally.requests;
            const auto answer = Exchange(port, "/index.php?longurl=" + PercentEncoded(url), reply);
            if (!answer) {
                ++tally.noAnswer;
            } else if (answer->status == 200) {
                ++tally.ok;
                const std::string_view code = answer->body.substr(answer->body.rfind('/') + 1);
                const std::lock_guard lock(recordMutex);
                record << url << ' ' << code << '\n';
            } else if (answer->status == 503) {
                ++tally.unavailable;
            } else {
                ++tally.other;
            }
        });
    record.close();
    tally.Print(elapsed);
    return tally.noAnswer == 0 && record ? 0 : 1;
}

int Follow(const std::vector<std::uint16_t>& ports, std::int64_t clients, std::int64_t requests,
           const std::string& recordPath, double seconds) {
    std::vector<std::pair<std::string, std::string>> links;  // URL, code
    std::ifstream record(recordPath);
    std::string url;
    std::string code;
    while (record >> url >> code) links.emplace_back(url, code);
    if (links.empty()) {
        std::fprintf(stderr, "shortlink-load: no links in %s\n", recordPath.c_str());
        return 1;
    }
    Tally tally;
    std::mutex errorMutex;
    const double elapsed = RunClients(
        clients, requests, seconds,
        [&](std::int64_t client, std::int64_t request, std::string& reply) {
            const auto& [target, linkCode] =
                links[static_cast<std::size_t>(request * clients + client) % links.size()];
            const std::uint16_t port =
                ports[static_cast<std::size_t>(client + request) % ports.size()];
            ++tally.requests;
            const auto answer = Exchange(port, "/" + linkCode, reply);
            if (!answer) {
                ++tally.noAnswer;
            } else if (answer->status == 302 && answer->location == target) {
                ++tally.ok;
            } else if (answer->status == 503) {
                ++tally.unavailable;
            } else {
                ++tally.other;
                const std::lock_guard lock(errorMutex);
                std::fprintf(stderr, "shortlink-load: /%s on port %u: %d %s\n", linkCode.c_str(),
                             static_cast<unsigned>(port), answer->status, answer->location.c_str());
            }
        });
    tally.Print(elapsed);
    return tally.noAnswer == 0 && tally.other == 0 ? 0 : 1;
}

// --- mix: a closed loop from one thread ---

enum Kind { kRedirect = 0, kCreate = 1, kKinds = 2 };

struct Latencies {
    std::vector<double> milliseconds;
    long failures = 0;
};

struct Connection {
    int fd = -1;
    std::uint16_t port = 0;
    Kind kind = kRedirect;
    Clock::time_point sentAt;
    std::string request;
    std::size_t sentBytes = 0;
    std::string answer;
    bool busy = false;
    bool sendOnceOpen = false;  // a request to send once a reopened connection is established
};

double Percentile(std::vector<double>& values, double share) {
    if (values.empty()) return 0;
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at),
                     values.end());
    return values[at];
}

class MixedLoad {
public:
    MixedLoad(std::vector<std::string> codes, int redirectPercent, std::string run)
        : m_codes(std::move(codes)),
          m_redirectPercent(redirectPercent),
          m_run(std::move(run)),
          m_epoll(epoll_create1(EPOLL_CLOEXEC)),
          m_random(std::random_device{}()) {
        if (m_epoll < 0) Die("epoll_create1");
    }

    void Run(const std::vector<std::uint16_t>& ports, std::size_t connections, double seconds) {
        m_connections.resize(connections);
        for (std::size_t i = 0; i < m_connections.size(); ++i) {
            m_connections[i].port = ports[i % ports.size()];
            Open(i);
        }
        const Clock::time_point start = Clock::now();
        const Clock::time_point stopSending = start + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(seconds));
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
                if (events[e].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) {
                    Read(i, Clock::now() < stopSending);
                }
            }
        }
        m_seconds = std::chrono::duration<double>(stopSending - start).count();
    }

    void Print() {
        static const char* const kNames[kKinds] = {"redirect", "create"};
        for (int kind = 0; kind < kKinds; ++kind) {
            Latencies& tally = m_tallies[kind];
            const double count = static_cast<double>(tally.milliseconds.size());
            std::printf("%s=%zu %s_rps=%.0f %s_p50_ms=%.2f %s_p99_ms=%.2f %s_failures=%ld ",
                        kNames[kind], tally.milliseconds.size(), kNames[kind], count / m_seconds,
                        kNames[kind], Percentile(tally.milliseconds, 0.5), kNames[kind],
                        Percentile(tally.milliseconds, 0.99), kNames[kind], tally.failures);
        }
        std::printf("seconds=%.1f\n", m_seconds);
    }

private:
    void Open(std::size_t i) {
        Connection& connection = m_connections[i];
        connection.fd = ConnectLoopback(connection.port, true);
        if (connection.fd < 0) Die("connect");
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
        Answer answer;
        const Framing framing = ReadAnswer(connection.answer, false, answer);
        if (framing == Framing::Broken) {
            Fail(i, sendNext);
            return;
        }
        if (framing == Framing::Incomplete) return;
        const double ms =
            std::chrono::duration<double, std::milli>(Clock::now() - connection.sentAt).count();
        const int expected = connection.kind == kRedirect ? 302 : 200;
        Latencies& tally = m_tallies[connection.kind];
        if (answer.status == expected) {
            tally.milliseconds.push_back(ms);
        } else {
            ++tally.failures;
        }
        connection.answer.erase(0, answer.length);
        connection.busy = false;
        if (!answer.keepAlive) {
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

    const std::vector<std::string> m_codes;
    const int m_redirectPercent;
    const std::string m_run;
    const int m_epoll;
    std::mt19937_64 m_random;
    std::vector<Connection> m_connections;
    Latencies m_tallies[kKinds];
    unsigned long long m_created = 0;
    double m_seconds = 0;
};

int Mix(const std::vector<std::uint16_t>& ports, std::int64_t connections, double seconds,
        std::int64_t redirectPercent, const std::string& codesPath, const std::string& run) {
    std::vector<std::string> codes;
    std::ifstream file(codesPath);
    for (std::string line; std::getline(file, line);) {
        if (!line.empty()) codes.push_back(line);
    }
    if (redirectPercent > 0 && codes.empty()) {
        std::fprintf(stderr, "shortlink-load: no codes in %s\n", codesPath.c_str());
        return 2;
    }
    MixedLoad load(std::move(codes), static_cast<int>(redirectPercent), run);
    load.Run(ports, static_cast<std::size_t>(connections), seconds);
    load.Print();
    return 0;
}

// The mode the arguments name, run; nullopt when they are no command line it takes.
std::optional<int> RunMode(const std::vector<std::string>& args) {
    constexpr std::int64_t kMaxClients = 4096;
    constexpr std::int64_t kMaxCount = 1'000'000'000;
    if (args.empty()) return std::nullopt;
    const auto ports = args.size() > 1 ? Ports(args[1]) : std::nullopt;
    if (args.size() == 8 && args[0] == "create") {
        const auto clients = Number(args[2], 1, kMaxClients);
        const auto requests = Number(args[3], 1, kMaxCount);
        const auto urls = Number(args[4], 1, kMaxCount);
        const auto seconds = Seconds(args[6]);
        if (!ports || !clients || !requests || !urls || !seconds) return std::nullopt;
        return Create(*ports, *clients, *requests, *urls, args[5], *seconds, args[7]);
    }
    if (args.size() == 6 && args[0] == "follow") {
        const auto clients = Number(args[2], 1, kMaxClients);
        const auto requests = Number(args[3], 1, kMaxCount);
        const auto seconds = Seconds(args[5]);
        if (!ports || !clients || !requests || !seconds) return std::nullopt;
        return Follow(*ports, *clients, *requests, args[4], *seconds);
    }
    if (args.size() == 7 && args[0] == "mix") {
        const auto connections = Number(args[2], 1, kMaxClients);
        const auto seconds = Seconds(args[3]);
        const auto redirectPercent = Number(args[4], 0, 100);
        if (!ports || !connections || !seconds || !redirectPercent) return std::nullopt;
        return Mix(*ports, *connections, *seconds, *redirectPercent, args[5], args[6]);
    }
    return std::nullopt;
}

}  // namespace

int Main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (const auto status = RunMode(args)) return *status;
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace vemo

int main(int argc, char** argv) { return vemo::Main(argc, argv); }
