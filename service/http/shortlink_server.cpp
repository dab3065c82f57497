#include "service/http/shortlink_server.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <variant>

#include "common/unique_fd.h"
#include "service/api/api_request.h"
#include "service/http/access_log.h"
#include "service/http/connection_limits.h"
#include "service/http/library_refusals.h"
#include "service/http/queued_answers.h"
#include "service/http/request_framing.h"
#include "service/http/served_request.h"
#include "service/http/socket_address.h"
#include "service/routes/http_answer.h"
#include "service/routes/request_router.h"

namespace vemo {

// Per-connection memory: the request line of the longest long URL written entirely as %XX
// escapes, a few header lines, and the answer. Longer requests get libmicrohttpd's own refusal.
// No more than that: libmicrohttpd clears all of it after every request.
constexpr std::size_t kConnectionMemory = 32 * 1024;
// Creates handed to the store at once, at most: SQLite writes them in one transaction.
constexpr std::size_t kMaxCreateBatch = 256;
// Redirects whose links are read in one statement, at most; the queue holds a few such batches,
// and a redirect beyond them reads its link on its polling thread.
constexpr std::size_t kMaxVisitBatch = 256;
constexpr std::size_t kVisitQueueCapacity = 4 * kMaxVisitBatch;

namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

const sockaddr* ClientSocketAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return info != nullptr ? info->client_addr : nullptr;
}

std::optional<IpAddress> ClientAddress(MHD_Connection* connection) {
    const sockaddr* address = ClientSocketAddress(connection);
    return address != nullptr ? ToIpAddress(address) : std::nullopt;
}

// What the connection watch keeps of the connection; null where it has nothing (before Run).
ConnectionWatch::Connection* Watched(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<ConnectionWatch::Connection*>(info->socket_context)
                           : nullptr;
}

}  // namespace

struct ServerCallbacks {
    // The head is in: from now on only a body, if any, is waited for.
    static void HeadRead(void* self, MHD_Connection* connection,
                         std::optional<std::size_t> bodyBytes) {
        if (ConnectionWatch::Connection* watched = Watched(connection)) {
            static_cast<ShortLinkServer*>(self)->m_watch->HeadRead(*watched, bodyBytes);
        }
    }

    static void* StartRequest(void* self, const char* uri, MHD_Connection* connection) {
        auto* request = new ServedRequest;
        request->target = uri != nullptr ? uri : "";
        request->rawTarget = uri;
        request->connection = connection;
        request->started = std::chrono::steady_clock::now();
        static_cast<void>(self);
        return request;
    }

    static void EndRequest(void* self, MHD_Connection* connection, void** state,
                           MHD_RequestTerminationCode ended) {
        auto* request = static_cast<ServedRequest*>(*state);
        auto* server = static_cast<ShortLinkServer*>(self);
        if (request != nullptr && server->m_settings.accessLog) {
            if (request->answered) {
                WriteAccessLine(*request, ended == MHD_REQUEST_TERMINATED_COMPLETED_OK);
            } else if (const MHD_ConnectionInfo* refused =
                           MHD_get_connection_info(connection, MHD_CONNECTION_INFO_HTTP_STATUS)) {
                // libmicrohttpd's own answer, after the request line: a head too large or
                // malformed, a length it cannot read.
                WriteLibraryAnswerLine(ClientSocketAddress(connection), request,
                                       refused->http_status);
            }
        }
        if (ConnectionWatch::Connection* watched = Watched(connection)) {
            server->m_watch->RequestEnded(*watched);
        }
        delete request;
        *state = nullptr;
    }

    static MHD_Result AdmitConnection(void* self, const sockaddr* client, socklen_t) {
        return static_cast<ShortLinkServer*>(self)->m_watch->Admit(client) ? MHD_YES : MHD_NO;
    }

