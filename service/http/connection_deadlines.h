#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

namespace vemo {

// Ends connections whose request has not arrived by its deadline. libmicrohttpd's idle time-out
// starts again with every byte, so a client that sends one byte a second holds its connection
// for good; a deadline is a bound on the whole head (and on a body, at a least rate) however the
// bytes trickle in. A connection past its deadline is shut down (both directions): its polling
// thread then reads its end and closes it as if the client had gone.
class ConnectionDeadlines {
public:
    using Clock = std::chrono::steady_clock;

    // tick: how often the deadlines are looked at, and so how late one may be acted on.
    explicit ConnectionDeadlines(Clock::duration tick);
    ~ConnectionDeadlines();
    ConnectionDeadlines(const ConnectionDeadlines&) = delete;
    ConnectionDeadlines& operator=(const ConnectionDeadlines&) = delete;

    class Watched;

    // Starts and stops the thread that shuts the late ones; connections are watched only between.
    void Open();
    void Close();

    // A connection on socket fd; its first deadline. Stays valid until Forget.
    Watched* Watch(int fd, Clock::time_point deadline);
    // Its request's next deadline, or none (Clock::time_point::max()). Any thread, no lock.
    static void SetDeadline(Watched& watched, Clock::time_point deadline);
    // The socket is about to be closed: after this returns it is never shut down here, so a
    // later socket with the same number is safe.
    void Forget(Watched* watched);

private:
    void Loop();
    void ShutLate(Clock::time_point now);

    const Clock::duration m_tick;
    std::mutex m_mutex;  // guards m_watched and every shutdown of one of its sockets
    std::list<Watched> m_watched;
    std::condition_variable m_wake;
    bool m_closing = true;  // until Open
    std::thread m_thread;
};

class ConnectionDeadlines::Watched {
public:
    Watched(int fd, Clock::time_point deadline) : m_fd(fd) { SetDeadline(*this, deadline); }

private:
    friend class ConnectionDeadlines;

    const int m_fd;
    // Clock ticks since its epoch; the maximum for none.
    std::atomic<Clock::rep> m_deadline{0};
    bool m_shut = false;  // under the mutex
    std::list<Watched>::iterator m_place;
};

}  // namespace vemo
