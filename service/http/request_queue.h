#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace vemo {

struct ServedRequest;

// Requests wait here, their connections suspended, for what the polling threads that hand them
// over must never wait for: a durable write, or a round trip to the database. A worker takes
// what queued up while it last worked, a batch at most, has it answered at once, then resumes
// the connection of each.
class RequestQueue {
public:
    // Sets the answer of each request of the batch; told whether the queue is closing, when it
    // must not wait for the database any more.
    using AnswerBatch = std::function<void(std::span<ServedRequest* const> batch, bool closing)>;

    // Holds no more than workers plus capacity requests, those being answered included.
    RequestQueue(std::size_t workers, std::size_t capacity, std::size_t maxBatch,
                 AnswerBatch answer);
    ~RequestQueue();
    RequestQueue(const RequestQueue&) = delete;
    RequestQueue& operator=(const RequestQueue&) = delete;

    // Starts the workers.
    void Open();
    // Suspends the request's connection and queues the request, Waiting, for a worker, which
    // resumes the connection once the answer is set (true). When the queue is full or not open,
    // the connection is resumed and the request is New again, for the caller to answer (false).
    bool SuspendAndPush(ServedRequest& request);
    // Answers what is still queued as closing and waits for the workers.
    void Close();
    // Requests taken and not yet answered: those being answered and those queued.
    std::size_t Held() const;

private:
    void WorkerLoop();

    const std::size_t m_workerCount;
    const std::size_t m_limit;
    const std::size_t m_maxBatch;
    const AnswerBatch m_answer;

    mutable std::mutex m_mutex;
    std::condition_variable m_queued;
    std::deque<ServedRequest*> m_queue;
    std::size_t m_answering = 0;  // taken by a worker and not yet resumed
    bool m_closing = true;        // until Open
    std::vector<std::thread> m_workers;
};

}  // namespace vemo
