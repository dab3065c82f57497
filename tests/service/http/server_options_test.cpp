/*
 * Tests how the service's command line is read. ParseCommandLine fills a CommandLine with server
 * settings, a database path and help and version flags, and it reports a refusal as a non-empty
 * error string. ParsePublicBase reads a --host value into a host and an https flag.
 * UseHostFromEnvironment must run after parsing, on the parsed result, and it fills the host only
 * when no --host was given. ParseListenAddress splits an ADDR:PORT text into its address and port.
 */
#include "service/http/server_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "service/links/long_url.h"

namespace vemo {

namespace {

// Both the "--name value" and "--name=value" forms appear here. --listen is split into an address
// and a port, and "--redirect 301" turns permanent redirects on.
TEST(ParseCommandLine, TakesListenHostAndDatabase) {
    const CommandLine parsed =
        ParseCommandLine({"--listen", "0.0.0.0:8080", "--host=links.example:8080", "--db",
                          "/tmp/l.db", "--redirect", "301"});
    // An ASSERT rather than an EXPECT, because the other fields only mean something when parsing
    // gave no error.
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.server.listenAddress, "0.0.0.0");
    EXPECT_EQ(parsed.server.listenPort, 8080);
    EXPECT_EQ(parsed.server.serviceHost, "links.example:8080");
    EXPECT_EQ(parsed.databasePath, "/tmp/l.db");
    EXPECT_TRUE(parsed.server.permanentRedirects);
    EXPECT_FALSE(parsed.showHelp);
}

TEST(ParseCommandLine, DefaultsToLocalhostPort80AndFileInWorkingDirectory) {
    // No arguments at all is no error: every field keeps its default, and the service host stays
    // empty.
    const CommandLine parsed = ParseCommandLine({});
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.server.listenAddress, "127.0.0.1");
    EXPECT_EQ(parsed.server.listenPort, 80);
    EXPECT_EQ(parsed.server.serviceHost, "");
    EXPECT_EQ(parsed.databasePath, "shortlinks.db");
    EXPECT_FALSE(parsed.server.permanentRedirects);
}

TEST(ParseCommandLine, HelpAndVersionAsLongOrShortOptions) {
    EXPECT_TRUE(ParseCommandLine({"-h"}).showHelp);
    EXPECT_TRUE(ParseCommandLine({"--help"}).showHelp);
    // --version is found even after other options, and it does not set showHelp as well.
    const CommandLine version = ParseCommandLine({"--db", "x.db", "--version"});
    EXPECT_EQ(version.error, "");
    EXPECT_TRUE(version.showVersion);
    EXPECT_FALSE(version.showHelp);
}

// Without --host the links lead to the port the service listens on.
TEST(DefaultServiceHost, NamesThePortUnlessItIs80) {
    // Port 80 is left out of the host, so 80 gives "localhost" while 8080 gives "localhost:8080".
    EXPECT_EQ(DefaultServiceHost(80), "localhost");
    EXPECT_EQ(DefaultServiceHost(8080), "localhost:8080");
}

TEST(ParseCommandLine, RefusesUnusableArguments) {
    // Each case must be refused on its own. The cases cover unknown options, missing or empty
    // values, ports outside 0..65535 such as 65536 and -1, an IPv6 address without brackets, hosts
    // with a path or a blank, a stray positional argument, a value given to --version, a redirect
    // code such as 307, and a non-http scheme.
    const std::vector<std::vector<std::string>> cases = {
        {"--verbose"},
        {"--listen"},
        {"--listen", "8080"},
        {"--listen", "a:"},
        {"--listen", ":80"},
        {"--listen", "a:65536"},
        {"--listen", "a:-1"},
        {"--listen", "::1:80"},
        {"--host", ""},
        {"--host", "a/b"},
        {"--host=a b"},
        {"--db="},
        {"localhost"},
        {"--db", "a", "b"},
        {"--version=1"},
        {"--redirect", "307"},
        {"--redirect="},
        {"--host", "ftp://a"},
        {"--host", "https://a/b"},
    };
    for (const auto& arguments : cases) {
        // The first argument labels the failure, but several cases share "--listen", so this label
        // alone may not single one out.
        EXPECT_NE(ParseCommandLine(arguments).error, "") << arguments[0];
    }
}

