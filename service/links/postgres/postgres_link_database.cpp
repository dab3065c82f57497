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
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "service/links/click_log.h"
#include "service/links/database_name.h"
#include "service/links/link_database.h"
#include "service/links/postgres/postgres_array.h"
#include "service/links/postgres/postgres_link_states.h"
#include "service/links/postgres/postgres_result.h"
#include "service/links/schema_version.h"

namespace vemo {

namespace {

constexpr std::array<const char*, 5> kMigrations = {
    // 1: the links. Long URLs reach 8 KiB, above what a B-tree entry holds, so their uniqueness
    // rests on their SHA-256.
    "CREATE TABLE links ("
    "  code text PRIMARY KEY,"
    "  long_url bytea NOT NULL,"
    "  created_at timestamptz NOT NULL DEFAULT now(),"
    "  clicks bigint NOT NULL DEFAULT 0"
    ");"
    "CREATE UNIQUE INDEX links_long_url_key ON links (sha256(long_url));",
    // 2: the keys programs use the API with, as the SHA-256 of each.
    "CREATE TABLE api_keys ("
    "  name text PRIMARY KEY,"
    "  key_hash bytea NOT NULL UNIQUE,"
    "  created_at timestamptz NOT NULL DEFAULT now()"
    ");",
    // 3: link states (0 active, 1 disabled, 2 deleted). A deleted link's URL may be taken by a new
    // link while its code stays taken, so URLs are unique among the links not deleted. A change
    // of state is announced to every node (postgres_link_states.h).
    "ALTER TABLE links ADD COLUMN state smallint NOT NULL DEFAULT 0;"
    "DROP INDEX links_long_url_key;"
    "CREATE UNIQUE INDEX links_long_url_key ON links (sha256(long_url)) WHERE state <> 2;"
    "CREATE FUNCTION shortlink_announce_state() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
    "  PERFORM pg_notify('shortlink_link_state', txid_current()::text || ' ' || NEW.code);"
    "  RETURN NULL;"
    "END $$;"
    "CREATE TRIGGER links_state_announced AFTER UPDATE OF state ON links FOR EACH ROW "
    "WHEN (OLD.state <> NEW.state) EXECUTE FUNCTION shortlink_announce_state();",
    // 4: clicks appended to a log, one row per written batch, and the last row already added to
    // the links; a batch then costs bytes at the log's end, not a page per clicked link.
    "CREATE TABLE click_log (id bigserial PRIMARY KEY, batch bytea NOT NULL);"
    "CREATE TABLE click_fold (through bigint NOT NULL);"
    "INSERT INTO click_fold VALUES (0);",
    // 5: the URLs' index on the first 16 bytes of the SHA-256: 36 bytes an entry instead of 52, a
    // third of a link's size. 128 bits still make a chance collision unthinkable, and a contrived
    // one only keeps its own URL from getting a link, as every lookup compares the URL itself.
    // Built before the old one is dropped: the build lets other nodes read the links meanwhile,
    // the drop does not, but it takes no time.
    "CREATE UNIQUE INDEX links_url_hash_key ON links (substr(sha256(long_url), 1, 16)) "
    "WHERE state <> 2;"
    "DROP INDEX links_long_url_key;"
    "ALTER INDEX links_url_hash_key RENAME TO links_long_url_key;",
};

// Any number: nodes starting together take this lock, so one of them migrates.
constexpr long long kMigrationLock = 0x766d6f4c696e6b;
// Any other number: held while a row goes into the click log or the log is folded, so that rows
// commit in the order of their ids and a reader that has seen an id has seen every one below.
constexpr long long kClickLogLock = 0x766d6f436c6963;
// After a failed connect, requests are turned away at once for this long instead of each
// waiting for a connect of its own.
constexpr std::chrono::milliseconds kReconnectPause{500};

// The statements, prepared on every connection as it is made, under their index as name.
enum class Query {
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
constexpr std::array<const char*, static_cast<std::size_t>(Query::Count)> kQueries = {
    // A disabled link's code is not handed out: the empty code says it was taken down.
    "SELECT CASE WHEN state = 0 THEN code ELSE '' END FROM links WHERE substr(sha256(long_url), 1, "
    "16) = substr(sha256($1::bytea), 1, 16) AND long_url = $1::bytea AND state <> 2",
    "SELECT long_url FROM links WHERE code = $1::text",
    "SELECT long_url, floor(extract(epoch FROM created_at))::int8, clicks, state::int8 FROM links "
    "WHERE code = $1::text",
    "SELECT pg_total_relation_size('links')::int8",
    // The batch's links whose URLs are stored answer with their codes, the others are inserted,
    // in the order given, and answer with their own codes once stored. The lookup goes URL by
    // URL, never as a join: a plan kept from while the table was small would otherwise hash the
    // whole table for every batch once it has grown, until the next ANALYZE.
    // Both inserts give the time rather than leave it to the column's default, which a table
    // made before the service kept its schema may lack: a link must come to its conflict, not
    // fail.
    "WITH asked AS (SELECT * FROM unnest($1::text[], $2::bytea[]) WITH ORDINALITY "
    "AS a(code, long_url, place)), "
    "known AS (SELECT a.place, f.code FROM asked a CROSS JOIN LATERAL (SELECT CASE WHEN "
    "l.state = 0 THEN l.code ELSE '' END AS code FROM links l WHERE substr(sha256(l.long_url), 1, "
    "16) = substr(sha256(a.long_url), 1, 16) AND l.long_url = a.long_url AND l.state <> 2 "
    "LIMIT 1) AS f), "
    "stored AS (INSERT INTO links (code, long_url, created_at) SELECT a.code, a.long_url, now() "
    "FROM asked a "
    "WHERE a.place NOT IN (SELECT place FROM known) ORDER BY a.place "
    "ON CONFLICT DO NOTHING RETURNING code, long_url) "
    "SELECT place, code FROM known UNION ALL SELECT a.place, a.code FROM asked a "
    "JOIN stored s ON s.code = a.code AND s.long_url = a.long_url",
    "INSERT INTO links (code, long_url, created_at) SELECT *, now() FROM "
    "unnest($1::text[], $2::bytea[]) ON CONFLICT DO NOTHING RETURNING code",
    "SELECT long_url, state::int8 FROM links WHERE code = $1::text",
    // Code by code on the index, as the batch lookup of URLs above: a kept plan must never join
    // the whole table. Codes never stored give no row.
    "SELECT a.place, l.long_url, l.state::int8 FROM unnest($1::text[]) WITH ORDINALITY "
    "AS a(code, place) CROSS JOIN LATERAL (SELECT long_url, state FROM links WHERE code = a.code "
    "LIMIT 1) AS l",
};

// Appended rather than "q" + std::to_string: GCC 12 warns falsely (-Wrestrict) there.
std::string QueryName(Query query) {
    std::string name("q");
    name.append(std::to_string(static_cast<int>(query)));
    return name;
}

using Connection = PostgresConnection;
using Result = PostgresResult;

// The connection broke under a statement (server gone, network cut).
struct ConnectionLost {
    std::string message;
};

// A statement parameter in binary form: text and bytea are their bytes, bigint 8 bytes big-end
// first.
struct Parameter {
    Parameter(std::string_view bytes) : bytes(bytes) {}    // NOLINT: implicit by design
    Parameter(const std::string& bytes) : bytes(bytes) {}  // NOLINT: implicit by design
    std::string_view bytes;
};

// Passes result through when the statement succeeded; throws ConnectionLost, LinkStoreUnavailable
// (the server refuses work for now) or LinkStoreError.
Result Checked(PGconn* connection, Result result, const char* what) {
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) return result;
    const std::string message =
        std::string(what) + ": " + PostgresMessageLine(PQerrorMessage(connection));
    if (PQstatus(connection) != CONNECTION_OK) throw ConnectionLost{message};
    const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
    const std::string_view sqlState = state ? state : "";
    // 08: connection exception; 57P: shut down or starting; 53: out of connections, memory, disk
    // for now; 40: serialization failure, deadlock.
    if (sqlState.starts_with("08") || sqlState.starts_with("57P") || sqlState.starts_with("53") ||
        sqlState.starts_with("40")) {
        throw LinkStoreUnavailable(message);
    }
    throw LinkStoreError(message);
}

// Runs a prepared statement with parameters in binary form (format 1) or as text (format 0,
// each followed by a NUL byte); results in binary.
Result Execute(PGconn* connection, Query query, std::initializer_list<Parameter> parameters,
               const char* what, int format = 1) {
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats(parameters.size(), format);
    for (const Parameter& parameter : parameters) {
        values.push_back(parameter.bytes.data());
        lengths.push_back(static_cast<int>(parameter.bytes.size()));
    }
    return Checked(
        connection,
        Result(PQexecPrepared(connection, QueryName(query).c_str(), static_cast<int>(values.size()),
                              values.data(), lengths.data(), formats.data(), 1)),
        what);
}

// Runs statements without parameters, several at once if need be; results in text.
void ExecuteScript(PGconn* connection, const std::string& sql, const char* what) {
    Checked(connection, Result(PQexec(connection, sql.c_str())), what);
}

// Runs a statement that is not prepared, as the operator's rare commands send, with parameters
// in binary form; results in text (0) or binary (1).
Result ExecuteUnprepared(PGconn* connection, const char* sql,
                         std::initializer_list<Parameter> parameters, const char* what,
                         int resultFormat) {
    std::vector<const char*> values;
    std::vector<int> lengths;
    const std::vector<int> formats(parameters.size(), 1);
    for (const Parameter& parameter : parameters) {
        values.push_back(parameter.bytes.data());
        lengths.push_back(static_cast<int>(parameter.bytes.size()));
    }
    return Checked(
        connection,
        Result(PQexecParams(connection, sql, static_cast<int>(values.size()), nullptr,
                            values.data(), lengths.data(), formats.data(), resultFormat)),
        what);
}

void IgnoreNotice(void*, const char*) {}

class PostgresLinkDatabase final : public ServiceLinkDatabase {
public:
    explicit PostgresLinkDatabase(const std::string& uri)
        : m_uri(uri), m_shown(DatabaseForDisplay(uri)) {
        Connection connection = Connect();
        try {
            Migrate(connection.get());
            Prepare(connection.get());
        } catch (const ConnectionLost& lost) {
            throw LinkStoreUnavailable(lost.message);
        }
        m_idle.push_back(std::move(connection));
    }

