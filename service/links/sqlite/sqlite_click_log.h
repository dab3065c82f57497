#pragma once

// The click log in the SQLite file (see service/links/click_log.h for why clicks are logged).
#include <cstdint>
#include <string_view>

#include "service/links/link_database.h"
#include "service/links/sqlite/sqlite_session.h"

namespace vemo {

// Appends one batch, the bytes of EncodeClickBatch, as a row of the log. Inside the caller's
// write transaction.
void AppendSqliteClickBatch(SqliteSession& session, std::string_view batch);

// The fold mark and the rows after the id after, read in one transaction of its own so that they
// are of one moment.
ClickLogTail ReadSqliteClickLog(SqliteSession& session, std::int64_t after);

// Adds every logged click to its link, empties the log and moves the fold mark to its last row.
// Inside the caller's write transaction.
void FoldSqliteClickLog(SqliteSession& session);

}  // namespace vemo
