#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "service/links/link_database.h"

namespace vemo {

class LinkCache;

// The states of links on a PostgreSQL server and the word of their changes between nodes. A
// change of a link's state is announced by a trigger (NOTIFY on kLinkStateChannel, "TXID CODE",
// or "TXID " for a host taken down, which drops the whole cache);
// every node listens on a connection of its own, drops the code from its cache and answers
// "TXID" on kLinkStateSeenChannel, and the one who made the change waits for every listening node
// to answer before it returns.

// The state a links.state value stands for.
LinkState PostgresLinkState(std::int64_t stored);

// Keeps cache free of links whose state changes, from a thread of its own with its own
// connection. While that connection is down, notices may be missed: Current() is false, so that
// the cache is not used, and once it is back the whole cache is dropped before Current() is true
// again. A connection can break unnoticed (the server ended its backend, the network went away),
// so the watch also asks the server every kWatchPingInterval, and Current() holds only while the
// last answer came to a question sent less than kWatchTrust ago; a change waits that long too.
class PostgresLinkWatch {
public:
    PostgresLinkWatch(std::string uri, LinkCache& cache);
    ~PostgresLinkWatch();
    PostgresLinkWatch(const PostgresLinkWatch&) = delete;
    PostgresLinkWatch& operator=(const PostgresLinkWatch&) = delete;

    bool Current() const noexcept;

private:
    void Run();
    // Listens until the connection breaks or the watch stops.
    void Listen();
    // Waits up to timeoutMs for a stop; whether one came.
    bool WaitForStop(int timeoutMs);

    const std::string m_uri;
    LinkCache& m_cache;
    std::atomic<bool> m_current = false;
    // When the last question the server answered was sent, in steady-clock milliseconds.
    std::atomic<std::int64_t> m_confirmedAt = 0;
    int m_stopPipe[2] = {-1, -1};
    std::thread m_thread;  // last: starts once everything it uses exists
};

inline constexpr std::chrono::milliseconds kWatchPingInterval{100};
inline constexpr std::chrono::milliseconds kWatchTrust{1000};

// Sets the state of the link under code as LinkStore::SetLinkState says, on a connection of its
// own, unless onlyFrom is given and the link is in another state; the state the link had, nullopt
// for a code never stored. Returns once every node that listened when the change was made has
// dropped the code from its cache (or has lost its listening connection, which stops its cache),
// and kWatchTrust has passed, after which a node whose watch broke unnoticed no longer trusts its
// cache. Throws LinkStoreUnavailable, saying that the change was made, when a node does not answer
// in time.
std::optional<LinkState> ChangePostgresLinkState(const std::string& uri, std::string_view code,
                                                 LinkState state,
                                                 std::optional<LinkState> onlyFrom);

// Takes every link to host down or brings them back, as LinkAdministrationDatabase's
// SetHostDisabled says: a take-down is announced like a change of state, without a code, and
// returns as ChangePostgresLinkState does.
bool SetPostgresHostDisabled(const std::string& uri, std::string_view host, bool disabled);

// Every link ordered by its creation second and code (as bytes), from one snapshot, a batch at a
// time.
void ForEachPostgresLink(const std::string& uri,
                         const std::function<void(std::span<const StoredLink>)>& take);

// Stores each link unless its code or its URL is taken, in one transaction.
std::vector<ImportOutcome> ImportPostgresLinks(const std::string& uri,
                                               std::span<const StoredLink> links);

}  // namespace vemo
