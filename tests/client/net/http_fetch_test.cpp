#include "client/net/http_fetch.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/net/http_fetch_internal.h"
#include "tests/support/named_case.h"
#include "tests/support/scripted_server.h"

namespace vemo {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Step = ScriptedServer::Step;

namespace {

constexpr std::int32_t kQuickTimeoutMs = 150;
constexpr std::int32_t kGenerousTimeoutMs = 5000;
const std::string kHeaders = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";

std::string Request(const std::string& url) { return "GET " + url + " HTTP/1.0\r\n\r\n"; }

std::string FetchFrom(ScriptedServer& server, const std::string& url, std::int32_t timeoutMs) {
    EXPECT_TRUE(server.Listening());
    return FetchHttpOnPort(url, timeoutMs, server.Port());
}

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// --- The request on the wire -----------------------------------------------------------------

struct RequestCase : NamedCase {
    std::string url;
};
class RequestBytes : public testing::TestWithParam<RequestCase> {};

// The request line carries the whole URL; the port in it is not used (the test server's port
// stands in for 80) and user information or an "@" behind the authority does not change the host.
TEST_P(RequestBytes, AreTheRequestLineAndAnEmptyLineOnly) {
    ScriptedServer server({ScriptedServer::Send(kHeaders + "http://s.example/a")});
    EXPECT_EQ(FetchFrom(server, GetParam().url, kGenerousTimeoutMs), "http://s.example/a");
    EXPECT_EQ(server.Received(), Request(GetParam().url));
}

INSTANTIATE_TEST_SUITE_P(
    Urls, RequestBytes,
    testing::Values(RequestCase{"PlainQuery",
                                "http://127.0.0.1/index.php?longurl=http://example.com/a%26b c"},
                    RequestCase{"PortInUrl", "http://127.0.0.1:8080/index.php?longurl=x"},
                    RequestCase{"UserInformation", "http://user:secret@127.0.0.1/index.php"},
                    RequestCase{"UserInformationAndPort", "http://user@127.0.0.1:1/x"},
                    RequestCase{"AtInPath", "http://127.0.0.1/some@where/index.php"},
                    RequestCase{"AtInQuery", "http://127.0.0.1?longurl=mailto:me@example.com"},
                    RequestCase{"AtInFragment", "http://127.0.0.1#me@example.com"},
                    RequestCase{"NoPath", "http://127.0.0.1"},
                    RequestCase{"HighBytes", "http://127.0.0.1/?longurl=\xE4\xF6\xFC\xDF"}),
    CaseName());

// --- Cutting the body ------------------------------------------------------------------------

struct AnswerCase : NamedCase {
    std::vector<std::string> pieces;  // sent one after another with a short pause between
    std::string body;
};
class AnswerBody : public testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerBody, IsWhatFollowsTheFirstLineFeedCarriageReturn) {
    std::vector<Step> script;
    for (const std::string& piece : GetParam().pieces) {
        if (!script.empty()) script.push_back(ScriptedServer::Pause(20ms));
        script.push_back(ScriptedServer::Send(piece));
    }
    ScriptedServer server(script);
    EXPECT_EQ(FetchFrom(server, "http://127.0.0.1/", kGenerousTimeoutMs), GetParam().body);
}

// 4096 bytes with a zero byte 40 bytes into the body: the piece's text ends there.
constexpr std::size_t kBodyBeforeZero = 40;
std::string PieceWithZeroByte() {
    std::string piece = kHeaders + "http://s.example/";
    piece.resize(kHeaders.size() + kBodyBeforeZero, 'a');
    piece += '\0';
    piece.resize(4096, 'z');
    return piece;
}

std::string LongBody() {
    std::string body;
    for (int i = 0; body.size() < 3 * 4096 + 123; ++i)
        body += "http://s.example/" + std::to_string(i) + "\n";
    return body;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerBody,
    testing::Values(
        AnswerCase{"BodyKeepsItsLineBreak",
                   {kHeaders + "http://s.example/abc\r\n"},
                   "http://s.example/abc\r\n"},
        AnswerCase{
            "ErrorStatusBodyIsReturned", {"HTTP/1.0 404 Not Found\r\n\r\nnot here"}, "not here"},
        AnswerCase{"BareLineFeedsGiveTheWholeAnswer",
                   {"HTTP/1.0 200 OK\nServer: x\n\nhttp://s.example/a\n"},
                   "HTTP/1.0 200 OK\nServer: x\n\nhttp://s.example/a\n"},
        AnswerCase{"AnswerEndingAfterItsHeadersIsEmpty", {kHeaders}, ""},
        AnswerCase{"LineFeedCarriageReturnAtTheVeryEnd", {"abc\n\r"}, ""},
        AnswerCase{"LineFeedCarriageReturnWithoutLineFeed", {"abc\n\rX"}, ""},
        AnswerCase{"FirstLineFeedCarriageReturnCounts", {"a\n\r\nb\n\r\nc"}, "b\n\r\nc"},
        AnswerCase{"HeadersAndBodyInSeparatePieces",
                   {"HTTP/1.0 200 OK\r\n", "\r\n", "http://s.", "example/x"},
                   "http://s.example/x"},
        AnswerCase{"SeveralFullPiecesComeBackWhole", {kHeaders + LongBody()}, LongBody()},
        AnswerCase{"ZeroByteCutsOnlyItsOwnPiece",
                   {PieceWithZeroByte(), "/tail"},
                   PieceWithZeroByte().substr(kHeaders.size(), kBodyBeforeZero) + "/tail"}),
    CaseName());

TEST(AnswerSize, UpToTheCapIsReturnedWhole) {
    const std::string body(kMaxAnswerBytes - kHeaders.size(), 'x');
    ScriptedServer server({ScriptedServer::Send(kHeaders + body)});
    EXPECT_EQ(FetchFrom(server, "http://127.0.0.1/", kGenerousTimeoutMs), body);
}

TEST(AnswerSize, BeyondTheCapGivesEmptyText) {
    for (std::size_t size : {kMaxAnswerBytes + 1, 2 * kMaxAnswerBytes}) {
        ScriptedServer server(
            {ScriptedServer::Send(kHeaders + std::string(size - kHeaders.size(), 'x'))});
        EXPECT_EQ(FetchFrom(server, "http://127.0.0.1/", kGenerousTimeoutMs), "") << size;
    }
}

TEST(RequestSize, UrlUpToTheLimitIsSentWholeAndALongerOneNotAtAll) {
    const std::string prefix = "http://127.0.0.1/index.php?longurl=";
    const std::string fitting = prefix + std::string(kMaxRequestUrlBytes - prefix.size(), 'u');
    {
        ScriptedServer server({ScriptedServer::Send(kHeaders + "http://s.example/a")});
        EXPECT_EQ(FetchFrom(server, fitting, kGenerousTimeoutMs), "http://s.example/a");
        EXPECT_EQ(server.Received(), Request(fitting));
    }
    ScriptedServer server({ScriptedServer::Send(kHeaders + "http://s.example/a")});
    EXPECT_EQ(FetchFrom(server, fitting + "u", kQuickTimeoutMs), "");
    EXPECT_FALSE(server.Accepted());
}

// --- Failures --------------------------------------------------------------------------------

TEST(FetchFailure, UrlWithoutHostMakesNoConnection) {
    // The server would answer with a link, so only a fetch that never connects gives "".
    for (const std::string url :
         {"127.0.0.1/index.php", "http:///127.0.0.1", "http://user@/x", "http://:80/"}) {
        ScriptedServer server({ScriptedServer::Send(kHeaders + "http://s.example/a")});
        EXPECT_EQ(FetchFrom(server, url, kQuickTimeoutMs), "") << url;
    }
}

TEST(FetchFailure, NameThatCannotBeLookedUpGivesEmptyText) {
    EXPECT_EQ(FetchHttpOnPort("http://nonexistent.invalid/index.php", kQuickTimeoutMs, 9), "");
}

TEST(FetchFailure, RefusedConnectionGivesEmptyText) {
    std::uint16_t closedPort;
    {
        ScriptedServer server({});
        closedPort = server.Port();
    }
    EXPECT_EQ(FetchHttpOnPort("http://127.0.0.1/", kQuickTimeoutMs, closedPort), "");
}

TEST(FetchFailure, ServerThatClosesWithoutAnswerFailsOnlyAfterTheTimeout) {
    ScriptedServer server({});
    const auto start = Clock::now();
    EXPECT_EQ(FetchFrom(server, "http://127.0.0.1/", kQuickTimeoutMs), "");
    EXPECT_GE(MillisecondsSince(start), kQuickTimeoutMs);
    EXPECT_TRUE(server.Accepted());
}

TEST(FetchFailure, SilentServerFailsAfterTheTimeout) {
    ScriptedServer server({ScriptedServer::HoldUntilClientCloses()});
    const auto start = Clock::now();
    EXPECT_EQ(FetchFrom(server, "http://127.0.0.1/", kQuickTimeoutMs), "");
    EXPECT_GE(MillisecondsSince(start), kQuickTimeoutMs);
}

TEST(FetchFailure, PartialAnswerIsNeverTakenAsBody) {
    const std::string partial = kHeaders + "http://s.example/";
    const std::vector<std::vector<Step>> scripts = {
        {ScriptedServer::Send(partial), ScriptedServer::HoldUntilClientCloses()},  // never closes
        {ScriptedServer::Send(partial), ScriptedServer::Pause(100ms), ScriptedServer::Reset()},
    };
    for (const auto& script : scripts) {
        ScriptedServer server(script);
        EXPECT_EQ(FetchFrom(server, "http://127.0.0.1/", kQuickTimeoutMs), "");
    }
}

TEST(FetchFailure, SlowButSteadyAnswerIsReadWhole) {
    // Each pause is shorter than the time-out, their sum is longer (but well within the bound
    // on the whole reading). The margins are wide so that a busy machine's scheduling delays
    // cannot turn a pause into a time-out.
    constexpr std::int32_t kTimeoutMs = 500;
    std::vector<Step> script = {ScriptedServer::Send("HTTP/1.0 200 OK\r\n\r\n")};
    for (int i = 0; i < 3; ++i) {
        script.push_back(ScriptedServer::Pause(200ms));
        script.push_back(ScriptedServer::Send(std::to_string(i)));
    }
    ScriptedServer server(script);
    EXPECT_EQ(FetchFrom(server, "http://127.0.0.1/", kTimeoutMs), "012");
}

// A listener that never accepts, with its queue full: the handshake of a new connection never
// completes.
class UnansweredListener {
public:
    UnansweredListener() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_fd, 0);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        for (int i = 0; i < 3; ++i) {
            const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            m_fillers.push_back(filler);
        }
    }
    ~UnansweredListener() { Close(); }
    // Once the listener is gone a retried handshake is refused.
    void Close() {
        for (int fd : m_fillers) close(fd);
        m_fillers.clear();
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }
    std::uint16_t Port() const { return m_port; }

