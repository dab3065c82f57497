#include "client/history/state_folder.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vemo {

namespace {

constexpr char kProgramFolder[] = "/vemo-creator";
constexpr char kDefaultStateHome[] = "/.local/state";

std::string HomeFolder() {
    if (const char* home = ::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    const passwd* user = ::getpwuid(::getuid());
    return user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
}

}  // namespace

std::string StateFolder() {
    // A relative XDG_STATE_HOME would depend on the working directory, so it is not one.
    if (const char* state = ::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        return std::string(state) + kProgramFolder;
    }
    const std::string home = HomeFolder();
    if (home.empty()) return {};
    return home + kDefaultStateHome + kProgramFolder;
}

bool MakeFolders(const std::string& folder) {
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        struct stat status {};
        // An existing folder may lie where no new one could be made.
        if (::mkdir(part.c_str(), 0700) != 0 &&
            (::stat(part.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))) {
            return false;
        }
        if (slash == std::string::npos) return true;
    }
}

}  // namespace vemo
