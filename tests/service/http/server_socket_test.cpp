#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "service/http/shortlink_server.h"
#include "service/links/api_key.h"
#include "service/links/link_store.h"
#include "service/links/long_url.h"
#include "service/routes/request_router.h"
#include "service/storage/open_link_store.h"
#include "tests/service/http/client_socket.h"
#include "tests/service/http/service_process.h"
#include "tests/support/child_process.h"
#include "tests/support/named_case.h"
#include "tests/support/store_backend.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace vemo {

namespace {

std::string CreateRequest(const std::string& encodedLongUrl) {
    return "GET http://localhost/index.php?longurl=" + encodedLongUrl + " HTTP/1.0\r\n\r\n";
}

std::string FollowRequest(const std::string& shortLink) {
    return "GET " + shortLink.substr(shortLink.rfind('/')) + " HTTP/1.0\r\n\r\n";
}

// The server on an ephemeral loopback port in a thread of the test.
class ServerTest : public testing::Test {
protected:
    void StartServer(ServerSettings settings) {
        settings.listenAddress = "127.0.0.1";
        settings.listenPort = 0;
        settings.serviceHost = "localhost";
        settings.accessLog = false;
        m_store = OpenLinkStore(DatabasePath());
        m_server.emplace(*m_store, settings);
        m_server->Listen();
        m_thread = std::thread([this] { m_server->Run(); });
    }
    // Many creates from one address here stand for many clients: no limit on their rate.
    void SetUp() override {
        StartServer(ServerSettings{.idleTimeout = std::chrono::seconds(1), .createRate = {0, 0}});
    }
    void TearDown() override {
        m_server->Stop();
        m_thread.join();
    }
    std::uint16_t Port() const { return m_server->BoundPort(); }
    std::string DatabasePath() const { return (m_dir.Path() / "links.db").string(); }
    // Creates a link to `url` through the server; its path, "/CODE".
    std::string CreateLinkPath(const std::string& url) const {
        const std::string link = BodyOf(Exchange(Port(), CreateRequest(url)));
        if (!link.starts_with("http://localhost/")) {
            ADD_FAILURE() << "no link created: " << link;
            return {};
        }
        return link.substr(link.rfind('/'));
    }

