#pragma once

// The takedowns' side of the PostgreSQL schema: each link's target key (target_key.h) and the
// hosts taken down. Their changes reach the nodes as changes of state do
// (postgres_link_states.h).
#include <vector>

#include "service/links/link_database.h"
#include "service/links/postgres/postgres_session.h"

namespace vemo {

// Gives every link that has no target key yet its key, as TargetKeyOf reads its URL. Inside the
// caller's transaction.
void FillPostgresTargetKeys(PostgresSession& session);

std::vector<DisabledHost> PostgresDisabledHosts(PostgresSession& session);

}  // namespace vemo