private:
    int m_fd;
    std::uint16_t m_port;
    std::vector<int> m_fillers;
};

TEST(FetchFailure, ConnectThatNeverCompletesEndsAtTheTimeout) {
    UnansweredListener listener;
    const auto start = Clock::now();
    auto body = std::async(std::launch::async, [&] {
        return FetchHttpOnPort("http://127.0.0.1/", kQuickTimeoutMs, listener.Port());
    });
    if (body.wait_for(5s) != std::future_status::ready) {
        ADD_FAILURE() << "the connect was not bounded by the time-out";
        listener.Close();
    }
    EXPECT_EQ(body.get(), "");
    EXPECT_GE(MillisecondsSince(start), kQuickTimeoutMs);
}

// --- The wait for the answer to begin, on a clock of the test's own --------------------------

struct WaitCase : NamedCase {
    std::int32_t timeoutMs;
    std::uint32_t startTick;
    std::uint32_t tickStep;
    int sleeps;  // pauses until the wait gives up
};
class WaitForAnswer : public testing::TestWithParam<WaitCase> {};

// A wait that does not give up would run for ever on a fake clock; the exception ends it.
struct EndlessWait : std::runtime_error {
    EndlessWait() : std::runtime_error("the wait did not give up") {}
};
constexpr int kSleepsBeforeGivingUp = 1000;

