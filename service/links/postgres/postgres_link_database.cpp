// The links on a PostgreSQL server, shared by every service node that connects to it. Each thread
// takes a connection of its own from a pool; a connection that breaks is dropped, and the next use
// connects anew, so the service recovers by itself when the server is back.
#include "service/links/postgres/postgres_link_database.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "service/links/api_key.h"
#include "service/links/click_log.h"
#include "service/links/database_name.h"
#include "service/links/link_database.h"
#include "service/links/postgres/postgres_array.h"
#include "service/links/postgres/postgres_link_states.h"
#include "service/links/postgres/postgres_migrations.h"
#include "service/links/postgres/postgres_result.h"
#include "service/links/postgres/postgres_session.h"
#include "service/links/postgres/postgres_target_keys.h"
#include "service/links/target_key.h"

namespace vemo {

namespace {

// Any number but the migration lock's (postgres_migrations.cpp): held while a row goes into the
// click log or the log is folded, so that rows commit in the order of their ids and a reader that
// has seen an id has seen every one below.
constexpr long long kClickLogLock = 0x766d6f436c6963;
// After a failed connect, requests are turned away at once for this long instead of each
// waiting for a connect of its own.
constexpr std::chrono::milliseconds kReconnectPause{500};
// The server cancels a statement of a pooled connection that runs longer.
constexpr int kStatementTimeoutMs = 10000;

// The statements, prepared on every connection as it is made, under their index as number.
struct Query {
    enum : std::size_t {
        FindCode,
        FindLongUrl,
        FindStats,
        StoredBytes,
        LookUpOrInsertLinks,
        InsertLinks,
        FindLink,
        FindLinks,
        Count
    };
};
// Wherever a link's state is read, an active link to a disabled host reads as disabled; a URL's
// code is empty when its target was taken down, by its host, by a disabled link of the same
// target or by its own link's state, first found in that order (LinkDatabase::FindCode).
constexpr std::array<const char*, Query::Count> kQueries = {
    "SELECT code FROM (SELECT 0 AS rank, ''::text AS code FROM disabled_hosts "
    "WHERE host = $3::text UNION ALL SELECT 1, '' FROM links WHERE target_hash = $2::bytea AND "
    "state = 1 UNION ALL SELECT 2, CASE WHEN state = 0 THEN code ELSE '' END FROM links WHERE "
    "substr(sha256(long_url), 1, 16) = substr(sha256($1::bytea), 1, 16) AND long_url = $1::bytea "
    "AND state <> 2) AS found ORDER BY rank LIMIT 1",
    "SELECT long_url FROM links WHERE code = $1::text",
    "SELECT long_url, floor(extract(epoch FROM created_at))::int8, clicks, (CASE WHEN state = 0 "
    "AND EXISTS (SELECT 1 FROM disabled_hosts h WHERE h.host = links.target_host) THEN 1 ELSE "
    "state END)::int8, owner_key FROM links WHERE code = $1::text",
    "SELECT pg_total_relation_size('links')::int8",
    // The batch's links whose URLs are stored answer with their codes, the others are inserted,
    // in the order given, and answer with their own codes once stored. The lookup goes URL by
    // URL, never as a join: a plan kept from while the table was small would otherwise hash the
    // whole table for every batch once it has grown, until the next ANALYZE.
    // Both inserts give the time rather than leave it to the column's default, which a table
    // made before the service kept its schema may lack: a link must come to its conflict, not
    // fail.
    "WITH asked AS (SELECT * FROM unnest($1::text[], $2::bytea[], $3::bytea[], $4::text[], "
    "$5::text[]) WITH ORDINALITY AS a(code, long_url, target_hash, target_host, owner, place)), "
    "known AS (SELECT a.place, f.code FROM asked a CROSS JOIN LATERAL (SELECT code FROM ("
    "SELECT 0 AS rank, ''::text AS code FROM disabled_hosts h WHERE h.host = a.target_host "
    "UNION ALL SELECT 1, '' FROM links d WHERE d.target_hash = a.target_hash AND d.state = 1 "
    "UNION ALL SELECT 2, CASE WHEN l.state = 0 THEN l.code ELSE '' END FROM links l WHERE "
    "substr(sha256(l.long_url), 1, 16) = substr(sha256(a.long_url), 1, 16) AND l.long_url = "
    "a.long_url AND l.state <> 2) AS c ORDER BY rank LIMIT 1) AS f), "
    "stored AS (INSERT INTO links (code, long_url, target_hash, target_host, owner_key, "
    "created_at) SELECT a.code, a.long_url, a.target_hash, a.target_host, "
    "nullif(a.owner, '')::int8, now() FROM asked a "
    "WHERE a.place NOT IN (SELECT place FROM known) ORDER BY a.place "
    "ON CONFLICT DO NOTHING RETURNING code, long_url) "
    "SELECT place, code FROM known UNION ALL SELECT a.place, a.code FROM asked a "
    "JOIN stored s ON s.code = a.code AND s.long_url = a.long_url",
    "INSERT INTO links (code, long_url, target_hash, target_host, owner_key, created_at) "
    "SELECT a.code, a.long_url, a.target_hash, a.target_host, nullif(a.owner, '')::int8, now() "
    "FROM unnest($1::text[], $2::bytea[], $3::bytea[], $4::text[], $5::text[]) "
    "AS a(code, long_url, target_hash, target_host, owner) "
    "WHERE NOT EXISTS (SELECT 1 FROM disabled_hosts h WHERE h.host = a.target_host) "
    "AND NOT EXISTS (SELECT 1 FROM links d WHERE d.target_hash = a.target_hash AND d.state = 1) "
    "ON CONFLICT DO NOTHING RETURNING code",
    "SELECT long_url, (CASE WHEN state = 0 AND EXISTS (SELECT 1 FROM disabled_hosts h WHERE "
    "h.host = links.target_host) THEN 1 ELSE state END)::int8 FROM links WHERE code = $1::text",
    // Code by code on the index, as the batch lookup of URLs above: a kept plan must never join
    // the whole table. Codes never stored give no row.
    "SELECT a.place, l.long_url, l.state::int8 FROM unnest($1::text[]) WITH ORDINALITY "
    "AS a(code, place) CROSS JOIN LATERAL (SELECT long_url, CASE WHEN state = 0 AND EXISTS "
    "(SELECT 1 FROM disabled_hosts h WHERE h.host = links.target_host) THEN 1 ELSE state END "
    "AS state FROM links WHERE code = a.code LIMIT 1) AS l",
};

using Result = PostgresResult;

// The table's CHECK allows no other value; anything else would get the lesser role.
ApiKeyRole RoleOf(std::string_view stored) {
    return ParseApiKeyRole(stored).value_or(ApiKeyRole::Create);
}

class PostgresLinkDatabase final : public ServiceLinkDatabase {
public:
    explicit PostgresLinkDatabase(const std::string& uri)
        : m_uri(uri), m_shown(DatabaseForDisplay(uri)) {
        PostgresSession session = Connect();
        MigratePostgresSchema(session);
        session.Prepare(kQueries);
        m_idle.push_back(std::move(session));
    }

