#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "service/routes/http_answer.h"
#include "service/routes/request_router.h"

struct MHD_Connection;

namespace vemo {

// One request from its request line to its access line. libmicrohttpd hands it back on every
// call about this request; a create, or a visit whose link must be read from the database, waits
// in a queue while its connection rests.
struct ServedRequest {
    // Waiting: in a queue; Answered: answer is set, and the next call sends it.
    enum class Phase { New, Waiting, Answered };

    std::string target;               // raw, as the request line had it
    const char* rawTarget = nullptr;  // where it stood in libmicrohttpd's buffer
    Phase phase = Phase::New;
    bool headersSeen = false;
    MHD_Connection* connection = nullptr;
    std::chrono::steady_clock::time_point started;  // when the request line was read
    CreateLinkRequest create;
    FollowLinkRequest follow;
    // An API request: its body, read to its end before it is served, and the work an API worker
    // does for it, told whether the service is stopping.
    bool readsBody = false;
    std::string body;
    std::function<HttpAnswer(bool stopping)> work;
    HttpAnswer answer;
    // What the access line shows, kept from the head and from when the answer was queued: the
    // line is written once the answer is out, so that its write never delays the answer.
    std::string method;
    std::string version;
    std::optional<std::string> referer;
    std::optional<std::string> userAgent;
    bool answered = false;
};

}  // namespace vemo