    // Whether the server came to hold count creates (being written or queued) within the wait.
    bool WaitForCreatesHeld(std::size_t count) const {
        return WaitForHeld(count, &ShortLinkServer::CreatesHeld);
    }
    // The same for the API's calls, which wait in a queue of their own.
    bool WaitForApiCallsHeld(std::size_t count) const {
        return WaitForHeld(count, &ShortLinkServer::ApiCallsHeld);
    }

private:
    bool WaitForHeld(std::size_t count, std::size_t (ShortLinkServer::*held)() const) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
        while (((*m_server).*held)() != count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

protected:
    ScopedTempDir m_dir;
    std::unique_ptr<ServiceLinkStore> m_store;
    std::optional<ShortLinkServer> m_server;
    std::thread m_thread;
};

TEST_F(ServerTest, CreatedLinkIsStableAndRedirectsToTheUrlAsUtf8) {
    const std::string request = CreateRequest("http://a.de/s?q=x y%26z=\xE4\x80\xFF");
    const std::string created = Exchange(Port(), request);
    ASSERT_EQ(StatusOf(created), 200) << created;
    EXPECT_TRUE(created.starts_with("HTTP/1.0 200 ")) << created;
    EXPECT_EQ(HeaderOf(created, "Content-Type"), "text/plain; charset=windows-1252");
    EXPECT_EQ(HeaderOf(created, "Connection"), "close");
    const std::string link = BodyOf(created);
    EXPECT_TRUE(link.starts_with("http://localhost/")) << link;
    EXPECT_EQ(HeaderOf(created, "Content-Length"), std::to_string(link.size()));

    EXPECT_EQ(BodyOf(Exchange(Port(), request)), link);

    const std::string followed = Exchange(Port(), FollowRequest(link));
    EXPECT_EQ(StatusOf(followed), 302) << followed;
    EXPECT_EQ(HeaderOf(followed, "Location"), "http://a.de/s?q=x%20y&z=%C3%A4%E2%82%AC%C3%BF");
    EXPECT_EQ(m_store->LongUrlFor(link.substr(link.rfind('/') + 1)),
              "http://a.de/s?q=x y&z=\xE4\x80\xFF");
}

TEST_F(ServerTest, HeadAnswersLikeGetWithoutBody) {
    const std::string code = CreateLinkPath("http://a.de/");
    struct Case {
        std::string target;
        int status;
    } const cases[] = {{code, 302}, {"/", 200}, {"/Zz9999", 404}};
    for (const auto& c : cases) {
        const std::string get = Exchange(Port(), "GET " + c.target + " HTTP/1.0\r\n\r\n");
        const std::string head = Exchange(Port(), "HEAD " + c.target + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(StatusOf(head), c.status) << c.target;
        EXPECT_EQ(BodyOf(head), "") << c.target;
        EXPECT_EQ(HeaderOf(head, "Location"), HeaderOf(get, "Location")) << c.target;
        EXPECT_EQ(HeaderOf(head, "Content-Length"), HeaderOf(get, "Content-Length")) << c.target;
    }
}

// Browsers and load tools send request after request on one HTTP/1.1 connection; each gets its
// answer there. A request that announces a body is answered without it being read, and closed.
TEST_F(ServerTest, KeptAliveConnectionAnswersEveryRequest) {
    const std::string code = CreateLinkPath("http://a.de/");
    struct Case {
        std::string method;
        std::string target;
        int status;
    } const cases[] = {
        {"GET", code, 302},       {"HEAD", code, 302},
        {"GET", "/", 200},        {"GET", "/Zz9999", 404},
        {"GET", code + "+", 200}, {"GET", "/index.php?longurl=http://b.de/", 200},
        {"DELETE", code, 405},    {"GET", code, 302},
    };
    Socket client(Port());
    ASSERT_TRUE(client.Connected());
    for (const auto& c : cases) {
        client.Send(c.method + " " + c.target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
        const auto answer = client.ReadOneAnswer(c.method == "HEAD");
        ASSERT_TRUE(answer) << c.method << " " << c.target << ": closed or silent";
        EXPECT_TRUE(answer->starts_with("HTTP/1.1 ")) << *answer;
        EXPECT_EQ(StatusOf(*answer), c.status) << c.method << " " << c.target;
        EXPECT_EQ(HeaderOf(*answer, "Connection"), "") << *answer;
    }
    client.Send("GET " + code + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\nhello");
    const auto last = client.ReadToEnd();
    ASSERT_TRUE(last) << "not closed after a request with a body";
    EXPECT_EQ(StatusOf(*last), 302) << *last;
    EXPECT_EQ(HeaderOf(*last, "Connection"), "close") << *last;
}

TEST_F(ServerTest, LongestUrlWrittenAsEscapesIsShortened) {
    const std::string prefix = "http://a.de/";
    std::string escaped = "http%3A%2F%2Fa.de%2F";
    for (std::size_t i = prefix.size(); i < kMaxLongUrlBytes; ++i) escaped += "%41";
    const std::string created = Exchange(Port(), CreateRequest(escaped));
    ASSERT_EQ(StatusOf(created), 200) << created.substr(0, 200);
    EXPECT_EQ(m_store->LongUrlFor(BodyOf(created).substr(BodyOf(created).rfind('/') + 1)),
              prefix + std::string(kMaxLongUrlBytes - prefix.size(), 'A'));
}

TEST_F(ServerTest, RefusalsAreMessagesWithoutLink) {
    struct Case {
        std::string request;
        int status;
    } const cases[] = {
        {CreateRequest(""), 400},
        {CreateRequest("www.example.com"), 400},
        {CreateRequest("http://localhost/abc123"), 400},
        {CreateRequest("http://0x7f000001/abc123"), 400},
        {CreateRequest("javascript://x/;alert(1)"), 400},
        {"GET /Zz9999 HTTP/1.0\r\n\r\n", 404},
        {"PUT /Zz9999 HTTP/1.0\r\n\r\n", 405},
    };
    for (const auto& c : cases) {
        const std::string answer = Exchange(Port(), c.request);
        EXPECT_EQ(StatusOf(answer), c.status) << c.request;
        EXPECT_EQ(HeaderOf(answer, "Content-Type"), "text/plain; charset=windows-1252");
        EXPECT_FALSE(BodyOf(answer).empty());
        EXPECT_EQ(BodyOf(answer).find("http://"), std::string::npos) << answer;
    }
}

// What is no HTTP request, or no whole one, ends its connection without a link, and the server
// goes on.
TEST_F(ServerTest, BrokenRequestsEndTheirConnectionAndTheServerGoesOn) {
    const std::string cases[] = {
        "HELLO\r\n\r\n",
        std::string("\x00\xFF\x01 \x02 \x03\r\n\r\n", 11),
        "\x16\x03\x01\x02\x01\xFC\x03\r\n\r\n",
        "GET /index.php?longurl=http://a.de/ HTTP/1.0\r\n",
    };
    for (const auto& request : cases) {
        Socket client(Port());
        ASSERT_TRUE(client.Connected());
        client.Send(request);
        client.StopSending();
        const auto answer = client.ReadToEnd();
        ASSERT_TRUE(answer) << "neither answered nor closed: " << request;
        EXPECT_EQ(answer->find("http://localhost/"), std::string::npos) << *answer;
    }
    EXPECT_EQ(StatusOf(Exchange(Port(), CreateRequest("http://b.de/"))), 200);
}

TEST_F(ServerTest, HalfSentRequestIsClosedWithoutHoldingUpOthers) {
    Socket stalled(Port());
    ASSERT_TRUE(stalled.Connected());
    stalled.Send("GET /index.php?longurl=http://a.de/");

    EXPECT_EQ(StatusOf(Exchange(Port(), CreateRequest("http://b.de/"))), 200);

    // The idle time-out (1 s) ends it, well before the test's own wait (5 s).
    const auto answer = stalled.ReadToEnd();
    ASSERT_TRUE(answer) << "the stalled connection was neither answered nor closed";
    EXPECT_EQ(*answer, "");
}

TEST_F(ServerTest, OversizedRequestIsRefusedAndTheServerGoesOn) {
    const std::string answer =
        Exchange(Port(), "GET /index.php?longurl=http://a.de/" + std::string(100000, 'x'));
    EXPECT_TRUE(StatusOf(answer) == 414 || StatusOf(answer) == 431) << answer.substr(0, 100);

    const std::string headers =
        Exchange(Port(), "GET /index.php?longurl=http://a.de/ HTTP/1.0\r\n" +
                             std::string(3000, 'X') + ": " + std::string(100000, 'y') + "\r\n\r\n");
    EXPECT_EQ(StatusOf(headers), 431) << headers.substr(0, 100);

    {
        Socket silent(Port());
        ASSERT_TRUE(silent.Connected());
    }
    EXPECT_EQ(StatusOf(Exchange(Port(), CreateRequest("http://a.de/"))), 200);
}

TEST_F(ServerTest, ClientsAtOnceShareOneLinkPerUrl) {
    constexpr int kClients = 12;
    std::vector<std::string> shared(kClients), own(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            shared[i] = BodyOf(Exchange(Port(), CreateRequest("http://shared.de/")));
            own[i] = BodyOf(Exchange(Port(), CreateRequest("http://own.de/" + std::to_string(i))));
        });
    }
    for (auto& client : clients) client.join();

    EXPECT_EQ(std::set<std::string>(shared.begin(), shared.end()).size(), 1u);
    EXPECT_EQ(std::set<std::string>(own.begin(), own.end()).size(), std::size_t{kClients});
    for (int i = 0; i < kClients; ++i) {
        ASSERT_TRUE(own[i].starts_with("http://localhost/")) << own[i];
        EXPECT_EQ(HeaderOf(Exchange(Port(), FollowRequest(own[i])), "Location"),
                  "http://own.de/" + std::to_string(i));
    }
}

// Visits of links not in memory wait in a queue for a worker that reads them in one go, as the
// service does on PostgreSQL; what they answer must not change.
class QueuedVisitsTest : public ServerTest {
protected:
    void SetUp() override {
        StartServer(
            ServerSettings{.idleTimeout = std::chrono::seconds(kWaitSeconds), .lookupWorkers = 1});
    }
};

// Sent all at once on one connection, so that later requests arrive while earlier ones wait in
// the queue: each answer comes in its request's place. Only the GETs of the active link count.
TEST_F(QueuedVisitsTest, PipelinedVisitsAnswerInOrderAsWithoutQueue) {
    const std::string active = "/" + m_store->CodeFor("http://active.de/\xE4");
    const std::string disabled = "/" + m_store->CodeFor("http://disabled.de/");
    const std::string deleted = "/" + m_store->CodeFor("http://deleted.de/");
    ASSERT_TRUE(m_store->SetLinkState(disabled.substr(1), LinkState::Disabled));
    ASSERT_TRUE(m_store->SetLinkState(deleted.substr(1), LinkState::Deleted));
    struct Case {
        std::string method;
        std::string target;
        int status;
        std::string location;
    } const cases[] = {
        {"HEAD", active, 302, "http://active.de/%C3%A4"},
        {"GET", "/Zz9999", 404, ""},
        {"GET", active, 302, "http://active.de/%C3%A4"},
        {"GET", disabled, 410, ""},
        {"GET", deleted, 404, ""},
        {"GET", active + "+", 200, ""},
        {"GET", disabled, 410, ""},
        {"GET", active, 302, "http://active.de/%C3%A4"},
    };
    std::string requests;
    for (const auto& c : cases) {
        requests += c.method + " " + c.target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    }
    Socket client(Port());
    ASSERT_TRUE(client.Connected());
    client.Send(requests);
    for (const auto& c : cases) {
        const auto answer = client.ReadOneAnswer(c.method == "HEAD");
        ASSERT_TRUE(answer) << c.method << " " << c.target << ": closed or silent";
        EXPECT_EQ(StatusOf(*answer), c.status) << c.method << " " << c.target;
        EXPECT_EQ(HeaderOf(*answer, "Location"), c.location) << c.method << " " << c.target;
    }
    EXPECT_EQ(m_store->StatsFor(active.substr(1))->clicks, 2u);
}

// Clients at once, each visiting a link of its own for the first time: read in batches, and each
// answer still goes to its own client.
TEST_F(QueuedVisitsTest, ClientsAtOnceEachGetTheirOwnLink) {
    constexpr int kClients = 24;
    std::vector<std::string> urls;
    for (int i = 0; i < kClients; ++i) urls.push_back("http://own.de/" + std::to_string(i));
    const std::vector<std::string_view> views(urls.begin(), urls.end());
    const std::vector<std::string> codes = m_store->CodesFor(views);
    std::vector<std::string> locations(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            locations[i] =
                HeaderOf(Exchange(Port(), "GET /" + codes[i] + " HTTP/1.0\r\n\r\n"), "Location");
        });
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(locations, urls);
}

// Held connections, as slow or hostile clients hold them, with what a normal client must get
// meanwhile. The idle time-out and the header time-out are long, so only the limits can keep the
// normal client served. The other client is in another network: those in its own share its cap.
struct HeldConnectionsCase : NamedCase {
    int count;         // connections another client opens and holds
    std::string sent;  // what each of them sends before it falls silent
    bool trickle;      // whether they keep sending a byte now and then
};

class HeldConnectionsTest : public ServerTest,
                            public testing::WithParamInterface<HeldConnectionsCase> {
protected:
    void SetUp() override {
        StartServer(ServerSettings{.idleTimeout = std::chrono::seconds(60),
                                   .maxConnections = 1200,
                                   .maxConnectionsPerAddress = 1000,
                                   .headerTimeout = std::chrono::seconds(60)});
    }
};

TEST_P(HeldConnectionsTest, OtherClientsAreStillServed) {
    const HeldConnectionsCase& c = GetParam();
    std::vector<std::unique_ptr<Socket>> held;
    for (int i = 0; i < c.count; ++i) {
        held.push_back(std::make_unique<Socket>(Port(), kOtherNetworkClient));
        if (!held.back()->Connected()) break;
        if (!c.sent.empty()) held.back()->Send(c.sent);
    }
    for (int round = 0; round < 3; ++round) {
        if (c.trickle) {
            for (auto& connection : held) connection->Send("a");
        }
        const std::string answer =
            Exchange(Port(), CreateRequest("http://a.de/" + std::to_string(round)));
        EXPECT_EQ(StatusOf(answer), 200) << "round " << round << ": " << answer;
    }
}

INSTANTIATE_TEST_SUITE_P(SlowClients, HeldConnectionsTest,
                         testing::Values(HeldConnectionsCase{"ThousandSilent", 1000, "", false},
                                         HeldConnectionsCase{"ThousandHalfRequestLines", 1000,
                                                             "GET /index.php?longurl=http", false},
                                         HeldConnectionsCase{"ThousandTrickling", 1000,
                                                             "GET /index.php?longurl=http", true},
                                         HeldConnectionsCase{"BeyondTheAddressLimit", 1300, "GET /",
                                                             false}),
                         CaseName());

// A key of the API, made before the server starts, which reads the keys then.
constexpr char kLimitedKey[] = "slk_limitedlimitedlimitedlimitedlimi";

class LimitedServerTest : public ServerTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(OpenLinkStore(DatabasePath())
                        ->AddApiKey("limited", ApiKeyHash(kLimitedKey), ApiKeyRole::Create));
        StartServer(ServerSettings{.idleTimeout = std::chrono::seconds(kWaitSeconds),
                                   .maxConnections = 8,
                                   .createWorkers = 1,
                                   .createQueueCapacity = 1,
                                   .apiWorkers = 1,
                                   .apiQueueCapacity = 1});
    }

