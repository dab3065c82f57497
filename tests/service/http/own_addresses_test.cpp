// Links to the machine itself are refused whatever address the service listens on: a link to
// one of its interface addresses would lead a visitor back to the machine, and maybe in a loop
// through the service. The real service, listening on loopback only as behind a proxy.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "service/routes/request_router.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"

namespace vemo {

namespace {

// The machine's interface addresses as a URL writes them ("192.0.2.2", "[fd00::2]"), read here
// with getifaddrs and inet_ntop.
std::vector<std::string> InterfaceHostsOfThisMachine() {
    std::vector<std::string> hosts;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) return hosts;
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (entry->ifa_addr->sa_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr,
                      text, sizeof text);
            hosts.emplace_back(text);
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr,
                      text, sizeof text);
            hosts.push_back("[" + std::string(text) + "]");
        }
    }
    freeifaddrs(interfaces);
    return hosts;
}

std::string CreateTarget(const std::string& longUrl) { return "/index.php?longurl=" + longUrl; }

class OwnAddressesTest : public testing::Test {
protected:
    void SetUp() override {
        m_service.emplace(SHORTLINK_SERVICE_EXE,
                          std::vector<std::string>{"--listen", "127.0.0.1:0", "--host",
                                                   "links.example.org", "--create-rate", "off",
                                                   "--db", (m_dir.Path() / "links.db").string()});
        m_port = m_service->WaitUntilListening();
        ASSERT_NE(m_port, 0) << m_service->Errors();
    }
    void TearDown() override { EXPECT_EQ(m_service->Stop(), 0) << m_service->Errors(); }

    HttpReply Create(const std::string& longUrl) const {
        return HttpExchange(m_port, GetRequest(CreateTarget(longUrl)));
    }

    ScopedTempDir m_dir;
    std::optional<ServiceUnderTest> m_service;
    std::uint16_t m_port = 0;
};

TEST_F(OwnAddressesTest, EveryInterfaceAddressAndLoopbackFormIsRefused) {
    const std::vector<std::string> interfaces = InterfaceHostsOfThisMachine();
    ASSERT_FALSE(interfaces.empty()) << "getifaddrs lists no address";
    std::vector<std::string> hosts = interfaces;
    // Loopback in the forms a browser reads as 127.x or ::1.
    for (const char* loopback : {"127.0.0.2", "127.1", "127.255.255.254", "0x7f000001",
                                 "2130706433", "[::1]", "[::ffff:127.0.0.1]", "[::ffff:7f00:2]"}) {
        hosts.emplace_back(loopback);
    }
    for (const std::string& host : hosts) {
        for (const std::string& url : {"http://" + host + "/", "https://" + host + ":8443/x?y"}) {
            const HttpReply reply = Create(url);
            EXPECT_EQ(reply.status, 400) << url;
            EXPECT_EQ(reply.body, kMessageOwnLink) << url;
        }
    }
    // An address the machine does not hold is shortened, so the refusals above are its own.
    const std::string elsewhere = "198.51.100.7";
    ASSERT_EQ(std::count(interfaces.begin(), interfaces.end(), elsewhere), 0);
    const HttpReply created = Create("http://" + elsewhere + "/");
    EXPECT_EQ(created.status, 200) << created.body;
    EXPECT_TRUE(created.body.starts_with("http://links.example.org/")) << created.body;
}

// Runs only in a private network namespace, where the test may add and remove addresses itself.
class OwnAddressesNetns : public OwnAddressesTest {
protected:
    void SetUp() override {
        if (std::getenv("VEMO_PRIVATE_NETNS") == nullptr) {
            GTEST_SKIP() << "changes the interfaces' addresses; runs only inside a private network "
                            "namespace (ctest entry http_own_addresses_netns)";
        }
        OwnAddressesTest::SetUp();
    }
    void TearDown() override {
        if (m_service) OwnAddressesTest::TearDown();
    }

    static void ChangeAddress(const std::string& change) {
        const ProgramRun run = RunProgram({"sh", "-c", "ip " + change}, kServiceWait);
        ASSERT_EQ(run.exitStatus, 0) << change << ": " << run.errors;
    }
};

// An address added while the service runs is refused from the next create on, and one removed is
// no longer the machine's; no restart, no waiting.
TEST_F(OwnAddressesNetns, AddressesChangedWhileRunningCountFromTheNextCreate) {
    struct Step {
        const char* change;  // to the addresses, before the creates
        int v4Status;        // of a create of a link to 10.77.0.1
        int v6Status;        // and to [2001:db8:77::1]
    };
    const Step steps[] = {
        {nullptr, 200, 200},
        {"addr add 10.77.0.1/32 dev lo", 400, 200},
        {"-6 addr add 2001:db8:77::1/128 dev lo nodad", 400, 400},
        {"addr del 10.77.0.1/32 dev lo", 200, 400},
        {"-6 addr del 2001:db8:77::1/128 dev lo", 200, 200},
    };
    int round = 0;
    for (const Step& step : steps) {
        if (step.change != nullptr) ChangeAddress(step.change);
        ++round;
        // A path of its own each round: a URL shortened before would be answered from the store.
        const std::string path = "/round" + std::to_string(round);
        const HttpReply v4 = Create("http://10.77.0.1" + path);
        EXPECT_EQ(v4.status, step.v4Status) << (step.change ? step.change : "start") << v4.body;
        const HttpReply v6 = Create("http://[2001:db8:77::1]" + path);
        EXPECT_EQ(v6.status, step.v6Status) << (step.change ? step.change : "start") << v6.body;
    }
}

}  // namespace

}  // namespace vemo
