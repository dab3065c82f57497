#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LinkStore;
struct ServedRequest;

// Creates wait here for their durable write, so that the polling threads which hand them over
// never wait for one. A worker takes what queued up while it last wrote, a batch at most, hands
// it to the store at once, then resumes the suspended connection of each. A request that brings
// work of its own (an API request) has that work run instead.
class CreateQueue {
public:
    // Holds no more than workers plus capacity creates, those being written included.
    CreateQueue(LinkStore& store, std::size_t workers, std::size_t capacity);
    ~CreateQueue();
    CreateQueue(const CreateQueue&) = delete;
    CreateQueue& operator=(const CreateQueue&) = delete;

    // Starts the workers; the links they answer with are on serviceHost.
    void Open(std::string serviceHost);
    // Takes a create whose connection is suspended; false when the queue is full or not open,
    // and the caller answers it.
    bool Push(ServedRequest* request);
    // Answers what is still queued with 503 and waits for the workers.
    void Close();
    // Creates taken and not yet answered: those being written and those queued.
    std::size_t Held() const;

private:
    void WorkerLoop();

    LinkStore& m_store;
    const std::size_t m_workerCount;
    const std::size_t m_limit;
    std::string m_serviceHost;

    mutable std::mutex m_mutex;
    std::condition_variable m_queued;
    std::deque<ServedRequest*> m_queue;
    std::size_t m_writing = 0;  // taken by a worker and not yet answered
    bool m_closing = true;      // until Open
    std::vector<std::thread> m_workers;
};
