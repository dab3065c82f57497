#include "service/http/server_options.h"

#include <gtest/gtest.h>

#include <string>

namespace vemo {

namespace {

TEST(ParseCommandLine, TakesListenHostAndDatabase) {
    const CommandLine parsed =
        ParseCommandLine({"--listen", "0.0.0.0:8080", "--host=links.example:8080", "--db",
                          "/tmp/l.db", "--redirect", "301"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.server.listenAddress, "0.0.0.0");
    EXPECT_EQ(parsed.server.listenPort, 8080);
    EXPECT_EQ(parsed.server.serviceHost, "links.example:8080");
    EXPECT_EQ(parsed.databasePath, "/tmp/l.db");
    EXPECT_TRUE(parsed.server.permanentRedirects);
    EXPECT_FALSE(parsed.showHelp);
}

TEST(ParseCommandLine, DefaultsToLocalhostPort80AndFileInWorkingDirectory) {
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
    const CommandLine version = ParseCommandLine({"--db", "x.db", "--version"});
    EXPECT_EQ(version.error, "");
    EXPECT_TRUE(version.showVersion);
    EXPECT_FALSE(version.showHelp);
}

// Without --host the links lead to the port the service listens on.
TEST(DefaultServiceHost, NamesThePortUnlessItIs80) {
    EXPECT_EQ(DefaultServiceHost(80), "localhost");
    EXPECT_EQ(DefaultServiceHost(8080), "localhost:8080");
}

TEST(ParseCommandLine, RefusesUnusableArguments) {
    const std::vector<std::vector<std::string>> cases = {
        {"--verbose"},         {"--listen"},           {"--listen", "8080"},
        {"--listen", "a:"},    {"--listen", ":80"},    {"--listen", "a:65536"},
        {"--listen", "a:-1"},  {"--listen", "::1:80"}, {"--host", ""},
        {"--host", "a/b"},     {"--host=a b"},         {"--db="},
        {"localhost"},         {"--db", "a", "b"},     {"--version=1"},
        {"--redirect", "307"}, {"--redirect="},
    };
    for (const auto& arguments : cases) {
        EXPECT_NE(ParseCommandLine(arguments).error, "") << arguments[0];
    }
}

TEST(ParseListenAddress, AcceptsBracketedIpv6AndPortZero) {
    const auto v6 = ParseListenAddress("[::1]:0");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->address, "::1");
    EXPECT_EQ(v6->port, 0);
}

}  // namespace

}  // namespace vemo
