/*
 * Starts the service executable as a child process, optionally through a shell that sets the
 * socket-activation variables, and reads what it writes to standard error. WaitUntilListening
 * waits for the first line of errors and takes the port written after a fixed marker. AccessLines
 * splits the error text into lines and keeps only those in the combined log format.
 */
#include "tests/service/http/service_process.h"

#include <chrono>
#include <regex>
#include <utility>

#include "tests/service/http/client_socket.h"

namespace vemo::test_support {

namespace {

std::vector<std::string> WithExecutable(std::vector<std::string> arguments, int listeningSocket) {
    arguments.insert(arguments.begin(), SHORTLINK_SERVICE_EXE);
    if (listeningSocket >= 0) {
        // The shell execs "$0" with "$@", so the service keeps the shell's pid and LISTEN_PID=$$
        // names the service itself.
        arguments.insert(arguments.begin(),
                         {"/bin/sh", "-c", "LISTEN_PID=$$ LISTEN_FDS=1 exec \"$0\" \"$@\""});
    }
    return arguments;
}

}  // namespace

ServiceProcess::ServiceProcess(std::vector<std::string> arguments, int listeningSocket)
    : m_process(WithExecutable(std::move(arguments), listeningSocket), listeningSocket) {}

std::uint16_t ServiceProcess::WaitUntilListening() {
    m_process.WaitForErrors("\n", std::chrono::seconds(kWaitSeconds));
    const std::string marker = "listening on 127.0.0.1:";
    const std::size_t at = Errors().find(marker);
    if (at == std::string::npos) return 0;
    return static_cast<std::uint16_t>(std::stoi(Errors().substr(at + marker.size())));
}

int ServiceProcess::WaitForExit() {
    return m_process.WaitForExit(std::chrono::seconds(kWaitSeconds));
}

std::vector<AccessLine> AccessLines(const std::string& errors) {
    static const std::regex kLine(
        R"re(([^ ]+) - - \[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] "([^"]*)" )re"
        R"re((\d{3}|-) (\d+|-) "([^"]*)" "([^"]*)")re");
    std::vector<AccessLine> lines;
    std::size_t start = 0;
    // Text after the last newline is never parsed.
    for (std::size_t end; (end = errors.find('\n', start)) != std::string::npos; start = end + 1) {
        std::smatch parts;
        const std::string line = errors.substr(start, end - start);
        if (!std::regex_match(line, parts, kLine)) continue;
        AccessLine& parsed = lines.emplace_back();
        parsed.client = parts[1];
        parsed.request = parts[2];
        // A "-" leaves status as nullopt; bodyBytes below is handled the same way.
        if (parts[3] != "-") parsed.status = std::stoi(parts[3]);
        if (parts[4] != "-") parsed.bodyBytes = std::stoul(parts[4]);
        parsed.referer = parts[5];
        parsed.userAgent = parts[6];
    }
    return lines;
}

}  // namespace vemo::test_support