    // An API create, with the key or with a wrong one.
    static std::string ApiCreateRequest(const std::string& url, const std::string& key) {
        const std::string body = R"({"url": ")" + url + R"("})";
        return "POST /api/links HTTP/1.0\r\nAuthorization: Bearer " + key +
               "\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }
};

// More clients at once than connections allowed: each is answered in turn, none is reset.
TEST_F(LimitedServerTest, ClientsBeyondTheConnectionLimitWaitAndAreAnswered) {
    constexpr int kClients = 64;
    std::vector<std::unique_ptr<Socket>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<Socket>(Port()));
        ASSERT_TRUE(clients.back()->Connected()) << i;
        clients.back()->Send("GET /Zz9999 HTTP/1.0\r\n\r\n");
    }
    for (int i = 0; i < kClients; ++i) {
        const auto answer = clients[i]->ReadToEnd();
        ASSERT_TRUE(answer) << "client " << i << ": " << std::strerror(clients[i]->LastError());
        EXPECT_EQ(StatusOf(*answer), 404) << i;
    }
}

// While another connection holds the database's write lock, creates wait; those beyond the workers
// and the queue are answered with 503 at once, and redirects go on.
TEST_F(LimitedServerTest, CreatesBeyondWorkersAndQueueAreTurnedAwayAtOnce) {
    const std::string link = BodyOf(Exchange(Port(), CreateRequest("http://a.de/")));
    ASSERT_TRUE(link.starts_with("http://localhost/")) << link;

    sqlite3* locker = nullptr;
    ASSERT_EQ(sqlite3_open(DatabasePath().c_str(), &locker), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(locker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    // The server reads connections on several threads, so each create must have reached its
    // place (the worker, then the queue) before the next one is sent.
    Socket first(Port()), second(Port());
    first.Send(CreateRequest("http://b.de/"));
    ASSERT_TRUE(WaitForCreatesHeld(1));
    second.Send(CreateRequest("http://c.de/"));
    ASSERT_TRUE(WaitForCreatesHeld(2));
    // The API's calls take places of their own: its one worker and one place in its queue.
    Socket firstCall(Port()), secondCall(Port());
    firstCall.Send(ApiCreateRequest("http://f.de/", kLimitedKey));
    ASSERT_TRUE(WaitForApiCallsHeld(1));
    secondCall.Send(ApiCreateRequest("http://g.de/", kLimitedKey));
    ASSERT_TRUE(WaitForApiCallsHeld(2));
    // A form create and an API request alike: each is resumed at once with its own refusal, not
    // left resting as a queued one would be; a call without a key in use is refused before any
    // queue, full or not.
    const struct {
        const char* name;
        std::string request;
        int status;
        std::string body;
    } turnedAwayCases[] = {
        {"form create", CreateRequest("http://d.de/"), 503, kMessageBusy},
        {"API create", ApiCreateRequest("http://e.de/", kLimitedKey), 503,
         R"({"error":"the service is busy"})"},
        {"API create with a wrong key", ApiCreateRequest("http://e.de/", NewApiKey()), 401,
         R"({"error":"a valid API key is needed: Authorization: Bearer KEY"})"},
    };
    for (const auto& c : turnedAwayCases) {
        const std::string turnedAway = Exchange(Port(), c.request);
        EXPECT_EQ(StatusOf(turnedAway), c.status) << c.name << ": " << turnedAway;
        EXPECT_EQ(BodyOf(turnedAway), c.body) << c.name;
    }
    EXPECT_EQ(StatusOf(Exchange(Port(), FollowRequest(link))), 302);

    sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(locker);
    EXPECT_EQ(StatusOf(first.ReadToEnd().value_or("")), 200);
    EXPECT_EQ(StatusOf(second.ReadToEnd().value_or("")), 200);
    EXPECT_EQ(StatusOf(firstCall.ReadToEnd().value_or("")), 201);
    EXPECT_EQ(StatusOf(secondCall.ReadToEnd().value_or("")), 201);
}

// The long URLs the database holds.
std::set<std::string> StoredLongUrls(const std::filesystem::path& database) {
    std::set<std::string> urls;
    sqlite3* opened = nullptr;
    sqlite3_stmt* query = nullptr;
    if (sqlite3_open_v2(database.c_str(), &opened, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(opened, "SELECT long_url FROM links", -1, &query, nullptr) ==
            SQLITE_OK) {
        while (sqlite3_step(query) == SQLITE_ROW) {
            urls.emplace(static_cast<const char*>(sqlite3_column_blob(query, 0)),
                         static_cast<std::size_t>(sqlite3_column_bytes(query, 0)));
        }
    } else {
        ADD_FAILURE() << "cannot read " << database << ": " << sqlite3_errmsg(opened);
    }
    sqlite3_finalize(query);
    sqlite3_close(opened);
    return urls;
}

TEST(ShortlinkService, KilledServiceKeepsItsLinksWhenStartedAgain) {
    ScopedTempDir dir;
    const std::vector<std::string> arguments = {
        "--listen",      "127.0.0.1:0", "--host", "localhost",
        "--create-rate", "off",         "--db",   (dir.Path() / "links.db").string()};
    const std::string request = CreateRequest("http://a.de/x y%26z");
    // Many clients at once, so that their links are written in shared commits; the process is
    // killed as soon as the last one has its answer.
    constexpr int kClients = 16;
    std::vector<std::string> links(kClients);
    {
        ServiceProcess first(arguments);
        const std::uint16_t port = first.WaitUntilListening();
        ASSERT_NE(port, 0) << first.Errors();
        std::vector<std::thread> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.emplace_back([&, i] {
                links[i] = BodyOf(Exchange(
                    port, i == 0 ? request : CreateRequest("http://b.de/" + std::to_string(i))));
            });
        }
        for (auto& client : clients) client.join();
        first.Signal(SIGKILL);
        EXPECT_EQ(first.WaitForExit(), -1);
    }
    for (const auto& link : links) ASSERT_TRUE(link.starts_with("http://localhost/")) << link;
    const std::string& link = links[0];
    ServiceProcess second(arguments);
    const std::uint16_t port = second.WaitUntilListening();
    ASSERT_NE(port, 0) << second.Errors();
    EXPECT_EQ(HeaderOf(Exchange(port, FollowRequest(link)), "Location"), "http://a.de/x%20y&z");
    for (int i = 1; i < kClients; ++i) {
        EXPECT_EQ(HeaderOf(Exchange(port, FollowRequest(links[i])), "Location"),
                  "http://b.de/" + std::to_string(i));
    }
    EXPECT_EQ(BodyOf(Exchange(port, request)), link);

    second.Signal(SIGTERM);
    EXPECT_EQ(second.WaitForExit(), 0);
    EXPECT_NE(second.Errors().find("stopped"), std::string::npos) << second.Errors();
    // One access line per request, the request's bytes as they came.
    const std::vector<AccessLine> lines = AccessLines(second.Errors());
    EXPECT_EQ(lines.size(), std::size_t{kClients + 1}) << second.Errors();
    const auto followed = std::find_if(lines.begin(), lines.end(), [&](const AccessLine& line) {
        return line.request == "GET " + link.substr(link.rfind('/')) + " HTTP/1.0";
    });
    ASSERT_NE(followed, lines.end()) << second.Errors();
    EXPECT_EQ(followed->client, "127.0.0.1");
    EXPECT_EQ(followed->status, 302);
    EXPECT_EQ(followed->bodyBytes, 0u);
    EXPECT_EQ(followed->referer, "-");
    EXPECT_EQ(followed->userAgent, "-");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const AccessLine& line) {
                                return line.request ==
                                           "GET http://localhost/index.php?longurl=http://a.de/x "
                                           "y%26z HTTP/1.0" &&
                                       line.status == 200;
                            }),
              1)
        << second.Errors();

    // Each link was followed once; the clicks, counted in memory, were written when it stopped.
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open((dir.Path() / "links.db").c_str(), &database), SQLITE_OK);
    sqlite3_stmt* query = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(database, "SELECT count(*) FROM links", -1, &query, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(query, 0), kClients);
    sqlite3_finalize(query);
    sqlite3_close(database);
    const auto store = OpenLinkStore((dir.Path() / "links.db").string());
    for (const std::string& followedLink : links) {
        const auto stats = store->StatsFor(followedLink.substr(followedLink.rfind('/') + 1));
        ASSERT_TRUE(stats) << followedLink;
        EXPECT_EQ(stats->clicks, 1u) << followedLink;
    }
}