TEST_P(WaitForAnswer, GivesUpOnceElapsedExceedsTheTimeout) {
    std::uint32_t tick = GetParam().startTick;
    int sleeps = 0;
    const FetchTiming timing{[&] {
                                 const std::uint32_t now = tick;
                                 tick += GetParam().tickStep;
                                 return now;
                             },
                             [&] {
                                 if (++sleeps > kSleepsBeforeGivingUp) throw EndlessWait();
                             }};
    ScriptedServer server({ScriptedServer::HoldUntilClientCloses()});
    std::string body = "not called";
    EXPECT_NO_THROW(
        body = FetchHttpOnPort("http://127.0.0.1/", GetParam().timeoutMs, server.Port(), timing));
    EXPECT_EQ(body, "");
    EXPECT_EQ(sleeps, GetParam().sleeps);
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, WaitForAnswer,
    testing::Values(WaitCase{"ZeroTimeoutStillSleepsAndAsksOnce", 0, 1000, 1, 1},
                    WaitCase{"EqualToTheTimeoutIsNotYetOver", 30, 1000, 10, 4},
                    WaitCase{"JustPastTheTimeout", 25, 1000, 10, 3},
                    WaitCase{"TickCountWrapsDuringTheWait", 30, 0xFFFFFFF0u, 10, 4},
                    WaitCase{"NegativeTimeoutAsksOnce", -5, 7, 0, 1}),
    CaseName());

