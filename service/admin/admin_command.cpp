/*
 * Parses the admin command line, picks a subcommand from a fixed table, and runs it against the
 * chosen database. Leading options are read first; the first argument not starting with "-" names
 * the subcommand, and everything after it is handed on untouched as that subcommand's arguments.
 * Owner switching happens before the subcommand runs, and only for SQLite. Every error, parsed or
 * thrown, ends as one prefixed line on standard error and exit status 1.
 */
#include "service/admin/admin_command.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>

#include "service/admin/admin_backup.h"
#include "service/admin/admin_hosts.h"
#include "service/admin/admin_keys.h"
#include "service/admin/admin_links.h"
#include "service/admin/admin_transfer.h"
#include "service/admin/database_owner.h"
#include "service/links/database_name.h"
#include "service/storage/open_link_store.h"

namespace vemo {

namespace {

// The help text lists subcommands in this order, and FindSubcommand returns the first entry whose
// name matches exactly.
constexpr AdminSubcommand kSubcommands[] = {
    {"list", "", RunListLinks},
    {"show", "CODE", RunShowLink},
    {"disable", "CODE", RunDisableLink},
    {"enable", "CODE", RunEnableLink},
    {"delete", "CODE", RunDeleteLink},
    {"disable-host", "HOST", RunDisableHost},
    {"enable-host", "HOST", RunEnableHost},
    {"hosts", "", RunListHosts},
    {"export", "[--format jsonl|csv]", RunExportLinks},
    {"import", "[--format jsonl|csv] [--host NAME] FILE|-", RunImportLinks},
    // Only reads the database (SQLite gives the -wal and -shm it makes as root the database's
    // owner) and writes FILE where its caller may.
    {"backup", "FILE", RunBackup, false},
    {"restore", "FILE", RunRestore},
    {"key", "add NAME [--role create|admin] | list | revoke NAME", RunKeyCommand},
};

constexpr char kPrefix[] = "shortlink-service admin: ";

std::string AdminUsage() {
    std::string usage = "Usage: shortlink-service admin [--db PATH|URI] SUBCOMMAND\n";
    for (const AdminSubcommand& subcommand : kSubcommands) {
        usage += std::string("  ") + subcommand.name;
        // A subcommand with an empty usage gets no trailing space in its help line.
        if (*subcommand.usage != '\0') usage += std::string(" ") + subcommand.usage;
        usage += '\n';
    }
    usage +=
        "The database is the one the service would use: --db, else $SHORTLINK_DB, else\n"
        "shortlinks.db in the working directory. A disabled link answers 410, a deleted one\n"
        "404, and a deleted link's code is never given out again. A disabled link's target\n"
        "is refused in every spelling a browser reads the same; a disabled host takes every\n"
        "link to it down. An import takes only the URLs a create would, against the\n"
        "service's host (--host, else $SHORTLINK_HOST, else\n"
        "/etc/shortlink-service/environment, else localhost). backup copies an SQLite\n"
        "database while the service runs to a new FILE; restore makes a database that does\n"
        "not exist yet from one. Run as root on an SQLite file of another user, a command\n"
        "runs as that user. Exit status 0, or 1 after a line on standard error.\n"
        "An API key with the create role (the default) makes links and sees and deletes its\n"
        "own; one with the admin role sees and deletes every link. A key revoked or added\n"
        "counts on every node within a second.\n";
    return usage;
}

const AdminSubcommand* FindSubcommand(std::string_view name) {
    for (const AdminSubcommand& subcommand : kSubcommands) {
        if (name == subcommand.name) return &subcommand;
    }
    return nullptr;
}

// Returns 1 so that callers can return its result directly as the exit status.
int Fail(const std::string& message) {
    std::fprintf(stderr, "%s%s\n", kPrefix, message.c_str());
    return 1;
}

}  // namespace

std::unique_ptr<ServiceLinkDatabase> OpenAdminDatabase(const AdminContext& context,
                                                       bool mayCreate) {
    // With the error_code overload, exists does not throw; if the check fails it returns false,
    // which is reported as a missing database.
    std::error_code error;
    // Only SQLite files are checked, since a PostgreSQL URI is not a path; with mayCreate set,
    // opening may create a new file.
    if (!mayCreate && !IsPostgresUri(context.database) &&
        !std::filesystem::exists(context.database, error)) {
        throw AdminError("database '" + context.database + "' does not exist");
    }
    return OpenLinkDatabase(context.database);
}

// Rejects both zero arguments and more than one; name only appears in the message.
const std::string& OnlyArgument(const AdminContext& context, const char* name) {
    if (context.arguments.size() != 1) {
        throw AdminError(std::string("this subcommand wants one argument, ") + name);
    }
    return context.arguments.front();
}

int RunAdminCommand(const std::vector<std::string>& arguments) {
    std::optional<std::string> database;
    std::size_t next = 0;
    // Options are read only before the subcommand, so "--db" placed after it reaches the
    // subcommand as an ordinary argument.
    for (; next < arguments.size() && arguments[next].starts_with("-"); ++next) {
        const std::string& option = arguments[next];
        if (option == "--help" || option == "-h") {
            std::fputs(AdminUsage().c_str(), stdout);
            return 0;
        }
        // Accepts both "--db=PATH" and "--db PATH"; a later --db replaces an earlier one.
        if (option.starts_with("--db=")) {
            database = option.substr(5);
        } else if (option == "--db" && next + 1 < arguments.size()) {
            database = arguments[++next];
        } else if (option == "--db") {
            return Fail("--db needs a value");
        } else {
            return Fail("unknown argument '" + option + "' (see admin --help)");
        }
        // Reached only after one of the --db branches set database, so the dereference always has
        // a value; "--db=" with nothing after it lands here.
        if (database->empty()) return Fail("--db wants a file name or a connection URI");
    }
    if (next == arguments.size()) return Fail("a subcommand is needed (see admin --help)");
    const AdminSubcommand* subcommand = FindSubcommand(arguments[next]);
    if (subcommand == nullptr) {
        return Fail("unknown subcommand '" + arguments[next] + "' (see admin --help)");
    }
    // The arguments after the subcommand name, possibly none, become context.arguments.
    const AdminContext context{ChosenDatabase(database),
                               {arguments.begin() + static_cast<long>(next) + 1, arguments.end()}};
    try {
        if (subcommand->asDatabaseOwner && !IsPostgresUri(context.database)) {
            BecomeDatabaseOwner(context.database);
        }
        return subcommand->run(context);
    } catch (const std::exception& error) {
        // Flushes what the subcommand already printed so that it comes out before the error line
        // when both streams go to the same place.
        std::fflush(stdout);
        return Fail(error.what());
    }
}

}  // namespace vemo
