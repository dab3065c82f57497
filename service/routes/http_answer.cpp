/*
 * Builds plain-text and HTML answers with a status and body, differing only in content type.
 */
#include "service/routes/http_answer.h"

namespace vemo {

HttpAnswer TextAnswer(int status, std::string body) {
    // Starts with no extra headers; callers such as redirects append their own afterwards.
    return HttpAnswer{status, std::move(body), kPlainTextType, {}};
}

HttpAnswer HtmlAnswer(int status, std::string body) {
    return HttpAnswer{status, std::move(body), kHtmlType, {}};
}

}  // namespace vemo