TEST(ShortlinkService, LinksNameTheListeningPortWithoutHost) {
    ScopedTempDir dir;
    ServiceProcess service({"--listen", "127.0.0.1:0", "--db", (dir.Path() / "links.db").string()});
    const std::uint16_t port = service.WaitUntilListening();
    ASSERT_NE(port, 0) << service.Errors();
    const std::string link = BodyOf(Exchange(port, CreateRequest("http://a.de/")));
    EXPECT_TRUE(link.starts_with("http://localhost:" + std::to_string(port) + "/")) << link;
    // Its own links are links to itself.
    EXPECT_EQ(BodyOf(Exchange(port, CreateRequest(link))), kMessageOwnLink);
}

// A socket listening on a free loopback port; -1 when none could be made.
int ListeningSocket(std::uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

TEST(ShortlinkService, ServesTheSocketPassedBySystemd) {
    ScopedTempDir dir;
    std::uint16_t port = 0;
    const int listening = ListeningSocket(port);
    ASSERT_GE(listening, 0);

    // --listen names another port: the passed socket wins.
    ServiceProcess service({"--listen", "127.0.0.1:1", "--host", "links.example", "--db",
                            (dir.Path() / "links.db").string()},
                           listening);
    close(listening);
    EXPECT_EQ(service.WaitUntilListening(), port) << service.Errors();
    const std::string link = BodyOf(Exchange(port, CreateRequest("http://a.de/")));
    EXPECT_TRUE(link.starts_with("http://links.example/")) << link;
    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitForExit(), 0) << service.Errors();
}

TEST(ShortlinkService, PortInUseIsAOneLineErrorWithStatus1) {
    ScopedTempDir dir;
    std::uint16_t port = 0;
    const int holder = ListeningSocket(port);
    ASSERT_GE(holder, 0);
    const std::string listen = "127.0.0.1:" + std::to_string(port);

    ServiceProcess service({"--listen", listen, "--db", (dir.Path() / "links.db").string()});
    EXPECT_EQ(service.WaitForExit(), 1);
    EXPECT_EQ(service.Errors(),
              "shortlink-service: cannot bind " + listen + ": Address already in use\n");
    close(holder);
}

TEST(ShortlinkService, HelpAndUnknownArguments) {
    ServiceProcess help({"--help"});
    EXPECT_EQ(help.WaitForExit(), 0);
    EXPECT_NE(help.Output().find("--listen ADDR:PORT"), std::string::npos) << help.Output();
    EXPECT_EQ(help.Errors(), "");

    ServiceProcess version({"--version"});
    EXPECT_EQ(version.WaitForExit(), 0);
    EXPECT_TRUE(version.Output().starts_with("shortlink-service 1.")) << version.Output();

    ServiceProcess unknown({"--port", "80"});
    EXPECT_EQ(unknown.WaitForExit(), 1);
    EXPECT_EQ(unknown.Errors(), "shortlink-service: unknown argument '--port' (see --help)\n");
}

using namespace std::string_literals;

