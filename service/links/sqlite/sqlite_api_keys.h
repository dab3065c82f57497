#pragma once

// The API keys' table in the SQLite file: a name, the SHA-256 and the role of each key, under an
// id that is never given out twice.
#include <string>
#include <string_view>
#include <vector>

#include "service/links/link_store.h"
#include "service/links/sqlite/sqlite_session.h"

namespace vemo {

// Whether the key was added: false when its name or hash is taken. Inside the caller's write
// transaction.
bool InsertSqliteApiKey(SqliteSession& session, std::string_view name, std::string_view keyHash,
                        ApiKeyRole role);
// Whether a key of that name was there. Inside the caller's write transaction.
bool DeleteSqliteApiKey(SqliteSession& session, std::string_view name);
// Every key by name, for the operator's list.
std::vector<ApiKeyEntry> SelectSqliteApiKeys(SqliteSession& session);
// Every key as requests are checked against it.
std::vector<ApiKeyGrant> SelectSqliteApiKeyGrants(SqliteSession& session);

}  // namespace vemo