// --host is the service's public base URL: a bare host means http, as it always has.
TEST(ParsePublicBase, ReadsSchemeHostAndPort) {
    struct Row {
        const char* text;
        std::optional<std::pair<std::string, bool>> base;  // host and whether https
    };
    // A nullopt base means the text is refused. The scheme's letter case does not matter, one
    // trailing slash is allowed, and a bracketed IPv6 host keeps its port. Any further path, a
    // user part, or a scheme without "//" is refused.
    for (const Row& row : {
             Row{"links.example.org", {{"links.example.org", false}}},
             Row{"links.example.org:8080", {{"links.example.org:8080", false}}},
             Row{"http://links.example.org", {{"links.example.org", false}}},
             Row{"https://links.example.org", {{"links.example.org", true}}},
             Row{"https://links.example.org/", {{"links.example.org", true}}},
             Row{"HTTPS://links.example.org:8443", {{"links.example.org:8443", true}}},
             Row{"https://[2001:db8::1]:8443", {{"[2001:db8::1]:8443", true}}},
             Row{"https://", {}},
             Row{"https:///", {}},
             Row{"ftp://links.example.org", {}},
             Row{"https://links.example.org/x", {}},
             Row{"https://links.example.org//", {}},
             Row{"https://user@links.example.org", {}},
             Row{"https:links.example.org", {}},
         }) {
        const auto base = ParsePublicBase(row.text);
        // Turning the result into an optional pair lets one comparison check refused and accepted
        // rows alike.
        EXPECT_EQ(base ? std::optional(std::pair(base->host, base->https)) : std::nullopt, row.base)
            << row.text;
    }
}

TEST(UseHostFromEnvironment, TakesTheVariableOnlyWithoutHost) {
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        const char* variable;  // nullptr: not set
        std::string host;
        bool https;
        std::string error;
    };
    for (const Row& row : {
             Row{"Unset", {}, nullptr, "", false, ""},
             Row{"Empty", {}, "", "", false, ""},
             Row{"BareHost", {}, "links.example.org", "links.example.org", false, ""},
             Row{"Https", {}, "https://links.example.org", "links.example.org", true, ""},
             Row{"ArgumentWins",
                 {"--host", "arg.example"},
                 "https://env.example",
                 "arg.example",
                 false,
                 ""},
             Row{"Unusable",
                 {},
                 "links.example.org/x",
                 "",
                 false,
                 "$SHORTLINK_HOST wants NAME[:PORT], http://NAME[:PORT] or https://NAME[:PORT], "
                 "not 'links.example.org/x'"},
         }) {
        // The arguments must parse cleanly first, so any error checked after
        // UseHostFromEnvironment can only come from the variable. A --host argument keeps
        // precedence over the variable.
        CommandLine parsed = ParseCommandLine(row.arguments);
        ASSERT_EQ(parsed.error, "") << row.name;
        UseHostFromEnvironment(parsed, row.variable);
        EXPECT_EQ(parsed.error, row.error) << row.name;
        EXPECT_EQ(parsed.server.serviceHost, row.host) << row.name;
        EXPECT_EQ(parsed.server.publicHttps, row.https) << row.name;
    }
}

TEST(ParseListenAddress, AcceptsBracketedIpv6AndPortZero) {
    // The brackets are stripped from the address, and port 0 is accepted as a port.
    const auto v6 = ParseListenAddress("[::1]:0");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->address, "::1");
    EXPECT_EQ(v6->port, 0);
}

}  // namespace

}  // namespace vemo