// The executable on a loopback port of its own, with a database in a directory of its own.
class ServiceTest : public testing::Test {
protected:
    void SetUp() override {
        m_service.emplace(std::vector<std::string>{"--listen", "127.0.0.1:0", "--host", "localhost",
                                                   "--db", DatabasePath().string()});
        m_port = m_service->WaitUntilListening();
        ASSERT_NE(m_port, 0) << m_service->Errors();
    }
    // Stops the service; the access lines it wrote, every one of them out by then.
    std::vector<AccessLine> StopAndReadAccessLines() {
        m_service->Signal(SIGTERM);
        EXPECT_EQ(m_service->WaitForExit(), 0) << m_service->Errors();
        return AccessLines(m_service->Errors());
    }
    std::filesystem::path DatabasePath() const { return m_dir.Path() / "links.db"; }

    ScopedTempDir m_dir;
    std::optional<ServiceProcess> m_service;
    std::uint16_t m_port = 0;
};

// What becomes of a row's bytes.
enum class Framing {
    Refused,           // the service's 400, and the connection closes after it
    RefusedByLibrary,  // libmicrohttpd's own 400 before the service sees the request, then closed
    Served,            // answered, and the connection serves the next request
};

struct FramingCase : NamedCase {
    std::string bytes;
    std::string statusLine;  // of the first answer
    Framing framing;
    int answers;            // that the connection gives and the access log shows
    const char* storedUrl;  // the one link the database holds afterwards, if any
};

// A create that must never run: it only stands where a lax reading would take it for a request.
const std::string kSmuggled =
    "GET /index.php?longurl=http://smuggled.example/ HTTP/1.1\r\nHost: localhost\r\n\r\n";
const std::string kGoodCreate =
    "GET /index.php?longurl=http://good.example/ HTTP/1.1\r\nHost: localhost\r\n\r\n";
constexpr char kBadRequestLine[] = "HTTP/1.1 400 Bad Request";

class RequestFramingTest : public ServiceTest, public testing::WithParamInterface<FramingCase> {};

