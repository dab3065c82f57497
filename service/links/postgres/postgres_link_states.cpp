#include "service/links/postgres/postgres_link_states.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>

#include "service/links/link_cache.h"
#include "service/links/postgres/postgres_result.h"
#include "service/links/postgres/postgres_session.h"
#include "service/links/postgres/postgres_target_keys.h"
#include "service/links/target_key.h"

namespace vemo {

namespace {

constexpr char kLinkStateChannel[] = "shortlink_link_state";
constexpr char kLinkStateSeenChannel[] = "shortlink_link_state_seen";
// The name a watching connection carries once it listens and its node's cache has been dropped:
// the nodes a change waits for are found by it.
constexpr char kWatchName[] = "shortlink-service watch";
// How long a change waits for the listening nodes to answer.
constexpr std::chrono::seconds kAnswerTimeout{5};
// How often the wait looks whether a silent node has lost its listening connection.
constexpr int kAnswerPollMs = 100;
// After the watch lost its connection, it tries again after this long.
constexpr int kReconnectPauseMs = 500;
constexpr std::size_t kExportBatch = 1000;

std::int64_t NowMs() noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

using Result = PostgresResult;

// Ours, for the watch and the operator's commands: each waits or reads for long, so without the
// pool's statement limit. Keepalives find a silently lost watch connection, whose node must stop
// using its cache.
constexpr PostgresSessionOptions kOwnConnection{.keepalives = true};

std::string StateValue(LinkState state) {
    switch (state) {
        case LinkState::Active:
            return "0";
        case LinkState::Disabled:
            return "1";
        case LinkState::Deleted:
            break;
    }
    return "2";
}

// The backends of the nodes whose caches follow the changes.
std::set<int> WatchingNodes(PostgresSession& session) {
    const Result found = session.Run(
        "SELECT pid::int8 FROM pg_stat_activity WHERE application_name = $1 "
        "AND datname = current_database()",
        {kWatchName}, "cannot list the service nodes");
    std::set<int> nodes;
    for (int row = 0; row < PQntuples(found.get()); ++row) {
        nodes.insert(static_cast<int>(PostgresInt64(found.get(), 0, row)));
    }
    return nodes;
}

// Waits until each of nodes has answered token or no longer watches; returns those that did
// neither in time.
std::set<int> AwaitAnswers(PostgresSession& session, std::set<int> nodes,
                           const std::string& token) {
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
    while (!nodes.empty() && std::chrono::steady_clock::now() < deadline) {
        pollfd readable = {session.Socket(), POLLIN, 0};
        poll(&readable, 1, kAnswerPollMs);
        session.ConsumeInput("lost the connection waiting for the service nodes");
        while (const auto notice = session.NextNotification()) {
            if (token == notice->payload) nodes.erase(notice->backend);
        }
        if (nodes.empty()) break;
        // A node whose watch connection broke no longer answers from its cache either.
        const std::set<int> still = WatchingNodes(session);
        std::erase_if(nodes, [&](int node) { return !still.contains(node); });
    }
    return nodes;
}

}  // namespace

LinkState PostgresLinkState(std::int64_t stored) {
    if (stored == 0) return LinkState::Active;
    return stored == 1 ? LinkState::Disabled : LinkState::Deleted;
}

bool PostgresLinkWatch::Current() const noexcept {
    return m_current.load(std::memory_order_acquire) &&
           NowMs() - m_confirmedAt.load(std::memory_order_acquire) < kWatchTrust.count();
}

PostgresLinkWatch::PostgresLinkWatch(std::string uri, LinkCache& cache)
    : m_uri(std::move(uri)), m_cache(cache) {
    if (pipe2(m_stopPipe, O_CLOEXEC) != 0) {
        throw LinkStoreError("cannot make a pipe for the link watch");
    }
    m_thread = std::thread([this] { Run(); });
}

PostgresLinkWatch::~PostgresLinkWatch() {
    const char stop = 0;
    [[maybe_unused]] const ssize_t written = write(m_stopPipe[1], &stop, 1);
    m_thread.join();
    close(m_stopPipe[0]);
    close(m_stopPipe[1]);
}

bool PostgresLinkWatch::WaitForStop(int timeoutMs) {
    pollfd stop = {m_stopPipe[0], POLLIN, 0};
    return poll(&stop, 1, timeoutMs) > 0;
}

void PostgresLinkWatch::Run() {
    for (;;) {
        try {
            Listen();
        } catch (const std::exception&) {
            // The next connect tries again; meanwhile redirects go to the database.
        }
        m_current.store(false, std::memory_order_release);
        if (WaitForStop(kReconnectPauseMs)) return;
    }
}

void PostgresLinkWatch::Listen() {
    PostgresSession watch(m_uri, kOwnConnection);
    watch.RunScript(std::string("LISTEN ") + kLinkStateChannel, "cannot listen");
    // Changes made while no connection listened went unheard.
    m_cache.Clear();
    std::int64_t sent = NowMs();
    watch.Run("SELECT set_config('application_name', $1, false)", {kWatchName},
              "cannot name the watch");
    m_confirmedAt.store(sent, std::memory_order_release);
    m_current.store(true, std::memory_order_release);
    for (;;) {
        const std::int64_t untilPing = kWatchPingInterval.count() - (NowMs() - sent);
        pollfd events[] = {{watch.Socket(), POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (poll(events, 2, static_cast<int>(std::max<std::int64_t>(untilPing, 0))) < 0) continue;
        if (events[1].revents != 0) return;
        if (events[0].revents != 0) watch.ConsumeInput("the watch's connection broke");
        if (NowMs() - sent >= kWatchPingInterval.count()) {
            const std::int64_t asked = NowMs();
            watch.Run("SELECT 1", {}, "the watch's connection broke");
            sent = asked;
            m_confirmedAt.store(sent, std::memory_order_release);
        }
        std::vector<std::string> tokens;
        while (const auto notice = watch.NextNotification()) {
            const std::string_view payload = notice->payload;
            const std::size_t blank = payload.find(' ');
            if (blank != std::string_view::npos) {
                // A change without a code is a host taken down: any link may lead there.
                const std::string_view code = payload.substr(blank + 1);
                if (code.empty()) {
                    m_cache.Clear();
                } else {
                    m_cache.Forget(code);
                }
                tokens.emplace_back(payload.substr(0, blank));
            }
        }
        for (const std::string& token : tokens) {
            watch.Run("SELECT pg_notify($1, $2)", {kLinkStateSeenChannel, token},
                      "cannot answer a change");
        }
    }
}

namespace {

// Runs change in a transaction on a connection of its own. When change says it announced a change
// (its trigger did), waits until every node that listened before has dropped what the change
// concerns from its cache, as ChangePostgresLinkState says; subject names it in the error.
void ChangeBeforeEveryNode(const std::string& uri, const std::string& subject,
                           const std::function<bool(PostgresSession&)>& change) {
    PostgresSession changer(uri, kOwnConnection);
    changer.RunScript(std::string("LISTEN ") + kLinkStateSeenChannel, "cannot listen");
    bool announced = false;
    std::set<int> nodes;
    std::string token;
    changer.InTransaction("BEGIN", "cannot change link", [&] {
        // Taken before the change: each of these listened before it, so each hears of it.
        nodes = WatchingNodes(changer);
        const Result transaction =
            changer.Run("SELECT txid_current()::text", {}, "cannot change link");
        token = PostgresBytes(transaction.get(), 0, 0);
        announced = change(changer);
    });
    if (!announced) return;
    const std::set<int> silent = AwaitAnswers(changer, std::move(nodes), token);
    // A node whose watch connection broke before the change, unnoticed, was not asked; it stops
    // trusting its cache within kWatchTrust.
    std::this_thread::sleep_for(kWatchTrust);
    if (!silent.empty()) {
        throw LinkStoreUnavailable(subject + " was changed, but " + std::to_string(silent.size()) +
                                   " service node(s) did not confirm within " +
                                   std::to_string(kAnswerTimeout.count()) +
                                   " s that they stopped serving it from their caches");
    }
}

}  // namespace

std::optional<LinkState> ChangePostgresLinkState(const std::string& uri, std::string_view code,
                                                 LinkState state,
                                                 std::optional<LinkState> onlyFrom) {
    std::optional<LinkState> stored;
    ChangeBeforeEveryNode(uri, "link " + std::string(code), [&](PostgresSession& changer) {
        // A link an older program stored has no key yet, and a disabled one must have it.
        if (state == LinkState::Disabled) FillPostgresTargetKeys(changer);
        const Result old = changer.Run("SELECT state::int8 FROM links WHERE code = $1 FOR UPDATE",
                                       {code}, "cannot look up short code");
        stored.reset();
        if (PQntuples(old.get()) != 1) return false;
        const LinkState oldState = PostgresLinkState(PostgresInt64(old.get(), 0, 0));
        stored = oldState;
        if (oldState == state || (onlyFrom && oldState != *onlyFrom)) return false;
        if (oldState == LinkState::Deleted) {
            throw LinkStoreError("link " + std::string(code) +
                                 " was deleted, and deleted links stay deleted");
        }
        changer.Run("UPDATE links SET state = $2::text::int2 WHERE code = $1",
                    {code, StateValue(state)}, "cannot change link");
        // An enabled link was in no cache: nothing to wait for.
        return state != LinkState::Active;
    });
    return stored;
}

bool SetPostgresHostDisabled(const std::string& uri, std::string_view host, bool disabled) {
    bool changed = false;
    ChangeBeforeEveryNode(uri, "host " + std::string(host), [&](PostgresSession& changer) {
        if (disabled) FillPostgresTargetKeys(changer);
        const Result rows = changer.Run(
            disabled ? "INSERT INTO disabled_hosts (host) VALUES ($1) ON CONFLICT DO NOTHING "
                       "RETURNING 1"
                     : "DELETE FROM disabled_hosts WHERE host = $1 RETURNING 1",
            {host}, "cannot change disabled host");
        changed = PQntuples(rows.get()) == 1;
        // Brought back, the host's links were in no cache.
        return changed && disabled;
    });
    return changed;
}

void ForEachPostgresLink(const std::string& uri,
                         const std::function<void(std::span<const StoredLink>)>& take) {
    PostgresSession reader(uri, kOwnConnection);
    // One snapshot for the whole list.
    constexpr char kBegin[] = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
    reader.InTransaction(kBegin, "cannot list links", [&] {
        reader.Run(
            "DECLARE every_link NO SCROLL CURSOR FOR SELECT code, long_url, "
            "floor(extract(epoch FROM created_at))::int8, clicks::int8, state::int8 FROM links "
            "ORDER BY 3, code COLLATE \"C\"",
            {}, "cannot list links");
        const std::string fetch = "FETCH " + std::to_string(kExportBatch) + " FROM every_link";
        for (;;) {
            const Result rows = reader.Run(fetch.c_str(), {}, "cannot list links");
            const int count = PQntuples(rows.get());
            if (count == 0) return;
            std::vector<StoredLink> batch;
            batch.reserve(static_cast<std::size_t>(count));
            for (int row = 0; row < count; ++row) {
                batch.push_back(StoredLink{
                    PostgresBytes(rows.get(), 0, row),
                    PostgresBytes(rows.get(), 1, row),
                    std::chrono::sys_seconds(
                        std::chrono::seconds(PostgresInt64(rows.get(), 2, row))),
                    static_cast<std::uint64_t>(PostgresInt64(rows.get(), 3, row)),
                    PostgresLinkState(PostgresInt64(rows.get(), 4, row)),
                });
            }
            take(batch);
        }
    });
}

std::vector<ImportOutcome> ImportPostgresLinks(const std::string& uri,
                                               std::span<const StoredLink> links) {
    PostgresSession writer(uri, kOwnConnection);
    std::vector<ImportOutcome> outcomes;
    writer.InTransaction("BEGIN", "cannot import links", [&] {
        for (const StoredLink& link : links) {
            const TargetKey key = TargetKeyOf(link.longUrl);
            const Result inserted = writer.Run(
                "INSERT INTO links (code, long_url, created_at, clicks, state, target_hash, "
                "target_host) VALUES ($1, $2::bytea, to_timestamp($3::text::int8), "
                "$4::text::int8, $5::text::int2, $6::bytea, $7) ON CONFLICT DO NOTHING RETURNING 1",
                {link.code, link.longUrl, std::to_string(link.created.time_since_epoch().count()),
                 std::to_string(link.clicks), StateValue(link.state), key.hash, key.host},
                "cannot import link");
            if (PQntuples(inserted.get()) == 1) {
                outcomes.push_back(ImportOutcome::Added);
                continue;
            }
            const Result stored = writer.Run("SELECT long_url FROM links WHERE code = $1",
                                             {link.code}, "cannot look up short code");
            if (PQntuples(stored.get()) == 0) {
                outcomes.push_back(ImportOutcome::UrlTaken);
            } else {
                outcomes.push_back(PostgresBytes(stored.get(), 0, 0) == link.longUrl
                                       ? ImportOutcome::AlreadyStored
                                       : ImportOutcome::CodeTaken);
            }
        }
    });
    return outcomes;
}

}  // namespace vemo
