/*
 * ConfiguredServiceHost returns the given host, or else the first non-empty one among the
 * SHORTLINK_HOST environment variable, the environment file's SHORTLINK_HOST lines and localhost.
 * ValueOf reads one file line as a KEY=VALUE pair, with Trimmed dropping spaces, tabs and carriage
 * returns at both ends.
 */
#include "service/admin/service_host.h"

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace vemo {

namespace {

constexpr std::string_view kHostKey = "SHORTLINK_HOST";
constexpr char kDefaultHost[] = "localhost";

std::string_view Trimmed(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t\r");
    // An all-blank line gives an empty view.
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
}

// The value of KEY=VALUE as systemd reads an environment file: blanks around it dropped, one pair
// of enclosing quotes taken off.
std::optional<std::string> ValueOf(std::string_view line, std::string_view key) {
    line = Trimmed(line);
    // The key must begin the line. A longer key such as SHORTLINK_HOSTNAME=x passes this test, but
    // its rest then starts with N, not =, and is refused below.
    if (!line.starts_with(key)) return std::nullopt;
    std::string_view rest = Trimmed(line.substr(key.size()));
    if (!rest.starts_with('=')) return std::nullopt;
    rest = Trimmed(rest.substr(1));
    // Quotes come off only when both ends carry the same one: "a" gives a, while "a' stays as it
    // is.
    if (rest.size() >= 2 && (rest.front() == '"' || rest.front() == '\'') &&
        rest.back() == rest.front()) {
        rest = rest.substr(1, rest.size() - 2);
    }
    return std::string(rest);
}

}  // namespace

std::string ConfiguredServiceHost(const std::optional<std::string>& given,
                                  const std::filesystem::path& environmentFile) {
    // A given host is returned as it is, without the empty check the others get.
    if (given) return *given;
    if (const char* fromEnvironment = std::getenv(std::string(kHostKey).c_str());
        fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return fromEnvironment;
    }
    std::optional<std::string> fromFile;
    // A file that cannot be opened reads no lines and falls through to the default.
    std::ifstream file(environmentFile);
    for (std::string line; std::getline(file, line);) {
        // Each matching line replaces the one before, so the last non-empty value wins, and a
        // later empty one leaves an earlier value.
        if (auto value = ValueOf(line, kHostKey); value && !value->empty()) fromFile = value;
    }
    return fromFile ? *fromFile : kDefaultHost;
}

}  // namespace vemo