// A request whose end is in doubt is refused and its connection closed, so that no bytes of it
// or after it are read as a request of their own; good requests go on sharing a connection.
TEST_P(RequestFramingTest, DoubtfulRequestEndsItsConnection) {
    const FramingCase& c = GetParam();
    Socket client(m_port);
    ASSERT_TRUE(client.Connected());
    client.Send(c.bytes);
    if (c.framing == Framing::Served) {
        for (int i = 0; i < c.answers; ++i) {
            const auto answer = client.ReadOneAnswer();
            ASSERT_TRUE(answer) << "answer " << i << " did not come";
            if (i == 0) {
                EXPECT_TRUE(answer->starts_with(c.statusLine + "\r\n")) << *answer;
            }
            EXPECT_EQ(HeaderOf(*answer, "Connection"), "") << *answer;
        }
        client.Send("GET /Zz9999 HTTP/1.1\r\nHost: localhost\r\n\r\n");
        const auto next = client.ReadOneAnswer();
        ASSERT_TRUE(next) << "the connection did not serve the next request";
        EXPECT_EQ(StatusOf(*next), 404) << *next;
    } else {
        const auto received = client.ReadToEnd();
        ASSERT_TRUE(received) << "not closed: " << std::strerror(client.LastError());
        EXPECT_TRUE(received->starts_with(c.statusLine + "\r\n")) << *received;
        if (c.framing == Framing::Refused) {
            EXPECT_EQ(HeaderOf(*received, "Connection"), "close") << *received;
            // All that came: a second answer would stand behind the first one's body.
            EXPECT_EQ(BodyOf(*received), kMessageBadRequest) << *received;
        }
    }

    const std::vector<AccessLine> lines = StopAndReadAccessLines();
    const int followUp = c.framing == Framing::Served ? 1 : 0;
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.answers + followUp)) << m_service->Errors();
    if (c.framing != Framing::Served) {
        EXPECT_EQ(lines[0].status, 400);
    }
    const std::set<std::string> expected =
        c.storedUrl != nullptr ? std::set<std::string>{c.storedUrl} : std::set<std::string>{};
    EXPECT_EQ(StoredLongUrls(DatabasePath()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    RawRequests, RequestFramingTest,
    testing::Values(
        FramingCase{"TwoContentLengths",
                    "GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n"
                    "Content-Length: 79\r\n\r\n" +
                        kSmuggled,
                    kBadRequestLine, Framing::Refused, 1, nullptr},
        FramingCase{"SameContentLengthTwice",
                    "GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n"
                    "Content-Length: 0\r\n\r\n" +
                        kSmuggled,
                    kBadRequestLine, Framing::Refused, 1, nullptr},
        FramingCase{"SecondContentLengthNotDigits",
                    "GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n"
                    "Content-Length: 0x4F\r\n\r\n" +
                        kSmuggled,
                    kBadRequestLine, Framing::Refused, 1, nullptr},
        FramingCase{"ContentLengthAndTransferEncoding",
                    "GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
                        kSmuggled,
                    kBadRequestLine, Framing::Refused, 1, nullptr},
        FramingCase{"TransferEncodingAndContentLength",
                    "GET / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n"
                    "Content-Length: 5\r\n\r\n0\r\n\r\n" +
                        kSmuggled,
                    kBadRequestLine, Framing::Refused, 1, nullptr},
        FramingCase{"ContentLengthNotDigits",
                    "GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: +0\r\n\r\n" + kSmuggled,
                    kBadRequestLine, Framing::RefusedByLibrary, 1, nullptr},
        FramingCase{"BareCrEndsNoField", "GET / HTTP/1.1\r\nHost: localhost\r\r\n" + kSmuggled,
                    kBadRequestLine, Framing::Refused, 1, nullptr},
        FramingCase{"BareCrInFieldValue", "GET / HTTP/1.1\r\nHost: local\rhost\r\n\r\n" + kSmuggled,
                    kBadRequestLine, Framing::Refused, 1, nullptr},
        FramingCase{"BareCrInTarget",
                    "GET /index.php?longurl=http://smuggled.example/\r HTTP/1.1\r\n"
                    "Host: localhost\r\n\r\n",
                    kBadRequestLine, Framing::Refused, 1, nullptr},
        FramingCase{"LfInTarget",
                    "GET /index.php?longurl=http://smuggled.example/\nx HTTP/1.1\r\n"
                    "Host: localhost\r\n\r\n",
                    kBadRequestLine, Framing::RefusedByLibrary, 1, nullptr},
        FramingCase{"NulInTarget",
                    "GET /index.php?longurl=http://c.org/\0evil HTTP/1.1\r\n"
                    "Host: localhost\r\n\r\n"s,
                    kBadRequestLine, Framing::Refused, 1, nullptr},
        FramingCase{"NulInMethod",
                    "G\0T /index.php?longurl=http://c.org/ HTTP/1.1\r\nHost: localhost\r\n\r\n"s,
                    kBadRequestLine, Framing::Refused, 1, nullptr},
        FramingCase{
            "NulInFieldValue",
            "GET / HTTP/1.1\r\nHost: localhost\0\r\nContent-Length: 79\r\n\r\n"s + kSmuggled,
            kBadRequestLine, Framing::Refused, 1, nullptr},
        FramingCase{"LinesEndedByLfAlone", "GET / HTTP/1.1\nHost: localhost\n\n" + kSmuggled,
                    kBadRequestLine, Framing::Refused, 1, nullptr},
        FramingCase{"FoldedField",
                    "GET / HTTP/1.1\r\nHost: localhost\r\nX-A: a\r\n b\r\n\r\n" + kSmuggled,
                    kBadRequestLine, Framing::Refused, 1, nullptr},
        FramingCase{"BlankBeforeColon",
                    "GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length : 79\r\n\r\n" + kSmuggled,
                    kBadRequestLine, Framing::Refused, 1, nullptr},
        // A control byte that one reader takes into the name and another drops or ends it at.
        FramingCase{
            "VerticalTabAfterContentLength",
            "GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length\x0B: 77\r\n\r\n" + kSmuggled,
            kBadRequestLine, Framing::Refused, 1, nullptr},
        FramingCase{
            "FormFeedAfterContentLength",
            "GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length\x0C: 77\r\n\r\n" + kSmuggled,
            kBadRequestLine, Framing::Refused, 1, nullptr},
        FramingCase{
            "UnitSeparatorAfterContentLength",
            "GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length\x1F: 77\r\n\r\n" + kSmuggled,
            kBadRequestLine, Framing::Refused, 1, nullptr},
        FramingCase{"VerticalTabAfterTransferEncoding",
                    "GET /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding\x0B: chunked\r\n\r\n"
                    "4D\r\n" +
                        kSmuggled + "\r\n0\r\n\r\n",
                    kBadRequestLine, Framing::Refused, 1, nullptr},
        FramingCase{"PipelinedRequests", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n" + kGoodCreate,
                    "HTTP/1.1 200 OK", Framing::Served, 2, "http://good.example/"},
        FramingCase{"EmptyLineBeforeRequest", "\r\n" + kGoodCreate, "HTTP/1.1 200 OK",
                    Framing::Served, 1, "http://good.example/"},
        FramingCase{"FieldsOfEveryShape",
                    "GET /index.php?longurl=http://good.example/ HTTP/1.1\r\nHost:localhost\r\n"
                    "X-Empty:\r\nX-Blanks: \t a \t\r\nUser-Agent: Mozilla/5.0 (\xE4)\r\n"
                    "Content-Length: 0\r\n\r\n",
                    "HTTP/1.1 200 OK", Framing::Served, 1, "http://good.example/"}),
    CaseName());

struct LoggedFieldsCase : NamedCase {
    std::string fields;  // the request's header lines
    int status;
    std::string referer;  // as the access line shows them
    std::string userAgent;
};

class AccessLogTest : public ServiceTest, public testing::WithParamInterface<LoggedFieldsCase> {};

TEST_P(AccessLogTest, LineShowsRefererAndUserAgentEscaped) {
    const LoggedFieldsCase& c = GetParam();
    const std::string target = std::string("/Zz") + c.name;
    Exchange(m_port, "GET " + target + " HTTP/1.0\r\n" + c.fields + "\r\n");

    const std::vector<AccessLine> lines = StopAndReadAccessLines();
    ASSERT_EQ(lines.size(), 1u) << m_service->Errors();
    EXPECT_EQ(lines[0].client, "127.0.0.1");
    EXPECT_EQ(lines[0].request, "GET " + target + " HTTP/1.0");
    EXPECT_EQ(lines[0].status, c.status);
    EXPECT_EQ(lines[0].referer, c.referer);
    EXPECT_EQ(lines[0].userAgent, c.userAgent);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, AccessLogTest,
    testing::Values(
        LoggedFieldsCase{"Neither", "", 404, "-", "-"},
        LoggedFieldsCase{"Both",
                         "Referer: http://a.de/page?q=1\r\n"
                         "User-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n",
                         404, "http://a.de/page?q=1", "Mozilla/5.0 (X11; Linux x86_64)"},
        LoggedFieldsCase{"Empty", "Referer:\r\nUser-Agent: \r\n", 404, "", ""},
        LoggedFieldsCase{"QuotesAndTerminalEscapes",
                         "User-Agent: a\"b\\c\x1B[2J\x7F\xE4\r\nReferer: \" 200 0 \"x\r\n", 404,
                         R"(\x22 200 0 \x22x)", R"(a\x22b\x5Cc\x1B[2J\x7F\xE4)"},
        LoggedFieldsCase{"TabsInside", "User-Agent: \tx\ty\t\r\n", 404, "-", R"(x\x09y\x09)"},
        LoggedFieldsCase{"BareCrInRefusedRequest", "User-Agent: a\rb\r\n", 400, "-", R"(a\x0Db)"},
        LoggedFieldsCase{"LongerThanALineShows",
                         "Referer: http://a.de/" + std::string(2000, 'r') + "\r\n", 404,
                         "http://a.de/" + std::string(1024 - 12, 'r') + "...", "-"}),
    CaseName());

// A field name's bytes as RFC 9110 (5.6.2) lists them for a token, written out here apart from
// the service's own list.
bool IsRfc9110TokenByte(unsigned char byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= 'a' && byte <= 'z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(byte) != std::string_view::npos;
}

// Every byte in the middle of a field name: a token byte makes another name and the connection
// goes on to the pipelined request after it; any other gets 400 and the connection's end, so that
// nothing after it is read as a request; each answer has its access line.
TEST_F(ServiceTest, FieldNameWithAByteOutsideTheTokensIsRefused) {
    int refused = 0;
    for (int byte = 0; byte < 256; ++byte) {
        const auto c = static_cast<unsigned char>(byte);
        Socket client(m_port);
        ASSERT_TRUE(client.Connected());
        client.Send("GET /Zz1 HTTP/1.1\r\nHost: x\r\nX-A" + std::string(1, static_cast<char>(c)) +
                    "b: 1\r\n\r\nGET /Zz2 HTTP/1.1\r\nHost: x\r\n\r\n");
        // A colon ends the name: "X-A" with the value "b: 1".
        if (IsRfc9110TokenByte(c) || c == ':') {
            for (int answer = 0; answer < 2; ++answer) {
                const auto received = client.ReadOneAnswer();
                ASSERT_TRUE(received) << "byte " << byte << ": answer " << answer << " missing";
                EXPECT_EQ(StatusOf(*received), 404) << "byte " << byte << ": " << *received;
            }
        } else {
            ++refused;
            const auto received = client.ReadOneAnswer();
            ASSERT_TRUE(received) << "byte " << byte << ": no answer";
            EXPECT_EQ(StatusOf(*received), 400) << "byte " << byte << ": " << *received;
            // Waited for only after a refusal, so that a server that takes the byte fails fast.
            if (StatusOf(*received) != 400) continue;
            EXPECT_TRUE(client.ClosedWithin(std::chrono::seconds(kWaitSeconds)))
                << "byte " << byte << ": not closed after the refusal";
            EXPECT_EQ(client.Received(), "")
                << "byte " << byte << ": the request after it was answered";
        }
    }
    const std::vector<AccessLine> lines = StopAndReadAccessLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const AccessLine& line) { return line.status == 400; }),
              refused)
        << m_service->Errors();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const AccessLine& line) { return line.status == 404; }),
              2 * (256 - refused));
}

// Requests that libmicrohttpd answers itself, before or after it read the request line, and
// what the access log must show: a line per answer, with the status it sent.
struct LibraryAnswerCase : NamedCase {
    std::string bytes;                                // sent on one connection
    std::vector<std::pair<int, std::string>> logged;  // status and request of each line, in order
};

class LibraryAnswerLogTest : public ServiceTest,
                             public testing::WithParamInterface<LibraryAnswerCase> {};

