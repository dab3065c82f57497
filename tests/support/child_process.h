#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

// A program started with its output and its errors on pipes of their own; killed and reaped when
// the object goes, so that no test leaves one running.
class ChildProcess {
public:
    // inheritedFd, when given, is the program's descriptor 3 (a socket handed on as a service
    // manager hands it).
    explicit ChildProcess(std::vector<std::string> arguments, int inheritedFd = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    void Signal(int signal);
    // Reads until the errors hold text or the wait is over; whether they do.
    bool WaitForErrors(std::string_view text, std::chrono::milliseconds wait);
    // Reads all it writes until it ends: its exit status, or -1 after a signal or when it did
    // not end within the wait (it is killed then).
    int WaitForExit(std::chrono::milliseconds wait);

    const std::string& Output() const { return m_output; }
    const std::string& Errors() const { return m_errors; }

private:
    // Appends what the pipes give until the deadline or both ends; false when nothing more came.
    bool ReadSome(std::chrono::steady_clock::time_point deadline);

    pid_t m_pid = -1;
    int m_outputFd = -1;
    int m_errorsFd = -1;
    std::string m_output;
    std::string m_errors;
};

struct ProgramRun {
    int exitStatus = -1;
    std::string output;
    std::string errors;
};

// Runs a program to its end, within the wait.
ProgramRun RunProgram(std::vector<std::string> arguments, std::chrono::milliseconds wait);

}  // namespace vemo
