/*
 * Writes an answer into each ServedRequest of a batch. Creates go to the store together once the
 * size guard grants room, API calls run their own work, and visits are read from the store in one
 * call. The answers are indexed like the batch, one per request.
 */
#include "service/http/queued_answers.h"

#include <cstdint>
#include <vector>

#include "service/http/served_request.h"

namespace vemo {

void AnswerQueuedCreates(std::span<ServedRequest* const> batch, bool closing,
                         const CreateWriting& writing) {
    std::vector<const CreateLinkRequest*> creates;
    std::uint64_t batchBytes = 0;
    creates.reserve(batch.size());
    for (const ServedRequest* request : batch) {
        creates.push_back(&request->create);
        // Only the long URLs' sizes stand for the batch's bytes.
        batchBytes += request->create.longUrl.size();
    }
    std::vector<HttpAnswer> answers;
    if (closing) {
        answers.assign(creates.size(), TextAnswer(503, kMessageBusy));
    } else {
        // Held while the batch is written, so that another worker counts it as written meanwhile.
        if (const auto room = writing.sizeGuard.Reserve(batchBytes)) {
            answers = AnswerCreateRequests(creates, writing.store, writing.service);
        } else {
            for (const CreateLinkRequest* create : creates) {
                // Each refused create is counted once and gets a 507 shaped by its fromForm.
                writing.metrics.CountRefusal(CreateRefusal::DatabaseFull);
                answers.push_back(CreateRefusalAnswer(507, kMessageDatabaseFull, create->fromForm));
            }
        }
    }
    // answers[i] belongs to batch[i].
    for (std::size_t i = 0; i < batch.size(); ++i) batch[i]->answer = std::move(answers[i]);
}

void AnswerQueuedApiCalls(std::span<ServedRequest* const> batch, bool closing) {
    for (ServedRequest* request : batch) request->answer = request->work(closing);
}

void AnswerQueuedVisits(std::span<ServedRequest* const> batch, LinkStore& store,
                        RedirectKind redirectKind) {
    std::vector<const FollowLinkRequest*> follows;
    follows.reserve(batch.size());
    for (const ServedRequest* request : batch) follows.push_back(&request->follow);
    std::vector<HttpAnswer> answers = AnswerFollowRequests(follows, store, redirectKind);
    for (std::size_t i = 0; i < batch.size(); ++i) batch[i]->answer = std::move(answers[i]);
}

}  // namespace vemo