TEST_P(LibraryAnswerLogTest, EveryAnswerHasItsLine) {
    const LibraryAnswerCase& c = GetParam();
    const std::string answers = Exchange(m_port, c.bytes);
    if (!c.logged.empty()) {
        EXPECT_EQ(StatusOf(answers), c.logged.front().first) << answers.substr(0, 100);
    }
    const std::vector<AccessLine> lines = StopAndReadAccessLines();
    ASSERT_EQ(lines.size(), c.logged.size()) << m_service->Errors();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].client, "127.0.0.1");
        EXPECT_EQ(lines[i].status, c.logged[i].first) << "line " << i;
        EXPECT_EQ(lines[i].request, c.logged[i].second) << "line " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, LibraryAnswerLogTest,
    testing::Values(
        // After the request line: the target is known, not the method or version.
        LibraryAnswerCase{
            "HeadTooLarge",
            "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(40000, 'y') + "\r\n\r\n",
            {{431, "- /healthz -"}}},
        LibraryAnswerCase{"LengthNotANumber",
                          "GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: +0\r\n\r\n",
                          {{400, "- /healthz -"}}},
        LibraryAnswerCase{"LengthTooLarge",
                          "GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                              std::string(30, '9') + "\r\n\r\n",
                          {{413, "- /healthz -"}}},
        LibraryAnswerCase{"FieldWithoutColon",
                          "GET /healthz HTTP/1.1\r\nHost: x\r\nbad\r\n\r\n",
                          {{400, "- /healthz -"}}},
        // Before it: nothing of the request is known.
        LibraryAnswerCase{
            "VersionMisspelt", "GET /healthz HTP/1.1\r\nHost: x\r\n\r\n", {{400, "-"}}},
        LibraryAnswerCase{"NoVersion", "GET /healthz\r\n\r\n", {{400, "-"}}},
        LibraryAnswerCase{"VersionTwo", "GET /healthz HTTP/2.0\r\nHost: x\r\n\r\n", {{505, "-"}}},
        LibraryAnswerCase{"TargetTooLong",
                          "GET /" + std::string(40000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
                          {{414, "-"}}},
        // After answered requests on the same connection: one line more, for the refusal only.
        LibraryAnswerCase{"AfterKeptAliveRequests",
                          "GET /Zz1 HTTP/1.1\r\nHost: x\r\n\r\nGET /Zz2 HTTP/1.1\r\nHost: x\r\n\r\n"
                          "GET /Zz3 HTTP/2.0\r\nHost: x\r\n\r\n",
                          {{404, "GET /Zz1 HTTP/1.1"}, {404, "GET /Zz2 HTTP/1.1"}, {505, "-"}}},
        // No answer, no line: libmicrohttpd closes what is no request line at all.
        LibraryAnswerCase{"NoRequestLine", "HELLO\r\n\r\n", {}}),
    CaseName());

// One request of a client at an address of its own and what it must get. "{link}" in the request
// stands for the path of the last link a create answered with, "{key}" for an API key the admin
// command made.
struct AbuseStep {
    std::uint32_t source;
    std::string request;
    int status;
    const char* bodyHolds = "";
    bool retryAfter = false;
};

struct AbuseCase : NamedCase {
    std::vector<std::string> options;
    std::vector<AbuseStep> steps;
    int linksStored;
};

constexpr std::uint32_t kThirdClient = INADDR_LOOPBACK + 2;
const std::string kFollowLast = "GET {link} HTTP/1.0\r\n\r\n";
const std::string kFormCreate = "GET /?longurl=http%3A%2F%2Fform.example%2F HTTP/1.0\r\n\r\n";

std::string Get(const std::string& path) { return "GET " + path + " HTTP/1.0\r\n\r\n"; }