    std::optional<std::string> FindCode(std::string_view longUrl) override {
        const TargetKey key = TargetKeyOf(longUrl);
        return Use(true, [&](PostgresSession& session) -> std::optional<std::string> {
            const Result found = session.RunPrepared(Query::FindCode, {longUrl, key.hash, key.host},
                                                     "cannot look up long URL");
            if (PQntuples(found.get()) == 0) return std::nullopt;
            return PostgresBytes(found.get(), 0);
        });
    }

    std::optional<std::string> FindLongUrl(std::string_view code) override {
        return LookUp(Query::FindLongUrl, code, "cannot look up short code");
    }

    std::optional<LinkTarget> FindLink(std::string_view code) override {
        return Use(true, [&](PostgresSession& session) -> std::optional<LinkTarget> {
            const Result found =
                session.RunPrepared(Query::FindLink, {code}, "cannot look up short code");
            if (PQntuples(found.get()) == 0) return std::nullopt;
            return LinkTarget{PostgresBytes(found.get(), 0),
                              PostgresLinkState(PostgresInt64(found.get(), 1))};
        });
    }

    std::vector<std::optional<LinkTarget>> FindLinks(
        std::span<const std::string_view> codes) override {
        if (codes.empty()) return {};
        const std::string asked = PostgresBinaryArray(PostgresElement::Text, codes);
        return Use(true, [&](PostgresSession& session) {
            std::vector<std::optional<LinkTarget>> targets(codes.size());
            const Result found =
                session.RunPrepared(Query::FindLinks, {asked}, "cannot look up short codes");
            for (int row = 0; row < PQntuples(found.get()); ++row) {
                const std::int64_t place = PostgresInt64(found.get(), 0, row);
                if (place < 1 || place > static_cast<std::int64_t>(codes.size())) {
                    throw LinkStoreError("cannot look up short codes: answer out of order");
                }
                targets[static_cast<std::size_t>(place - 1)] =
                    LinkTarget{PostgresBytes(found.get(), 1, row),
                               PostgresLinkState(PostgresInt64(found.get(), 2, row))};
            }
            return targets;
        });
    }