    static void NotifyConnection(void* self, MHD_Connection* connection, void** socketContext,
                                 MHD_ConnectionNotificationCode code) {
        ConnectionWatch& watch = *static_cast<ShortLinkServer*>(self)->m_watch;
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* fd =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            if (fd != nullptr) {
                *socketContext = watch.Opened(fd->connect_fd, ClientSocketAddress(connection));
            }
        } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            // libmicrohttpd closes the socket only after this returns.
            watch.Closed(static_cast<ConnectionWatch::Connection*>(*socketContext),
                         ClientSocketAddress(connection));
            *socketContext = nullptr;
        }
    }

    static MHD_Result HandleRequest(void* self, MHD_Connection* connection, const char*,
                                    const char* method, const char* version, const char* upload,
                                    std::size_t* uploadSize, void** state) {
        auto* request = static_cast<ServedRequest*>(*state);
        if (request == nullptr) return MHD_NO;
        // An answer queued on this first call (headers only) makes libmicrohttpd close the
        // connection, so a request without a body is answered on the call that follows it and
        // the connection is kept alive. A body is never needed: one that is announced is not
        // read at all, and that connection closes after the answer.
        if (!request->headersSeen) {
            request->headersSeen = true;
            HeadFields fields;
            const bool wellFramed = IsWellFramedRequest(
                connection, {method, request->rawTarget, request->target, version}, fields);
            if (static_cast<const ShortLinkServer*>(self)->m_settings.accessLog) {
                request->referer = LoggedField(fields.referer);
                request->userAgent = LoggedField(fields.userAgent);
            }
            if (!wellFramed) {
                // Answered at once, so that nothing more is read from this connection: where
                // this request ends is unknown, and what follows it is no request of its own.
                request->answer = TextAnswer(400, kMessageBadRequest);
                request->answer.extraHeaders.emplace_back(MHD_HTTP_HEADER_CONNECTION, "close");
                request->phase = ServedRequest::Phase::Answered;
            } else if (fields.announcesBody && IsApiTarget(request->target)) {
                if (auto refusal = ShortLinkServer::ApiBodyRefusal(connection)) {
                    request->answer = std::move(*refusal);
                    request->phase = ServedRequest::Phase::Answered;
                } else {
                    request->readsBody = true;
                    HeadRead(self, connection, fields.contentLength.value_or(kMaxApiBodyBytes));
                    return MHD_YES;
                }
            } else if (!fields.announcesBody) {
                HeadRead(self, connection, std::nullopt);
                return MHD_YES;
            }
            HeadRead(self, connection, std::nullopt);
        } else if (*uploadSize != 0) {
            if (request->readsBody) {
                // Never more than the announced length, which ApiBodyRefusal has bounded.
                const std::size_t room = kMaxApiBodyBytes - request->body.size();
                request->body.append(upload, std::min(*uploadSize, room));
            }
            *uploadSize = 0;
            return MHD_YES;
        }
        return static_cast<ShortLinkServer*>(self)->Serve(connection, *request, method, version)
                   ? MHD_YES
                   : MHD_NO;
    }
};

ShortLinkServer::ShortLinkServer(LinkStoreRoles store, ServerSettings settings)
    : m_links(store.links),
      m_keys(store.keys),
      m_administration(store.administration),
      m_settings(std::move(settings)),
      m_stopFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_rateLimit(m_settings.createRate),
      m_sizeGuard(m_links, m_settings.maxDatabaseBytes),
      m_creates(
          m_settings.createWorkers, m_settings.createQueueCapacity, kMaxCreateBatch,
          [this](std::span<ServedRequest* const> batch, bool closing) {
              AnswerQueuedCreates(batch, closing, {m_links, m_identity, m_sizeGuard, m_metrics});
          }),
      m_visits(m_settings.lookupWorkers, kVisitQueueCapacity, kMaxVisitBatch,
               [this](std::span<ServedRequest* const> batch, bool) {
                   AnswerQueuedVisits(batch, m_links, ChosenRedirectKind());
               }),
      m_apiKeys(store.keys),
      m_keyFailures(m_settings.apiKeyFailures),
      // One call a batch: each is answered on its own, and so the workers share the queue.
      m_apiCalls(m_settings.apiWorkers, m_settings.apiQueueCapacity, 1, AnswerQueuedApiCalls) {
    if (!m_stopFd.Valid()) throw std::runtime_error("cannot create event: " + ErrnoText(errno));
}

