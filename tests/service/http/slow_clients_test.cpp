// Slow and hostile clients against the real executable: the connections they may hold, the
// deadline of a request that trickles in, and a normal client served all the while.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/http/client_socket.h"
#include "tests/service/http/service_process.h"
#include "tests/support/named_case.h"
#include "tests/support/temp_dir.h"

namespace vemo {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// 127.A.B.C
constexpr std::uint32_t Loopback(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    return (127u << 24) | (a << 16) | (b << 8) | c;
}

// The connections one test may open: its soft limit raised to the hard one.
rlim_t RaiseOpenFiles() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

class SlowClientsTest : public testing::Test {
protected:
    // The executable with these options on a loopback port of its own.
    void Start(std::vector<std::string> options) {
        std::vector<std::string> arguments = {"--listen", "127.0.0.1:0",
                                              "--host",   "localhost",
                                              "--db",     (m_dir.Path() / "links.db").string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        m_service.emplace(arguments);
        m_port = m_service->WaitUntilListening();
        ASSERT_NE(m_port, 0) << m_service->Errors();
    }
    void TearDown() override {
        if (!m_service) return;
        m_service->Signal(SIGTERM);
        EXPECT_EQ(m_service->WaitForExit(), 0) << m_service->Errors();
    }

    // count connections from each of the sources, each having sent head.
    std::vector<std::unique_ptr<Socket>> Hold(const std::vector<std::uint32_t>& sources, int count,
                                              const std::string& head) {
        std::vector<std::unique_ptr<Socket>> held;
        for (const std::uint32_t source : sources) {
            for (int i = 0; i < count; ++i) {
                held.push_back(std::make_unique<Socket>(m_port, source));
                EXPECT_TRUE(held.back()->Connected()) << "connection " << held.size();
                held.back()->TrySend(head);
            }
        }
        return held;
    }

    ScopedTempDir m_dir;
    std::optional<ServiceProcess> m_service;
    std::uint16_t m_port = 0;
};

// A slow client's head: a create, then a field whose value never ends.
const std::string kSlowHead = "GET /index.php?longurl=http://a.example/ HTTP/1.1\r\nX-Slow: ";

// Five addresses of one network each hold 850 connections, as many as the old fixed limit of
// 4000 and more, and keep them alive with a byte every 1.5 s; a client from another network is
// answered while every one of them is still held. Their head deadline is set long here, so that
// only the number of connections the service holds can let the client in.
TEST_F(SlowClientsTest, ClientIsServedWhileThousandsOfSlowConnectionsAreHeld) {
    constexpr int kPerAddress = 850;
    const std::vector<std::uint32_t> sources = {Loopback(0, 0, 2), Loopback(0, 0, 3),
                                                Loopback(0, 0, 4), Loopback(0, 0, 5),
                                                Loopback(0, 0, 6)};
    const rlim_t descriptors = RaiseOpenFiles();
    if (descriptors < 2 * sources.size() * kPerAddress) {
        GTEST_SKIP() << "the test and the service need " << 2 * sources.size() * kPerAddress
                     << " descriptors, the hard limit is " << descriptors;
    }
    Start({"--header-timeout", "120"});
    auto held = Hold(sources, kPerAddress, kSlowHead);
    const auto trickle = [&held] {
        for (auto& connection : held) connection->TrySend("a");
    };
    // The first ones have waited for the others to open: a byte now keeps them within the idle
    // time-out (5 s).
    trickle();

    Socket client(m_port, Loopback(1, 0, 1));
    ASSERT_TRUE(client.Connected());
    client.Send("GET /healthz HTTP/1.0\r\n\r\n");
    bool answered = false;
    for (int round = 0; round < 8 && !answered; ++round) {
        answered = client.ClosedWithin(milliseconds(1500));
        trickle();
    }
    ASSERT_TRUE(answered) << "no answer within 12 s";
    EXPECT_EQ(StatusOf(client.Received()), 200) << client.Received();
    int closed = 0;
    for (auto& connection : held) closed += connection->ClosedWithin(milliseconds(0)) ? 1 : 0;
    EXPECT_EQ(closed, 0)
        << "slow connections were let go, so the client was not served beside them";
}

// A network at its cap gets no further connection, however many addresses it uses, while others
// are served; once its own connections close it gets new ones again.
TEST_F(SlowClientsTest, NetworkAtItsCapGetsNoMoreConnections) {
    constexpr int kCap = 100;
    RaiseOpenFiles();
    Start({"--max-connections", "400", "--max-connections-per-network", std::to_string(kCap),
           "--header-timeout", "120"});
    const std::string head = "GET /healthz HTTP/1.1\r\nHost: x\r\n";
    auto capped = Hold({Loopback(0, 2, 2), Loopback(0, 2, 3), Loopback(0, 2, 4), Loopback(0, 2, 5),
                        Loopback(0, 2, 6)},
                       40, head);
    auto others = Hold({Loopback(0, 3, 2), Loopback(0, 4, 2)}, 60, head);

    // Those beyond the cap are closed as they come; bounded, as the service takes them on its
    // own time.
    std::vector<Socket*> kept;
    const auto deadline = Clock::now() + seconds(kWaitSeconds);
    for (int closed = 0; closed < static_cast<int>(capped.size()) - kCap;) {
        if (Clock::now() > deadline) break;
        std::this_thread::sleep_for(milliseconds(10));
        closed = 0;
        for (auto& connection : capped) closed += connection->ClosedWithin(milliseconds(0));
    }
    for (auto& connection : capped) {
        if (!connection->ClosedWithin(milliseconds(0))) kept.push_back(connection.get());
    }
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(kCap));