    // On connections of their own: each waits or reads for long, and none is a hot path.
    bool SetLinkState(std::string_view code, LinkState state) override {
        return ChangePostgresLinkState(m_uri, code, state, std::nullopt).has_value();
    }
    std::optional<LinkState> DeleteActiveLink(std::string_view code) override {
        return ChangePostgresLinkState(m_uri, code, LinkState::Deleted, LinkState::Active);
    }
    void ForEachLink(const std::function<void(std::span<const StoredLink>)>& take) override {
        ForEachPostgresLink(m_uri, take);
    }
    std::vector<ImportOutcome> ImportLinks(std::span<const StoredLink> links) override {
        return ImportPostgresLinks(m_uri, links);
    }
    bool SetHostDisabled(std::string_view host, bool disabled) override {
        return SetPostgresHostDisabled(m_uri, host, disabled);
    }
    std::vector<DisabledHost> DisabledHosts() override {
        return Use(true, [&](PostgresSession& session) { return PostgresDisabledHosts(session); });
    }

    void WatchLinkChanges(LinkCache& cache) override {
        m_watch = std::make_unique<PostgresLinkWatch>(m_uri, cache);
    }
    bool CacheIsCurrent() noexcept override { return !m_watch || m_watch->Current(); }

    std::optional<LinkStats> FindStats(std::string_view code) override {
        return Use(true, [&](PostgresSession& session) -> std::optional<LinkStats> {
            const Result found =
                session.RunPrepared(Query::FindStats, {code}, "cannot look up short code");
            if (PQntuples(found.get()) == 0) return std::nullopt;
            return LinkStats{
                PostgresBytes(found.get(), 0),
                std::chrono::sys_seconds(std::chrono::seconds(PostgresInt64(found.get(), 1))),
                static_cast<std::uint64_t>(PostgresInt64(found.get(), 2)),
                PostgresLinkState(PostgresInt64(found.get(), 3)),
                PostgresOptionalInt64(found.get(), 4),
            };
        });
    }

