#include "shortlink_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <variant>

#include "http_message.h"
#include "link_store.h"
#include "request_framing.h"
#include "request_router.h"
#include "unique_fd.h"

// Per-connection memory: the request line of the longest long URL written entirely as %XX
// escapes, a few header lines, and the answer. Longer requests get libmicrohttpd's own refusal.
// No more than that: libmicrohttpd clears all of it after every request.
constexpr std::size_t kConnectionMemory = 32 * 1024;
// Descriptors kept free of connections: the database, the log, the polling threads' own.
constexpr unsigned kReservedDescriptors = 64;
// The most of a target or a field value an access line shows.
constexpr std::size_t kMaxLoggedBytes = 1024;
// Creates written in one transaction at most.
constexpr std::size_t kMaxCreateBatch = 256;

struct ShortLinkServer::Request {
    enum class Phase { New, Creating, Created };

    std::string target;               // raw, as the request line had it
    const char* rawTarget = nullptr;  // where it stood in libmicrohttpd's buffer
    Phase phase = Phase::New;
    bool headersSeen = false;
    MHD_Connection* connection = nullptr;
    CreateLinkRequest create;
    HttpAnswer answer;
    // What the access line shows, kept from when the answer was queued: the line is written
    // once the answer is out, so that its write never delays the answer.
    std::string method;
    std::string version;
    std::optional<std::string> referer;
    std::optional<std::string> userAgent;
    bool answered = false;
};

namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

std::optional<sockaddr_storage> LocalAddress(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return std::nullopt;
    }
    return address;
}

std::string FormatAddress(const sockaddr* address, bool withPort) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        if (!withPort) return text;
        std::string shown = "[";
        return shown.append(text).append("]:").append(std::to_string(ntohs(v6->sin6_port)));
    }
    if (address->sa_family != AF_INET) return "-";
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    if (!withPort) return text;
    return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
}

std::optional<IpAddress> ToIpAddress(const sockaddr* address) {
    IpAddress ip{};
    if (address->sa_family == AF_INET6) {
        std::memcpy(ip.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
        return ip;
    }
    if (address->sa_family != AF_INET) return std::nullopt;
    ip[10] = 0xFF;
    ip[11] = 0xFF;
    std::memcpy(ip.data() + 12, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    return ip;
}

bool IsWildcard(const IpAddress& address) {
    IpAddress v4Any{};
    v4Any[10] = 0xFF;
    v4Any[11] = 0xFF;
    return address == IpAddress{} || address == v4Any;
}

// The addresses this service is reachable at: the one it listens on, or every address of the
// machine when it listens on all of them.
std::vector<IpAddress> OwnAddresses(int listenFd) {
    std::vector<IpAddress> addresses;
    const auto local = LocalAddress(listenFd);
    if (!local) return addresses;
    const auto bound = ToIpAddress(reinterpret_cast<const sockaddr*>(&*local));
    if (bound && !IsWildcard(*bound)) {
        addresses.push_back(*bound);
        return addresses;
    }
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) return addresses;
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr) continue;
        if (const auto ip = ToIpAddress(entry->ifa_addr)) addresses.push_back(*ip);
    }
    freeifaddrs(interfaces);
    return addresses;
}

// Appends the bytes of the request as a log line may show them: no line breaks or escape
// sequences from the network reach the console.
void AppendLoggable(std::string& line, std::string_view text) {
    const bool cut = text.size() > kMaxLoggedBytes;
    for (char c : text.substr(0, kMaxLoggedBytes)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            line += escape;
        } else {
            line += c;
        }
    }
    if (cut) line += "...";
}

// A field's value in quotes, or "-" when the request had no such field.
void AppendLoggableField(std::string& line, const std::optional<std::string>& value) {
    line += '"';
    if (value) {
        AppendLoggable(line, *value);
    } else {
        line += '-';
    }
    line += '"';
}

// What an access line keeps of a field: one byte more than it shows, so that it can tell the
// value was cut.
std::optional<std::string> LoggedField(MHD_Connection* connection, const char* name) {
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    if (value == nullptr) return std::nullopt;
    return std::string(value, strnlen(value, kMaxLoggedBytes + 1));
}

