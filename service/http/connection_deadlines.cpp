/*
 * A thread started by Open wakes every tick and shuts down each watched socket whose deadline has
 * passed, once per socket. Watch and Forget change the list under the same mutex as that pass.
 * SetDeadline writes only an atomic, so a pass may see a deadline from just before or just after a
 * change.
 */
#include "service/http/connection_deadlines.h"

#include <sys/socket.h>

namespace vemo {

ConnectionDeadlines::ConnectionDeadlines(Clock::duration tick) : m_tick(tick) {}

ConnectionDeadlines::~ConnectionDeadlines() { Close(); }

void ConnectionDeadlines::Open() {
    const std::lock_guard lock(m_mutex);
    // Already open: a second thread is never started. Open after Close starts the thread again.
    if (!m_closing) return;
    m_closing = false;
    m_thread = std::thread([this] { Loop(); });
}

void ConnectionDeadlines::Close() {
    {
        const std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

ConnectionDeadlines::Watched* ConnectionDeadlines::Watch(int fd, Clock::time_point deadline) {
    const std::lock_guard lock(m_mutex);
    // List iterators stay valid while other elements come and go, so the stored place lets Forget
    // erase this entry directly.
    Watched& watched = m_watched.emplace_front(fd, deadline);
    watched.m_place = m_watched.begin();
    return &watched;
}

void ConnectionDeadlines::SetDeadline(Watched& watched, Clock::time_point deadline) {
    watched.m_deadline.store(deadline.time_since_epoch().count(), std::memory_order_relaxed);
}

void ConnectionDeadlines::Forget(Watched* watched) {
    if (watched == nullptr) return;
    const std::lock_guard lock(m_mutex);
    m_watched.erase(watched->m_place);
}

void ConnectionDeadlines::Loop() {
    std::unique_lock lock(m_mutex);
    while (!m_closing) {
        // Wakes at each tick or at Close's notify; an early wake only makes an early pass.
        m_wake.wait_for(lock, m_tick);
        if (!m_closing) ShutLate(Clock::now());
    }
}

// Under the mutex: Forget, which libmicrohttpd's close notification calls before it closes the
// socket, waits for this pass, so no socket is shut after it was closed.
void ConnectionDeadlines::ShutLate(Clock::time_point now) {
    const Clock::rep nowTicks = now.time_since_epoch().count();
    for (Watched& watched : m_watched) {
        // A deadline of none is the maximum count, which never lies before now.
        if (watched.m_shut || watched.m_deadline.load(std::memory_order_relaxed) > nowTicks) {
            continue;
        }
        shutdown(watched.m_fd, SHUT_RDWR);
        watched.m_shut = true;
    }
}

}  // namespace vemo
