/*
 * Routes and parses the JSON API's requests. The target's path, with any query cut off, chooses
 * the create, lookup or delete route, or a 404 or 405 refusal. RouteApiRequest looks only at the
 * method and the path; a create's body is then read by ParseApiCreate into an ApiCreate or refused
 * with 400. Every answer, refusals included, is built by JsonAnswer and ApiErrorAnswer.
 */
#include "service/api/api_request.h"

#include <nlohmann/json.hpp>

#include "service/links/link_code.h"

namespace vemo {

namespace {

constexpr std::string_view kApiPrefix = "/api/";
constexpr std::string_view kLinksPath = "/api/links";

// nullopt for a valid URL, so the caller can test the result with a plain if.
std::optional<std::string> ProblemWith(LongUrlVerdict verdict) {
    switch (verdict) {
        case LongUrlVerdict::Valid:
            return std::nullopt;
        case LongUrlVerdict::Empty:
            return "\"url\" is empty";
        case LongUrlVerdict::TooLong:
            return "\"url\" is longer than " + std::to_string(kMaxLongUrlBytes) + " bytes";
        case LongUrlVerdict::Malformed:
            return "\"url\" is not a valid URL";
        case LongUrlVerdict::NotHttp:
            return "\"url\" must be an http or https URL";
        case LongUrlVerdict::PointsAtService:
            return "\"url\" points at this service";
    }
    // Reached only for a verdict value outside the cases above.
    return "\"url\" is not a valid URL";
}

HttpAnswer MethodNotAllowed(const char* allowed) {
    HttpAnswer refusal = ApiErrorAnswer(405, "method not allowed");
    // A 405 lists the allowed methods in Allow, e.g. "GET, HEAD, DELETE" for a link's path.
    refusal.extraHeaders.emplace_back("Allow", allowed);
    return refusal;
}

}  // namespace

bool IsApiTarget(std::string_view target) {
    // With no '?', find gives npos and substr keeps the whole target; "/api/links?x=1" becomes
    // "/api/links".
    const std::string_view path = target.substr(0, target.find('?'));
    // Matches "/api/..." and bare "/api", but not "/apix".
    return path.starts_with(kApiPrefix) || path == kApiPrefix.substr(0, kApiPrefix.size() - 1);
}

ApiRoute RouteApiRequest(std::string_view method, std::string_view target) {
    const std::string_view path = target.substr(0, target.find('?'));
    // Only the exact path creates; "/api/links/" has an empty code and is refused below.
    if (path == kLinksPath) {
        if (method != "POST") return MethodNotAllowed("POST");
        return ApiCreateRoute{};
    }
    // The path starts with "/api/links" and is not equal to it, so it has at least one more byte
    // and the index is valid. "/api/linksabc" gets 404, while "/api/links/abc" gives the code
    // "abc".
    if (!path.starts_with(kLinksPath) || path[kLinksPath.size()] != '/' ||
        !IsLinkCode(path.substr(kLinksPath.size() + 1))) {
        return ApiErrorAnswer(404, "no such API path");
    }
    std::string code(path.substr(kLinksPath.size() + 1));
    // HEAD is routed like GET.
    if (method == "GET" || method == "HEAD") return ApiLookupRoute{std::move(code)};
    if (method == "DELETE") return ApiDeleteRoute{std::move(code)};
    return MethodNotAllowed("GET, HEAD, DELETE");
}

std::variant<ApiCreate, HttpAnswer> ParseApiCreate(std::string_view body,
                                                   const ServiceIdentity& service) {
    nlohmann::json document;
    try {
        // Any parse error of the body is answered 400, not thrown on.
        document = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception&) {
        return ApiErrorAnswer(400, "the body is not JSON (UTF-8)");
    }
    if (!document.is_object()) return ApiErrorAnswer(400, "the body must be a JSON object");
    const auto url = document.find("url");
    if (url == document.end() || !url->is_string()) {
        return ApiErrorAnswer(400, "\"url\" must be a string");
    }
    ApiCreate create{url->get<std::string>(), std::nullopt};
    // An explicit "code": null counts as no code.
    if (const auto code = document.find("code"); code != document.end() && !code->is_null()) {
        if (!code->is_string() || !IsCustomCode(code->get_ref<const std::string&>())) {
            return ApiErrorAnswer(400,
                                  "\"code\" must be 1 to 64 of A-Z a-z 0-9 _ - and not a path "
                                  "of the service (api, healthz, metrics)");
        }
        create.code = code->get<std::string>();
    }
    // The URL is checked last, so a body with both a bad code and a bad URL is refused for its
    // code.
    if (const auto problem = ProblemWith(CheckLongUrl(create.longUrl, service))) {
        return ApiErrorAnswer(400, *problem);
    }
    return create;
}

HttpAnswer JsonAnswer(int status, std::string json) {
    return HttpAnswer{status, std::move(json), kJsonType, {}};
}

HttpAnswer ApiErrorAnswer(int status, std::string_view message) {
    // dump escapes the message, so any text makes valid JSON.
    return JsonAnswer(status, nlohmann::json{{"error", message}}.dump());
}

}  // namespace vemo