    std::optional<std::string> FindCode(std::string_view longUrl) override {
        return LookUp(Query::FindCode, longUrl, "cannot look up long URL");
    }

    std::optional<std::string> FindLongUrl(std::string_view code) override {
        return LookUp(Query::FindLongUrl, code, "cannot look up short code");
    }

    std::optional<LinkTarget> FindLink(std::string_view code) override {
        return Use(true, [&](PGconn* connection) -> std::optional<LinkTarget> {
            const Result found =
                Execute(connection, Query::FindLink, {code}, "cannot look up short code");
            if (PQntuples(found.get()) == 0) return std::nullopt;
            return LinkTarget{PostgresBytes(found.get(), 0),
                              PostgresLinkState(PostgresInt64(found.get(), 1))};
        });
    }

    std::vector<std::optional<LinkTarget>> FindLinks(
        std::span<const std::string_view> codes) override {
        if (codes.empty()) return {};
        const std::string asked = PostgresBinaryArray(PostgresElement::Text, codes);
        return Use(true, [&](PGconn* connection) {
            std::vector<std::optional<LinkTarget>> targets(codes.size());
            const Result found =
                Execute(connection, Query::FindLinks, {asked}, "cannot look up short codes");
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
        return SetPostgresLinkState(m_uri, code, state);
    }
    void ForEachLink(const std::function<void(std::span<const StoredLink>)>& take) override {
        ForEachPostgresLink(m_uri, take);
    }
    std::vector<ImportOutcome> ImportLinks(std::span<const StoredLink> links) override {
        return ImportPostgresLinks(m_uri, links);
    }

    void WatchLinkChanges(LinkCache& cache) override {
        m_watch = std::make_unique<PostgresLinkWatch>(m_uri, cache);
    }
    bool CacheIsCurrent() noexcept override { return !m_watch || m_watch->Current(); }

    std::optional<LinkStats> FindStats(std::string_view code) override {
        return Use(true, [&](PGconn* connection) -> std::optional<LinkStats> {
            const Result found =
                Execute(connection, Query::FindStats, {code}, "cannot look up short code");
            if (PQntuples(found.get()) == 0) return std::nullopt;
            return LinkStats{
                PostgresBytes(found.get(), 0),
                std::chrono::sys_seconds(std::chrono::seconds(PostgresInt64(found.get(), 1))),
                static_cast<std::uint64_t>(PostgresInt64(found.get(), 2)),
                PostgresLinkState(PostgresInt64(found.get(), 3)),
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
        Use(true, [&](PGconn* connection) {
            inserted.clear();
            const Result rows = Execute(connection, Query::InsertLinks, {arrays.codes, arrays.urls},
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
        Use(false, [&](PGconn* connection) {
            InClickLogTransaction(connection, "cannot write clicks", [&] {
                ExecuteUnprepared(connection, "INSERT INTO click_log (batch) VALUES ($1::bytea)",
                                  {batch}, "cannot write clicks", 0);
            });
            return 0;
        });
    }

    // One statement, so that the mark and the rows are of one snapshot.
    ClickLogTail ReadClickLog(std::int64_t after) override {
        const std::string from = std::to_string(after);
        return Use(true, [&](PGconn* connection) {
            const Result found =
                ExecuteUnprepared(connection,
                                  "SELECT f.through, l.id, l.batch FROM click_fold f "
                                  "LEFT JOIN click_log l ON l.id > $1::text::int8 ORDER BY l.id",
                                  {from}, "cannot read the click log", 1);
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
        Use(false, [&](PGconn* connection) {
            InClickLogTransaction(connection, "cannot fold the click log", [&] {
                const Result found =
                    ExecuteUnprepared(connection, "SELECT id, batch FROM click_log ORDER BY id", {},
                                      "cannot fold the click log", 1);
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
                    ExecuteUnprepared(connection,
                                      "UPDATE links SET clicks = links.clicks + c.n::int8 FROM "
                                      "unnest($1::text[], $2::text[]) AS c(code, n) "
                                      "WHERE links.code = c.code",
                                      {codes, counts}, "cannot fold the click log", 1);
                }
                const std::string through = std::to_string(rows.back().id);
                for (const char* sql : {"DELETE FROM click_log WHERE id <= $1::text::int8",
                                        "UPDATE click_fold SET through = $1::text::int8"}) {
                    ExecuteUnprepared(connection, sql, {through}, "cannot fold the click log", 0);
                }
            });
            return 0;
        });
    }

    // Writes are not tried again: a lost answer to a committed one would read as a failure.
    bool AddApiKey(std::string_view name, std::string_view keyHash) override {
        return Use(false, [&](PGconn* connection) {
            const Result added = ExecuteUnprepared(
                connection,
                "INSERT INTO api_keys (name, key_hash) VALUES ($1::text, $2::bytea) "
                "ON CONFLICT DO NOTHING RETURNING name",
                {name, keyHash}, "cannot store API key", 0);
            return PQntuples(added.get()) == 1;
        });
    }

    std::vector<ApiKeyEntry> ApiKeys() override {
        return Use(true, [&](PGconn* connection) {
            const Result found = ExecuteUnprepared(
                connection,
                "SELECT name, floor(extract(epoch FROM created_at))::int8 FROM api_keys "
                "ORDER BY name COLLATE \"C\"",
                {}, "cannot list API keys", 0);
            std::vector<ApiKeyEntry> keys;
            for (int row = 0; row < PQntuples(found.get()); ++row) {
                keys.push_back({PQgetvalue(found.get(), row, 0),
                                std::chrono::sys_seconds(std::chrono::seconds(
                                    std::atoll(PQgetvalue(found.get(), row, 1))))});
            }
            return keys;
        });
    }

    bool RemoveApiKey(std::string_view name) override {
        return Use(false, [&](PGconn* connection) {
            const Result removed = ExecuteUnprepared(
                connection, "DELETE FROM api_keys WHERE name = $1::text RETURNING name", {name},
                "cannot remove API key", 0);
            return PQntuples(removed.get()) == 1;
        });
    }

    std::vector<std::string> ApiKeyHashes() override {
        return Use(true, [&](PGconn* connection) {
            const Result found = ExecuteUnprepared(connection, "SELECT key_hash FROM api_keys", {},
                                                   "cannot read API keys", 1);
            std::vector<std::string> hashes;
            for (int row = 0; row < PQntuples(found.get()); ++row) {
                hashes.emplace_back(PQgetvalue(found.get(), row, 0),
                                    static_cast<std::size_t>(PQgetlength(found.get(), row, 0)));
            }
            return hashes;
        });
    }

    std::optional<std::uint64_t> StoredBytes() override {
        return Use(true, [&](PGconn* connection) -> std::optional<std::uint64_t> {
            const Result found =
                Execute(connection, Query::StoredBytes, {}, "cannot read the size of the links");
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
        Use(true, [&](PGconn* connection) {
            std::fill(codes.begin(), codes.end(), std::nullopt);
            const Result found = Execute(connection, Query::LookUpOrInsertLinks,
                                         {arrays.codes, arrays.urls}, "cannot store links");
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
    static void InClickLogTransaction(PGconn* connection, const char* what, Work&& work) {
        ExecuteScript(connection, "BEGIN", what);
        try {
            ExecuteScript(connection,
                          "SELECT pg_advisory_xact_lock(" + std::to_string(kClickLogLock) + ")",
                          what);
            work();
            ExecuteScript(connection, "COMMIT", what);
        } catch (const LinkStoreError&) {
            PQclear(PQexec(connection, "ROLLBACK"));
            throw;
        }
    }

    // The codes and the URLs of the links sent, as two arrays in binary form.
    struct LinkArrays {
        std::string codes;
        std::string urls;
    };
    static LinkArrays ArraysOf(std::span<const NewLink> links, std::span<const std::size_t> sent) {
        std::vector<std::string_view> codes;
        std::vector<std::string_view> urls;
        for (const std::size_t i : sent) {
            codes.push_back(links[i].code);
            urls.push_back(links[i].longUrl);
        }
        return {PostgresBinaryArray(PostgresElement::Text, codes),
                PostgresBinaryArray(PostgresElement::Bytea, urls)};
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
    std::optional<std::string> LookUp(Query query, std::string_view key, const char* what) {
        return Use(true, [&](PGconn* connection) -> std::optional<std::string> {
            const Result found = Execute(connection, query, {key}, what);
            if (PQntuples(found.get()) == 0) return std::nullopt;
            return PostgresBytes(found.get(), 0);
        });
    }

    // Throws LinkStoreUnavailable when the server cannot be reached.
    Connection Connect() {
        // Ours first: whatever the URI sets wins (expand_dbname).
        static constexpr const char* kKeys[] = {"connect_timeout", "application_name", "options",
                                                "dbname", nullptr};
        const char* values[] = {"5", "shortlink-service", "-c statement_timeout=10000",
                                m_uri.c_str(), nullptr};
        Connection connection(PQconnectdbParams(kKeys, values, 1));
        if (!connection) throw LinkStoreError("out of memory connecting to PostgreSQL");
        if (PQstatus(connection.get()) != CONNECTION_OK) {
            {
                const std::lock_guard lock(m_mutex);
                m_pausedUntil = std::chrono::steady_clock::now() + kReconnectPause;
            }
            throw LinkStoreUnavailable("cannot connect to PostgreSQL at " + m_shown + ": " +
                                       PostgresMessageLine(PQerrorMessage(connection.get())));
        }
        // "already exists, skipping" and the like are no news to anyone.
        PQsetNoticeProcessor(connection.get(), IgnoreNotice, nullptr);
        return connection;
    }

    // Prepares the statements once the schema stands; throws ConnectionLost or LinkStoreError.
    static void Prepare(PGconn* connection) {
        for (std::size_t i = 0; i < kQueries.size(); ++i) {
            Checked(connection,
                    Result(PQprepare(connection, QueryName(static_cast<Query>(i)).c_str(),
                                     kQueries[i], 0, nullptr)),
                    "cannot prepare statement");
        }
    }

    bool Paused() {
        const std::lock_guard lock(m_mutex);
        return std::chrono::steady_clock::now() < m_pausedUntil;
    }

    void Migrate(PGconn* connection) {
        const auto run = [&](const std::string& sql) {
            ExecuteScript(connection, sql, "cannot set up the schema");
        };
        run("BEGIN");
        try {
            // Without the connection's statement limit: an index over millions of links takes
            // longer to build, and a node starting meanwhile waits as long for the lock.
            run("SET LOCAL statement_timeout = 0");
            run("SELECT pg_advisory_xact_lock(" + std::to_string(kMigrationLock) + ")");
            run("CREATE TABLE IF NOT EXISTS shortlink_schema (version integer NOT NULL)");
            const Result found = Checked(
                connection, Result(PQexec(connection, "SELECT max(version) FROM shortlink_schema")),
                "cannot read the schema version");
            const long long version =
                PQgetisnull(found.get(), 0, 0) ? 0 : std::atoll(PQgetvalue(found.get(), 0, 0));
            CheckSchemaVersion(version, kMigrations);
            for (auto step = static_cast<std::size_t>(version); step < kMigrations.size(); ++step) {
                run(kMigrations[step]);
            }
            run("DELETE FROM shortlink_schema");
            run("INSERT INTO shortlink_schema VALUES (" + std::to_string(kMigrations.size()) + ")");
            run("COMMIT");
        } catch (...) {
            PQclear(PQexec(connection, "ROLLBACK"));
            throw;
        }
    }

    // Runs use on a pooled connection. A connection that breaks is dropped together with the idle
    // ones, which a server restart has broken as well; when retry is set and the broken one had
    // been lying idle, use runs once more on a fresh connection.
    template <class Work>
    std::invoke_result_t<Work&, PGconn*> Use(bool retry, Work&& use) {
        Connection connection;
        {
            const std::lock_guard lock(m_mutex);
            if (!m_idle.empty()) {
                connection = std::move(m_idle.back());
                m_idle.pop_back();
            }
        }
        const bool wasIdle = connection != nullptr;
        for (int attempt = 0;; ++attempt) {
            bool prepared = connection != nullptr;
            if (!connection) {
                const std::lock_guard lock(m_connectMutex);
                if (Paused()) {
                    throw LinkStoreUnavailable("PostgreSQL at " + m_shown + " is not reachable");
                }
                connection = Connect();
            }
            try {
                if (!prepared) Prepare(connection.get());
                prepared = true;
                auto result = use(connection.get());
                const std::lock_guard lock(m_mutex);
                m_idle.push_back(std::move(connection));
                return result;
            } catch (const ConnectionLost& lost) {
                connection.reset();
                {
                    const std::lock_guard lock(m_mutex);
                    m_idle.clear();
                }
                if (!retry || !wasIdle || attempt > 0) throw LinkStoreUnavailable(lost.message);
            } catch (const LinkStoreError&) {
                // The statement failed, the connection is fine.
                if (prepared && PQstatus(connection.get()) == CONNECTION_OK &&
                    PQtransactionStatus(connection.get()) == PQTRANS_IDLE) {
                    const std::lock_guard lock(m_mutex);
                    m_idle.push_back(std::move(connection));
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
    std::vector<Connection> m_idle;
    std::chrono::steady_clock::time_point m_pausedUntil;
};

}  // namespace

std::unique_ptr<ServiceLinkDatabase> OpenPostgresDatabase(const std::string& uri) {
    return std::make_unique<PostgresLinkDatabase>(uri);
}

}  // namespace vemo
