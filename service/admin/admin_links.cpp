/*
 * The link subcommands read or change single links. list and show read each link with its full
 * click count, while disable, enable and delete all go through ChangeState, which sets a link's
 * state by its code. Each one opens the database with mayCreate unset, so a mistyped path is an
 * error.
 */
#include "service/admin/admin_links.h"

#include <cstdio>
#include <string>

#include "service/admin/printable_url.h"
#include "service/links/click_log.h"
#include "service/links/link_transfer.h"

namespace vemo {

namespace {

[[noreturn]] void NoSuchLink(const std::string& code) {
    throw AdminError("no link with code '" + code + "'");
}

int ChangeState(const AdminContext& context, LinkState state) {
    const std::string& code = OnlyArgument(context, "CODE");
    const auto database = OpenAdminDatabase(context, false);
    if (WriteDurability* durability = DurabilityOf(*database)) durability->CheckWritesLast();
    LinkAdministrationDatabase& administration = *database;
    // false means no link has the code.
    if (!administration.SetLinkState(code, state)) NoSuchLink(code);
    // The state printed is the one asked for, named by LinkStateName.
    std::printf("%s %s\n", code.c_str(), LinkStateName(state));
    return 0;
}

}  // namespace

int RunListLinks(const AdminContext& context) {
    if (!context.arguments.empty()) throw AdminError("list takes no arguments");
    const auto database = OpenAdminDatabase(context, false);
    // The same database serves as both the link source and the click source. Links arrive in
    // spans, each printed before the next.
    ForEachLinkWithEveryClick(*database, *database, [](std::span<const StoredLink> links) {
        for (const StoredLink& link : links) {
            // The fields are separated by spaces, and the URL comes last through PrintableUrl, so
            // a URL holding controls stays on one line.
            std::printf("%s %s %s %llu %s\n", link.code.c_str(), LinkStateName(link.state),
                        UtcTimestamp(link.created).c_str(),
                        static_cast<unsigned long long>(link.clicks),
                        PrintableUrl(link.longUrl).c_str());
        }
    });
    return 0;
}

int RunShowLink(const AdminContext& context) {
    const std::string& code = OnlyArgument(context, "CODE");
    const auto stats = StatsWithEveryClick(*OpenAdminDatabase(context, false), code);
    // No value means no link has the code.
    if (!stats) NoSuchLink(code);
    // One "field: value" line each, in a fixed order, with the URL made printable as in the list.
    std::printf("code: %s\nurl: %s\ncreated: %s\nclicks: %llu\nstate: %s\n", code.c_str(),
                PrintableUrl(stats->longUrl).c_str(), UtcTimestamp(stats->created).c_str(),
                static_cast<unsigned long long>(stats->clicks), LinkStateName(stats->state));
    return 0;
}

int RunDisableLink(const AdminContext& context) {
    return ChangeState(context, LinkState::Disabled);
}
int RunEnableLink(const AdminContext& context) { return ChangeState(context, LinkState::Active); }
int RunDeleteLink(const AdminContext& context) { return ChangeState(context, LinkState::Deleted); }

}  // namespace vemo
