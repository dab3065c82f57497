/*
 * Turns the service's command-line arguments into a CommandLine. ParseCommandLine runs getopt_long
 * over a copy of the arguments and hands each option's value to TakeValue. TakeValue parses the
 * value with the parsers here, or with ParsePublicBase and AddressRanges::Parse, and stores it in
 * result.server or the database fields. The first unusable argument stops parsing and leaves a
 * message in result.error; --help and --version only set flags for the caller.
 * UseHostFromEnvironment is meant to run afterwards and takes $SHORTLINK_HOST only when no --host
 * was given.
 */
#include "service/http/server_options.h"

#include <getopt.h>

#include <charconv>

#include "service/links/long_url.h"

namespace vemo {

namespace {

// The message shared by --host and the environment variable; source names which of the two gave
// the value.
std::string HostWanted(std::string_view source, std::string_view value) {
    return std::string(source) +
           " wants NAME[:PORT], http://NAME[:PORT] or https://NAME[:PORT], not '" +
           std::string(value) + "'";
}

// On success sets both the host and whether links are https; on failure only sets result.error,
// leaving the server settings as they were.
bool TakeHost(std::string_view source, const std::string& value, CommandLine& result) {
    const auto base = ParsePublicBase(value);
    if (!base) {
        result.error = HostWanted(source, value);
        return false;
    }
    result.server.serviceHost = base->host;
    result.server.publicHttps = base->https;
    return true;
}

// The whole text must be decimal digits that fit an unsigned: "12x" stops early, and a value
// beyond unsigned's range fails with out-of-range; from_chars takes no sign or blank for an
// unsigned, so "+5" and " 5" are refused too.
std::optional<unsigned> ParseCount(std::string_view text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// getopt_long returns these values for the long options, since kOptions gives no flag pointer;
// they must stay apart from '?' and ':', which it returns for errors.
enum OptionId : int {
    kListen = 'l',
    kHost = 'H',
    kDatabase = 'd',
    kRedirect = 'r',
    kAllowCreate = 'a',
    kCreateRate = 'c',
    kMaxDatabaseSize = 's',
    kMaxConnections = 'm',
    kMaxConnectionsPerNetwork = 'n',
    kHeaderTimeout = 't',
    kHelp = 'h',
    kVersion = 'V',
};

// getopt_long needs the all-zero entry to find the end of the table.
constexpr option kOptions[] = {
    {"listen", required_argument, nullptr, kListen},
    {"host", required_argument, nullptr, kHost},
    {"db", required_argument, nullptr, kDatabase},
    {"redirect", required_argument, nullptr, kRedirect},
    {"allow-create", required_argument, nullptr, kAllowCreate},
    {"create-rate", required_argument, nullptr, kCreateRate},
    {"max-db-size", required_argument, nullptr, kMaxDatabaseSize},
    {"max-connections", required_argument, nullptr, kMaxConnections},
    {"max-connections-per-network", required_argument, nullptr, kMaxConnectionsPerNetwork},
    {"header-timeout", required_argument, nullptr, kHeaderTimeout},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// The value of one option into result; false with result.error set when it cannot be used.
bool TakeValue(int id, const std::string& value, CommandLine& result) {
    switch (id) {
        // Address and port are stored together, or neither when the text is refused.
        case kListen: {
            const auto listen = ParseListenAddress(value);
            if (!listen) {
                result.error = "--listen wants ADDR:PORT, not '" + value + "'";
                return false;
            }
            result.server.listenAddress = listen->address;
            result.server.listenPort = listen->port;
            return true;
        }
        // hostGiven is set even before the value is checked, so $SHORTLINK_HOST is never consulted
        // once --host appears.
        case kHost:
            result.hostGiven = true;
            return TakeHost("--host", value, result);
        case kDatabase:
            if (value.empty()) {
                result.error = "--db wants a file name";
                return false;
            }
            result.databasePath = value;
            result.databaseGiven = true;
            return true;
        case kRedirect:
            // Only these two exact texts are taken; "301" selects permanent redirects.
            if (value != "301" && value != "302") {
                result.error = "--redirect wants 301 or 302, not '" + value + "'";
                return false;
            }
            result.server.permanentRedirects = value == "301";
            return true;
        case kAllowCreate: {
            // The word "none" is handed to Parse as an empty string; a literally empty value is
            // refused by the value.empty() check, whatever Parse makes of it.
            auto networks = AddressRanges::Parse(value == "none" ? "" : value);
            if (!networks || value.empty()) {
                result.error = "--allow-create wants CIDR[,CIDR...] or none, not '" + value + "'";
                return false;
            }
            result.server.createNetworks = std::move(*networks);
            return true;
        }
        case kCreateRate: {
            const auto rate = ParseCreateRate(value);
            // With no comma, find gives npos and substr keeps the whole text, so "0" and "00,5"
            // both have an all-zero per-minute part and get the clearer message below.
            const std::string_view perMinute = std::string_view(value).substr(0, value.find(','));
            if (!rate && !perMinute.empty() &&
                perMinute.find_first_not_of('0') == std::string_view::npos) {
                result.error =
                    "--create-rate wants at least 1 create a minute, or off for no "
                    "limit, not '" +
                    value + "'";
                return false;
            }
            // Other refusals land here, such as "30,0" (zero burst), ",5" (no per-minute) or
            // "abc".
            if (!rate) {
                result.error = "--create-rate wants PER_MINUTE[,BURST] or off, not '" + value + "'";
                return false;
            }
            result.server.createRate = *rate;
            return true;
        }
        case kMaxDatabaseSize: {
            const auto bytes = ParseByteSize(value);
            if (!bytes) {
                result.error =
                    "--max-db-size wants a size such as 500M, or off, not '" + value + "'";
                return false;
            }
            // 0, from "off" or "0", means no limit.
            result.server.maxDatabaseBytes = *bytes;
            return true;
        }
        case kMaxConnections: {
            const auto count = ParseCount(value);
            // Zero is refused because the setting's own 0 means "as many as descriptors allow",
            // which is reached by leaving the option out.
            if (!count || *count == 0) {
                result.error = "--max-connections wants a number above 0, not '" + value + "'";
                return false;
            }
            result.server.maxConnections = *count;
            return true;
        }
        case kMaxConnectionsPerNetwork: {
            // "off" becomes 0, which the settings read as no cap; a literal "0" is refused by the
            // check below.
            const auto count = value == "off" ? std::optional(0u) : ParseCount(value);
            if (!count || (*count == 0 && value != "off")) {
                result.error =
                    "--max-connections-per-network wants a number above 0 or off, not '" + value +
                    "'";
                return false;
            }
            result.server.maxConnectionsPerNetwork = *count;
            return true;
        }
        case kHeaderTimeout: {
            const auto seconds = value == "off" ? std::optional(0u) : ParseCount(value);
            // 86400 seconds is one day; "off" gives 0, meaning no deadline.
            if (!seconds || (*seconds == 0 && value != "off") || *seconds > 86'400) {
                result.error =
                    "--header-timeout wants seconds from 1 to 86400 or off, not '" + value + "'";
                return false;
            }
            // The setting holds milliseconds, so 10 seconds is stored as 10000.
            result.server.headerTimeout = std::chrono::seconds(*seconds);
            return true;
        }
        // --help and --version take no value; their flags are set by the caller.
        default:
            return true;
    }
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
    // Splitting at the last colon keeps an IPv6 address's colons with the address: "[::1]:8080"
    // gives "[::1]" and "8080".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view address = text.substr(0, colon);
    const std::string_view portText = text.substr(colon + 1);
    // Brackets are stripped only around a non-empty address. "[]:80" falls to the next check and
    // is refused for its brackets, as is an unbracketed "::1:80" for its colons.
    if (address.starts_with('[') && address.ends_with(']') && address.size() > 2) {
        address = address.substr(1, address.size() - 2);
    } else if (address.find_first_of(":[]") != std::string_view::npos) {
        return std::nullopt;
    }
    // At most 5 port digits keeps from_chars within range before the 65535 check; "65536" is still
    // refused there, while port 0 is allowed.
    if (address.empty() || portText.empty() || portText.size() > 5) return std::nullopt;
    unsigned port = 0;
    const auto [end, error] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (error != std::errc() || end != portText.data() + portText.size() || port > 65535) {
        return std::nullopt;
    }
    return ListenAddress{std::string(address), static_cast<std::uint16_t>(port)};
}

std::optional<CreateRate> ParseCreateRate(std::string_view text) {
    // The "off" result, {0, 0}, is otherwise unreachable because zero is refused for both parts
    // below.
    if (text == "off") return CreateRate{0, 0};
    const std::size_t comma = text.find(',');
    const auto perMinute = ParseCount(text.substr(0, comma));
    if (!perMinute || *perMinute == 0) return std::nullopt;
    // The burst defaults to that of a default CreateRate: "30" keeps it, "30,10" replaces it with
    // 10.
    CreateRate rate{*perMinute, CreateRate{}.burst};
    if (comma != std::string_view::npos) {
        const auto burst = ParseCount(text.substr(comma + 1));
        if (!burst || *burst == 0) return std::nullopt;
        rate.burst = *burst;
    }
    return rate;
}

void UseHostFromEnvironment(CommandLine& commandLine, const char* value) {
    // An empty variable counts as unset; a bad value sets commandLine.error through TakeHost while
    // hostGiven stays false.
    if (commandLine.hostGiven || value == nullptr || *value == '\0') return;
    TakeHost(std::string("$") + kHostEnvironmentVariable, value, commandLine);
}

std::optional<std::uint64_t> ParseByteSize(std::string_view text) {
    if (text == "off") return 0;
    unsigned shift = 0;
    // Only upper-case suffixes are recognised; "500m" keeps its 'm' and is refused by from_chars.
    if (!text.empty()) {
        switch (text.back()) {
            case 'K':
                shift = 10;
                break;
            case 'M':
                shift = 20;
                break;
            case 'G':
                shift = 30;
                break;
            default:
                break;
        }
        if (shift != 0) text.remove_suffix(1);
    }
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // A lone "M" is empty once the suffix is gone and is refused. The bound keeps the shift from
    // overflowing: with G, values above 17179869183 are refused.
    if (text.empty() || error != std::errc() || stop != end || value > (UINT64_MAX >> shift)) {
        return std::nullopt;
    }
    // "500M" gives 500 << 20 = 524288000 bytes.
    return value << shift;
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine result;
    // getopt_long skips argv[0], so a program name is put first; owned keeps the strings alive
    // while argv and optarg point into them.
    std::vector<std::string> owned = {"shortlink-service"};
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : owned) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(owned.size());

    // getopt keeps its place in globals: 0 starts it afresh, and it reports nothing itself.
    optind = 0;
    opterr = 0;
    for (;;) {
        // "+" stops at the first non-option argument instead of reordering, and the ":" after it
        // makes a missing value return ':' rather than '?'.
        const int id = getopt_long(argc, argv.data(), "+:h", kOptions, nullptr);
        if (id == -1) break;
        // In the error cases this is the argument getopt_long just rejected.
        const std::string current = optind - 1 < argc ? owned[optind - 1] : std::string();
        if (id == '?') {
            // Cutting at '=' drops an attached value: "--bogus=1" is reported as "--bogus".
            result.error = "unknown argument '" + current.substr(0, current.find('=')) + "'";
            return result;
        }
        if (id == ':') {
            result.error = current + " needs a value";
            return result;
        }
        if (id == kHelp) result.showHelp = true;
        if (id == kVersion) result.showVersion = true;
        // No-argument options get an empty value and fall to TakeValue's default case.
        if (!TakeValue(id, optarg != nullptr ? optarg : "", result)) return result;
    }
    // Because of the leading "+", a stray word such as "extra" ends the loop here rather than
    // being skipped.
    if (optind < argc) result.error = "unknown argument '" + owned[optind] + "'";
    return result;
}

std::string DefaultServiceHost(std::uint16_t listenPort) {
    // Port 80 gives "localhost"; 8080 gives "localhost:8080".
    return listenPort == 80 ? "localhost" : "localhost:" + std::to_string(listenPort);
}

std::string UsageText() {
    // The defaults stated here are not read from ServerSettings, so a changed default must be
    // changed in this text too.
    return "Usage: shortlink-service [--listen ADDR:PORT] [--host [https://]NAME[:PORT]]\n"
           "                         [--db PATH|URI] [--redirect 301|302]\n"
           "                         [--allow-create CIDR[,CIDR...]]\n"
           "                         [--create-rate PER_MINUTE[,BURST]] [--max-db-size SIZE]\n"
           "                         [--max-connections N] [--max-connections-per-network N]\n"
           "                         [--header-timeout SECONDS]\n"
           "A short-link service for Vemo Creator. GET /index.php?longurl=URL answers with a\n"
           "short link http://NAME[:PORT]/CODE; GET /CODE redirects to the long URL, /CODE+\n"
           "shows how often it was used, and / is a page with a form that makes links.\n"
           "Programs use /api/links with a key; takedowns, backup and restore, export and\n"
           "import and the keys are in 'shortlink-service admin --help'.\n"
           "\n"
           "  --listen ADDR:PORT  address and TCP port to listen on (default 127.0.0.1:80;\n"
           "                      port 0 takes any free port; IPv6 as [ADDR]:PORT); the\n"
           "                      sockets passed by systemd (LISTEN_FDS) take its place\n"
           "  --host [http://|https://]NAME[:PORT]\n"
           "                      the service's public base URL: host written into the short\n"
           "                      links (default $SHORTLINK_HOST, else localhost, with the\n"
           "                      listening port unless that is 80); with https:// the API\n"
           "                      and the pages give https links, index.php still http ones\n"
           "  --db PATH|URI       SQLite file holding the links, created when missing\n"
           "                      (default $SHORTLINK_DB, else shortlinks.db in the\n"
           "                      working directory), or a PostgreSQL connection URI\n"
           "                      postgresql://USER@HOST:PORT/DBNAME shared by several nodes\n"
           "  --redirect 302|301  status of the redirects (default 302: every visit reaches\n"
           "                      the service and is counted; 301 is kept by browsers for\n"
           "                      good, so a browser's repeat visits are not counted)\n"
           "  --allow-create CIDR[,CIDR...]\n"
           "                      networks whose clients may create links and read\n"
           "                      /metrics (default loopback and the private ranges:\n"
           "                      127.0.0.0/8,::1,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,\n"
           "                      fc00::/7); others get 403; 0.0.0.0/0,::/0 lets everyone\n"
           "  --create-rate PER_MINUTE[,BURST]\n"
           "                      creates per client address, IPv6 per /64 (default 30\n"
           "                      a minute, burst 10; off: no limit; each at least 1);\n"
           "                      more get 429\n"
           "  --max-db-size SIZE  refuse creates with 507 once the links take SIZE bytes\n"
           "                      (K, M, G: powers of 1024; default off)\n"
           "  --max-connections N connections served at once (default: as many as the\n"
           "                      descriptor limit allows, up to 65536); more wait in the\n"
           "                      kernel's queue\n"
           "  --max-connections-per-network N|off\n"
           "                      connections one IPv4 /24 or IPv6 /64 may hold (default\n"
           "                      half of --max-connections, at least 1000); more are\n"
           "                      closed at once\n"
           "  --header-timeout SECONDS|off\n"
           "                      a request's head must arrive within this time of the\n"
           "                      connection's start or its last answer, however slowly\n"
           "                      (default 10); a body within as long again plus 1 s per\n"
           "                      KiB; the connection is closed otherwise\n"
           "  --help              show this text and exit\n"
           "  --version           show the version and exit\n"
           "\n"
           "GET /healthz answers 200 while the database answers and takes writes, else 503;\n"
           "GET /metrics gives the counters in the Prometheus text format.\n"
           "Logs one line per answered request on standard error. Stops on SIGTERM or SIGINT.\n"
           "Exit status 0 after a stop, 1 on any error.\n";
}

// VEMO_VERSION must expand to a string literal, since it is joined to its neighbours as adjacent
// literals.
std::string VersionText() { return "shortlink-service " VEMO_VERSION "\n"; }

}  // namespace vemo
