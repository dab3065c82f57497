#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "service/api/api_caller.h"
#include "service/api/api_request.h"
#include "service/routes/http_answer.h"

namespace vemo {

class LinkAdministration;
class LinkStore;

// The answers of the API once its caller's key was accepted. A store failure is answered with
// 503 or 500 and {"error": ...}, as the router answers one. "short" is the link under the
// service's public base URL (ShortLink), https behind a TLS proxy.
//
// A create without a code answers 201 with {"code", "short", "url", "created"}, or 200 with the
// link stored for the URL before. With a code: 201 when the code was free and the URL had no
// link; 200 when that very link exists already (the same request sent again); 409 when the code
// belongs to another URL, or when the URL has a link under another code, whose code the error
// then names as "code": a URL has one link, whichever code it was made with. A new link belongs
// to the caller's key; a link that existed keeps its owner, whoever is told its code.
HttpAnswer AnswerApiCreate(const ApiCreate& create, const ApiCaller& caller, LinkStore& links,
                           LinkAdministration& administration, const ServiceIdentity& service);
// 200 with {"code", "short", "url", "created", "clicks", "state"}, or 404, also for a link the
// caller may not manage (ApiCaller::MayManage), so that a key learns nothing of other links.
HttpAnswer AnswerApiLookup(std::string_view code, const ApiCaller& caller, LinkStore& links,
                           const ServiceIdentity& service);
// 204 once the link is deleted for good; 404 when there is none the caller may manage; 409 for a
// link the operator disabled, which stays as it is: only the operator lifts a takedown.
HttpAnswer AnswerApiDelete(std::string_view code, const ApiCaller& caller, LinkStore& links,
                           LinkAdministration& administration);

// 401 with "WWW-Authenticate: Bearer".
HttpAnswer ApiUnauthorizedAnswer();
// 429 with Retry-After, for an address that sent too many unknown keys.
HttpAnswer ApiKeyFailuresAnswer(std::chrono::seconds wait);
// The store failure being handled, as a JSON answer; call it in a catch block.
HttpAnswer ApiStoreFailureAnswer();

// A stored long URL as the API shows it: as it is when it is UTF-8 (as every URL the API takes
// is); otherwise (Windows-1252 bytes from the desktop client) the URI its redirect's Location
// header sends, which is ASCII, so the value is exactly where the link leads.
std::string UrlForJson(std::string_view longUrl);

}  // namespace vemo
