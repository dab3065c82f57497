#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

namespace vemo {

// The real shortlink-service as an operator starts it, with environment variables of its own
// ("NAME=VALUE", set through env(1)). A thread of its own reads what the service writes all the
// while, so that a full pipe never holds up its access log and with it the service; killed when
// the object goes, unless Stop or WaitForExit saw it end.
class ServiceUnderTest {
public:
    ServiceUnderTest(const std::string& executable, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment = {});
    ~ServiceUnderTest();
    ServiceUnderTest(const ServiceUnderTest&) = delete;
    ServiceUnderTest& operator=(const ServiceUnderTest&) = delete;

    // The port from its start-up line "listening on ADDRESS:PORT, ..."; 0 when no such line came
    // within the wait (Errors says why).
    std::uint16_t WaitUntilListening();
    // SIGTERM, then the exit status (-1 after a signal or when it did not end within the wait).
    int Stop();
    // The exit status of a service that ends by itself, as after an error.
    int WaitForExit();
    // What it wrote to standard output and standard error so far.
    std::string Errors() const;

private:
    void ReadOutput(int fd);

    pid_t m_pid = -1;
    int m_status = -1;
    mutable std::mutex m_mutex;
    std::condition_variable m_written;
    std::string m_errors;
    bool m_outputEnded = false;
    std::thread m_reader;
};

struct HttpReply {
    int status = 0;  // 0: no complete answer came
    std::string head;
    std::string body;

    // A header field's value; empty when there is none.
    std::string Header(std::string_view name) const;
};

// One request on a connection of its own from source (another 127.x address stands for another
// client), read to the server's close; an HTTP/1.0 request makes the server close after it.
HttpReply HttpExchange(std::uint16_t port, std::string_view request,
                       std::uint32_t source = INADDR_LOOPBACK);

// "GET TARGET HTTP/1.0" and "HEAD TARGET HTTP/1.0" with no fields.
std::string GetRequest(std::string_view target);
std::string HeadRequest(std::string_view target);

// The waits of these helpers, bounded so that a fault shows as a failure, never as a hang.
inline constexpr std::chrono::seconds kServiceWait{10};

}  // namespace vemo
