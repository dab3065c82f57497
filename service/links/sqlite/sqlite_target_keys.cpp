/*
 * Fills the takedown columns of the links table and edits the disabled_hosts table through the
 * caller's SqliteSession, opening no transaction of its own. FillSqliteTargetKeys pages through
 * links lacking target_hash, computes each key with TargetKeyOf and writes hash and host back,
 * round after round until none are left. SetSqliteHostDisabled adds or removes one host row and
 * reports from Changes whether it did. SelectSqliteDisabledHosts lists the rows sorted by host.
 */
#include "service/links/sqlite/sqlite_target_keys.h"

#include <chrono>
#include <string>
#include <utility>

#include "service/links/target_key.h"

namespace vemo {

namespace {

// Links read at a time: memory stays small however many a file from before the keys holds.
constexpr int kFillBatch = 1000;

}  // namespace

void FillSqliteTargetKeys(SqliteSession& session) {
    const SqliteStatement select =
        session.Prepare("SELECT code, long_url FROM links WHERE target_hash IS NULL LIMIT ?1");
    const SqliteStatement update =
        session.Prepare("UPDATE links SET target_hash = ?2, target_host = ?3 WHERE code = ?1");
    // Each round gives every link it reads a key, so that the next reads others.
    for (;;) {
        std::vector<std::pair<std::string, std::string>> links;
        {
            // The batch is read and the select reset before any update, so no update runs while a
            // scan of the same table is open.
            StatementUse use(session, select);
            use.BindInt64(1, kFillBatch);
            while (use.Step("cannot read links without target key")) {
                links.emplace_back(use.ColumnBytes(0), use.ColumnBytes(1));
            }
        }
        // Only an empty round ends the loop: 2500 unkeyed links take rounds of 1000, 1000, 500,
        // then one empty read.
        if (links.empty()) return;
        for (const auto& [code, longUrl] : links) {
            const TargetKey key = TargetKeyOf(longUrl);
            StatementUse use(session, update);
            // The hash is bound as a blob, since its 16 digest bytes are not text; code and host
            // are bound as text.
            use.BindText(1, code).BindBytes(2, key.hash).BindText(3, key.host);
            use.Step("cannot store target key");
        }
    }
}

bool SetSqliteHostDisabled(SqliteSession& session, std::string_view host, bool disabled) {
    const SqliteStatement change =
        session.Prepare(disabled ? "INSERT INTO disabled_hosts (host) VALUES (?1) "
                                   "ON CONFLICT DO NOTHING"
                                 : "DELETE FROM disabled_hosts WHERE host = ?1");
    StatementUse use(session, change);
    use.BindText(1, host);
    use.Step("cannot change disabled host");
    // Changes is 0 when ON CONFLICT skipped an existing host or DELETE matched no row, and 1 when
    // a row was added or removed.
    return session.Changes() == 1;
}

std::vector<DisabledHost> SelectSqliteDisabledHosts(SqliteSession& session) {
    const SqliteStatement select =
        session.Prepare("SELECT host, created_at FROM disabled_hosts ORDER BY host");
    StatementUse use(session, select);
    std::vector<DisabledHost> hosts;
    while (use.Step("cannot list disabled hosts")) {
        hosts.push_back({use.ColumnBytes(0),
                         std::chrono::sys_seconds(std::chrono::seconds(use.ColumnInt64(1)))});
    }
    return hosts;
}

}  // namespace vemo