    // Most URLs of a batch are new, so the batch is first simply inserted: one round trip, and
    // no lookups beside the ones the unique indexes make anyway. Only links that this did not
    // store (a URL stored before, a taken code) are looked up, and stored, in a second one.
    std::vector<std::optional<std::string>> FindOrInsertLinks(
        std::span<const NewLink> links) override {
        const std::vector<bool> stored = InsertLinks(links);
        std::vector<std::optional<std::string>> codes(links.size());
        std::vector<NewLink> rest;
        std::vector<std::size_t> places;
        for (std::size_t i = 0; i < links.size(); ++i) {
            if (stored[i]) {
                codes[i] = std::string(links[i].code);
            } else {
                rest.push_back(links[i]);
                places.push_back(i);
            }
        }
        if (rest.empty()) return codes;
        std::vector<std::optional<std::string>> found = LookUpOrInsertLinks(rest);
        for (std::size_t k = 0; k < rest.size(); ++k) codes[places[k]] = std::move(found[k]);
        return codes;
    }

    // The batch in one statement and so one commit, tried again on a fresh connection when the
    // first one turns out broken: if the lost try committed after all, the second stores
    // nothing and the caller finds the stored codes.
    std::vector<bool> InsertLinks(std::span<const NewLink> links) override {
        const std::vector<std::size_t> sent = LinksToSend(links);
        std::vector<bool> stored(links.size(), false);
        if (sent.empty()) return stored;
        const LinkArrays arrays = ArraysOf(links, sent);
        std::unordered_set<std::string> inserted;
        Use(true, [&](PostgresSession& session) {
            inserted.clear();
            const Result rows = session.RunPrepared(
                Query::InsertLinks,
                {arrays.codes, arrays.urls, arrays.hashes, arrays.hosts, arrays.owners},
                "cannot store links");
            for (int row = 0; row < PQntuples(rows.get()); ++row) {
                inserted.insert(PostgresBytes(rows.get(), 0, row));
            }
            return 0;
        });
        for (const std::size_t i : sent) {
            stored[i] = inserted.contains(std::string(links[i].code));
        }
        return stored;
    }

    // Not tried again: a batch that committed unseen would be counted twice.
    void AddClicks(const ClickCounts& clicks) override {
        if (clicks.empty()) return;
        const std::string batch = EncodeClickBatch(clicks);
        Use(false, [&](PostgresSession& session) {
            InClickLogTransaction(session, "cannot write clicks", [&] {
                session.Run("INSERT INTO click_log (batch) VALUES ($1::bytea)", {batch},
                            "cannot write clicks", PostgresFormat::Text);
            });
            return 0;
        });
    }

    // One statement, so that the mark and the rows are of one snapshot.
    ClickLogTail ReadClickLog(std::int64_t after) override {
        const std::string from = std::to_string(after);
        return Use(true, [&](PostgresSession& session) {
            const Result found = session.Run(
                "SELECT f.through, l.id, l.batch FROM click_fold f "
                "LEFT JOIN click_log l ON l.id > $1::text::int8 ORDER BY l.id",
                {from}, "cannot read the click log");
            if (PQntuples(found.get()) == 0) {
                throw LinkStoreError("the click log has lost its fold mark");
            }
            ClickLogTail tail;
            tail.foldedThrough = PostgresInt64(found.get(), 0);
            for (int row = 0; row < PQntuples(found.get()); ++row) {
                if (PQgetisnull(found.get(), row, 1)) continue;
                tail.rows.push_back(
                    {PostgresInt64(found.get(), 1, row), PostgresBytes(found.get(), 2, row)});
            }
            return tail;
        });
    }

