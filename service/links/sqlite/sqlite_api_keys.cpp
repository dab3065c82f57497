/*
 * Reads and writes the api_keys table. Each function prepares its statement, binds it through a
 * StatementUse and steps it. Inserts and deletes report their effect through the session's count
 * of changed rows, and reads turn the role column into an ApiKeyRole through RoleFromColumn.
 */
#include "service/links/sqlite/sqlite_api_keys.h"

#include <chrono>

#include "service/links/api_key.h"

namespace vemo {

namespace {

// The table's CHECK allows no other value; anything else would get the lesser role.
ApiKeyRole RoleFromColumn(const StatementUse& row, int column) {
    return ParseApiKeyRole(row.ColumnBytes(column)).value_or(ApiKeyRole::Create);
}

}  // namespace

bool InsertSqliteApiKey(SqliteSession& session, std::string_view name, std::string_view keyHash,
                        ApiKeyRole role) {
    // A conflicting row is skipped rather than raised as an error, so it leaves zero changed rows.
    const SqliteStatement insert = session.Prepare(
        "INSERT INTO api_keys (name, key_hash, role) VALUES (?1, ?2, ?3) "
        "ON CONFLICT DO NOTHING");
    StatementUse use(session, insert);
    use.BindText(1, name).BindBytes(2, keyHash).BindText(3, ApiKeyRoleName(role));
    use.Step("cannot store API key");
    // Changes counts the rows the last statement changed: 1 for a stored key, 0 for a skipped one.
    return session.Changes() == 1;
}

bool DeleteSqliteApiKey(SqliteSession& session, std::string_view name) {
    const SqliteStatement remove = session.Prepare("DELETE FROM api_keys WHERE name = ?1");
    StatementUse use(session, remove);
    use.BindText(1, name);
    use.Step("cannot remove API key");
    return session.Changes() == 1;
}

std::vector<ApiKeyEntry> SelectSqliteApiKeys(SqliteSession& session) {
    const SqliteStatement select =
        session.Prepare("SELECT name, created_at, role FROM api_keys ORDER BY name");
    StatementUse use(session, select);
    std::vector<ApiKeyEntry> keys;
    // Step returns false once the rows run out. created_at is read as whole epoch seconds.
    while (use.Step("cannot list API keys")) {
        keys.push_back({use.ColumnBytes(0),
                        std::chrono::sys_seconds(std::chrono::seconds(use.ColumnInt64(1))),
                        RoleFromColumn(use, 2)});
    }
    return keys;
}

std::vector<ApiKeyGrant> SelectSqliteApiKeyGrants(SqliteSession& session) {
    // There is no ORDER BY, so the grants come back in whatever order SQLite yields.
    const SqliteStatement select = session.Prepare("SELECT id, key_hash, role FROM api_keys");
    StatementUse use(session, select);
    std::vector<ApiKeyGrant> keys;
    while (use.Step("cannot read API keys")) {
        keys.push_back({use.ColumnInt64(0), use.ColumnBytes(1), RoleFromColumn(use, 2)});
    }
    return keys;
}

}  // namespace vemo
