/*
 * Checks the service's limit pieces directly, without starting it: which networks may create, the
 * per-client create token bucket, the parsing of limit options, connection limits chosen from the
 * descriptors the process may open, per-network connection caps, and the watcher that shuts
 * connections past their deadline. Every address is written as text and turned by Address into the
 * one IpAddress form, IPv4 as an IPv4-mapped address, so each piece is fed both families the same
 * way. Network caps take two steps, Reserve for an address and Claim once the connection exists,
 * with Release when it closes.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "service/http/address_ranges.h"
#include "service/http/connection_deadlines.h"
#include "service/http/connection_limits.h"
#include "service/http/create_rate_limit.h"
#include "service/http/network_caps.h"
#include "service/http/server_options.h"
#include "tests/support/named_case.h"

namespace vemo {

namespace {

// inet_pton gives IPv4 in network byte order, so ntohl makes the host-order number MappedIpv4
// takes; other text is read as IPv6 straight into the address's bytes, and text that is neither
// fails the check.
IpAddress Address(const std::string& text) {
    IpAddress address{};
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return MappedIpv4(ntohl(v4.s_addr));
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), address.data()), 1) << text;
    return address;
}

// A list as the command line gives it, with addresses that must fall inside and ones that must
// not.
struct RangesCase : NamedCase {
    const char* list;
    std::vector<const char*> inside;
    std::vector<const char*> outside;
};

class AddressRangesTest : public testing::TestWithParam<RangesCase> {};

TEST_P(AddressRangesTest, HoldsExactlyItsNetworks) {
    const auto ranges = AddressRanges::Parse(GetParam().list);
    ASSERT_TRUE(ranges);
    for (const char* address : GetParam().inside) {
        EXPECT_TRUE(ranges->Contains(Address(address))) << address;
    }
    for (const char* address : GetParam().outside) {
        EXPECT_FALSE(ranges->Contains(Address(address))) << address;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, AddressRangesTest,
    testing::Values(
        RangesCase{{"Default"},
                   kDefaultCreateNetworks,
                   {"127.0.0.1", "127.255.0.9", "::1", "10.1.2.3", "172.16.0.1", "172.31.255.255",
                    "192.168.178.20", "fd12:3456::1", "::ffff:192.168.1.1"},
                   {"8.8.8.8", "172.32.0.1", "172.15.255.255", "192.169.0.1", "2001:db8::1", "::2",
                    "fe80::1", "11.0.0.1"}},
        RangesCase{{"OneAddress"}, "127.0.0.1", {"127.0.0.1"}, {"127.0.0.2", "::1"}},
        RangesCase{{"OddPrefixLength"},
                   "100.64.0.0/10,2001:db8:8000::/33",
                   {"100.127.255.255", "2001:db8:ffff::1"},
                   {"100.128.0.0", "100.63.255.255", "2001:db8:7fff::1"}},
        RangesCase{{"Everyone"}, "0.0.0.0/0,::/0", {"8.8.8.8", "2001:db8::1", "127.0.0.1"}, {}},
        RangesCase{{"Nobody"}, "", {}, {"127.0.0.1", "::1"}}),
    CaseName());

TEST(AddressRanges, RefusesWhatIsNoNetwork) {
    for (const char* list :
         {"10.0.0.1/8", "10.0.0.0/33", "::1/129", "10.0.0.0/", "10.0.0.0/x", "localhost",
          "10.0.0.0/8,", ",10.0.0.0/8", "10.0.0.0/8,,::1", "1.2.3.4/ 8", "fe80::1/10"}) {
        EXPECT_FALSE(AddressRanges::Parse(list)) << list;
    }
}

// One create, at an offset from the start; waitSeconds is the count of the wait Take returns when
// it refuses.
struct RateStep {
    const char* client;
    int secondsLater;                // after the start
    std::optional<int> waitSeconds;  // nullopt: the create may go ahead
};

struct RateCase : NamedCase {
    CreateRate rate;
    std::vector<RateStep> steps;
    std::size_t maxClients = 65536;
};

class CreateRateLimitTest : public testing::TestWithParam<RateCase> {};

TEST_P(CreateRateLimitTest, LetsThroughWhatTheBucketHolds) {
    CreateRateLimit limit(GetParam().rate, GetParam().maxClients);
    // Times come from a fixed point on the limit's own clock rather than from now, so each step's
    // time is exact and the waits do not depend on how fast the test runs.
    const auto start = CreateRateLimit::Clock::time_point() + std::chrono::hours(1);
    int step = 0;
    for (const RateStep& row : GetParam().steps) {
        const auto wait =
            limit.Take(Address(row.client), start + std::chrono::seconds(row.secondsLater));
        EXPECT_EQ(wait ? std::optional<int>(static_cast<int>(wait->count())) : std::nullopt,
                  row.waitSeconds)
            << "step " << step << ": " << row.client;
        ++step;
    }
}

// At 60 a minute a token returns each second: BurstThenWait spends its burst of 2 at second 0,
// then waits 1. At 2 a minute a token takes 30 seconds, so at second 29 the wait is 1. One IPv6
// /64 shares a bucket, yet mapped IPv4 addresses are counted apart. With room for 2 buckets a
// third client waits 1 second, then passes once the others have refilled.
INSTANTIATE_TEST_SUITE_P(
    Buckets, CreateRateLimitTest,
    testing::Values(
        RateCase{{"BurstThenWait"},
                 {60, 2},
                 {{"203.0.113.1", 0, {}},
                  {"203.0.113.1", 0, {}},
                  {"203.0.113.1", 0, 1},
                  {"203.0.113.1", 1, {}},
                  {"203.0.113.1", 1, 1}}},
        RateCase{{"SlowRateWaitsLonger"},
                 {2, 1},
                 {{"203.0.113.1", 0, {}},
                  {"203.0.113.1", 0, 30},
                  {"203.0.113.1", 29, 1},
                  {"203.0.113.1", 30, {}}}},
        RateCase{{"Ipv4AddressesApart"},
                 {60, 1},
                 {{"203.0.113.1", 0, {}}, {"203.0.113.2", 0, {}}, {"203.0.113.1", 0, 1}}},
        RateCase{{"Ipv6CountedPer64"},
                 {60, 1},
                 {{"2001:db8:1:2::1", 0, {}},
                  {"2001:db8:1:2:ffff::9", 0, 1},
                  {"2001:db8:1:3::1", 0, {}}}},
        RateCase{{"MappedIpv4NotLumpedTogether"},
                 {60, 1},
                 {{"::ffff:198.51.100.1", 0, {}}, {"::ffff:198.51.100.2", 0, {}}}},
        RateCase{{"IdleBucketsMakeRoom"},
                 {60, 1},
                 {{"203.0.113.1", 0, {}},
                  {"203.0.113.2", 0, {}},
                  {"203.0.113.3", 0, 1},
                  {"203.0.113.3", 1, {}}},
                 2},
        RateCase{{"NoLimit"}, {0, 0}, {{"203.0.113.1", 0, {}}, {"203.0.113.1", 0, {}}}}),
    CaseName());

// A lone number takes a burst of 10 and off reads as {0,0}, no limit; a zero rate or burst, empty
// or negative text, a trailing comma and other separators are refused.
TEST(ParseCreateRate, ReadsRateAndBurst) {
    struct Row {
        const char* text;
        std::optional<std::pair<unsigned, unsigned>> rate;
    };
    for (const Row& row : {Row{"30", {{30, 10}}}, Row{"5,2", {{5, 2}}}, Row{"off", {{0, 0}}},
                           Row{"0", {}}, Row{"0,5", {}}, Row{"5,0", {}}, Row{"", {}}, Row{"-1", {}},
                           Row{"5,", {}}, Row{"x", {}}, Row{"5/2", {}}}) {
        const auto rate = ParseCreateRate(row.text);
        EXPECT_EQ(rate ? std::optional(std::pair(rate->perMinute, rate->burst)) : std::nullopt,
                  row.rate)
            << row.text;
    }
}

// Suffixes count in powers of 1024, so 4K is 4096 and 500M is 500 << 20; 99999999999G, about
// 1.07e20 bytes, exceeds a 64-bit count and is refused, as are T and fractions.
TEST(ParseByteSize, ReadsSuffixes) {
    struct Row {
        const char* text;
        std::optional<std::uint64_t> bytes;
    };
    for (const Row& row : {Row{"4096", 4096}, Row{"4K", 4096}, Row{"500M", 500ull << 20},
                           Row{"2G", 2ull << 30}, Row{"off", 0}, Row{"", {}}, Row{"M", {}},
                           Row{"5T", {}}, Row{"1.5G", {}}, Row{"99999999999G", {}}}) {
        EXPECT_EQ(ParseByteSize(row.text), row.bytes) << row.text;
    }
}

// Each bad value yields one error naming the option and the text as given, in both the "--option
// value" and "--option=value" forms.
TEST(ParseCommandLine, RefusesBadLimitsWithOneLine) {
    struct Row {
        std::vector<std::string> arguments;
        const char* error;
    };
    for (const Row& row :
         {Row{{"--allow-create", "10.0.0.1/8"},
              "--allow-create wants CIDR[,CIDR...] or none, not '10.0.0.1/8'"},
          Row{{"--allow-create="}, "--allow-create wants CIDR[,CIDR...] or none, not ''"},
          Row{{"--create-rate", "fast"},
              "--create-rate wants PER_MINUTE[,BURST] or off, not 'fast'"},
          // "0" was once read as no limit; now it is neither that nor a service that refuses
          // every create, but an error that names "off".
          Row{{"--create-rate", "0"},
              "--create-rate wants at least 1 create a minute, or off for no limit, not '0'"},
          Row{{"--create-rate=00,5"},
              "--create-rate wants at least 1 create a minute, or off for no limit, not '00,5'"},
          Row{{"--max-db-size", "lots"},
              "--max-db-size wants a size such as 500M, or off, not 'lots'"},
          Row{{"--max-connections", "0"}, "--max-connections wants a number above 0, not '0'"},
          Row{{"--max-connections-per-network", "-5"},
              "--max-connections-per-network wants a number above 0 or off, not '-5'"},
          Row{{"--header-timeout", "0"},
              "--header-timeout wants seconds from 1 to 86400 or off, not '0'"},
          Row{{"--header-timeout", "1.5"},
              "--header-timeout wants seconds from 1 to 86400 or off, not '1.5'"}}) {
        EXPECT_EQ(ParseCommandLine(row.arguments).error, row.error);
    }
    // Valid values leave the error empty: none allows no network to create, not even loopback, and
    // 1M means 1 << 20 bytes.
    const CommandLine given =
        ParseCommandLine({"--allow-create", "none", "--create-rate", "6,3", "--max-db-size", "1M"});
    EXPECT_EQ(given.error, "");
    EXPECT_FALSE(given.server.createNetworks.Contains(Address("127.0.0.1")));
    EXPECT_EQ(given.server.createRate.perMinute, 6u);
    EXPECT_EQ(given.server.createRate.burst, 3u);
    EXPECT_EQ(given.server.maxDatabaseBytes, 1u << 20);

    // off for the per-network cap becomes 0, no cap, while leaving the option out gives nullopt,
    // which ChooseConnectionLimits turns into half the total; off for the header timeout is a zero
    // duration.
    const CommandLine connections = ParseCommandLine(
        {"--max-connections", "500", "--max-connections-per-network=off", "--header-timeout=3"});
    EXPECT_EQ(connections.error, "");
    EXPECT_EQ(connections.server.maxConnections, 500u);
    EXPECT_EQ(connections.server.maxConnectionsPerNetwork, 0u);
    EXPECT_EQ(connections.server.headerTimeout, std::chrono::seconds(3));
    EXPECT_EQ(ParseCommandLine({"--header-timeout", "off"}).server.headerTimeout.count(), 0);
    EXPECT_EQ(ParseCommandLine({}).server.maxConnectionsPerNetwork, std::nullopt);
}

// maxConnections 0 asks for the default; perNetwork nullopt asks for the default and 0 for no cap.
struct LimitsCase : NamedCase {
    unsigned maxConnections;
    std::optional<unsigned> perNetwork;
    unsigned descriptors;
    ConnectionLimits chosen;
};

class ConnectionLimitsTest : public testing::TestWithParam<LimitsCase> {};

TEST_P(ConnectionLimitsTest, FollowTheDescriptorsTheProcessMayOpen) {
    const LimitsCase& c = GetParam();
    ServerSettings settings;
    settings.maxConnections = c.maxConnections;
    settings.maxConnectionsPerNetwork = c.perNetwork;
    const ConnectionLimits chosen = ChooseConnectionLimits(settings, c.descriptors);
    EXPECT_EQ(chosen.total, c.chosen.total);
    EXPECT_EQ(chosen.perAddress, c.chosen.perAddress);
    EXPECT_EQ(chosen.perNetwork, c.chosen.perNetwork);
}

// 20000 descriptors give 19872, 9936 per network and 1000 per address; even a million stop at
// 65536. With 1024 descriptors 896 remain, which also bounds one address, so the network gets 896
// rather than 448. A given total above the descriptors falls back to 19872, but a given network
// cap of 300 is kept below the per-address 1000. With 200 descriptors the reserve would leave 72,
// yet each limit is 100.
INSTANTIATE_TEST_SUITE_P(
    Settings, ConnectionLimitsTest,
    testing::Values(
        // By default as many as the descriptors allow less a reserve of 128, a network half.
        LimitsCase{{"DefaultWith20000Descriptors"}, 0, std::nullopt, 20000, {19872, 1000, 9936}},
        LimitsCase{{"DefaultWithManyDescriptors"}, 0, std::nullopt, 1u << 20, {65536, 1000, 32768}},
        // A network holds at least what one address may.
        LimitsCase{{"DefaultWithFewDescriptors"}, 0, std::nullopt, 1024, {896, 896, 896}},
        LimitsCase{{"DefaultWith1500Descriptors"}, 0, std::nullopt, 1500, {1372, 1000, 1000}},
        LimitsCase{{"GivenBelowTheDescriptors"}, 4000, std::nullopt, 20000, {4000, 1000, 2000}},
        LimitsCase{{"GivenAboveTheDescriptors"}, 50000, 300u, 20000, {19872, 1000, 300}},
        LimitsCase{{"NoNetworkCap"}, 0, 0u, 20000, {19872, 1000, 0}},
        LimitsCase{{"HardlyAnyDescriptors"}, 0, std::nullopt, 200, {100, 100, 100}}),
    CaseName());

IpAddress Network(const std::string& client) { return NetworkCaps::NetworkOf(Address(client)); }

TEST(NetworkCaps, CountsIpv4Per24AndIpv6Per64) {
    struct Row {
        const char* client;
        const char* network;
    };
    // IPv4 keeps its first three bytes and IPv6 its first 64 bits; a mapped address counts as
    // IPv4, and ::1 falls in ::/64.
    for (const Row& row :
         {Row{"203.0.113.77", "203.0.113.0"}, Row{"10.1.2.3", "10.1.2.0"},
          Row{"::ffff:198.51.100.9", "198.51.100.0"}, Row{"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::"},
          Row{"2001:db8:1:2:ffff::1", "2001:db8:1:2::"}, Row{"::1", "::"}}) {
        EXPECT_EQ(Network(row.client), Address(row.network)) << row.client;
    }
}

TEST(NetworkCaps, NetworkAtItsCapTakesNoMoreUntilOneCloses) {
    NetworkCaps caps(2);
    ASSERT_TRUE(caps.Reserve(Address("203.0.113.1")));
    caps.Claim();
    ASSERT_TRUE(caps.Reserve(Address("203.0.113.2")));
    caps.Claim();
    EXPECT_FALSE(caps.Reserve(Address("203.0.113.3")));
    EXPECT_FALSE(caps.Reserve(Address("203.0.113.1")));
    ASSERT_TRUE(caps.Reserve(Address("203.0.114.1"))) << "another network is not held back";
    caps.Claim();
    caps.Release(Address("203.0.113.2"));
    EXPECT_TRUE(caps.Reserve(Address("203.0.113.200")));
    caps.Claim();
    EXPECT_FALSE(caps.Reserve(Address("203.0.113.4")));
}

// A place reserved for a connection that was never set up goes back with the thread's next
// reservation: the network is not held full by connections that do not exist.
TEST(NetworkCaps, UnclaimedPlaceIsGivenBack) {
    NetworkCaps caps(1);
    ASSERT_TRUE(caps.Reserve(Address("2001:db8::1")));
    // Succeeds only because the first, never claimed, place was given back; after this claim the
    // /64 is full.
    EXPECT_TRUE(caps.Reserve(Address("2001:db8::2")));
    caps.Claim();
    EXPECT_FALSE(caps.Reserve(Address("2001:db8::3")));
}

TEST(NetworkCaps, NoCapAdmitsAll) {
    NetworkCaps caps(0);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(caps.Reserve(Address("203.0.113.1")));
        caps.Claim();
    }
}

// A connected pair of stream sockets: the service's end and the client's.
struct SocketPair {
    // fds[0] is the service's end and fds[1] the client's; SOCK_CLOEXEC keeps them out of programs
    // the test process starts.
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~SocketPair() {
        close(fds[0]);
        close(fds[1]);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
    // Whether the client's end saw the service's end shut down within wait.
    bool ClientSeesEnd(std::chrono::milliseconds wait) const {
        pollfd ready = {fds[1], POLLIN, 0};
        char byte = 0;
        // recv returns 0 only at end of stream; MSG_DONTWAIT keeps the call from blocking, and a
        // byte of data read means no end was seen.
        return poll(&ready, 1, static_cast<int>(wait.count())) == 1 &&
               recv(fds[1], &byte, 1, MSG_DONTWAIT) == 0;
    }
    int fds[2] = {-1, -1};
};

TEST(ConnectionDeadlines, ShutsOnlyTheConnectionsPastTheirDeadline) {
    using Clock = ConnectionDeadlines::Clock;
    // Watch registers a descriptor with a deadline and returns the handle that SetDeadline and
    // Forget take; the time point max stands for no deadline.
    ConnectionDeadlines deadlines(std::chrono::milliseconds(10));
    deadlines.Open();
    SocketPair late, extended, none, forgotten;
    const auto soon = Clock::now() + std::chrono::milliseconds(300);
    ConnectionDeadlines::Watched* lateWatch = deadlines.Watch(late.fds[0], soon);
    ConnectionDeadlines::Watched* extendedWatch = deadlines.Watch(extended.fds[0], soon);
    ConnectionDeadlines::SetDeadline(*extendedWatch, Clock::now() + std::chrono::hours(1));
    ConnectionDeadlines::Watched* noneWatch = deadlines.Watch(none.fds[0], soon);
    ConnectionDeadlines::SetDeadline(*noneWatch, Clock::time_point::max());
    // Watched and forgotten at once, so its 300 ms deadline must not shut it.
    deadlines.Forget(deadlines.Watch(forgotten.fds[0], soon));

    EXPECT_TRUE(late.ClientSeesEnd(std::chrono::seconds(5)));
    // The late one was shut on a pass that looked at all of them.
    EXPECT_FALSE(extended.ClientSeesEnd(std::chrono::milliseconds(0)));
    EXPECT_FALSE(none.ClientSeesEnd(std::chrono::milliseconds(0)));
    EXPECT_FALSE(forgotten.ClientSeesEnd(std::chrono::milliseconds(0)));
    // The remaining handles are forgotten before Close; the sockets themselves are closed by the
    // SocketPair destructors.
    deadlines.Forget(lateWatch);
    deadlines.Forget(extendedWatch);
    deadlines.Forget(noneWatch);
    deadlines.Close();
}

}  // namespace

}  // namespace vemo
