// The JSON API's part of the HTTP server: its requests are checked for a key and answered on the
// create workers, as each may read the keys, write a link or wait for the database.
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
    std::optional<std::string> authorization;
    if (const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                        MHD_HTTP_HEADER_AUTHORIZATION)) {
        authorization = value;
    }
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    std::optional<IpAddress> client =
        info != nullptr ? ToIpAddress(info->client_addr) : std::nullopt;
    request.work = [this, route = std::move(route), authorization = std::move(authorization),
                    client, &request](bool stopping) {
        if (stopping) return ApiErrorAnswer(503, "the service is stopping");
        return AnswerApiRequest(route, authorization, request.body, client);
    };
    if (m_creates.SuspendAndPush(request)) return true;
    m_metrics.CountRefusal(CreateRefusal::Busy);
    request.answer = ApiErrorAnswer(503, "the service is busy");
    return false;
}

HttpAnswer ShortLinkServer::AnswerApiRequest(const ApiRoute& route,
                                             const std::optional<std::string>& authorization,
                                             const std::string& body,
                                             const std::optional<IpAddress>& client) {
    try {
        if (!ApiKeyAccepted(authorization, m_keys)) return ApiUnauthorizedAnswer();
    } catch (const std::exception&) {
        return ApiStoreFailureAnswer();
    }
    if (const auto* lookup = std::get_if<ApiLookupRoute>(&route)) {
        return AnswerApiLookup(lookup->code, m_links, m_identity);
    }
    if (const auto* removal = std::get_if<ApiDeleteRoute>(&route)) {
        return AnswerApiDelete(removal->code, m_links, m_administration);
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
    HttpAnswer answer = AnswerApiCreate(create, m_links, m_administration, m_identity);
    if (answer.status == 201) m_metrics.CountCreate();
    return answer;
}

}  // namespace vemo