void ShortLinkServer::Listen() {
    if (!m_settings.inheritedSockets.empty()) {
        // Each is owned from here on, so that none stays open when another is refused.
        for (const int fd : std::exchange(m_settings.inheritedSockets, {})) {
            m_listenFds.emplace_back(fd);
        }
        for (const UniqueFd& fd : m_listenFds) {
            int listening = 0;
            socklen_t length = sizeof listening;
            if (getsockopt(fd.Get(), SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 ||
                listening == 0) {
                throw std::runtime_error("a socket passed by the service manager is not listening");
            }
        }
    } else {
        const std::string where = m_settings.listenAddress.find(':') == std::string::npos
                                      ? m_settings.listenAddress
                                      : "[" + m_settings.listenAddress + "]";
        const std::string shown = where + ":" + std::to_string(m_settings.listenPort);

        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const int looked =
            getaddrinfo(m_settings.listenAddress.c_str(),
                        std::to_string(m_settings.listenPort).c_str(), &hints, &found);
        if (looked != 0) {
            throw std::runtime_error("cannot resolve " + m_settings.listenAddress + ": " +
                                     gai_strerror(looked));
        }
        const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, freeaddrinfo);

        const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::runtime_error("cannot create socket: " + ErrnoText(errno));
        UniqueFd socketFd(fd);
        // A restarted service must not wait for the old connections' TIME_WAIT to pass.
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, found->ai_addr, found->ai_addrlen) != 0) {
            throw std::runtime_error("cannot bind " + shown + ": " + ErrnoText(errno));
        }
        if (listen(fd, SOMAXCONN) != 0) {
            throw std::runtime_error("cannot listen on " + shown + ": " + ErrnoText(errno));
        }
        m_listenFds.push_back(std::move(socketFd));
    }
    m_identity.host =
        m_settings.serviceHost.empty() ? DefaultServiceHost(BoundPort()) : m_settings.serviceHost;
    m_identity.https = m_settings.publicHttps;
    for (const UniqueFd& fd : m_listenFds) {
        for (const IpAddress& address : OwnAddresses(fd.Get())) {
            if (std::find(m_identity.addresses.begin(), m_identity.addresses.end(), address) ==
                m_identity.addresses.end()) {
                m_identity.addresses.push_back(address);
            }
        }
    }
    m_identity.machine = std::make_shared<MachineAddresses>();
}

std::string ShortLinkServer::BoundAddress() const {
    std::string shown;
    for (const UniqueFd& fd : m_listenFds) {
        const auto address = LocalAddress(fd.Get());
        if (!address) continue;
        if (!shown.empty()) shown += " and ";
        shown += FormatAddress(reinterpret_cast<const sockaddr*>(&*address), true);
    }
    return shown;
}

std::uint16_t ShortLinkServer::BoundPort() const {
    const auto address =
        m_listenFds.empty() ? std::nullopt : LocalAddress(m_listenFds.front().Get());
    return address ? PortOf(*address) : 0;
}

void ShortLinkServer::Stop() noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_stopFd.Get(), &one, sizeof one);
}

