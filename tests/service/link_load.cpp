// shortlink-load: many clients at once against one or more shortlink-service nodes on loopback.
// Used by the cluster test and the benchmark.
//
//   shortlink-load create PORTS CLIENTS REQUESTS URLS PREFIX SECONDS RECORD
//       Each client sends REQUESTS creates of the URLs http://example.org/PREFIX/0 .. URLS-1 (the
//       clients start at different places, so they overlap), turn about to each node of PORTS
//       ("8080,8081"). Every 200 answer goes to RECORD as "URL CODE".
//   shortlink-load follow PORTS CLIENTS REQUESTS RECORD SECONDS
//       Each client follows REQUESTS links of RECORD, turn about on each node, and checks that
//       the answer is a 302 to the recorded URL.
//
// Both print one line: requests, answers by kind, seconds and requests per second. Every request
// has a 5 s time-out, every run stops after SECONDS; the exit status is 0 when every request got
// an answer (any status) and, for follow, every redirect led to its URL.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/percent_escape.h"

namespace vemo {

namespace {

using Clock = std::chrono::steady_clock;

struct Answer {
    int status = 0;
    std::string location;
    std::string body;
};

// One HTTP/1.0 exchange on 127.0.0.1:port; nullopt when no whole answer came.
std::optional<Answer> Exchange(int port, const std::string& target) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    const timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + target + " HTTP/1.0\r\n\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            ssize_t got;
            while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, got);
            if (got < 0) reply.clear();
        }
    }
    close(fd);
    const std::size_t headEnd = reply.find("\r\n\r\n");
    if (!reply.starts_with("HTTP/1.") || reply.size() < 12 || headEnd == std::string::npos) {
        return std::nullopt;
    }
    Answer answer;
    answer.status = std::atoi(reply.substr(9, 3).c_str());
    answer.body = reply.substr(headEnd + 4);
    const std::size_t location = reply.find("\r\nLocation: ");
    if (location != std::string::npos && location < headEnd) {
        const std::size_t start = location + 12;
        answer.location = reply.substr(start, reply.find("\r\n", start) - start);
    }
    return answer;
}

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

std::vector<int> Ports(const std::string& list) {
    std::vector<int> ports;
    std::stringstream stream(list);
    std::string port;
    while (std::getline(stream, port, ',')) ports.push_back(std::stoi(port));
    return ports;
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
double RunClients(int clients, int requests, double seconds, Work work) {
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int client = 0; client < clients; ++client) {
        threads.emplace_back([&, client] {
            for (int request = 0; request < requests && Clock::now() < deadline; ++request) {
                work(client, request);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int Create(const std::vector<int>& ports, int clients, int requests, int urls,
           const std::string& prefix, double seconds, const std::string& recordPath) {
    Tally tally;
    std::mutex recordMutex;
    std::ofstream record(recordPath);
    const double elapsed = RunClients(clients, requests, seconds, [&](int client, int request) {
        const int index = (request + client * (urls / clients + 1)) % urls;
        const std::string url = "http://example.org/" + prefix + "/" + std::to_string(index);
        const int port = ports[static_cast<std::size_t>(client + request) % ports.size()];
        ++tally.requests;
        const auto answer = Exchange(port, "/index.php?longurl=" + PercentEncoded(url));
        if (!answer) {
            ++tally.noAnswer;
        } else if (answer->status == 200) {
            ++tally.ok;
            const std::string code = answer->body.substr(answer->body.rfind('/') + 1);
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

int Follow(const std::vector<int>& ports, int clients, int requests, const std::string& recordPath,
           double seconds) {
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
    const double elapsed = RunClients(clients, requests, seconds, [&](int client, int request) {
        const std::size_t index =
            (static_cast<std::size_t>(request) * clients + client) % links.size();
        const int port = ports[static_cast<std::size_t>(client + request) % ports.size()];
        ++tally.requests;
        const auto answer = Exchange(port, "/" + links[index].second);
        if (!answer) {
            ++tally.noAnswer;
        } else if (answer->status == 302 && answer->location == links[index].first) {
            ++tally.ok;
        } else if (answer->status == 503) {
            ++tally.unavailable;
        } else {
            ++tally.other;
            std::fprintf(stderr, "shortlink-load: /%s on port %d: %d %s\n",
                         links[index].second.c_str(), port, answer->status,
                         answer->location.c_str());
        }
    });
    tally.Print(elapsed);
    return tally.noAnswer == 0 && tally.other == 0 ? 0 : 1;
}

}  // namespace

int Main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 8 && args[0] == "create") {
            return Create(Ports(args[1]), std::stoi(args[2]), std::stoi(args[3]),
                          std::stoi(args[4]), args[5], std::stod(args[6]), args[7]);
        }
        if (args.size() == 6 && args[0] == "follow") {
            return Follow(Ports(args[1]), std::stoi(args[2]), std::stoi(args[3]), args[4],
                          std::stod(args[5]));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "shortlink-load: %s\n", error.what());
        return 2;
    }
    std::fputs(
        "usage: shortlink-load create PORTS CLIENTS REQUESTS URLS PREFIX SECONDS RECORD\n"
        "       shortlink-load follow PORTS CLIENTS REQUESTS RECORD SECONDS\n",
        stderr);
    return 2;
}

}  // namespace vemo

int main(int argc, char** argv) { return vemo::Main(argc, argv); }
