/*
 * The host subcommands turn their one argument into the host name that links are matched by
 * (TakedownHostName) and open the existing database without creating it. They then read or change
 * the disabled hosts through its administration role. The two that write first call
 * CheckWritesLast on the store's WriteDurability, when it has one, before anything changes.
 */
#include "service/admin/admin_hosts.h"

#include <cstdio>
#include <string>

#include "service/links/target_key.h"
#include "service/links/utc_time.h"

namespace vemo {

namespace {

// The host as links have it, from the one argument.
std::string HostArgument(const AdminContext& context) {
    const std::string& typed = OnlyArgument(context, "HOST");
    // No value means the typed text cannot be taken as a host, and the message names the usual
    // cause.
    auto host = TakedownHostName(typed);
    if (!host) {
        throw AdminError("'" + typed +
                         "' is no host name; give it alone, without scheme, port or path");
    }
    return std::move(*host);
}

}  // namespace

int RunDisableHost(const AdminContext& context) {
    const std::string host = HostArgument(context);
    const auto database = OpenAdminDatabase(context, false);
    if (WriteDurability* durability = DurabilityOf(*database)) durability->CheckWritesLast();
    LinkAdministrationDatabase& administration = *database;
    administration.SetHostDisabled(host, true);
    std::printf("%s disabled\n", host.c_str());
    return 0;
}

int RunEnableHost(const AdminContext& context) {
    const std::string host = HostArgument(context);
    const auto database = OpenAdminDatabase(context, false);
    if (WriteDurability* durability = DurabilityOf(*database)) durability->CheckWritesLast();
    LinkAdministrationDatabase& administration = *database;
    // The result is false when the host was not disabled. Disabling ignores that result, so
    // disabling a host twice still exits 0.
    if (!administration.SetHostDisabled(host, false)) {
        throw AdminError("host '" + host + "' is not disabled");
    }
    std::printf("%s enabled\n", host.c_str());
    return 0;
}

int RunListHosts(const AdminContext& context) {
    if (!context.arguments.empty()) throw AdminError("hosts takes no arguments");
    const auto database = OpenAdminDatabase(context, false);
    LinkAdministrationDatabase& administration = *database;
    for (const DisabledHost& host : administration.DisabledHosts()) {
        // since is the time the host was disabled, printed through UtcTimestamp.
        std::printf("%s disabled %s\n", host.host.c_str(), UtcTimestamp(host.since).c_str());
    }
    return 0;
}

}  // namespace vemo
