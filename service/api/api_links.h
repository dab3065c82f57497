#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/api/api_request.h"
#include "service/routes/http_answer.h"

namespace vemo {

class ApiKeyStore;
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
// then names as "code": a URL has one link, whichever code it was made with.
HttpAnswer AnswerApiCreate(const ApiCreate& create, LinkStore& links,
                           LinkAdministration& administration, const ServiceIdentity& service);
// 200 with {"code", "short", "url", "created", "clicks"}, or 404.
HttpAnswer AnswerApiLookup(std::string_view code, LinkStore& links, const ServiceIdentity& service);
// 204 once the link is deleted for good, or 404 when there is none.
HttpAnswer AnswerApiDelete(std::string_view code, LinkStore& links,
                           LinkAdministration& administration);

// Whether the Authorization field's value carries a key in use; reads the keys from the store,
// so it throws what the store throws.
bool ApiKeyAccepted(std::optional<std::string_view> authorization, ApiKeyStore& keys);
// 401 with "WWW-Authenticate: Bearer".
HttpAnswer ApiUnauthorizedAnswer();
// The store failure being handled, as a JSON answer; call it in a catch block.
HttpAnswer ApiStoreFailureAnswer();

// A stored long URL as the API shows it: as it is when it is UTF-8 (as every URL the API takes
// is); otherwise (Windows-1252 bytes from the desktop client) the URI its redirect's Location
// header sends, which is ASCII, so the value is exactly where the link leads.
std::string UrlForJson(std::string_view longUrl);

}  // namespace vemo