void ShortLinkServer::Run() {
    if (m_listenFds.empty()) throw std::logic_error("Run before Listen");
    // The limits and threads are shared out among the sockets (the service manager may pass one
    // for each address), so that together they hold what one would.
    const auto sockets = static_cast<unsigned>(m_listenFds.size());
    const ConnectionLimits limits = ChooseConnectionLimits(m_settings, RaiseDescriptorLimit());
    const unsigned connectionLimit = std::max(1u, limits.total / sockets);
    const unsigned pollingThreads =
        std::max(1u, (m_settings.pollingThreads != 0
                          ? m_settings.pollingThreads
                          : std::clamp(std::thread::hardware_concurrency(), 2u, 8u)) /
                         sockets);
    const unsigned timeoutSeconds = static_cast<unsigned>(m_settings.idleTimeout.count());

    // A daemon closes the socket it is given when it stops, so it gets a copy and the socket
    // stays ours. (Quiescing would keep it too, but it races with the polling threads, which take
    // the socket out of their epoll sets at the connection limit, and then aborts the process.)
    std::vector<UniqueFd> daemonSockets;
    for (const UniqueFd& fd : m_listenFds) {
        daemonSockets.emplace_back(fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0));
        if (!daemonSockets.back().Valid()) {
            throw std::runtime_error("cannot copy socket: " + ErrnoText(errno));
        }
    }

    m_creates.Open();
    if (m_settings.lookupWorkers != 0) m_visits.Open();
    m_watch.emplace(ConnectionWatch::Limits{m_settings.headerTimeout, m_settings.minBodyRate,
                                            limits.perNetwork},
                    m_settings.accessLog);
    m_watch->Open();
    m_apiKeys.Start();
    m_apiCalls.Open();

    std::vector<MHD_Daemon*> daemons;
    for (UniqueFd& daemonSocket : daemonSockets) {
        // The error log only for the refusals libmicrohttpd sends itself, which the access log
        // shows; it must be the first option to catch every message.
        MHD_Daemon* daemon = MHD_start_daemon(
            MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME |
                MHD_USE_ERROR_LOG,
            0, &ServerCallbacks::AdmitConnection, this, &ServerCallbacks::HandleRequest, this,  //
            MHD_OPTION_EXTERNAL_LOGGER, &NoteLibraryMessage, nullptr,                           //
            MHD_OPTION_LISTEN_SOCKET, daemonSocket.Get(),                                       //
            MHD_OPTION_THREAD_POOL_SIZE, pollingThreads,                                        //
            MHD_OPTION_CONNECTION_LIMIT, connectionLimit,                                       //
            MHD_OPTION_PER_IP_CONNECTION_LIMIT, std::min(limits.perAddress, connectionLimit),   //
            MHD_OPTION_CONNECTION_TIMEOUT, timeoutSeconds,                                      //
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,                              //
            MHD_OPTION_URI_LOG_CALLBACK, &ServerCallbacks::StartRequest, this,                  //
            MHD_OPTION_NOTIFY_COMPLETED, &ServerCallbacks::EndRequest, this,                    //
            MHD_OPTION_NOTIFY_CONNECTION, &ServerCallbacks::NotifyConnection, this,             //
            MHD_OPTION_END);
        if (daemon == nullptr) break;
        daemonSocket.Release();
        daemons.push_back(daemon);
    }

    const bool started = daemons.size() == daemonSockets.size();
    if (started) {
        for (;;) {
            pollfd stop = {m_stopFd.Get(), POLLIN, 0};
            if (poll(&stop, 1, -1) > 0 || (errno != EINTR)) break;
        }
    }
    m_creates.Close();
    m_visits.Close();
    for (MHD_Daemon* daemon : daemons) MHD_stop_daemon(daemon);
    m_apiCalls.Close();
    m_apiKeys.Stop();
    m_watch->Close();
    if (!started) throw std::runtime_error("cannot start the HTTP server");
}

bool ShortLinkServer::ClientMayCreate(MHD_Connection* connection) const {
    const auto client = ClientAddress(connection);
    return client && m_settings.createNetworks.Contains(*client);
}

std::optional<HttpAnswer> ShortLinkServer::RefuseCreate(MHD_Connection* connection,
                                                        const CreateLinkRequest& create) {
    const auto client = ClientAddress(connection);
    if (!client || !m_settings.createNetworks.Contains(*client)) {
        m_metrics.CountRefusal(CreateRefusal::NotAllowed);
        return CreateRefusalAnswer(403, kMessageCreateNotAllowed, create.fromForm);
    }
    const auto now = std::chrono::steady_clock::now();
    if (const auto wait = m_rateLimit.Take(*client, now)) {
        m_metrics.CountRefusal(CreateRefusal::RateLimited);
        HttpAnswer refusal = CreateRefusalAnswer(429, kMessageTooManyCreates, create.fromForm);
        refusal.extraHeaders.emplace_back("Retry-After", std::to_string(wait->count()));
        return refusal;
    }
    if (m_sizeGuard.Full(now)) {
        m_metrics.CountRefusal(CreateRefusal::DatabaseFull);
        return CreateRefusalAnswer(507, kMessageDatabaseFull, create.fromForm);
    }
    return std::nullopt;
}