// The log's time of now, "12/Dec/2026:17:30:00 +0000", formatted once a second per thread.
std::string_view LogTime() {
    thread_local std::time_t shownSecond = -1;
    thread_local char shown[40];
    const std::time_t now = std::time(nullptr);
    if (now != shownSecond) {
        std::tm parts{};
        localtime_r(&now, &parts);
        std::strftime(shown, sizeof shown, "%d/%b/%Y:%H:%M:%S %z", &parts);
        shownSecond = now;
    }
    return shown;
}

// How many descriptors the process may open, raised to the hard limit first: every waiting
// connection holds one.
unsigned DescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, 1u << 20));
}

bool AnnouncesBody(MHD_Connection* connection) {
    const char* length =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    return (length != nullptr && std::strspn(length, "0") != std::strlen(length)) ||
           MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                       MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr;
}

}  // namespace

struct ServerCallbacks {
    static void* StartRequest(void* self, const char* uri, MHD_Connection* connection) {
        auto* request = new ShortLinkServer::Request;
        request->target = uri != nullptr ? uri : "";
        request->rawTarget = uri;
        request->connection = connection;
        static_cast<void>(self);
        return request;
    }

    static void EndRequest(void* self, MHD_Connection*, void** state,
                           MHD_RequestTerminationCode ended) {
        auto* request = static_cast<ShortLinkServer::Request*>(*state);
        const auto* server = static_cast<const ShortLinkServer*>(self);
        if (request != nullptr && request->answered && server->m_settings.accessLog) {
            server->Log(*request, ended == MHD_REQUEST_TERMINATED_COMPLETED_OK);
        }
        delete request;
        *state = nullptr;
    }

    static MHD_Result HandleRequest(void* self, MHD_Connection* connection, const char*,
                                    const char* method, const char* version, const char*,
                                    std::size_t* uploadSize, void** state) {
        auto* request = static_cast<ShortLinkServer::Request*>(*state);
        if (request == nullptr) return MHD_NO;
        // An answer queued on this first call (headers only) makes libmicrohttpd close the
        // connection, so a request without a body is answered on the call that follows it and
        // the connection is kept alive. A body is never needed: one that is announced is not
        // read at all, and that connection closes after the answer.
        if (!request->headersSeen) {
            request->headersSeen = true;
            if (!IsWellFramedRequest(connection,
                                     {method, request->rawTarget, request->target, version})) {
                // Answered at once, so that nothing more is read from this connection: where
                // this request ends is unknown, and what follows it is no request of its own.
                request->answer = TextAnswer(400, kMessageBadRequest);
                request->answer.extraHeaders.emplace_back(MHD_HTTP_HEADER_CONNECTION, "close");
                request->phase = ShortLinkServer::Request::Phase::Created;
            } else if (!AnnouncesBody(connection)) {
                return MHD_YES;
            }
        } else if (*uploadSize != 0) {
            *uploadSize = 0;
            return MHD_YES;
        }
        return static_cast<ShortLinkServer*>(self)->Serve(connection, *request, method, version)
                   ? MHD_YES
                   : MHD_NO;
    }
};

int TakeServiceManagerSocket() {
    const char* pid = std::getenv("LISTEN_PID");
    const char* count = std::getenv("LISTEN_FDS");
    if (pid == nullptr || count == nullptr) return -1;
    const bool forUs = std::strtol(pid, nullptr, 10) == static_cast<long>(getpid());
    const long fds = std::strtol(count, nullptr, 10);
    // Children started later must not take the socket for theirs.
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    if (!forUs || fds < 1) return -1;
    constexpr int kFirstPassedFd = 3;
    for (int fd = kFirstPassedFd + 1; fd < kFirstPassedFd + fds; ++fd) close(fd);
    fcntl(kFirstPassedFd, F_SETFD, FD_CLOEXEC);
    return kFirstPassedFd;
}

ShortLinkServer::ShortLinkServer(LinkStore& store, ServerSettings settings)
    : m_store(store), m_settings(std::move(settings)) {
    m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd < 0) throw std::runtime_error("cannot create event: " + ErrnoText(errno));
}

