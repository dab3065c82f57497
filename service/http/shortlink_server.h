#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "service/api/api_key_ring.h"
#include "service/api/api_request.h"
#include "service/http/connection_watch.h"
#include "service/http/create_rate_limit.h"
#include "service/http/database_size_guard.h"
#include "service/http/request_queue.h"
#include "service/http/server_options.h"
#include "service/http/service_metrics.h"
#include "service/links/link_store.h"
#include "service/links/long_url.h"
#include "service/routes/request_router.h"

struct MHD_Connection;

namespace vemo {

struct ServedRequest;

// Serves the short-link requests over HTTP with libmicrohttpd: a few polling threads read
// requests and answer redirects and pages; creates, which wait for a durable write, are handed
// to the create queue while the connection rests, so they never hold up other requests, and so
// are redirects that wait for a database across a network (ServerSettings::lookupWorkers). Visits
// and creates use the store's links role; the API its keys and administration roles as well, on
// workers and in a queue of its own.
class ShortLinkServer {
public:
    ShortLinkServer(LinkStoreRoles store, ServerSettings settings);
    ShortLinkServer(const ShortLinkServer&) = delete;
    ShortLinkServer& operator=(const ShortLinkServer&) = delete;

    // Binds and listens, or takes the inherited sockets; throws std::runtime_error
    // ("cannot bind 127.0.0.1:80: Permission denied").
    void Listen();
    // Where the sockets listen, with the port the system chose for port 0: "127.0.0.1:8080", or
    // "127.0.0.1:80 and [::1]:80" for two.
    std::string BoundAddress() const;
    // The first socket's port.
    std::uint16_t BoundPort() const;
    // The host written into the links; known after Listen.
    const std::string& ServiceHost() const { return m_identity.host; }

    // Serves until Stop; returns once every connection is closed.
    void Run();
    // Safe to call from any thread and from a signal handler, before or during Run.
    void Stop() noexcept;
    // Creates taken and not yet answered, for watching the create queue fill up.
    std::size_t CreatesHeld() const { return m_creates.Held(); }
    // The same for the API's calls, which have a queue of their own.
    std::size_t ApiCallsHeld() const { return m_apiCalls.Held(); }

private:
    friend struct ServerCallbacks;

    // Answers at once, or hands the request to a queue; false when the connection must close.
    bool Serve(MHD_Connection* connection, ServedRequest& request, const char* method,
               const char* version);
    // The refusal of a create from this client, if it gets one: not allowed, too many, no room.
    std::optional<HttpAnswer> RefuseCreate(MHD_Connection* connection,
                                           const CreateLinkRequest& create);
    bool ClientMayCreate(MHD_Connection* connection) const;
    // Hands a visit of a link the store does not hold in memory to the visit queue (true), or
    // sets its answer at once.
    bool QueueVisit(ServedRequest& request, FollowLinkRequest follow);
    RedirectKind ChosenRedirectKind() const {
        return m_settings.permanentRedirects ? RedirectKind::Permanent : RedirectKind::Temporary;
    }
    // Hands an API request whose key is in use to the API's queue (true), or sets the answer that
    // refuses it at once, on the polling thread. Defined in shortlink_server_api.cpp.
    bool QueueApiRequest(MHD_Connection* connection, ServedRequest& request, const char* method);
    // The refusal of an API request's announced body before it is read: 411 without a length,
    // 413 past kMaxApiBodyBytes.
    static std::optional<HttpAnswer> ApiBodyRefusal(MHD_Connection* connection);
    // The refusal of an API request whose key is missing or not in use: 401, or 429 once its
    // address has sent too many such.
    HttpAnswer RefuseApiKey(const std::optional<IpAddress>& client);
    // The answer to an API request, given on an API worker.
    HttpAnswer AnswerApiRequest(const ApiRoute& route, const ApiCaller& caller,
                                const std::string& body, const std::optional<IpAddress>& client);

    LinkStore& m_links;
    ApiKeyStore& m_keys;
    LinkAdministration& m_administration;
    ServerSettings m_settings;
    ServiceIdentity m_identity;
    std::vector<UniqueFd> m_listenFds;
    // Becomes readable for good once Stop is called.
    UniqueFd m_stopFd;
    ServiceMetrics m_metrics;
    CreateRateLimit m_rateLimit;
    DatabaseSizeGuard m_sizeGuard;
    RequestQueue m_creates;
    RequestQueue m_visits;  // only with lookupWorkers
    // Set up in Run, once the connection limits are known.
    std::optional<ConnectionWatch> m_watch;
    // The API's own: its keys in memory, the count of unknown keys per address, and its queue.
    ApiKeyRing m_apiKeys;
    CreateRateLimit m_keyFailures;
    RequestQueue m_apiCalls;
};

}  // namespace vemo
