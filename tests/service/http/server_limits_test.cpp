#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "service/http/address_ranges.h"
#include "service/http/create_rate_limit.h"
#include "service/http/server_options.h"
#include "tests/support/named_case.h"

namespace vemo {

namespace {

IpAddress Address(const std::string& text) {
    IpAddress address{};
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return MappedIpv4(ntohl(v4.s_addr));
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), address.data()), 1) << text;
    return address;
}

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
              "--max-db-size wants a size such as 500M, or off, not 'lots'"}}) {
        EXPECT_EQ(ParseCommandLine(row.arguments).error, row.error);
    }
    const CommandLine given =
        ParseCommandLine({"--allow-create", "none", "--create-rate", "6,3", "--max-db-size", "1M"});
    EXPECT_EQ(given.error, "");
    EXPECT_FALSE(given.server.createNetworks.Contains(Address("127.0.0.1")));
    EXPECT_EQ(given.server.createRate.perMinute, 6u);
    EXPECT_EQ(given.server.createRate.burst, 3u);
    EXPECT_EQ(given.server.maxDatabaseBytes, 1u << 20);
}

}  // namespace

}  // namespace vemo
