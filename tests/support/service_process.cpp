/*
 * Starts the service as a child process and watches its output, and also gives a plain HTTP client
 * for talking to it. The constructor spawns the command with standard input from /dev/null and
 * both output streams joined into one pipe. A reader thread appends everything from that pipe to
 * m_errors under m_mutex and signals m_written. WaitUntilListening and WaitForExit wait on that
 * signal. The process is reaped once, by WaitForExit (which Stop calls) or else by the destructor
 * after SIGKILL. HttpExchange opens one connection from a chosen loopback source, sends the whole
 * request and reads until the server closes.
 */
#include "tests/support/service_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "common/unique_fd.h"

extern char** environ;

namespace vemo {

namespace {

// The env prefix adds the variables on top of the inherited environ. Example: "svc", {"-p"},
// {"A=1"} gives {"env", "A=1", "svc", "-p"}.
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

// The exit status once pid has ended within the wait, -1 after a signal; nullopt when it runs on.
std::optional<int> ExitWithin(pid_t pid, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int status = 0;
    pid_t ended = 0;
    // A poll on fd -1 only sleeps up to 10 ms between checks; a waitpid error also ends the loop
    // and gives nullopt.
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd none{-1, 0, 0};
        poll(&none, 1, 10);
    }
    if (ended != pid) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ServiceUnderTest::ServiceUnderTest(const std::string& executable,
                                   const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& environment) {
    std::vector<std::string> command = CommandOf(executable, arguments, environment);
    std::vector<char*> argv;
    for (auto& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int output[2];
    // Without a pipe nothing is spawned and no reader starts, so m_pid stays -1.
    if (pipe2(output, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Both streams share the write end, so Errors holds standard output and standard error
    // interleaved.
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or the reader would never see end-of-file, even after
    // the child ends or a failed spawn.
    close(output[1]);
    m_reader = std::thread([this, fd = output[0]] { ReadOutput(fd); });
}

ServiceUnderTest::~ServiceUnderTest() {
    // m_pid is still positive only while no WaitForExit has reaped the process.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    // The pipe's writing end went with the process, so the reader is at its end.
    if (m_reader.joinable()) m_reader.join();
}

void ServiceUnderTest::ReadOutput(int fd) {
    // Ends when the service and everything it started have closed the pipe.
    for (;;) {
        char piece[16384];
        const ssize_t got = read(fd, piece, sizeof piece);
        // A read cut short by a signal is retried; 0 (end-of-file) or any other error ends the
        // loop.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        const std::lock_guard lock(m_mutex);
        m_errors.append(piece, static_cast<std::size_t>(got));
        m_written.notify_all();
    }
    close(fd);
    const std::lock_guard lock(m_mutex);
    // Lets waiters stop waiting for output that can no longer come.
    m_outputEnded = true;
    m_written.notify_all();
}

std::uint16_t ServiceUnderTest::WaitUntilListening() {
    const std::string marker = "listening on ";
    std::unique_lock lock(m_mutex);
    std::size_t end = std::string::npos;
    const bool started = m_written.wait_for(lock, kServiceWait, [&] {
        const std::size_t at = m_errors.find(marker);
        if (at != std::string::npos) end = m_errors.find(',', at);
        return end != std::string::npos || m_outputEnded;
    });
    if (!started || end == std::string::npos) return 0;
    const std::size_t start = m_errors.find(marker) + marker.size();
    // The last colon before the comma separates the port, so an address that itself holds colons
    // still works; a colon before the marker is rejected.
    const std::size_t colon = m_errors.rfind(':', end);
    if (colon == std::string::npos || colon < start) return 0;
    unsigned port = 0;
    const char* portEnd = m_errors.data() + end;
    const auto [stop, error] = std::from_chars(m_errors.data() + colon + 1, portEnd, port);
    // The whole span up to the comma must be digits and fit a port; "8080" gives 8080.
    if (error != std::errc() || stop != portEnd || port > 65535) return 0;
    return static_cast<std::uint16_t>(port);
}

int ServiceUnderTest::Stop() {
    if (m_pid > 0) kill(m_pid, SIGTERM);
    return WaitForExit();
}

int ServiceUnderTest::WaitForExit() {
    // Once reaped, or when the spawn failed, the stored status is returned again.
    if (m_pid <= 0) return m_status;
    const auto status = ExitWithin(m_pid, kServiceWait);
    // m_pid is kept on a timeout, so the destructor still kills and reaps the process.
    if (!status) return -1;
    m_pid = -1;
    m_status = *status;
    // All it wrote is read once the pipe ends, which follows the process's end at once.
    std::unique_lock lock(m_mutex);
    // Waiting for the reader to finish means Errors holds everything the service wrote.
    m_written.wait_for(lock, kServiceWait, [this] { return m_outputEnded; });
    return m_status;
}

std::string ServiceUnderTest::Errors() const {
    // Copied under the lock because the reader thread may be appending.
    const std::lock_guard lock(m_mutex);
    return m_errors;
}

std::string HttpReply::Header(std::string_view name) const {
    // The leading CRLF keeps the status line from matching and makes the name match only a whole
    // field name. Example: "HTTP/1.0 302 Found\r\nLocation: /x\r\n" with "Location" gives "/x".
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
    // With these time-outs a stalled send or recv fails instead of blocking.
    const timeval timeout{static_cast<time_t>(kServiceWait.count()), 0};
    setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(source);
    // Binding to the source with port 0 before connecting makes the server see that 127.x address.
    if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return reply;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return reply;
    while (!request.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; the loop covers
        // partial sends.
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
    // At least 12 bytes makes "HTTP/1.x NNN" complete, so the three status digits sit at offset 9.
    if (!received.starts_with("HTTP/1.") || received.size() < 12 || end == std::string::npos) {
        return reply;
    }
    reply.status = std::stoi(received.substr(9, 3));
    // The head keeps the last field's CRLF so Header can find where that value ends.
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
