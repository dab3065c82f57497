/*
 * Polling threads Push creates whose connections are suspended; worker threads started by Open
 * take them off a shared deque in batches of up to 256, answer each through one store call or
 * through the request's own work, and resume its connection. The queue and the count of taken
 * requests share one mutex, so the limit covers both. Push accepts nothing before Open. Close,
 * which the destructor also runs, lets the workers answer everything still queued in closing mode
 * before it joins them.
 */
#include "create_queue.h"

#include <microhttpd.h>

#include <algorithm>

#include "served_request.h"

namespace {

// Creates handed to the store at once, at most: SQLite writes them in one transaction.
constexpr std::size_t kMaxCreateBatch = 256;

}  // namespace

// At least one worker, so the queue always drains; the limit counts taken requests too, e.g.
// workers 4 and capacity 100 hold at most 104.
CreateQueue::CreateQueue(LinkStore& store, std::size_t workers, std::size_t capacity)
    : m_store(store),
      m_workerCount(std::max<std::size_t>(workers, 1)),
      m_limit(m_workerCount + capacity) {}

CreateQueue::~CreateQueue() { Close(); }

void CreateQueue::Open(std::string serviceHost) {
    m_serviceHost = std::move(serviceHost);
    {
        const std::lock_guard lock(m_mutex);
        // Cleared before any worker starts, so Push accepts from here on.
        m_closing = false;
    }
    for (std::size_t i = 0; i < m_workerCount; ++i) {
        m_workers.emplace_back([this] { WorkerLoop(); });
    }
}

bool CreateQueue::Push(ServedRequest* request) {
    {
        const std::lock_guard lock(m_mutex);
        // Counting m_writing keeps queued plus taken requests under m_limit; at the limit the
        // caller answers the request itself.
        if (m_closing || m_queue.size() + m_writing >= m_limit) return false;
        m_queue.push_back(request);
    }
    m_queued.notify_one();
    return true;
}

void CreateQueue::Close() {
    {
        const std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    // Each worker keeps taking batches until the queue is empty and only then returns, so the
    // joins wait for the drain.
    m_queued.notify_all();
    for (auto& worker : m_workers) worker.join();
    // Cleared so a second Close, such as the destructor's after an explicit one, joins nothing.
    m_workers.clear();
}

std::size_t CreateQueue::Held() const {
    const std::lock_guard lock(m_mutex);
    return m_queue.size() + m_writing;
}

void CreateQueue::WorkerLoop() {
    std::vector<ServedRequest*> batch;
    std::vector<const CreateLinkRequest*> creates;
    for (;;) {
        bool closing = false;
        {
            std::unique_lock lock(m_mutex);
            m_queued.wait(lock, [this] { return m_closing || !m_queue.empty(); });
            if (m_queue.empty()) return;
            // Read with the batch, so a batch taken after Close began gives its creates 503
            // without touching the store.
            closing = m_closing;
            // All that queued up during the last write go into the next one together.
            const std::size_t taken = std::min(m_queue.size(), kMaxCreateBatch);
            batch.assign(m_queue.begin(), m_queue.begin() + taken);
            m_queue.erase(m_queue.begin(), m_queue.begin() + taken);
            // Raised in the same locked step that removes the requests, so Held and Push never
            // miss them.
            m_writing += taken;
        }
        creates.clear();
        for (const ServedRequest* request : batch) {
            if (!request->work) creates.push_back(&request->create);
        }
        std::vector<HttpAnswer> answers =
            closing ? std::vector<HttpAnswer>(creates.size(), TextAnswer(503, kMessageBusy))
                    : AnswerCreateRequests(creates, m_store, m_serviceHost);
        auto created = answers.begin();
        for (std::size_t i = 0; i < batch.size(); ++i) {
            // created advances only for requests without work, in the order their creates were
            // gathered above.
            batch[i]->answer = batch[i]->work ? batch[i]->work(closing) : std::move(*created++);
            batch[i]->phase = ServedRequest::Phase::Created;
            MHD_resume_connection(batch[i]->connection);
        }
        const std::lock_guard lock(m_mutex);
        // Lowered only after the whole batch is resumed, so until then it still counts against the
        // limit.
        m_writing -= batch.size();
    }
}
