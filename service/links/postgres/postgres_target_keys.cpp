/*
 * Fills in and reads the takedown columns of the PostgreSQL links table. FillPostgresTargetKeys
 * works in rounds: it reads up to 1000 links that lack a target_hash, computes each key in the
 * program with TargetKeyOf, and writes the whole batch back with one UPDATE joined to three
 * parallel arrays. PostgresDisabledHosts lists the disabled hosts with their creation times.
 */
#include "service/links/postgres/postgres_target_keys.h"

#include <chrono>
#include <string>
#include <string_view>

#include "service/links/postgres/postgres_array.h"
#include "service/links/postgres/postgres_result.h"
#include "service/links/target_key.h"

namespace vemo {

void FillPostgresTargetKeys(PostgresSession& session) {
    // Each round gives every link it reads a key, so that the next reads others; memory stays
    // small however many links a database from before the keys holds.
    for (;;) {
        const PostgresResult found =
            session.Run("SELECT code, long_url FROM links WHERE target_hash IS NULL LIMIT 1000", {},
                        "cannot read links without target key");
        const int count = PQntuples(found.get());
        // No row left means every link has its key. For example, 2500 links without a key take
        // three rounds, and a fourth SELECT returns none.
        if (count == 0) return;
        std::vector<std::string> codes;
        std::vector<TargetKey> keys;
        for (int row = 0; row < count; ++row) {
            codes.push_back(PostgresBytes(found.get(), 0, row));
            keys.push_back(TargetKeyOf(PostgresBytes(found.get(), 1, row)));
        }
        // The views point into codes and keys, which outlive the UPDATE. Element i of each array
        // belongs to row i.
        std::vector<std::string_view> codeViews(codes.begin(), codes.end());
        std::vector<std::string_view> hashes;
        std::vector<std::string_view> hosts;
        for (const TargetKey& key : keys) {
            hashes.push_back(key.hash);
            hosts.push_back(key.host);
        }
        // unnest zips the three arrays into rows of k, and the join on code gives each link its
        // own hash and host.
        session.Run(
            "UPDATE links SET target_hash = k.hash, target_host = k.host FROM "
            "unnest($1::text[], $2::bytea[], $3::text[]) AS k(code, hash, host) "
            "WHERE links.code = k.code",
            {PostgresBinaryArray(PostgresElement::Text, codeViews),
             PostgresBinaryArray(PostgresElement::Bytea, hashes),
             PostgresBinaryArray(PostgresElement::Text, hosts)},
            "cannot store target keys");
    }
}

std::vector<DisabledHost> PostgresDisabledHosts(PostgresSession& session) {
    // The creation time comes back as a whole count of epoch seconds in int8. COLLATE "C" orders
    // hosts by their bytes under any database locale.
    const PostgresResult found = session.Run(
        "SELECT host, floor(extract(epoch FROM created_at))::int8 FROM disabled_hosts "
        "ORDER BY host COLLATE \"C\"",
        {}, "cannot list disabled hosts");
    std::vector<DisabledHost> hosts;
    for (int row = 0; row < PQntuples(found.get()); ++row) {
        hosts.push_back(
            {PostgresBytes(found.get(), 0, row),
             std::chrono::sys_seconds(std::chrono::seconds(PostgresInt64(found.get(), 1, row)))});
    }
    return hosts;
}

}  // namespace vemo
