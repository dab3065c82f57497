#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace vemo {

namespace test_support {

// The real executable, as an operator starts it.
class ServiceProcess {
public:
    // With a listening socket, started as systemd's socket activation starts it: the socket as
    // descriptor 3, LISTEN_FDS=1 and LISTEN_PID naming the service's own process.
    explicit ServiceProcess(std::vector<std::string> arguments, int listeningSocket = -1);

    // The port from the start-up line "... listening on 127.0.0.1:PORT, ...", 0 when none came.
    std::uint16_t WaitUntilListening();

    // The exit status after the process has ended (-1 after a signal or when it does not end),
    // with all it wrote.
    int WaitForExit();

    void Signal(int signal) { m_process.Signal(signal); }
    bool Started() const { return m_process.Started(); }
    const std::string& Output() const { return m_process.Output(); }
    const std::string& Errors() const { return m_process.Errors(); }

private:
    ChildProcess m_process;
};

// An access line in nginx's combined format, its fields as the line shows them; a status or size
// shown as "-" (not known) is nullopt.
struct AccessLine {
    std::string client;
    std::string request;
    std::optional<int> status;
    std::optional<std::size_t> bodyBytes;
    std::string referer;
    std::string userAgent;
};

// The access lines among what the service wrote to standard error.
std::vector<AccessLine> AccessLines(const std::string& errors);

}  // namespace test_support

using test_support::AccessLine;
using test_support::AccessLines;
using test_support::ServiceProcess;

}  // namespace vemo