    Socket turnedAway(m_port, Loopback(0, 2, 9));
    turnedAway.TrySend("GET /healthz HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusOf(turnedAway.ReadToEnd().value_or("")), 0) << "a full network got one more";

    for (Socket* connection : kept) {
        connection->Send("\r\n");
        const auto answer = connection->ReadOneAnswer();
        ASSERT_TRUE(answer) << "a held connection of the capped network was not served";
        EXPECT_EQ(StatusOf(*answer), 200);
    }
    for (auto& connection : others) {
        connection->Send("\r\n");
        const auto answer = connection->ReadOneAnswer();
        ASSERT_TRUE(answer) << "a connection of another network was not served";
        EXPECT_EQ(StatusOf(*answer), 200);
    }

    capped.clear();
    int status = 0;
    for (const auto until = Clock::now() + seconds(kWaitSeconds);
         status != 200 && Clock::now() < until;) {
        std::this_thread::sleep_for(milliseconds(10));
        Socket again(m_port, Loopback(0, 2, 9));
        again.TrySend("GET /healthz HTTP/1.0\r\n\r\n");
        status = StatusOf(again.ReadToEnd().value_or(""));
    }
    EXPECT_EQ(status, 200) << "the network got no connection after its own had closed";
}

// What a client sends, and how: a part at once, then a byte at a time.
struct DeadlineCase : NamedCase {
    std::string head;      // sent at once
    std::string trickled;  // one byte of it every kPace, repeated
};

constexpr milliseconds kPace{200};
constexpr int kHeaderTimeoutSeconds = 2;

class HeaderDeadlineTest : public SlowClientsTest,
                           public testing::WithParamInterface<DeadlineCase> {
protected:
    void SetUp() override { Start({"--header-timeout", std::to_string(kHeaderTimeoutSeconds)}); }

    // Sends a byte of the trickle every kPace until the service closes the connection: how long
    // the connection lasted, or nullopt when it was not closed within bound.
    static std::optional<Clock::duration> TrickleUntilClosed(Socket& client,
                                                             const std::string& trickled,
                                                             Clock::time_point opened,
                                                             Clock::duration bound) {
        for (std::size_t at = 0; Clock::now() - opened < bound; ++at) {
            if (client.ClosedWithin(kPace)) return Clock::now() - opened;
            client.TrySend(trickled.substr(at % trickled.size(), 1));
        }
        return std::nullopt;
    }
    // Sends the trickle a byte every kPace for about as long as `span`, then the rest at once.
    static void TrickleFor(Socket& client, const std::string& request, Clock::duration span) {
        std::size_t at = 0;
        for (const auto until = Clock::now() + span; Clock::now() < until && at < request.size();
             ++at) {
            client.Send(request.substr(at, 1));
            if (client.ClosedWithin(kPace)) return;
        }
        client.Send(request.substr(at));
    }
};

// However slowly its bytes come, and though each comes well within the idle time-out, a request
// is given up once its head (or body) has taken longer than the deadline: never earlier.
TEST_P(HeaderDeadlineTest, TricklingRequestIsClosedAtItsDeadline) {
    const DeadlineCase& c = GetParam();
    const auto opened = Clock::now();
    Socket client(m_port);
    ASSERT_TRUE(client.Connected());
    client.Send(c.head);
    const auto lasted = TrickleUntilClosed(client, c.trickled, opened, seconds(8));
    ASSERT_TRUE(lasted) << "still open after 8 s";
    EXPECT_GE(*lasted, seconds(kHeaderTimeoutSeconds)) << "closed before its deadline";
    EXPECT_EQ(client.Received(), "") << "a request that never came whole was answered";
}

INSTANTIATE_TEST_SUITE_P(
    Trickles, HeaderDeadlineTest,
    testing::Values(DeadlineCase{{"Head"}, kSlowHead, "a"},
                    DeadlineCase{{"RequestLine"}, "GET /index.php?longurl=http://a.example/", "a"},
                    // 300 bytes take 60 s at this pace, far more than 2 s + 300 B at 1 KiB/s.
                    DeadlineCase{{"Body"},
                                 "POST /api/links HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                 "application/json\r\nContent-Length: 300\r\n\r\n{\"url\": \"",
                                 "a"}),
    CaseName());

// The deadline starts again with each answer on a kept-alive connection: requests that each take
// most of it, one after the other, are all answered.
TEST_F(HeaderDeadlineTest, KeptAliveConnectionHasADeadlinePerRequest) {
    Socket client(m_port);
    ASSERT_TRUE(client.Connected());
    const auto opened = Clock::now();
    for (int i = 0; i < 3; ++i) {
        TrickleFor(client, "GET /Zz999" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n",
                   milliseconds(kHeaderTimeoutSeconds * 1000 / 2));
        const auto answer = client.ReadOneAnswer();
        ASSERT_TRUE(answer) << "request " << i << " was not answered";
        EXPECT_EQ(StatusOf(*answer), 404);
    }
    EXPECT_GT(Clock::now() - opened, seconds(kHeaderTimeoutSeconds));
    const auto lasted = TrickleUntilClosed(client, kSlowHead, Clock::now(), seconds(8));
    EXPECT_TRUE(lasted) << "the next trickling head was not closed";
}

// A request whose head is in waits for the service as long as the service takes: the deadline
// is the client's, not the database's.
TEST_F(HeaderDeadlineTest, CreateWaitingForTheDatabaseOutlastsTheDeadline) {
    sqlite3* locker = nullptr;
    ASSERT_EQ(sqlite3_open((m_dir.Path() / "links.db").c_str(), &locker), SQLITE_OK);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owned(locker, sqlite3_close);
    ASSERT_EQ(sqlite3_exec(locker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    Socket client(m_port);
    ASSERT_TRUE(client.Connected());
    client.Send("GET /index.php?longurl=http://waits.example/ HTTP/1.0\r\n\r\n");
    // Past the deadline and its check, well within the database's busy time-out (5 s).
    EXPECT_FALSE(client.ClosedWithin(milliseconds(kHeaderTimeoutSeconds * 1000 + 1000)));
    sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
    const auto answer = client.ReadToEnd();
    ASSERT_TRUE(answer);
    EXPECT_EQ(StatusOf(*answer), 200) << *answer;
}

}  // namespace

}  // namespace vemo
