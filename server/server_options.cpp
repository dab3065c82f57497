/*
 * Reads the service's command line into a CommandLine. ParseCommandLine feeds the arguments to
 * getopt_long, long options only apart from -h, and hands each option's value to TakeValue, which
 * checks it and writes it into the settings; the first unusable option stops parsing with
 * result.error set and the rest left at their defaults. ParseListenAddress splits ADDR:PORT for
 * --listen, and DefaultServiceHost names the link host for a listening port.
 */
#include "server_options.h"

#include <getopt.h>

#include <charconv>

namespace {

bool IsHostChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
}

// Only the characters are checked, not their order: "a:b:c" or "]x[" pass.
bool IsServiceHost(std::string_view host) {
    if (host.empty()) return false;
    for (char c : host) {
        if (!IsHostChar(c)) return false;
    }
    return true;
}

// Each id is the character getopt_long returns for its long option; only 'h' is also a short
// option, through the option string.
enum OptionId : int {
    kListen = 'l',
    kHost = 'H',
    kDatabase = 'd',
    kRedirect = 'r',
    kHelp = 'h',
    kVersion = 'V',
};

// The all-null entry ends the table for getopt_long.
constexpr option kOptions[] = {
    {"listen", required_argument, nullptr, kListen},
    {"host", required_argument, nullptr, kHost},
    {"db", required_argument, nullptr, kDatabase},
    {"redirect", required_argument, nullptr, kRedirect},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// The value of one option into result; false with result.error set when it cannot be used.
bool TakeValue(int id, const std::string& value, CommandLine& result) {
    switch (id) {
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
        case kHost:
            if (!IsServiceHost(value)) {
                result.error = "--host wants NAME or NAME:PORT, not '" + value + "'";
                return false;
            }
            result.server.serviceHost = value;
            return true;
        case kDatabase:
            // An empty value, as from "--db=", is refused; any other text is kept as it is.
            if (value.empty()) {
                result.error = "--db wants a file name";
                return false;
            }
            result.databasePath = value;
            result.databaseGiven = true;
            return true;
        case kRedirect:
            // Only the exact strings pass: "0301" or " 301" are refused.
            if (value != "301" && value != "302") {
                result.error = "--redirect wants 301 or 302, not '" + value + "'";
                return false;
            }
            result.server.permanentRedirects = value == "301";
            return true;
        // --help and --version carry no value; the caller has already recorded them.
        default:
            return true;
    }
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
    // The last colon splits, so an IPv6 address keeps its own colons: "[::1]:8080" gives "[::1]"
    // and "8080".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view address = text.substr(0, colon);
    const std::string_view portText = text.substr(colon + 1);
    // Brackets are stripped only around something: "[]:80" keeps them and is refused below.
    if (address.starts_with('[') && address.ends_with(']') && address.size() > 2) {
        address = address.substr(1, address.size() - 2);
    } else if (address.find_first_of(":[]") != std::string_view::npos) {
        return std::nullopt;
    }
    // More than five characters is refused before conversion, so "000080" fails though its value
    // is 80.
    if (address.empty() || portText.empty() || portText.size() > 5) return std::nullopt;
    unsigned port = 0;
    const auto [end, error] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // from_chars must use up the whole text: "80x" and "+80" fail, and "70000" lies above the
    // range.
    if (error != std::errc() || end != portText.data() + portText.size() || port > 65535) {
        return std::nullopt;
    }
    return ListenAddress{std::string(address), static_cast<std::uint16_t>(port)};
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine result;
    // getopt wants the program name in argv[0] and a null after the last argument; owned keeps the
    // strings alive for the argv pointers into them.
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
        // The leading "+" stops at the first word that is no option, which is reported below; the
        // ":" makes a missing value come back as ':' instead of '?'.
        const int id = getopt_long(argc, argv.data(), "+:h", kOptions, nullptr);
        if (id == -1) break;
        // The argument getopt last stepped past, used to name it in error messages; empty when
        // optind lies beyond the end.
        const std::string current = optind - 1 < argc ? owned[optind - 1] : std::string();
        if (id == '?') {
            // "--bogus=1" is reported as "--bogus".
            result.error = "unknown argument '" + current.substr(0, current.find('=')) + "'";
            return result;
        }
        if (id == ':') {
            result.error = current + " needs a value";
            return result;
        }
        if (id == kHelp) result.showHelp = true;
        if (id == kVersion) result.showVersion = true;
        // Help and version pass through TakeValue as well, with an empty value that its default
        // case accepts.
        if (!TakeValue(id, optarg != nullptr ? optarg : "", result)) return result;
    }
    // "--db x stray" stops at "stray", which is refused here.
    if (optind < argc) result.error = "unknown argument '" + owned[optind] + "'";
    return result;
}

std::string DefaultServiceHost(std::uint16_t listenPort) {
    // Port 80 is left out as HTTP's default: 80 gives "localhost", 8080 gives "localhost:8080".
    return listenPort == 80 ? "localhost" : "localhost:" + std::to_string(listenPort);
}

std::string UsageText() {
    // Keep in step with kOptions and the checks in TakeValue.
    return "Usage: shortlink-service [--listen ADDR:PORT] [--host NAME[:PORT]] [--db PATH|URI]\n"
           "                         [--redirect 301|302]\n"
           "A short-link service for Vemo Creator. GET /index.php?longurl=URL answers with a\n"
           "short link http://NAME[:PORT]/CODE; GET /CODE redirects to the long URL, /CODE+\n"
           "shows how often it was used, and / is a page with a form that makes links.\n"
           "\n"
           "  --listen ADDR:PORT  address and TCP port to listen on (default 127.0.0.1:80;\n"
           "                      port 0 takes any free port; IPv6 as [ADDR]:PORT); a socket\n"
           "                      passed by systemd (LISTEN_FDS) takes its place\n"
           "  --host NAME[:PORT]  host written into the short links (default localhost, with\n"
           "                      the listening port unless that is 80)\n"
           "  --db PATH|URI       SQLite file holding the links, created when missing\n"
           "                      (default $SHORTLINK_DB, else shortlinks.db in the\n"
           "                      working directory), or a PostgreSQL connection URI\n"
           "                      postgresql://USER@HOST:PORT/DBNAME shared by several nodes\n"
           "  --redirect 302|301  status of the redirects (default 302: every visit reaches\n"
           "                      the service and is counted; 301 is kept by browsers for\n"
           "                      good, so a browser's repeat visits are not counted)\n"
           "  --help              show this text and exit\n"
           "  --version           show the version and exit\n"
           "\n"
           "Logs one line per request on standard error. Stops on SIGTERM or SIGINT.\n"
           "Exit status 0 after a stop, 1 on any error.\n";
}

// Pasted together at compile time, so VEMO_VERSION must expand to a string literal.
std::string VersionText() { return "shortlink-service " VEMO_VERSION "\n"; }