    // Not tried again either: a fold that committed unseen would be folded twice.
    void FoldClickLog() override {
        Use(false, [&](PostgresSession& session) {
            InClickLogTransaction(session, "cannot fold the click log", [&] {
                const Result found = session.Run("SELECT id, batch FROM click_log ORDER BY id", {},
                                                 "cannot fold the click log");
                std::vector<ClickLogRow> rows;
                for (int row = 0; row < PQntuples(found.get()); ++row) {
                    rows.push_back(
                        {PostgresInt64(found.get(), 0, row), PostgresBytes(found.get(), 1, row)});
                }
                if (rows.empty()) return;
                const ClickCounts sums = SumClickLog(rows);
                // Planned anew each time, for the table and the batch as they are now: a fold
                // is rare, and a kept plan could scan every link.
                if (!sums.empty()) {
                    const auto [codes, counts] = ClickArrays(sums);
                    session.Run(
                        "UPDATE links SET clicks = links.clicks + c.n::int8 FROM "
                        "unnest($1::text[], $2::text[]) AS c(code, n) "
                        "WHERE links.code = c.code",
                        {codes, counts}, "cannot fold the click log");
                }
                const std::string through = std::to_string(rows.back().id);
                for (const char* sql : {"DELETE FROM click_log WHERE id <= $1::text::int8",
                                        "UPDATE click_fold SET through = $1::text::int8"}) {
                    session.Run(sql, {through}, "cannot fold the click log", PostgresFormat::Text);
                }
            });
            return 0;
        });
    }

    // Writes are not tried again: a lost answer to a committed one would read as a failure.
    bool AddApiKey(std::string_view name, std::string_view keyHash, ApiKeyRole role) override {
        return Use(false, [&](PostgresSession& session) {
            const Result added = session.Run(
                "INSERT INTO api_keys (name, key_hash, role) VALUES ($1::text, $2::bytea, "
                "$3::text) "
                "ON CONFLICT DO NOTHING RETURNING name",
                {name, keyHash, ApiKeyRoleName(role)}, "cannot store API key",
                PostgresFormat::Text);
            return PQntuples(added.get()) == 1;
        });
    }

    std::vector<ApiKeyEntry> ApiKeys() override {
        return Use(true, [&](PostgresSession& session) {
            const Result found = session.Run(
                "SELECT name, floor(extract(epoch FROM created_at))::int8, role FROM api_keys "
                "ORDER BY name COLLATE \"C\"",
                {}, "cannot list API keys", PostgresFormat::Text);
            std::vector<ApiKeyEntry> keys;
            for (int row = 0; row < PQntuples(found.get()); ++row) {
                keys.push_back({PQgetvalue(found.get(), row, 0),
                                std::chrono::sys_seconds(std::chrono::seconds(
                                    std::atoll(PQgetvalue(found.get(), row, 1)))),
                                RoleOf(PQgetvalue(found.get(), row, 2))});
            }
            return keys;
        });
    }

    bool RemoveApiKey(std::string_view name) override {
        return Use(false, [&](PostgresSession& session) {
            const Result removed =
                session.Run("DELETE FROM api_keys WHERE name = $1::text RETURNING name", {name},
                            "cannot remove API key", PostgresFormat::Text);
            return PQntuples(removed.get()) == 1;
        });
    }

    std::vector<ApiKeyGrant> ApiKeyGrants() override {
        return Use(true, [&](PostgresSession& session) {
            const Result found =
                session.Run("SELECT id, key_hash, role FROM api_keys", {}, "cannot read API keys");
            std::vector<ApiKeyGrant> keys;
            for (int row = 0; row < PQntuples(found.get()); ++row) {
                keys.push_back({PostgresInt64(found.get(), 0, row),
                                PostgresBytes(found.get(), 1, row),
                                RoleOf(PostgresBytes(found.get(), 2, row))});
            }
            return keys;
        });
    }

