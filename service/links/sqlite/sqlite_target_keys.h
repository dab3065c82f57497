#pragma once

// The takedowns' side of the SQLite file: each link's target key (target_key.h) and the hosts
// taken down.
#include <string_view>
#include <vector>

#include "service/links/link_database.h"
#include "service/links/sqlite/sqlite_session.h"

namespace vemo {

// Gives every link that has no target key yet its key, as TargetKeyOf reads its URL. Inside the
// caller's write transaction.
void FillSqliteTargetKeys(SqliteSession& session);
// Whether the host's row was added (disabled) or removed: false when it was so already. Inside
// the caller's write transaction.
bool SetSqliteHostDisabled(SqliteSession& session, std::string_view host, bool disabled);
std::vector<DisabledHost> SelectSqliteDisabledHosts(SqliteSession& session);

}  // namespace vemo
