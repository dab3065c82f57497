/*
 * Picks the database the service opens and renders a connection URI fit for a log, with its
 * password and query parameters left out.
 */
#include "service/links/database_name.h"

#include <cstdlib>

namespace vemo {

std::string ChosenDatabase(const std::optional<std::string>& given) {
    if (given) return *given;
    const char* fromEnvironment = std::getenv(kDatabaseEnvironmentVariable);
    // An empty variable counts as unset, so the default file is used.
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
    return kDefaultDatabase;
}

bool IsPostgresUri(std::string_view database) {
    return database.starts_with("postgresql://") || database.starts_with("postgres://");
}

std::string DatabaseForDisplay(std::string_view database) {
    if (!IsPostgresUri(database)) return std::string(database);
    // find cannot miss here, as IsPostgresUri ensured a "://" prefix.
    const std::size_t authority = database.find("://") + 3;
    std::string_view rest = database.substr(authority);
    rest = rest.substr(0, rest.find('?'));
    std::string shown(database.substr(0, authority));
    // The user info ends at the last '@' before the path; a password follows its first ':'.
    const std::size_t at = rest.substr(0, rest.find('/')).rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view userInfo = rest.substr(0, at);
        shown += userInfo.substr(0, userInfo.find(':'));
        shown += '@';
        rest = rest.substr(at + 1);
    }
    return shown += rest;
}

}  // namespace vemo