ShortLinkServer::~ShortLinkServer() {
    if (m_listenFd >= 0) close(m_listenFd);
    close(m_stopFd);
}

void ShortLinkServer::Listen() {
    if (m_settings.inheritedSocket >= 0) {
        int listening = 0;
        socklen_t length = sizeof listening;
        if (getsockopt(m_settings.inheritedSocket, SOL_SOCKET, SO_ACCEPTCONN, &listening,
                       &length) != 0 ||
            listening == 0) {
            throw std::runtime_error("the socket passed by the service manager is not listening");
        }
        m_listenFd = std::exchange(m_settings.inheritedSocket, -1);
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
        if (m_listenFd >= 0) close(m_listenFd);
        m_listenFd = socketFd.Release();
    }
    m_identity.host =
        m_settings.serviceHost.empty() ? DefaultServiceHost(BoundPort()) : m_settings.serviceHost;
    m_identity.addresses = OwnAddresses(m_listenFd);
}

std::string ShortLinkServer::BoundAddress() const {
    const auto address = LocalAddress(m_listenFd);
    return address ? FormatAddress(reinterpret_cast<const sockaddr*>(&*address), true)
                   : std::string();
}

std::uint16_t ShortLinkServer::BoundPort() const {
    const auto address = LocalAddress(m_listenFd);
    if (!address) return 0;
    if (address->ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(*address).sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in&>(*address).sin_port);
}

void ShortLinkServer::Stop() noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_stopFd, &one, sizeof one);
}

void ShortLinkServer::Run() {
    if (m_listenFd < 0) throw std::logic_error("Run before Listen");
    const unsigned descriptors = DescriptorLimit();
    const unsigned connectionLimit = std::max(
        1u, std::min(m_settings.maxConnections,
                     descriptors > 2 * kReservedDescriptors ? descriptors - kReservedDescriptors
                                                            : descriptors / 2));
    const unsigned pollingThreads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    const unsigned timeoutSeconds = static_cast<unsigned>(m_settings.idleTimeout.count());

    // The daemon closes the socket it is given when it stops, so it gets a copy and the socket
    // stays ours. (Quiescing would keep it too, but it races with the polling threads, which take
    // the socket out of their epoll sets at the connection limit, and then aborts the process.)
    const int daemonSocket = fcntl(m_listenFd, F_DUPFD_CLOEXEC, 0);
    if (daemonSocket < 0) throw std::runtime_error("cannot copy socket: " + ErrnoText(errno));

    std::vector<std::thread> workers;
    m_closing = false;
    for (std::size_t i = 0; i < std::max<std::size_t>(m_settings.createWorkers, 1); ++i) {
        workers.emplace_back([this] { CreateWorkerLoop(); });
    }

    MHD_Daemon* daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr,
        nullptr, &ServerCallbacks::HandleRequest, this,  //
        MHD_OPTION_LISTEN_SOCKET, daemonSocket,                        //
        MHD_OPTION_THREAD_POOL_SIZE, pollingThreads,                 //
        MHD_OPTION_CONNECTION_LIMIT, connectionLimit,                //
        MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        std::min(m_settings.maxConnectionsPerAddress, connectionLimit),  //
        MHD_OPTION_CONNECTION_TIMEOUT, timeoutSeconds,                   //
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,           //
        MHD_OPTION_URI_LOG_CALLBACK, &ServerCallbacks::StartRequest, this,
        MHD_OPTION_NOTIFY_COMPLETED, &ServerCallbacks::EndRequest, this,  //
        MHD_OPTION_END);

    if (daemon != nullptr) {
        for (;;) {
            pollfd stop = {m_stopFd, POLLIN, 0};
            if (poll(&stop, 1, -1) > 0 || (errno != EINTR)) break;
        }
    } else {
        close(daemonSocket);
    }
    {
        const std::lock_guard lock(m_createMutex);
        m_closing = true;
    }
    m_createQueued.notify_all();
    for (auto& worker : workers) worker.join();
    if (daemon == nullptr) throw std::runtime_error("cannot start the HTTP server");
    MHD_stop_daemon(daemon);
}

