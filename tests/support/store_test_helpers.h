#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "client/history/store_file.h"

namespace vemo {

// Bytes written as in a hex dump, "7F 41 42": clearer than escapes where 0x7F meets hex digits.
inline std::string Hex(std::string_view dump) {
    std::string bytes;
    for (std::size_t i = 0; i < dump.size(); ++i) {
        if (dump[i] == ' ') continue;
        bytes += static_cast<char>(std::stoi(std::string(dump.substr(i, 2)), nullptr, 16));
        ++i;
    }
    return bytes;
}

// One entry's record as the store holds it: a separator, the link, a separator, the note.
inline std::string Record(const std::string& link, const std::string& note) {
    return kFieldSeparator + link + kFieldSeparator + note;
}

// Two entries, "AB" with the note "xy" and "CD" with an empty note.
inline const std::string kWorkedExample = Hex("7F 41 42 7F 78 79 7F 43 44 7F");

// Exit code of RunUnprivileged when root cannot become another user here (a user namespace
// that maps root only); the caller skips its test then.
inline constexpr int kCannotDropRoot = 100;

// The user a child process that gives up root's rights becomes.
inline constexpr uid_t kNobody = 65534;

// For a child process: gives up root's right to ignore file permissions by becoming nobody (as
// any other user is already). False when root cannot become another user here.
inline bool DropRoot() {
    if (geteuid() != 0) return true;
    return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

// Runs body in a child process without root's right to ignore file permissions, and gives its
// exit code, or -1 when it did not exit normally (a crash). The child shares the working
// directory, which the caller must have opened to other users.
inline int RunUnprivileged(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        if (!DropRoot()) _exit(kCannotDropRoot);
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// RewriteStore with the edit given as a function of the whole line; an unchanged line is no
// change.
inline StoreWrite RewriteLine(const std::function<std::string(const std::string&)>& edit) {
    return RewriteStore([&edit](const EntryRows& rows) -> std::optional<LineSplice> {
        const std::string line(rows.Line());
        std::string edited = edit(line);
        if (edited == line) return std::nullopt;
        return LineSplice{{0, line.size()}, std::move(edited)};
    });
}

}  // namespace vemo
