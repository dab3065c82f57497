#include "service/links/sqlite/sqlite_api_keys.h"

#include <chrono>

namespace vemo {

bool InsertSqliteApiKey(SqliteSession& session, std::string_view name, std::string_view keyHash) {
    const SqliteStatement insert = session.Prepare(
        "INSERT INTO api_keys (name, key_hash) VALUES (?1, ?2) ON CONFLICT DO NOTHING");
    StatementUse use(session, insert);
    use.BindText(1, name).BindBytes(2, keyHash);
    use.Step("cannot store API key");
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
        session.Prepare("SELECT name, created_at FROM api_keys ORDER BY name");
    StatementUse use(session, select);
    std::vector<ApiKeyEntry> keys;
    while (use.Step("cannot list API keys")) {
        keys.push_back({use.ColumnBytes(0),
                        std::chrono::sys_seconds(std::chrono::seconds(use.ColumnInt64(1)))});
    }
    return keys;
}

std::vector<std::string> SelectSqliteApiKeyHashes(SqliteSession& session) {
    const SqliteStatement select = session.Prepare("SELECT key_hash FROM api_keys");
    StatementUse use(session, select);
    std::vector<std::string> hashes;
    while (use.Step("cannot read API keys")) hashes.push_back(use.ColumnBytes(0));
    return hashes;
}

}  // namespace vemo