bool ShortLinkServer::Serve(MHD_Connection* connection, Request& request, const char* method,
                            const char* version) {
    if (request.phase == Request::Phase::Creating) return true;  // resumed too early
    if (request.phase == Request::Phase::New) {
        ServiceRequest parsed = ParseServiceRequest(method, request.target, m_identity);
        if (auto* create = std::get_if<CreateLinkRequest>(&parsed)) {
            request.create = std::move(*create);
            request.phase = Request::Phase::Creating;
            // Suspended first: a worker may resume it as soon as it is queued.
            MHD_suspend_connection(connection);
            if (EnqueueCreate(&request)) return true;
            MHD_resume_connection(connection);
            request.answer = TextAnswer(503, kMessageBusy);
            request.phase = Request::Phase::Created;
            return true;
        }
        request.answer = AnswerServiceRequest(
            parsed, m_store, m_identity.host,
            m_settings.permanentRedirects ? RedirectKind::Permanent : RedirectKind::Temporary);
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
    if (queued == MHD_YES && m_settings.accessLog) {
        request.method = method;
        request.version = version;
        request.referer = LoggedField(connection, MHD_HTTP_HEADER_REFERER);
        request.userAgent = LoggedField(connection, MHD_HTTP_HEADER_USER_AGENT);
        request.answered = true;
    }
    return queued == MHD_YES;
}

bool ShortLinkServer::EnqueueCreate(Request* request) {
    {
        const std::lock_guard lock(m_createMutex);
        if (m_closing || m_createQueue.size() + m_creating >=
                             std::max<std::size_t>(m_settings.createWorkers, 1) +
                                 m_settings.createQueueCapacity) {
            return false;
        }
        m_createQueue.push_back(request);
    }
    m_createQueued.notify_one();
    return true;
}

void ShortLinkServer::CreateWorkerLoop() {
    std::vector<Request*> batch;
    std::vector<const CreateLinkRequest*> creates;
    for (;;) {
        bool closing = false;
        {
            std::unique_lock lock(m_createMutex);
            m_createQueued.wait(lock, [this] { return m_closing || !m_createQueue.empty(); });
            if (m_createQueue.empty()) return;
            closing = m_closing;
            // All that queued up during the last write go into the next one together.
            const std::size_t taken = std::min(m_createQueue.size(), kMaxCreateBatch);
            batch.assign(m_createQueue.begin(), m_createQueue.begin() + taken);
            m_createQueue.erase(m_createQueue.begin(), m_createQueue.begin() + taken);
            m_creating += taken;
        }
        creates.clear();
        for (const Request* request : batch) creates.push_back(&request->create);
        std::vector<HttpAnswer> answers =
            closing ? std::vector<HttpAnswer>(batch.size(), TextAnswer(503, kMessageBusy))
                    : AnswerCreateRequests(creates, m_store, m_identity.host);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            batch[i]->answer = std::move(answers[i]);
            batch[i]->phase = Request::Phase::Created;
            MHD_resume_connection(batch[i]->connection);
        }
        const std::lock_guard lock(m_createMutex);
        m_creating -= batch.size();
    }
}

void ShortLinkServer::Log(const Request& request, bool delivered) const {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(request.connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    std::string line = info != nullptr ? FormatAddress(info->client_addr, false) : "-";
    line.reserve(line.size() + request.target.size() + 160);
    line += " - - [";
    line += LogTime();
    line += "] \"";
    AppendLoggable(line, request.method);
    line += ' ';
    AppendLoggable(line, request.target);
    line += ' ';
    AppendLoggable(line, request.version);
    line += "\" ";
    line += std::to_string(request.answer.status);
    line += ' ';
    // The body's bytes once all of the answer went out; 0 for a client that left before.
    line += delivered ? std::to_string(request.answer.body.size()) : "0";
    line += ' ';
    AppendLoggableField(line, request.referer);
    line += ' ';
    AppendLoggableField(line, request.userAgent);
    line += '\n';
    // One write per line keeps the lines of the polling threads whole.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
}
