#pragma once

#include "service/admin/admin_command.h"

namespace vemo {

// "backup FILE": a copy of the SQLite database, API keys, states and clicks included, consistent
// while services write to it, as a new FILE that is never an existing one. "restore FILE": the
// database made anew from such a copy; it must not exist yet, so a running service's database is
// never replaced under it. PostgreSQL has pg_dump and pg_restore for both (operations.md).
int RunBackup(const AdminContext& context);
int RunRestore(const AdminContext& context);

}  // namespace vemo
