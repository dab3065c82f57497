#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/links/link_database.h"

namespace vemo {

// What an operator's subcommand works on: the database chosen as the service chooses it and the
// arguments after the subcommand's name.
struct AdminContext {
    std::string database;
    std::vector<std::string> arguments;
};

// A fault the operator must hear of: one line on standard error and exit status 1.
class AdminError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One subcommand of "shortlink-service admin": its name, its arguments as the usage shows them,
// what runs it, and whether it runs as the owner of an SQLite database (BecomeDatabaseOwner), as
// every one that may write there does. run writes its plain lines to standard output, throws
// AdminError or the store's errors, and returns the exit status.
struct AdminSubcommand {
    const char* name;
    const char* usage;
    int (*run)(const AdminContext& context);
    bool asDatabaseOwner = true;
};

// The context's database, playing every role; each subcommand uses the one it works on. An SQLite
// file that does not exist is made only when mayCreate is set, so that a mistyped name is an error
// rather than an empty database.
std::unique_ptr<ServiceLinkDatabase> OpenAdminDatabase(const AdminContext& context, bool mayCreate);

// The context's one argument, named name in the error when there is not exactly one.
const std::string& OnlyArgument(const AdminContext& context, const char* name);

// "shortlink-service admin [--db PATH|URI] SUBCOMMAND ARGUMENTS...", given the arguments after
// "admin": the exit status, 0 or 1 after a line on standard error.
int RunAdminCommand(const std::vector<std::string>& arguments);

}  // namespace vemo
