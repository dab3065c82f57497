#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/admin/admin_command.h"
#include "service/http/server_options.h"
#include "service/http/shortlink_server.h"
#include "service/http/socket_activation.h"
#include "service/links/database_name.h"
#include "service/storage/open_link_store.h"

namespace vemo {

namespace {

// Two, so that one batch's commit overlaps the next one's statements; more split the queue into
// smaller batches and cost more statements per link (on two cores, 8 made 0.7 of the creates
// per second of 2 at 64 connections).
constexpr std::size_t kPostgresCreateWorkers = 2;
// Redirects of links not in the cache wait for this worker, which reads the links of all those
// that queued up meanwhile in one statement; the polling threads, one per processor, go on with
// other connections. One worker gathers the largest batches: on two cores, two workers or 16
// polling threads that each waited for their own reads made longer tails.
constexpr std::size_t kPostgresLookupWorkers = 1;

ShortLinkServer* g_server = nullptr;

extern "C" void OnStopSignal(int) {
    if (g_server != nullptr) g_server->Stop();
}

void InstallSignalHandlers() {
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A client that closes early must not end the process while its answer is written.
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace

int Main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "admin") {
        return RunAdminCommand(std::vector<std::string>(argv + 2, argv + argc));
    }
    CommandLine commandLine = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (commandLine.error.empty() && !commandLine.showHelp && !commandLine.showVersion) {
        UseHostFromEnvironment(commandLine, std::getenv(kHostEnvironmentVariable));
    }
    if (!commandLine.error.empty()) {
        std::fprintf(stderr, "shortlink-service: %s (see --help)\n", commandLine.error.c_str());
        return 1;
    }
    if (commandLine.showHelp) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (commandLine.showVersion) {
        std::fputs(VersionText().c_str(), stdout);
        return 0;
    }
    const std::string database = ChosenDatabase(
        commandLine.databaseGiven ? std::optional(commandLine.databasePath) : std::nullopt);
    ServerSettings settings = commandLine.server;
    settings.inheritedSockets = TakeServiceManagerSockets();
    // PostgreSQL commits a batch per worker, several at once: commits under way together share
    // the server's log flush, which one worker alone would wait for batch after batch.
    if (IsPostgresUri(database)) {
        settings.createWorkers = kPostgresCreateWorkers;
        settings.lookupWorkers = kPostgresLookupWorkers;
    }
    try {
        const auto store = OpenLinkStore(database);
        ShortLinkServer server(*store, settings);
        server.Listen();
        g_server = &server;
        InstallSignalHandlers();
        std::fprintf(stderr,
                     "shortlink-service: listening on %s, links %s://%s/CODE, database %s\n",
                     server.BoundAddress().c_str(), settings.publicHttps ? "https" : "http",
                     server.ServiceHost().c_str(), DatabaseForDisplay(database).c_str());
        if (const std::string reason = store->ReadOnlyReason(); !reason.empty()) {
            std::fprintf(stderr,
                         "shortlink-service: database %s cannot be written (%s): serving "
                         "redirects only; creates are answered with 503 and clicks are not "
                         "counted until it is writable and the service restarted\n",
                         DatabaseForDisplay(database).c_str(), reason.c_str());
        }
        server.Run();
        g_server = nullptr;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "shortlink-service: %s\n", error.what());
        return 1;
    }
    std::fputs("shortlink-service: stopped\n", stderr);
    return 0;
}

}  // namespace vemo

int main(int argc, char** argv) { return vemo::Main(argc, argv); }
