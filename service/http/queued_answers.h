#pragma once

#include <span>
#include <string_view>

#include "service/routes/request_router.h"

namespace vemo {

class LinkStore;
struct ServedRequest;

// What the queues' workers answer, a batch at a time (RequestQueue::AnswerBatch).

// Creates, committed together; while closing, answered 503.
void AnswerQueuedCreates(std::span<ServedRequest* const> batch, bool closing, LinkStore& store,
                         std::string_view serviceHost);

// API requests, each by the work it brings, told whether the queue is closing.
void AnswerQueuedApiCalls(std::span<ServedRequest* const> batch, bool closing);

// Visits whose links the store did not hold in memory: read in one go, even while closing, as a
// read is quickly done.
void AnswerQueuedVisits(std::span<ServedRequest* const> batch, LinkStore& store,
                        RedirectKind redirectKind);

}  // namespace vemo
