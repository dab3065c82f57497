#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "long_url.h"
#include "server_options.h"

class LinkStore;
struct MHD_Daemon;
struct MHD_Connection;

// The listening socket systemd passed by socket activation (LISTEN_FDS and LISTEN_PID naming
// this process), or -1 when there is none. Takes it only once.
int TakeServiceManagerSocket();

// Serves the short-link requests over HTTP with libmicrohttpd: a few polling threads read
// requests and answer redirects and pages; creates, which wait for a durable write, are handed
// to their own workers while the connection rests, so they never hold up other requests.
class ShortLinkServer {
public:
    ShortLinkServer(LinkStore& store, ServerSettings settings);
    ~ShortLinkServer();
    ShortLinkServer(const ShortLinkServer&) = delete;
    ShortLinkServer& operator=(const ShortLinkServer&) = delete;

    // Binds and listens, or takes the inherited socket; throws std::runtime_error
    // ("cannot bind 127.0.0.1:80: Permission denied").
    void Listen();
    // Where the socket listens, with the port the system chose for port 0: "127.0.0.1:8080".
    std::string BoundAddress() const;
    std::uint16_t BoundPort() const;
    // The host written into the links; known after Listen.
    const std::string& ServiceHost() const { return m_identity.host; }

    // Serves until Stop; returns once every connection is closed.
    void Run();
    // Safe to call from any thread and from a signal handler, before or during Run.
    void Stop() noexcept;

private:
    struct Request;
    friend struct ServerCallbacks;

    // Answers at once, or hands a create to the workers; false when the connection must close.
    bool Serve(MHD_Connection* connection, Request& request, const char* method,
               const char* version);
    bool EnqueueCreate(Request* request);
    void CreateWorkerLoop();
    // One access line for an answered request; delivered when all of the answer went out.
    void Log(const Request& request, bool delivered) const;

    LinkStore& m_store;
    ServerSettings m_settings;
    ServiceIdentity m_identity;
    int m_listenFd = -1;
    // Becomes readable for good once Stop is called.
    int m_stopFd = -1;

    std::mutex m_createMutex;
    std::condition_variable m_createQueued;
    std::deque<Request*> m_createQueue;
    std::size_t m_creating = 0;
    bool m_closing = false;
};
