/*
 * Holds libmicrohttpd requests whose connections are suspended until a worker thread answers them.
 * A polling thread calls SuspendAndPush, which suspends the connection and appends the request
 * under the mutex. Each worker in WorkerLoop takes up to maxBatch requests, passes them to the
 * answer callback outside the lock, then marks each one Answered and resumes its connection. Open
 * must come before any push. Close sets the closing flag, wakes the workers so they drain what is
 * left as closing, and joins them.
 */
#include "service/http/request_queue.h"

#include <microhttpd.h>

#include <algorithm>

#include "service/http/served_request.h"

namespace vemo {

RequestQueue::RequestQueue(std::size_t workers, std::size_t capacity, std::size_t maxBatch,
                           AnswerBatch answer)
    : m_workerCount(std::max<std::size_t>(workers, 1)),
      m_limit(m_workerCount + capacity),
      m_maxBatch(std::max<std::size_t>(maxBatch, 1)),
      m_answer(std::move(answer)) {}

RequestQueue::~RequestQueue() { Close(); }

void RequestQueue::Open() {
    {
        const std::lock_guard lock(m_mutex);
        m_closing = false;
    }
    for (std::size_t i = 0; i < m_workerCount; ++i) {
        m_workers.emplace_back([this] { WorkerLoop(); });
    }
}

bool RequestQueue::SuspendAndPush(ServedRequest& request) {
    request.phase = ServedRequest::Phase::Waiting;
    // Suspended before it is queued: a worker may resume it as soon as it is.
    MHD_suspend_connection(request.connection);
    bool queued = false;
    {
        const std::lock_guard lock(m_mutex);
        // m_answering stays in the sum until the worker has resumed the connections, so a slow
        // batch keeps its places taken.
        if (!m_closing && m_queue.size() + m_answering < m_limit) {
            m_queue.push_back(&request);
            queued = true;
        }
    }
    if (queued) {
        m_queued.notify_one();
        return true;
    }
    // A refused request is resumed before returning, so the caller answers it on a live
    // connection.
    MHD_resume_connection(request.connection);
    request.phase = ServedRequest::Phase::New;
    return false;
}

void RequestQueue::Close() {
    {
        const std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_queued.notify_all();
    for (auto& worker : m_workers) worker.join();
    m_workers.clear();
}

std::size_t RequestQueue::Held() const {
    const std::lock_guard lock(m_mutex);
    return m_queue.size() + m_answering;
}

void RequestQueue::WorkerLoop() {
    std::vector<ServedRequest*> batch;
    for (;;) {
        bool closing = false;
        {
            std::unique_lock lock(m_mutex);
            m_queued.wait(lock, [this] { return m_closing || !m_queue.empty(); });
            // A worker returns only when closing and nothing is left, so requests queued before
            // Close are still answered.
            if (m_queue.empty()) return;
            closing = m_closing;
            // All that queued up during the last batch go into the next one together.
            const std::size_t taken = std::min(m_queue.size(), m_maxBatch);
            batch.assign(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(taken));
            m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(taken));
            m_answering += taken;
        }
        // Called without the lock, so pushes and other workers go on while the database is
        // awaited.
        m_answer(batch, closing);
        for (ServedRequest* request : batch) {
            request->phase = ServedRequest::Phase::Answered;
            MHD_resume_connection(request->connection);
        }
        const std::lock_guard lock(m_mutex);
        m_answering -= batch.size();
    }
}

}  // namespace vemo
