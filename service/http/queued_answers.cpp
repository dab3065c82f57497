#include "service/http/queued_answers.h"

#include <vector>

#include "service/http/served_request.h"

namespace vemo {

void AnswerQueuedCreates(std::span<ServedRequest* const> batch, bool closing, LinkStore& store,
                         std::string_view serviceHost) {
    std::vector<const CreateLinkRequest*> creates;
    creates.reserve(batch.size());
    for (const ServedRequest* request : batch) creates.push_back(&request->create);
    std::vector<HttpAnswer> answers =
        closing ? std::vector<HttpAnswer>(creates.size(), TextAnswer(503, kMessageBusy))
                : AnswerCreateRequests(creates, store, serviceHost);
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
