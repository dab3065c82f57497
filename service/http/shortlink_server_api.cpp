// The JSON API's part of the HTTP server: its requests' keys are checked on the polling threads
// against the keys held in memory, and the calls that carry one in use are answered on the API's
// own workers, as each may write a link or wait for the database.
#include <microhttpd.h>

#include <charconv>

#include "service/api/api_links.h"
#include "service/http/served_request.h"
#include "service/http/shortlink_server.h"
#include "service/http/socket_address.h"

namespace vemo {

std::optional<HttpAnswer> ShortLinkServer::ApiBodyRefusal(MHD_Connection* connection) {
    const char* length =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    // A body of unknown length could only be cut off once too long, not refused before it is sent.
    if (length == nullptr) return ApiErrorAnswer(411, "the body needs a Content-Length");
    const std::string_view digits(length);
    std::size_t bytes = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bytes);
    if (error != std::errc() || end != digits.data() + digits.size() || bytes > kMaxApiBodyBytes) {
        return ApiErrorAnswer(
            413, "the body is larger than " + std::to_string(kMaxApiBodyBytes) + " bytes");
    }
    return std::nullopt;
}

bool ShortLinkServer::QueueApiRequest(MHD_Connection* connection, ServedRequest& request,
                                      const char* method) {
    ApiRoute route = RouteApiRequest(method, request.target);
    if (auto* refusal = std::get_if<HttpAnswer>(&route)) {
        request.answer = std::move(*refusal);
        return false;
    }
    std::optional<std::string_view> authorization;
    if (const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                        MHD_HTTP_HEADER_AUTHORIZATION)) {
        authorization = value;
    }
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    const std::optional<IpAddress> client =
        info != nullptr ? ToIpAddress(info->client_addr) : std::nullopt;
    // The key is checked here, from memory: a call without a key in use never waits in a queue
    // nor reaches the database.
    std::optional<ApiCaller> caller;
    try {
        if (!m_apiKeys.Loaded()) {
            request.answer = ApiErrorAnswer(503, "the database is unavailable");
            return false;
        }
        caller = m_apiKeys.Identify(authorization);
    } catch (const std::exception&) {
        request.answer = ApiErrorAnswer(500, "internal error");
        return false;
    }
    if (!caller) {
        request.answer = RefuseApiKey(client);
        return false;
    }
    request.work = [this, route = std::move(route), caller = *caller, client,
                    &request](bool stopping) {
        if (stopping) return ApiErrorAnswer(503, "the service is stopping");
        return AnswerApiRequest(route, caller, request.body, client);
    };
    if (m_apiCalls.SuspendAndPush(request)) return true;
    m_metrics.CountRefusal(CreateRefusal::Busy);
    request.answer = ApiErrorAnswer(503, "the service is busy");
    return false;
}

HttpAnswer ShortLinkServer::RefuseApiKey(const std::optional<IpAddress>& client) {
    // Only failures take from the address's allowance, so a program with its key in use is
    // never held up by it.
    if (client) {
        if (const auto wait = m_keyFailures.Take(*client, std::chrono::steady_clock::now())) {
            return ApiKeyFailuresAnswer(*wait);
        }
    }
    return ApiUnauthorizedAnswer();
}

HttpAnswer ShortLinkServer::AnswerApiRequest(const ApiRoute& route, const ApiCaller& caller,
                                             const std::string& body,
                                             const std::optional<IpAddress>& client) {
    if (const auto* lookup = std::get_if<ApiLookupRoute>(&route)) {
        return AnswerApiLookup(lookup->code, caller, m_links, m_identity);
    }
    if (const auto* removal = std::get_if<ApiDeleteRoute>(&route)) {
        return AnswerApiDelete(removal->code, caller, m_links, m_administration);
    }
    auto parsed = ParseApiCreate(body, m_identity);
    if (auto* refusal = std::get_if<HttpAnswer>(&parsed)) return std::move(*refusal);
    // A key works from any address; its creates still keep the pace of the address they come from.
    const auto now = std::chrono::steady_clock::now();
    if (const auto wait = client ? m_rateLimit.Take(*client, now) : std::nullopt) {
        m_metrics.CountRefusal(CreateRefusal::RateLimited);
        HttpAnswer refusal = ApiErrorAnswer(429, "too many creates from this address");
        refusal.extraHeaders.emplace_back("Retry-After", std::to_string(wait->count()));
        return refusal;
    }
    const auto& create = std::get<ApiCreate>(parsed);
    const auto room = m_sizeGuard.Reserve(create.longUrl.size());
    if (!room) {
        m_metrics.CountRefusal(CreateRefusal::DatabaseFull);
        return ApiErrorAnswer(507, "the database is full");
    }
    HttpAnswer answer = AnswerApiCreate(create, caller, m_links, m_administration, m_identity);
    if (answer.status == 201) m_metrics.CountCreate();
    return answer;
}

}  // namespace vemo
