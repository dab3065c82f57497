#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "service/links/long_url.h"
#include "service/routes/http_answer.h"

namespace vemo {

// The JSON API programs create and manage links with: "/api/links" and "/api/links/CODE".
inline constexpr char kJsonType[] = "application/json";
// The largest body a create may send: the longest long URL written entirely as "\uXXXX" escapes,
// six bytes each, fits with room to spare.
inline constexpr std::size_t kMaxApiBodyBytes = 64 * 1024;

// Whether an origin-form target ("/api/..." ) is the API's; its requests never reach the router.
bool IsApiTarget(std::string_view target);

struct ApiCreateRoute {};
struct ApiLookupRoute {
    std::string code;
};
struct ApiDeleteRoute {
    std::string code;
};
// What an API request asks for by its method and target, or the 404 or 405 answer that refuses it.
using ApiRoute = std::variant<ApiCreateRoute, ApiLookupRoute, ApiDeleteRoute, HttpAnswer>;
ApiRoute RouteApiRequest(std::string_view method, std::string_view target);

struct ApiCreate {
    std::string longUrl;              // UTF-8, checked as index.php checks its URLs
    std::optional<std::string> code;  // the code asked for, a valid custom code
};
// A create's body, {"url": "...", "code": "..."} with the code optional, or the 400 answer that
// refuses it.
std::variant<ApiCreate, HttpAnswer> ParseApiCreate(std::string_view body,
                                                   const ServiceIdentity& service);

// An answer with a JSON document.
HttpAnswer JsonAnswer(int status, std::string json);
// {"error": message} with status.
HttpAnswer ApiErrorAnswer(int status, std::string_view message);

}  // namespace vemo
