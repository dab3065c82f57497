#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/http/address_ranges.h"
#include "service/http/create_rate_limit.h"
#include "service/links/database_name.h"

namespace vemo {

struct ServerSettings {
    std::string listenAddress = "127.0.0.1";  // IPv4, IPv6 without brackets, or a host name
    std::uint16_t listenPort = 80;            // 0: any free port
    // Listening sockets handed over by the service manager, one for each address it listens on;
    // used instead of address and port.
    std::vector<int> inheritedSockets = {};
    // Written into the links; may carry ":port". Empty: "localhost", with the listening port
    // unless that is 80.
    std::string serviceHost = {};
    // The public base URL is https://serviceHost (--host https://...): the links the API and the
    // pages show are https; index.php answers stay http, the only links the desktop client takes.
    bool publicHttps = false;
    // A connection that sends nothing for this long is closed.
    std::chrono::seconds idleTimeout{5};
    // Connections beyond this many wait in the kernel's queue until one closes. 0: as many as
    // the process may open descriptors for, less a reserve, up to kAutoMaxConnections.
    unsigned maxConnections = 0;
    // One address may hold no more than this many of them.
    unsigned maxConnectionsPerAddress = 1000;
    // Nor one network, an IPv4 /24 or an IPv6 /64; a new connection beyond is closed at once.
    // nullopt: half of maxConnections, and no fewer than one address may hold; 0: no cap.
    std::optional<unsigned> maxConnectionsPerNetwork = std::nullopt;
    // A request's head must have come whole this long after its connection opened or its
    // connection's last answer went out, however slowly its bytes trickle in (the idle time-out
    // starts again with each byte); a body then within as long again plus its length at
    // minBodyRate. A connection past that is closed. 0: no deadline.
    std::chrono::milliseconds headerTimeout{10'000};
    std::size_t minBodyRate = 1024;  // bytes a second
    // Creates wait for the database on these threads, so that redirects never queue behind them.
    // Each writes the creates that queued up meanwhile together, a few hundred at most. One suits
    // SQLite, which writes one transaction at a time: it gathers the largest batches.
    std::size_t createWorkers = 1;
    // Threads that read requests and answer redirects; 0: one per processor, 2 to 8.
    unsigned pollingThreads = 0;
    // 0: a redirect of a link that is not in the cache reads the database on its polling thread,
    // as suits a file on the same machine. Otherwise such redirects wait in a queue, their
    // connections resting, for these workers, each of which reads the links of all the redirects
    // that queued up meanwhile in one go: a database across a network then costs one round trip
    // per batch, not one per redirect, and no polling thread waits for it.
    std::size_t lookupWorkers = 0;
    // Creates beyond the workers plus this many waiting are answered with 503 at once.
    std::size_t createQueueCapacity = 256;
    // The API's calls wait for the database on workers and in a queue of their own, so that they
    // never take the places of the desktop client's creates; beyond the workers plus this many
    // waiting they are answered with 503 at once.
    std::size_t apiWorkers = 2;
    std::size_t apiQueueCapacity = 64;
    // Calls with a missing or unknown API key one address may make before it is answered 429
    // instead of 401: a burst, refilled at the rate a minute.
    CreateRate apiKeyFailures = {30, 30};
    bool accessLog = true;
    // 301 instead of 302: browsers then keep the redirect for good, and a browser's later visits
    // never reach the service, so they are not counted.
    bool permanentRedirects = false;
    // Clients in these networks may create links and read the metrics; others get 403.
    AddressRanges createNetworks = *AddressRanges::Parse(kDefaultCreateNetworks);
    CreateRate createRate = {};
    // Creates are refused with 507 once the links take this many bytes; 0: no limit.
    std::uint64_t maxDatabaseBytes = 0;
};

struct CommandLine {
    ServerSettings server;
    std::string databasePath = kDefaultDatabase;
    bool databaseGiven = false;  // --db was given; otherwise $SHORTLINK_DB may name the database
    bool hostGiven = false;      // --host was given; otherwise $SHORTLINK_HOST may name the host
    bool showHelp = false;
    bool showVersion = false;
    std::string error;  // non-empty when the arguments cannot be used
};

// Read by the service when no --host is given, as the systemd unit sets it.
inline constexpr char kHostEnvironmentVariable[] = "SHORTLINK_HOST";

// Connections ServerSettings::maxConnections 0 allows at most: each costs about 10 KB of
// memory once in use, and a descriptor.
inline constexpr unsigned kAutoMaxConnections = 65'536;

// The arguments after the program name: --listen ADDR:PORT, --host [SCHEME://]NAME[:PORT], --db
// PATH,
// --redirect 301|302, --allow-create CIDR[,CIDR...], --create-rate PER_MINUTE[,BURST],
// --max-db-size SIZE[K|M|G], --max-connections N, --max-connections-per-network N|off,
// --header-timeout SECONDS|off, --help, --version; each value also as --option=value.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// $SHORTLINK_HOST's value (nullptr or empty: not set) as the --host, when none was given; sets
// commandLine.error when it cannot be used.
void UseHostFromEnvironment(CommandLine& commandLine, const char* value);

struct ListenAddress {
    std::string address;
    std::uint16_t port = 0;
};
// "ADDR:PORT" or "[IPV6]:PORT".
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

// "30" or "30,10" creates a minute with a burst (10 when not given); "off": no limit. Zero of
// either is refused: "0" would be read as no creates at all, yet it has meant no limit.
std::optional<CreateRate> ParseCreateRate(std::string_view text);
// Bytes, or with K, M or G (powers of 1024): "500M"; "off" or "0": no limit.
std::optional<std::uint64_t> ParseByteSize(std::string_view text);

// The host written into the links when --host is not given.
std::string DefaultServiceHost(std::uint16_t listenPort);

std::string UsageText();
std::string VersionText();

}  // namespace vemo
