/*
 * Starts a program with posix_spawnp, with standard input on /dev/null and its output and errors
 * on two close-on-exec pipes whose read ends the object keeps. ReadSome is the one place that
 * drains those pipes, and WaitForErrors and WaitForExit both loop on it against a deadline, so
 * text read by either call stays in m_output and m_errors. WaitForExit reaps the child and sets
 * m_pid to -1; otherwise the destructor kills and reaps it. RunProgram wraps this for a program
 * that is only run to its end.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vemo {

ChildProcess::ChildProcess(std::vector<std::string> arguments, int inheritedFd) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int output[2], errors[2];
    // On failure the object has no child and no descriptors, so Started() is false and both waits
    // return at once.
    if (pipe2(output, O_CLOEXEC) != 0) return;
    if (pipe2(errors, O_CLOEXEC) != 0) {
        close(output[0]);
        close(output[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    // The copies on 1 and 2 lose close-on-exec while the pipe ends themselves close at exec, so
    // the program writes only through its standard descriptors.
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    // The dup2 copy on 3 is not close-on-exec even when inheritedFd is, so it reaches the program.
    if (inheritedFd >= 0) posix_spawn_file_actions_adddup2(&actions, inheritedFd, 3);
    if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write ends lets the pipes report end of file once the child is gone;
    // without this ReadSome would never see both close.
    close(output[1]);
    close(errors[1]);
    m_outputFd = output[0];
    m_errorsFd = errors[0];
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_outputFd >= 0) close(m_outputFd);
    if (m_errorsFd >= 0) close(m_errorsFd);
}

void ChildProcess::Signal(int signal) {
    if (m_pid > 0) kill(m_pid, signal);
}

bool ChildProcess::ReadSome(std::chrono::steady_clock::time_point deadline) {
    // The entries are built before the check below; poll ignores a negative descriptor, so one
    // closed pipe still leaves the other polled.
    pollfd pipes[2] = {{m_outputFd, POLLIN, 0}, {m_errorsFd, POLLIN, 0}};
    if (m_outputFd < 0 && m_errorsFd < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(pipes, 2, static_cast<int>(left.count())) <= 0) return false;
    int* fds[2] = {&m_outputFd, &m_errorsFd};
    std::string* into[2] = {&m_output, &m_errors};
    for (int i = 0; i < 2; ++i) {
        if (pipes[i].revents == 0) continue;
        char piece[4096];
        const ssize_t got = read(*fds[i], piece, sizeof piece);
        if (got > 0) {
            into[i]->append(piece, static_cast<std::size_t>(got));
        } else {
            close(*fds[i]);
            *fds[i] = -1;
        }
    }
    return true;
}

bool ChildProcess::WaitForErrors(std::string_view text, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Text read by earlier calls counts, so waiting for something that already came returns at
    // once.
    while (m_errors.find(text) == std::string::npos) {
        if (!ReadSome(deadline)) return false;
    }
    return true;
}

int ChildProcess::WaitForExit(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (ReadSome(deadline)) {
    }
    if (m_pid <= 0) return -1;
    // Both pipes are closed once it has ended, so a short poll is all that is left to wait.
    int status = 0;
    pid_t ended = 0;
    // Polls the exit every 10 ms until the deadline; a child still running leaves m_pid set, so
    // the destructor kills it.
    while ((ended = waitpid(m_pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        // A poll on one ignored descriptor is only a 10 ms sleep.
        pollfd none{-1, 0, 0};
        poll(&none, 1, 10);
    }
    if (ended != m_pid) return -1;
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProgramRun RunProgram(std::vector<std::string> arguments, std::chrono::milliseconds wait) {
    ChildProcess program(std::move(arguments));
    ProgramRun run;
    run.exitStatus = program.WaitForExit(wait);
    run.output = program.Output();
    run.errors = program.Errors();
    return run;
}

}  // namespace vemo