bool ShortLinkServer::QueueVisit(ServedRequest& request, FollowLinkRequest follow) {
    try {
        if (const auto known = m_links.KnownTargetFor(follow.code)) {
            request.answer = FollowAnswer(follow, known, m_links, ChosenRedirectKind());
            return false;
        }
    } catch (const std::exception&) {
        // Out of memory in the cache: the database is asked.
    }
    request.follow = std::move(follow);
    if (m_visits.SuspendAndPush(request)) return true;
    // A full queue: this one waits for its own read here rather than be turned away.
    request.answer =
        AnswerServiceRequest(request.follow, m_links, m_identity, ChosenRedirectKind());
    return false;
}

bool ShortLinkServer::Serve(MHD_Connection* connection, ServedRequest& request, const char* method,
                            const char* version) {
    if (request.phase == ServedRequest::Phase::Waiting) return true;  // resumed too early
    if (request.phase == ServedRequest::Phase::New && IsApiTarget(request.target)) {
        if (QueueApiRequest(connection, request, method)) return true;
    } else if (request.phase == ServedRequest::Phase::New) {
        ServiceRequest parsed = ParseServiceRequest(method, request.target, m_identity);
        if (auto* create = std::get_if<CreateLinkRequest>(&parsed)) {
            if (auto refusal = RefuseCreate(connection, *create)) {
                request.answer = std::move(*refusal);
                request.phase = ServedRequest::Phase::Answered;
            } else {
                request.create = std::move(*create);
                if (m_creates.SuspendAndPush(request)) return true;
                m_metrics.CountRefusal(CreateRefusal::Busy);
                request.answer = TextAnswer(503, kMessageBusy);
            }
        } else if (std::holds_alternative<MetricsRequest>(parsed)) {
            request.answer = ClientMayCreate(connection)
                                 ? TextAnswer(200, m_metrics.PrometheusText())
                                 : TextAnswer(403, kMessageNoAccess);
            if (request.answer.status == 200) {
                request.answer.contentType = kMetricsType;
                request.answer.extraHeaders.emplace_back("Cache-Control", "no-store");
            }
        } else if (auto* follow = std::get_if<FollowLinkRequest>(&parsed);
                   follow != nullptr && m_settings.lookupWorkers != 0) {
            if (QueueVisit(request, std::move(*follow))) return true;
        } else {
            request.answer =
                AnswerServiceRequest(parsed, m_links, m_identity, ChosenRedirectKind());
        }
    } else if (request.phase == ServedRequest::Phase::Answered && request.answer.status == 200 &&
               !request.create.longUrl.empty()) {
        m_metrics.CountCreate();
    }

    const HttpAnswer& answer = request.answer;
    MHD_Response* response = MHD_create_response_from_buffer(
        answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return false;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    if (answer.contentType == kHtmlType) {
        MHD_add_response_header(response, "Content-Security-Policy",
                                "default-src 'none'; style-src 'unsafe-inline'; "
                                "form-action 'self'; frame-ancestors 'none'");
    }
    for (const auto& [name, value] : answer.extraHeaders) {
        MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    // An HTTP/1.0 client, as the desktop program is, gets an HTTP/1.0 answer.
    if (std::strcmp(version, MHD_HTTP_VERSION_1_0) == 0) {
        MHD_set_response_options(response, MHD_RF_HTTP_1_0_SERVER, MHD_RO_END);
    }
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    if (queued == MHD_YES) {
        m_metrics.CountAnswer(answer.status, std::chrono::steady_clock::now() - request.started);
        if (IsDatabaseFailure(answer)) m_metrics.CountDatabaseError();
    }
    if (queued == MHD_YES && m_settings.accessLog) {
        request.method = method;
        request.version = version;
        request.answered = true;
    }
    return queued == MHD_YES;
}

}  // namespace vemo
