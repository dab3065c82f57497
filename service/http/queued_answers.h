#pragma once

#include <span>

#include "service/http/database_size_guard.h"
#include "service/http/service_metrics.h"
#include "service/links/long_url.h"
#include "service/routes/request_router.h"

namespace vemo {

class LinkStore;
struct ServedRequest;

// What the queues' workers answer, a batch at a time (RequestQueue::AnswerBatch).

// Where the creates of a batch go, and what decides whether they still fit.
struct CreateWriting {
    LinkStore& store;
    const ServiceIdentity& service;
    DatabaseSizeGuard& sizeGuard;
    ServiceMetrics& metrics;
};

// Creates, committed together when the database has room for them (507 otherwise); while
// closing, answered 503.
void AnswerQueuedCreates(std::span<ServedRequest* const> batch, bool closing,
                         const CreateWriting& writing);

// API requests, each by the work it brings, told whether the queue is closing.
void AnswerQueuedApiCalls(std::span<ServedRequest* const> batch, bool closing);

// Visits whose links the store did not hold in memory: read in one go, even while closing, as a
// read is quickly done.
void AnswerQueuedVisits(std::span<ServedRequest* const> batch, LinkStore& store,
                        RedirectKind redirectKind);

}  // namespace vemo