// A create through the API, with the admin's key or with none.
std::string ApiCreate(const std::string& url, bool withKey) {
    const std::string body = R"({"url": ")" + url + R"("})";
    return "POST /api/links HTTP/1.0\r\n" +
           std::string(withKey ? "Authorization: Bearer {key}\r\n" : "") +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

class AbuseTest : public testing::TestWithParam<AbuseCase> {};

TEST_P(AbuseTest, ServiceAnswersEachClientAsItsLimitsSay) {
    ScopedTempDir dir;
    const std::string database = (dir.Path() / "links.db").string();
    std::vector<std::string> arguments = {"--listen",  "127.0.0.1:0", "--host",
                                          "localhost", "--db",        database};
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
    // Made before the service starts, which reads the keys then.
    const ProgramRun keyAdded =
        RunProgram({SHORTLINK_SERVICE_EXE, "admin", "--db", database, "key", "add", "abuse"},
                   std::chrono::seconds(10));
    ASSERT_EQ(keyAdded.exitStatus, 0) << keyAdded.errors;
    const std::string key = keyAdded.output.substr(0, keyAdded.output.find('\n'));
    ServiceProcess service(arguments);
    const std::uint16_t port = service.WaitUntilListening();
    ASSERT_NE(port, 0) << service.Errors();

    std::string lastLink;
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const AbuseStep& step = GetParam().steps[i];
        std::string request = step.request;
        if (const std::size_t at = request.find("{link}"); at != std::string::npos) {
            ASSERT_FALSE(lastLink.empty()) << "step " << i << " follows a link none made";
            request.replace(at, 6, lastLink.substr(lastLink.rfind('/')));
        }
        if (const std::size_t at = request.find("{key}"); at != std::string::npos) {
            request.replace(at, 5, key);
        }
        Socket client(port, step.source);
        ASSERT_TRUE(client.Connected());
        client.Send(request);
        const std::string answer = client.ReadToEnd().value_or("<no complete answer>");
        EXPECT_EQ(StatusOf(answer), step.status) << "step " << i << ": " << answer;
        EXPECT_NE(BodyOf(answer).find(step.bodyHolds), std::string::npos)
            << "step " << i << ": " << answer;
        const std::string retryAfter = HeaderOf(answer, "Retry-After");
        EXPECT_EQ(std::regex_match(retryAfter, std::regex("[1-9][0-9]*")), step.retryAfter)
            << "step " << i << ": " << answer;
        if (step.status == 200 && request.find("/index.php?") != std::string::npos) {
            lastLink = BodyOf(answer);
        }
    }
    service.Signal(SIGTERM);
    ASSERT_EQ(service.WaitForExit(), 0) << service.Errors();

    sqlite3* opened = nullptr;
    ASSERT_EQ(sqlite3_open_v2(database.c_str(), &opened, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owned(opened, sqlite3_close);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(opened, "SELECT count(*) FROM links", -1, &count, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), GetParam().linksStored);
    sqlite3_finalize(count);
}

INSTANTIATE_TEST_SUITE_P(
    Clients, AbuseTest,
    testing::Values(
        AbuseCase{{"LoopbackCreatesByDefault"},
                  {},
                  {{INADDR_LOOPBACK, CreateRequest("http://a.example/"), 200, "http://localhost/"},
                   {kOtherClient, kFollowLast, 302},
                   {kOtherClient, kFormCreate, 200, "http://localhost/"},
                   {INADDR_LOOPBACK, Get("/metrics"), 200, "shortlink_creates_total 2"},
                   {INADDR_LOOPBACK, Get("/robots.txt"), 200, "Disallow: /*+\n"},
                   {INADDR_LOOPBACK, Get("/healthz"), 200, "OK"}},
                  2},
        AbuseCase{
            {"OutsideAddressMayOnlyFollow"},
            {"--allow-create", "127.0.0.1/32"},
            {{kOtherClient, CreateRequest("http://a.example/"), 403, kMessageCreateNotAllowed},
             {kOtherClient, kFormCreate, 403, kMessageCreateNotAllowed},
             {kOtherClient, Get("/metrics"), 403, kMessageNoAccess},
             {kOtherClient, Get("/healthz"), 200},
             {INADDR_LOOPBACK, CreateRequest("http://b.example/"), 200},
             {kOtherClient, kFollowLast, 302},
             {INADDR_LOOPBACK, Get("/metrics"), 200,
              "shortlink_create_refusals_total{reason=\"not_allowed\"} 2"},
             // A program with a key may create from anywhere; without one it may not.
             {kOtherClient, ApiCreate("http://keyed.example/", true), 201, "keyed.example"},
             {kOtherClient, ApiCreate("http://unkeyed.example/", false), 401, "error"}},
            2},
        AbuseCase{{"OverTheRateWaits"},
                  {"--create-rate", "1,2"},
                  {{INADDR_LOOPBACK, CreateRequest("http://a.example/"), 200},
                   {INADDR_LOOPBACK, CreateRequest("http://b.example/"), 200},
                   {INADDR_LOOPBACK, CreateRequest("http://c.example/"), 429,
                    kMessageTooManyCreates, true},
                   {INADDR_LOOPBACK, kFormCreate, 429, kMessageTooManyCreates, true},
                   // A key opens the address list, not the rate.
                   {INADDR_LOOPBACK, ApiCreate("http://keyed.example/", true), 429, "error", true},
                   {INADDR_LOOPBACK, kFollowLast, 302},
                   {INADDR_LOOPBACK, kFollowLast, 302},
                   {INADDR_LOOPBACK, kFollowLast, 302},
                   {kThirdClient, CreateRequest("http://d.example/"), 200}},
                  3},
        AbuseCase{{"OverTheSizeRefused"},
                  {"--max-db-size", "1K"},
                  {{INADDR_LOOPBACK, CreateRequest("http://a.example/"), 507, kMessageDatabaseFull},
                   {INADDR_LOOPBACK, kFormCreate, 507, kMessageDatabaseFull},
                   {INADDR_LOOPBACK, Get("/"), 200},
                   {INADDR_LOOPBACK, Get("/metrics"), 200,
                    "shortlink_create_refusals_total{reason=\"database_full\"} 2"},
                   {INADDR_LOOPBACK, ApiCreate("http://keyed.example/", true), 507, "error"}},
                  0},
        AbuseCase{{"OpenToEveryone"},
                  {"--allow-create", "0.0.0.0/0,::/0", "--create-rate", "off"},
                  {{kOtherClient, CreateRequest("http://a.example/"), 200},
                   {kOtherClient, CreateRequest("http://b.example/"), 200},
                   {kOtherClient, CreateRequest("http://c.example/"), 200},
                   {kOtherClient, kFollowLast, 302},
                   {kOtherClient, Get("/metrics"), 200, "shortlink_redirects_total 1"}},
                  3}),
    CaseName());

// A load balancer takes the node out once its database is gone, while redirects it still knows
// keep working.
TEST_F(ServiceTest, HealthFailsOnceTheDatabaseTakesNoWrites) {
    const std::string created = Exchange(m_port, CreateRequest("http://a.example/"));
    ASSERT_EQ(StatusOf(created), 200) << created;
    const std::string healthy = Exchange(m_port, Get("/healthz"));
    EXPECT_EQ(StatusOf(healthy), 200) << healthy;
    EXPECT_EQ(HeaderOf(healthy, "Cache-Control"), "no-store");

    std::filesystem::remove(DatabasePath());
    const std::string gone = Exchange(m_port, Get("/healthz"));
    EXPECT_EQ(StatusOf(gone), 503) << gone;
    EXPECT_EQ(BodyOf(gone), kMessageDatabaseUnavailable);
    EXPECT_EQ(StatusOf(Exchange(m_port, CreateRequest("http://b.example/"))), 503);
    EXPECT_EQ(StatusOf(Exchange(m_port, FollowRequest(BodyOf(created)))), 302);
    EXPECT_NE(BodyOf(Exchange(m_port, Get("/metrics"))).find("shortlink_database_errors_total 2"),
              std::string::npos);
}

struct StopCase : NamedCase {
    bool postgres;
    int signal;
};

// The clicks the service counted, as the next start reads them after the service was stopped: a
// stop by SIGTERM or SIGINT writes every one; SIGKILL loses at most those counted since the last
// write (one flush interval), never one written before, and counts none twice.
class ServiceClicksTest : public testing::TestWithParam<StopCase> {
protected:
    void SetUp() override {
        if (!GetParam().postgres) {
            m_database = (m_dir.Path() / "links.db").string();
            return;
        }
        m_database = test_support::EmptiedPostgresDatabase();
    }

    // The clicks of code as a store opened now on the database reads them.
    std::uint64_t StoredClicks(const std::string& code) {
        const auto stats = OpenLinkStore(m_database)->StatsFor(code);
        return stats ? stats->clicks : 0;
    }

    ScopedTempDir m_dir;
    std::string m_database;
};

TEST_P(ServiceClicksTest, StopKeepsEveryWrittenClickAndLosesAtMostTheLastInterval) {
    constexpr std::uint64_t kWritten = 20;
    constexpr std::uint64_t kLastInterval = 30;
    ServiceProcess service({"--listen", "127.0.0.1:0", "--host", "localhost", "--db", m_database});
    const std::uint16_t port = service.WaitUntilListening();
    ASSERT_NE(port, 0) << service.Errors();
    const std::string created = Exchange(port, CreateRequest("http://a.example/"));
    ASSERT_EQ(StatusOf(created), 200) << created;
    const std::string link = BodyOf(created);
    const std::string code = link.substr(link.rfind('/') + 1);

    for (std::uint64_t i = 0; i < kWritten; ++i) {
        ASSERT_EQ(StatusOf(Exchange(port, FollowRequest(link))), 302);
    }
    // Bounded: the service writes its clicks once a second.
    for (int i = 0; i < 100 && StoredClicks(code) < kWritten; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(StoredClicks(code), kWritten) << "not written while the service ran";
    for (std::uint64_t i = 0; i < kLastInterval; ++i) {
        ASSERT_EQ(StatusOf(Exchange(port, FollowRequest(link))), 302);
    }
    service.Signal(GetParam().signal);
    const int status = service.WaitForExit();

    const std::uint64_t clicks = StoredClicks(code);
    if (GetParam().signal == SIGKILL) {
        EXPECT_GE(clicks, kWritten);
        EXPECT_LE(clicks, kWritten + kLastInterval);
    } else {
        EXPECT_EQ(status, 0) << service.Errors();
        EXPECT_EQ(clicks, kWritten + kLastInterval);
    }
}

// PostgreSQL only where a server was started for the tests.
std::vector<StopCase> StopCases() {
    std::vector<StopCase> cases = {{{"SqliteTerminated"}, false, SIGTERM},
                                   {{"SqliteInterrupted"}, false, SIGINT},
                                   {{"SqliteKilled"}, false, SIGKILL}};
    if (const auto backends = test_support::TestedStoreBackends();
        std::ranges::find(backends, StoreBackend::Postgres) != backends.end()) {
        cases.push_back({{"PostgresTerminated"}, true, SIGTERM});
        cases.push_back({{"PostgresKilled"}, true, SIGKILL});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Stops, ServiceClicksTest, testing::ValuesIn(StopCases()), CaseName());

}  // namespace

}  // namespace vemo