    std::optional<std::uint64_t> StoredBytes() override {
        return Use(true, [&](PostgresSession& session) -> std::optional<std::uint64_t> {
            const Result found =
                session.RunPrepared(Query::StoredBytes, {}, "cannot read the size of the links");
            return static_cast<std::uint64_t>(PostgresInt64(found.get(), 0));
        });
    }

private:
    // As InsertLinks, in one statement: if a lost try committed after all, the second finds
    // the links stored, and answers with the same codes.
    std::vector<std::optional<std::string>> LookUpOrInsertLinks(std::span<const NewLink> links) {
        const std::vector<std::size_t> sent = LinksToSend(links);
        std::vector<std::optional<std::string>> codes(links.size());
        if (sent.empty()) return codes;
        const LinkArrays arrays = ArraysOf(links, sent);
        Use(true, [&](PostgresSession& session) {
            std::fill(codes.begin(), codes.end(), std::nullopt);
            const Result found = session.RunPrepared(
                Query::LookUpOrInsertLinks,
                {arrays.codes, arrays.urls, arrays.hashes, arrays.hosts, arrays.owners},
                "cannot store links");
            for (int row = 0; row < PQntuples(found.get()); ++row) {
                const std::int64_t place = PostgresInt64(found.get(), 0, row);
                if (place >= 1 && static_cast<std::size_t>(place) <= sent.size()) {
                    codes[sent[static_cast<std::size_t>(place - 1)]] =
                        PostgresBytes(found.get(), 1, row);
                }
            }
            return 0;
        });
        return codes;
    }

    // The clicks as two binary text arrays, the codes and their counts in decimal; binary, as a
    // code such as "null" would be read as NULL in an array's text form. At least one click.
    static std::pair<std::string, std::string> ClickArrays(const ClickCounts& clicks) {
        std::vector<std::string> counts;
        std::vector<std::string_view> codes;
        counts.reserve(clicks.size());
        codes.reserve(clicks.size());
        for (const auto& [code, count] : clicks) {
            codes.push_back(code);
            counts.push_back(std::to_string(count));
        }
        const std::vector<std::string_view> countViews(counts.begin(), counts.end());
        return {PostgresBinaryArray(PostgresElement::Text, codes),
                PostgresBinaryArray(PostgresElement::Text, countViews)};
    }

    // Runs work in a transaction that holds the click log's lock; rolled back when work throws
    // with the connection still up.
    template <class Work>
    static void InClickLogTransaction(PostgresSession& session, const char* what, Work&& work) {
        session.InTransaction("BEGIN", what, [&] {
            session.RunScript("SELECT pg_advisory_xact_lock(" + std::to_string(kClickLogLock) + ")",
                              what);
            work();
        });
    }

    // The codes, the URLs, the target keys and the owners of the links sent, as arrays in binary
    // form; an owner as its id in decimal, empty for the administrator (NULL in the table).
    struct LinkArrays {
        std::string codes;
        std::string urls;
        std::string hashes;
        std::string hosts;
        std::string owners;
    };
    static LinkArrays ArraysOf(std::span<const NewLink> links, std::span<const std::size_t> sent) {
        std::vector<std::string_view> codes;
        std::vector<std::string_view> urls;
        std::vector<TargetKey> keys;
        std::vector<std::string> ownerTexts;
        keys.reserve(sent.size());
        for (const std::size_t i : sent) {
            codes.push_back(links[i].code);
            urls.push_back(links[i].longUrl);
            keys.push_back(TargetKeyOf(links[i].longUrl));
            ownerTexts.push_back(links[i].owner ? std::to_string(*links[i].owner) : std::string());
        }
        std::vector<std::string_view> hashes;
        std::vector<std::string_view> hosts;
        for (const TargetKey& key : keys) {
            hashes.push_back(key.hash);
            hosts.push_back(key.host);
        }
        const std::vector<std::string_view> owners(ownerTexts.begin(), ownerTexts.end());
        return {PostgresBinaryArray(PostgresElement::Text, codes),
                PostgresBinaryArray(PostgresElement::Bytea, urls),
                PostgresBinaryArray(PostgresElement::Bytea, hashes),
                PostgresBinaryArray(PostgresElement::Text, hosts),
                PostgresBinaryArray(PostgresElement::Text, owners)};
    }