TEST(WaitForAnswer, ZeroTimeoutStillTakesAnAnswerThatIsThere) {
    const std::string answer = kHeaders + "http://s.example/zero";
    ScriptedServer server({ScriptedServer::Send(answer)});
    int sleeps = 0;
    std::uint32_t tick = 500;
    const FetchTiming timing{[&] { return tick++; },
                             [&] {
                                 if (++sleeps > 10) throw EndlessWait();
                                 server.WaitUntilDone();
                                 std::this_thread::sleep_for(20ms);
                             }};
    std::string body;
    EXPECT_NO_THROW(body = FetchHttpOnPort("http://127.0.0.1/", 0, server.Port(), timing));
    EXPECT_EQ(body, "http://s.example/zero");
    EXPECT_EQ(sleeps, 1);
}

struct TickCase {
    std::uint32_t start;
    std::uint32_t now;
    std::int32_t timeoutMs;
    bool timedOut;
};

TEST(TimedOut, ComparesTheWrappedDifferenceAsSignedMilliseconds) {
    const TickCase cases[] = {
        {0, 0, 0, false},
        {0, 1, 0, true},
        {100, 5100, 5000, false},
        {100, 5101, 5000, true},
        {0xFFFFFFF0u, 0x00000004u, 20, false},  // 20 ms across the wrap
        {0xFFFFFFF0u, 0x00000005u, 20, true},   // 21 ms across the wrap
        {0xFFFFFFFFu, 0, 0, true},
        {10, 5, 0, false},              // a tick count behind the start is no time-out
        {0, 0x80000000u, 5000, false},  // half the range reads as negative
        {0, 0x7FFFFFFFu, 5000, true},
        {0, 0x7FFFFFFFu, 0x7FFFFFFF, false},
        {7, 7, -1, true},
    };
    for (const TickCase& c : cases) {
        EXPECT_EQ(TimedOut(c.start, c.now, c.timeoutMs), c.timedOut)
            << std::hex << c.start << " -> " << c.now << " with " << std::dec << c.timeoutMs;
    }
}

// --- Port 80 itself, inside a private network namespace -------------------------------------

bool InsidePrivateNetwork() { return std::getenv("VEMO_PRIVATE_NETNS") != nullptr; }

TEST(FetchHttpPort80, ReachesPort80OfTheHostWhateverPortTheUrlNames) {
    if (!InsidePrivateNetwork())
        GTEST_SKIP() << "binds 127.0.0.1:80; runs only inside a private network namespace "
                        "(ctest entry http_fetch_port80_netns)";
    for (const std::string url :
         {"http://127.0.0.1:8080/index.php?longurl=a", "http://localhost/x@y"}) {
        ScriptedServer server({ScriptedServer::Send(kHeaders + "http://s.example/80")}, kHttpPort);
        ASSERT_TRUE(server.Listening()) << "cannot bind port 80";
        EXPECT_EQ(FetchHttp(url, kGenerousTimeoutMs), "http://s.example/80") << url;
        EXPECT_EQ(server.Received(), Request(url));
    }
}

}  // namespace

}  // namespace vemo
