/*
 * A loopback TCP server, run on its own thread, that serves one connection: the constructor binds
 * and listens, and Serve accepts, reads until a blank line ends the request headers, then plays
 * the script of sends, pauses, holds and resets. m_received, m_accepted, m_servingTime and m_done
 * are shared with the test's thread under m_mutex, and m_doneChanged wakes anyone in
 * WaitUntilDone. A byte written to the stop pipe ends every wait on the serving thread, which is
 * how the destructor stops it before joining.
 */
#include "tests/support/scripted_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vemo {

namespace {
// Bounds that keep a broken test from hanging; a passing test never comes near them.
constexpr int kAcceptBoundMs = 10000;
// Bounds each wait for the client to send bytes or take them.
constexpr int kQuietBoundMs = 10000;
}  // namespace

ScriptedServer::ScriptedServer(std::vector<Step> script, std::uint16_t port)
    : m_script(std::move(script)) {
    // An early return starts no thread; WaitUntilDone then ends its wait only because m_listenFd
    // is negative.
    if (pipe2(m_stopPipe, O_CLOEXEC) != 0) return;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    const int yes = 1;
    // Lets a fixed port be bound again while an earlier connection on it lingers.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Reads back the port the system chose when port is 0.
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return;
    }
    m_listenFd = fd;
    m_port = ntohs(address.sin_port);
    // The thread starts last, so Serve sees the socket and port already set.
    m_thread = std::thread([this] { Serve(); });
}

ScriptedServer::~ScriptedServer() {
    if (m_thread.joinable()) {
        const char stop = 1;
        (void)!write(m_stopPipe[1], &stop, 1);
        m_thread.join();
    }
    if (m_listenFd >= 0) close(m_listenFd);
    for (int fd : m_stopPipe)
        if (fd >= 0) close(fd);
}

bool ScriptedServer::WaitUntilDone(std::chrono::milliseconds bound) {
    std::unique_lock lock(m_mutex);
    // Also true when the server never listened, so such a test does not sit out the bound.
    return m_doneChanged.wait_for(lock, bound, [this] { return m_done || m_listenFd < 0; });
}

std::string ScriptedServer::Received() {
    // Waits for Serve to finish so that the text is complete.
    WaitUntilDone();
    std::lock_guard lock(m_mutex);
    return m_received;
}

bool ScriptedServer::Accepted() {
    std::lock_guard lock(m_mutex);
    return m_accepted;
}

std::chrono::nanoseconds ScriptedServer::ServingTime() {
    WaitUntilDone();
    std::lock_guard lock(m_mutex);
    return m_servingTime;
}

// True when fd reports an event before the bound; false on the bound or on a stop request.
bool ScriptedServer::WaitFor(int fd, short events, int boundMs) {
    pollfd entries[2] = {{fd, events, 0}, {m_stopPipe[0], POLLIN, 0}};
    for (;;) {
        const int result = poll(entries, 2, boundMs);
        // An interrupted poll retries with the full bound.
        if (result < 0 && errno == EINTR) continue;
        // A stop request wins even when fd is ready at the same time.
        return result > 0 && entries[1].revents == 0 && entries[0].revents != 0;
    }
}

bool ScriptedServer::ReadRequest(int connection) {
    char piece[4096];
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            // Checked before each read, so the script starts as soon as the headers are complete;
            // a body is not waited for, and bytes after the blank line stay in m_received.
            if (m_received.find("\r\n\r\n") != std::string::npos) return true;
        }
        if (!WaitFor(connection, POLLIN, kQuietBoundMs)) return false;
        const ssize_t count = recv(connection, piece, sizeof piece, 0);
        // The client closed or failed before finishing its request; Serve then skips the script.
        if (count <= 0) return false;
        std::lock_guard lock(m_mutex);
        m_received.append(piece, static_cast<std::size_t>(count));
    }
}

// Plays the script; false when the connection was reset and must not be closed again.
bool ScriptedServer::Play(int connection) {
    char piece[4096];
    for (const Step& step : m_script) {
        switch (step.kind) {
            case Step::Kind::Send:
                // times repeats the same bytes: "ab" with times 3 sends "ababab".
                for (std::uint64_t copy = 0; copy < step.times; ++copy) {
                    for (std::size_t sent = 0; sent < step.bytes.size();) {
                        const ssize_t count = send(connection, step.bytes.data() + sent,
                                                   step.bytes.size() - sent, MSG_NOSIGNAL);
                        if (count > 0) {
                            sent += static_cast<std::size_t>(count);
                        } else if (count < 0 && errno == EAGAIN) {
                            // A client that stops reading for the whole bound ends the script,
                            // with the connection still to be closed.
                            if (!WaitFor(connection, POLLOUT, kQuietBoundMs)) return true;
                        } else {
                            // MSG_NOSIGNAL makes a closed client show as an error here instead of
                            // raising SIGPIPE.
                            return true;  // the client has gone
                        }
                    }
                }
                break;
            case Step::Kind::Pause: {
                pollfd stop{m_stopPipe[0], POLLIN, 0};
                // Sleeps for step.pause; a stop byte or a poll error ends the script early.
                if (poll(&stop, 1, static_cast<int>(step.pause.count())) != 0) return true;
                break;
            }
            case Step::Kind::HoldUntilClientCloses:
                // Records what the client sends until it closes, fails or stays quiet for the
                // bound; every way out returns, so this case never falls into the next.
                for (;;) {
                    if (!WaitFor(connection, POLLIN, kQuietBoundMs)) return true;
                    const ssize_t count = recv(connection, piece, sizeof piece, 0);
                    if (count <= 0) return true;
                    std::lock_guard lock(m_mutex);
                    m_received.append(piece, static_cast<std::size_t>(count));
                }
            case Step::Kind::Reset: {
                // Lingering on with zero time makes close send a reset, so the client sees the
                // connection reset.
                const linger abort{1, 0};
                setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                close(connection);
                return false;
            }
        }
    }
    return true;
}

void ScriptedServer::Serve() {
    int connection = -1;
    // Only one connection is ever accepted; none within the bound leaves servingTime at zero.
    if (WaitFor(m_listenFd, POLLIN, kAcceptBoundMs))
        connection = accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    std::chrono::nanoseconds servingTime{0};
    if (connection >= 0) {
        {
            std::lock_guard lock(m_mutex);
            m_accepted = true;
        }
        const bool complete = ReadRequest(connection);
        // Serving time runs from the complete request to the close.
        const auto start = std::chrono::steady_clock::now();
        // An incomplete request skips the script but is still drained and closed.
        const bool open = !complete || Play(connection);
        if (open) {
            // Anything the client sent after its request belongs to what it sent.
            char piece[4096];
            ssize_t count;
            // On the non-blocking socket this stops at the first EAGAIN, so only bytes already
            // arrived are taken.
            while ((count = recv(connection, piece, sizeof piece, 0)) > 0) {
                std::lock_guard lock(m_mutex);
                m_received.append(piece, static_cast<std::size_t>(count));
            }
            close(connection);
        }
        servingTime = std::chrono::steady_clock::now() - start;
    }
    std::lock_guard lock(m_mutex);
    m_servingTime = servingTime;
    // Set under the lock and notified, so WaitUntilDone's predicate sees it.
    m_done = true;
    m_doneChanged.notify_all();
}

}  // namespace vemo