    // Which links go into the statement, in the order of their URLs: a later link with the code
    // or the URL of an earlier one is left out, as it could not be stored, and two batches that
    // share URLs take their locks in one order, so that neither waits for the other in a cycle.
    static std::vector<std::size_t> LinksToSend(std::span<const NewLink> links) {
        std::unordered_set<std::string_view> codes;
        std::unordered_set<std::string_view> urls;
        std::vector<std::size_t> sent;
        for (std::size_t i = 0; i < links.size(); ++i) {
            if (codes.insert(links[i].code).second && urls.insert(links[i].longUrl).second) {
                sent.push_back(i);
            }
        }
        std::sort(sent.begin(), sent.end(), [&](std::size_t a, std::size_t b) {
            return links[a].longUrl < links[b].longUrl;
        });
        return sent;
    }

    // The first column of the one row a lookup by key finds, if any.
    std::optional<std::string> LookUp(std::size_t query, std::string_view key, const char* what) {
        return Use(true, [&](PostgresSession& session) -> std::optional<std::string> {
            const Result found = session.RunPrepared(query, {key}, what);
            if (PQntuples(found.get()) == 0) return std::nullopt;
            return PostgresBytes(found.get(), 0);
        });
    }

    // Throws LinkStoreUnavailable when the server cannot be reached.
    PostgresSession Connect() {
        try {
            return PostgresSession(m_uri, {.statementTimeoutMs = kStatementTimeoutMs});
        } catch (const LinkStoreUnavailable&) {
            const std::lock_guard lock(m_mutex);
            m_pausedUntil = std::chrono::steady_clock::now() + kReconnectPause;
            throw;
        }
    }

    bool Paused() {
        const std::lock_guard lock(m_mutex);
        return std::chrono::steady_clock::now() < m_pausedUntil;
    }

    // Runs use on a pooled connection. A connection that breaks is dropped together with the idle
    // ones, which a server restart has broken as well; when retry is set and the broken one had
    // been lying idle, use runs once more on a fresh connection.
    template <class Work>
    std::invoke_result_t<Work&, PostgresSession&> Use(bool retry, Work&& use) {
        std::optional<PostgresSession> session;
        {
            const std::lock_guard lock(m_mutex);
            if (!m_idle.empty()) {
                session.emplace(std::move(m_idle.back()));
                m_idle.pop_back();
            }
        }
        const bool wasIdle = session.has_value();
        for (int attempt = 0;; ++attempt) {
            bool prepared = session.has_value();
            if (!session) {
                const std::lock_guard lock(m_connectMutex);
                if (Paused()) {
                    throw LinkStoreUnavailable("PostgreSQL at " + m_shown + " is not reachable");
                }
                session.emplace(Connect());
            }
            try {
                if (!prepared) session->Prepare(kQueries);
                prepared = true;
                auto result = use(*session);
                const std::lock_guard lock(m_mutex);
                m_idle.push_back(std::move(*session));
                return result;
            } catch (const PostgresConnectionLost&) {
                session.reset();
                {
                    const std::lock_guard lock(m_mutex);
                    m_idle.clear();
                }
                if (!retry || !wasIdle || attempt > 0) throw;
            } catch (const LinkStoreError&) {
                // The statement failed, the connection is fine.
                if (prepared && session->Idle()) {
                    const std::lock_guard lock(m_mutex);
                    m_idle.push_back(std::move(*session));
                }
                throw;
            }
        }
    }

    const std::string m_uri;
    const std::string m_shown;
    std::unique_ptr<PostgresLinkWatch> m_watch;  // while a store caches links

    std::mutex m_connectMutex;  // one connect at a time, so an outage costs one wait, not many
    std::mutex m_mutex;
    std::vector<PostgresSession> m_idle;
    std::chrono::steady_clock::time_point m_pausedUntil;
};

}  // namespace

std::unique_ptr<ServiceLinkDatabase> OpenPostgresDatabase(const std::string& uri) {
    return std::make_unique<PostgresLinkDatabase>(uri);
}

}  // namespace vemo
