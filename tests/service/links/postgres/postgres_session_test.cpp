// The PostgreSQL session against a real server (tests/service/with_postgres.sh starts one): what
// each failure becomes, whichever way the statement went, and that the ways agree on results.
#include "service/links/postgres/postgres_session.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/store_backend.h"

namespace vemo {

namespace {

using namespace std::string_literals;

// What a statement came to.
enum class Outcome { Done, Error, Unavailable, Lost };

const char* OutcomeText(Outcome outcome) {
    switch (outcome) {
        case Outcome::Done:
            return "done";
        case Outcome::Error:
            return "LinkStoreError";
        case Outcome::Unavailable:
            return "LinkStoreUnavailable";
        case Outcome::Lost:
            break;
    }
    return "PostgresConnectionLost";
}

struct Attempt {
    Outcome outcome = Outcome::Done;
    std::string message;
};

Attempt Try(const std::function<void()>& statement) {
    try {
        statement();
        return {};
    } catch (const PostgresConnectionLost& error) {
        return {Outcome::Lost, error.what()};
    } catch (const LinkStoreUnavailable& error) {
        return {Outcome::Unavailable, error.what()};
    } catch (const LinkStoreError& error) {
        return {Outcome::Error, error.what()};
    }
}

// The ways a statement can go, each running "SELECT fail_with(state)" on a session made ready
// for it.
struct Path {
    const char* name;
    std::function<void(PostgresSession&)> ready;
    std::function<void(PostgresSession&, const std::string& state)> run;
};

const Path kPaths[] = {
    {"prepared",
     [](PostgresSession& session) {
         constexpr const char* kStatements[] = {"SELECT 1", "SELECT fail_with($1::text)"};
         session.Prepare(kStatements);
     },
     [](PostgresSession& session, const std::string& state) {
         session.RunPrepared(1, {state}, "asked to fail");
     }},
    {"one-off", [](PostgresSession&) {},
     [](PostgresSession& session, const std::string& state) {
         session.Run("SELECT fail_with($1::text)", {state}, "asked to fail");
     }},
    {"script", [](PostgresSession&) {},
     [](PostgresSession& session, const std::string& state) {
         session.RunScript("SELECT 1; SELECT fail_with('" + state + "')", "asked to fail");
     }},
};

// The server's process behind session.
int BackendOf(PostgresSession& session) {
    const PostgresResult found = session.Run("SELECT pg_backend_pid()::int8", {}, "no pid");
    return static_cast<int>(PostgresInt64(found.get(), 0));
}

// An empty database on the server with_postgres.sh started, with fail_with(state), which raises
// an error of that SQLSTATE, as the server itself would.
class PostgresSessionTest : public testing::Test {
protected:
    void SetUp() override {
        const char* uri = std::getenv(test_support::kPostgresVariable);
        if (uri == nullptr || *uri == '\0') {
            GTEST_SKIP() << "runs under tests/service/with_postgres.sh";
        }
        m_uri = test_support::EmptiedPostgresDatabase();
        test_support::RunPostgresCommands(
            m_uri,
            "CREATE FUNCTION fail_with(state text) RETURNS int LANGUAGE plpgsql AS $$ BEGIN "
            "RAISE EXCEPTION 'failing with %', state USING ERRCODE = state; END $$;"
            "CREATE TABLE t (id int PRIMARY KEY, n int NOT NULL);"
            "INSERT INTO t VALUES (1, 0), (2, 0)");
    }

    std::string m_uri;
};

// Refusals that pass (classes 08, 57P, 53, 40) are unavailable, everything else, the neighbours
// of those classes too, an error; the same on every path, and the session goes on.
TEST_F(PostgresSessionTest, EachStateMapsAlikeOnEveryPath) {
    struct Case {
        const char* state;
        Outcome outcome;
    };
    const Case cases[] = {
        {"08006", Outcome::Unavailable},  // connection failure
        {"08P01", Outcome::Unavailable},  // protocol violation
        {"57P01", Outcome::Unavailable},  // admin shutdown
        {"57P03", Outcome::Unavailable},  // cannot connect now
        {"53100", Outcome::Unavailable},  // disk full
        {"53300", Outcome::Unavailable},  // too many connections
        {"40001", Outcome::Unavailable},  // serialization failure
        {"40P01", Outcome::Unavailable},  // deadlock detected
        {"57014", Outcome::Error},        // query canceled: class 57, but not 57P
        {"54000", Outcome::Error},        // program limit exceeded
        {"58030", Outcome::Error},        // I/O error
        {"23505", Outcome::Error},        // unique violation
        {"42601", Outcome::Error},        // syntax error
        {"P0001", Outcome::Error},        // raise exception
        {"XX000", Outcome::Error},        // internal error
    };
    for (const Path& path : kPaths) {
        PostgresSession session(m_uri);
        path.ready(session);
        for (const Case& c : cases) {
            const Attempt attempt = Try([&] { path.run(session, c.state); });
            EXPECT_EQ(OutcomeText(attempt.outcome), std::string(OutcomeText(c.outcome)))
                << path.name << ", SQLSTATE " << c.state << ": " << attempt.message;
            EXPECT_TRUE(attempt.message.starts_with("asked to fail: "))
                << path.name << ": " << attempt.message;
            EXPECT_NE(attempt.message.find("failing with "s + c.state), std::string::npos)
                << path.name << ": " << attempt.message;
            EXPECT_EQ(attempt.message.find('\n'), std::string::npos) << attempt.message;
            EXPECT_TRUE(session.Idle()) << path.name << ", SQLSTATE " << c.state;
        }
    }
}

// Failures the server makes by itself, from the plain ones to those of two sessions in each
// other's way.
TEST_F(PostgresSessionTest, FailuresOfTheServerMapByTheirState) {
    struct Case {
        const char* name;
        std::function<void(PostgresSession& session, PostgresSession& other)> run;
        Outcome outcome;
        const char* said;  // part of the server's message
    };
    const Case cases[] = {
        {"syntax error",
         [](PostgresSession& session, PostgresSession&) { session.Run("SELEC 1", {}, "failed"); },
         Outcome::Error, "syntax error"},
        {"division by zero",
         [](PostgresSession& session, PostgresSession&) {
             session.Run("SELECT 1 / $1::text::int", {"0"}, "failed");
         },
         Outcome::Error, "division by zero"},
        {"unique violation",
         [](PostgresSession& session, PostgresSession&) {
             session.Run("INSERT INTO t VALUES (1, 1)", {}, "failed");
         },
         Outcome::Error, "duplicate key"},
        {"statement timeout (57014)",
         [](PostgresSession& session, PostgresSession&) {
             session.RunScript("SET statement_timeout = 50", "failed");
             session.Run("SELECT pg_sleep(30)", {}, "failed");
         },
         Outcome::Error, "statement timeout"},
        {"lock timeout (55P03)",
         [](PostgresSession& session, PostgresSession& other) {
             other.RunScript("BEGIN; UPDATE t SET n = n + 1 WHERE id = 1", "setup");
             session.RunScript("SET lock_timeout = 50", "failed");
             session.Run("UPDATE t SET n = n + 1 WHERE id = 1", {}, "failed");
         },
         Outcome::Error, "lock timeout"},
        {"serialization failure (40001)",
         [](PostgresSession& session, PostgresSession& other) {
             session.RunScript("BEGIN ISOLATION LEVEL REPEATABLE READ; SELECT * FROM t", "setup");
             other.Run("UPDATE t SET n = n + 1 WHERE id = 1", {}, "setup");
             session.Run("UPDATE t SET n = n + 1 WHERE id = 1", {}, "failed");
         },
         Outcome::Unavailable, "could not serialize"},
    };
    for (const Case& c : cases) {
        PostgresSession session(m_uri);
        // Bounds every wait of the case.
        PostgresSession other(m_uri, {.statementTimeoutMs = 10000});
        const Attempt attempt = Try([&] { c.run(session, other); });
        EXPECT_EQ(OutcomeText(attempt.outcome), std::string(OutcomeText(c.outcome)))
            << c.name << ": " << attempt.message;
        EXPECT_TRUE(attempt.message.starts_with("failed: ")) << c.name << ": " << attempt.message;
        EXPECT_NE(attempt.message.find(c.said), std::string::npos)
            << c.name << ": " << attempt.message;
        session.RunScript("ROLLBACK", "cleanup");
        EXPECT_TRUE(session.Idle()) << c.name;
        other.RunScript("ROLLBACK", "cleanup");
    }
}

// Two transactions that each wait for the other's row, whichever asks first: the server ends one
// of them (40P01), which is unavailable, and the other goes through.
TEST_F(PostgresSessionTest, DeadlockIsUnavailableForTheOneTheServerEnds) {
    PostgresSession first(m_uri, {.statementTimeoutMs = 10000});
    PostgresSession second(m_uri, {.statementTimeoutMs = 10000});
    for (PostgresSession* session : {&first, &second}) {
        session->RunScript("SET deadlock_timeout = 50", "setup");
    }
    first.RunScript("BEGIN; UPDATE t SET n = 1 WHERE id = 1", "setup");
    second.RunScript("BEGIN; UPDATE t SET n = 2 WHERE id = 2", "setup");
    std::future<Attempt> firstWaits = std::async(std::launch::async, [&] {
        return Try([&] { first.Run("UPDATE t SET n = 1 WHERE id = 2", {}, "first"); });
    });
    const Attempt secondAttempt =
        Try([&] { second.Run("UPDATE t SET n = 2 WHERE id = 1", {}, "second"); });
    if (secondAttempt.outcome != Outcome::Done) second.RunScript("ROLLBACK", "cleanup");
    const Attempt firstAttempt = firstWaits.get();
    EXPECT_EQ(static_cast<int>(firstAttempt.outcome == Outcome::Unavailable) +
                  static_cast<int>(secondAttempt.outcome == Outcome::Unavailable),
              1)
        << firstAttempt.message << " / " << secondAttempt.message;
    for (const Attempt& attempt : {firstAttempt, secondAttempt}) {
        EXPECT_TRUE(attempt.outcome == Outcome::Done || attempt.outcome == Outcome::Unavailable)
            << attempt.message;
        if (attempt.outcome == Outcome::Unavailable) {
            EXPECT_NE(attempt.message.find("deadlock detected"), std::string::npos)
                << attempt.message;
        }
    }
}

// A connection the server ends under the session (pg_terminate_backend, as at a shutdown) is
// lost on every path, and waiting for notifications says so as well.
TEST_F(PostgresSessionTest, EndedBackendIsALostConnectionOnEveryPath) {
    PostgresSession admin(m_uri);
    for (const Path& path : kPaths) {
        PostgresSession session(m_uri);
        path.ready(session);
        const std::string backend = std::to_string(BackendOf(session));
        const PostgresResult ended =
            admin.Run("SELECT pg_terminate_backend($1::text::int, 10000)", {backend}, "terminate");
        ASSERT_EQ(PostgresBytes(ended.get(), 0), "\x01"s) << path.name;
        const Attempt attempt = Try([&] { path.run(session, "P0001"); });
        EXPECT_EQ(OutcomeText(attempt.outcome), std::string(OutcomeText(Outcome::Lost)))
            << path.name << ": " << attempt.message;
        EXPECT_TRUE(attempt.message.starts_with("asked to fail: ")) << attempt.message;
        EXPECT_FALSE(session.Idle()) << path.name;
        EXPECT_EQ(OutcomeText(Try([&] { session.ConsumeInput("listening"); }).outcome),
                  std::string(OutcomeText(Outcome::Lost)))
            << path.name;
    }
    // Ending its own backend.
    PostgresSession session(m_uri);
    const Attempt own =
        Try([&] { session.Run("SELECT pg_terminate_backend(pg_backend_pid())", {}, "ending"); });
    EXPECT_EQ(OutcomeText(own.outcome), std::string(OutcomeText(Outcome::Lost))) << own.message;
}

// Each statement-limit a session is given holds; without one, a statement runs as long as it
// takes.
TEST_F(PostgresSessionTest, StatementLimitIsTheSessionsOwn) {
    PostgresSession limited(m_uri, {.statementTimeoutMs = 50});
    PostgresSession unlimited(m_uri);
    const Attempt cut = Try([&] { limited.Run("SELECT pg_sleep(30)", {}, "slept"); });
    EXPECT_EQ(OutcomeText(cut.outcome), std::string(OutcomeText(Outcome::Error))) << cut.message;
    EXPECT_NE(cut.message.find("statement timeout"), std::string::npos) << cut.message;
    const Attempt slept = Try([&] { unlimited.Run("SELECT pg_sleep(0.2)", {}, "slept"); });
    EXPECT_EQ(OutcomeText(slept.outcome), std::string(OutcomeText(Outcome::Done))) << slept.message;
    const PostgresResult shown = unlimited.Run("SHOW statement_timeout", {}, "show");
    EXPECT_EQ(PostgresBytes(shown.get(), 0), "0");
}

// The same statement prepared and one-off gives the same bytes, NULs, bytes that are no UTF-8 and
// an empty parameter included; a script and a one-off statement in text agree too.
TEST_F(PostgresSessionTest, PreparedAndOneOffStatementsGiveTheSameResults) {
    constexpr const char* kSql =
        "SELECT $1::bytea, $2::text, $3::text::int8, length($1::bytea)::int8, "
        "($4::text IS NULL)::text, length($4::text)::int8";
    const std::string bytes = "a\0b\xff\x80\n"s;
    const std::string text = "Grüße, 'quoted' \"and\" \\ back";
    const std::string_view empty;  // no pointer at all: must still be '', not NULL
    PostgresSession session(m_uri);
    constexpr const char* kStatements[] = {"SELECT 1", kSql};
    session.Prepare(kStatements);
    const PostgresResult prepared = session.RunPrepared(1, {bytes, text, "-42", empty}, "prepared");
    const PostgresResult oneOff = session.Run(kSql, {bytes, text, "-42", empty}, "one-off");
    for (const PostgresResult* result : {&prepared, &oneOff}) {
        ASSERT_EQ(PQntuples(result->get()), 1);
        EXPECT_EQ(PostgresBytes(result->get(), 0), bytes);
        EXPECT_EQ(PostgresBytes(result->get(), 1), text);
        EXPECT_EQ(PostgresInt64(result->get(), 2), -42);
        EXPECT_EQ(PostgresInt64(result->get(), 3), static_cast<std::int64_t>(bytes.size()));
        EXPECT_EQ(PostgresBytes(result->get(), 4), "false");
        EXPECT_EQ(PostgresInt64(result->get(), 5), 0);
    }

    constexpr const char* kPlain =
        "SELECT 'x' || g::text, g * 1000000000000 FROM generate_series(1, 3) g";
    const PostgresResult script = session.RunScript(kPlain, "script");
    const PostgresResult textRows = session.Run(kPlain, {}, "text", PostgresFormat::Text);
    ASSERT_EQ(PQntuples(script.get()), 3);
    ASSERT_EQ(PQntuples(textRows.get()), 3);
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 2; ++column) {
            EXPECT_EQ(PostgresBytes(script.get(), column, row),
                      PostgresBytes(textRows.get(), column, row));
        }
        EXPECT_EQ(PostgresBytes(script.get(), 1, row), std::to_string(row + 1) + "000000000000");
    }
}

// Work in a transaction commits as a whole, or, when anything throws, leaves nothing behind and the
// session ready for more.
TEST_F(PostgresSessionTest, TransactionCommitsWholeOrLeavesNothing) {
    PostgresSession session(m_uri);
    PostgresSession reader(m_uri);
    const auto sum = [&] {
        const PostgresResult found = reader.Run("SELECT sum(n)::int8 FROM t", {}, "sum");
        return PostgresInt64(found.get(), 0);
    };
    struct Case {
        const char* name;
        std::function<void()> afterUpdate;
        bool commits;
    };
    const Case cases[] = {
        {"nothing goes wrong", [] {}, true},
        {"a statement fails", [&] { session.Run("SELEC", {}, "failed"); }, false},
        {"the work throws", [] { throw LinkStoreError("changed my mind"); }, false},
        {"something else throws", [] { throw std::runtime_error("out of luck"); }, false},
    };
    for (const Case& c : cases) {
        const std::int64_t before = sum();
        try {
            session.InTransaction("BEGIN ISOLATION LEVEL REPEATABLE READ", "work", [&] {
                session.Run("UPDATE t SET n = n + 1", {}, "update");
                EXPECT_EQ(sum(), before) << c.name << ": seen before the commit";
                c.afterUpdate();
            });
            EXPECT_TRUE(c.commits) << c.name << ": no exception came through";
        } catch (const std::exception& error) {
            EXPECT_FALSE(c.commits) << c.name << ": " << error.what();
        }
        EXPECT_EQ(sum(), before + (c.commits ? 2 : 0)) << c.name;
        EXPECT_TRUE(session.Idle()) << c.name;
    }
}

// A NOTIFY reaches a listening session, which learns of it through its socket, with the
// sender's backend and the payload.
TEST_F(PostgresSessionTest, NotificationsArriveWithTheirSender) {
    PostgresSession listener(m_uri);
    PostgresSession sender(m_uri);
    listener.RunScript("LISTEN news", "listen");
    EXPECT_EQ(listener.NextNotification(), std::nullopt);
    sender.Run("SELECT pg_notify('news', $1)", {"hello 1"}, "notify");
    std::optional<PostgresNotification> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!got && std::chrono::steady_clock::now() < deadline) {
        pollfd readable = {listener.Socket(), POLLIN, 0};
        poll(&readable, 1, 100);
        listener.ConsumeInput("listening");
        got = listener.NextNotification();
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->payload, "hello 1");
    EXPECT_EQ(got->backend, BackendOf(sender));
    EXPECT_EQ(listener.NextNotification(), std::nullopt);
}

// A server that cannot be reached, or refuses the database, is unavailable, and the message names
// it without the password.
TEST(PostgresSessionConnect, RefusedConnectIsUnavailableAndKeepsThePassword) {
    struct Case {
        std::string uri;
        std::string shown;
    };
    // Nothing listens on port 1 of the loopback address: the connect is refused at once.
    std::vector<Case> cases = {{"postgresql://vemo:geheim@127.0.0.1:1/links?connect_timeout=2",
                                "postgresql://vemo@127.0.0.1:1/links"}};
    // The test server, asked for a database it does not have.
    if (const char* uri = std::getenv(test_support::kPostgresVariable); uri && *uri) {
        std::string withPassword = uri;
        const std::size_t user = withPassword.find("://") + 3;
        const std::size_t at = withPassword.find('@', user);
        ASSERT_NE(at, std::string::npos) << uri;
        withPassword.insert(at, ":geheim");
        const std::size_t database = withPassword.rfind('/');
        std::string shown = uri;
        shown.replace(shown.rfind('/') + 1, std::string::npos, "missing");
        cases.push_back({withPassword.replace(database + 1, std::string::npos, "missing"), shown});
    }
    for (const Case& c : cases) {
        const Attempt attempt = Try([&] { PostgresSession session(c.uri); });
        EXPECT_EQ(OutcomeText(attempt.outcome), std::string(OutcomeText(Outcome::Unavailable)))
            << c.uri << ": " << attempt.message;
        EXPECT_NE(attempt.message.find("cannot connect to PostgreSQL at " + c.shown + ": "),
                  std::string::npos)
            << attempt.message;
        EXPECT_EQ(attempt.message.find("geheim"), std::string::npos) << attempt.message;
    }
}

}  // namespace

}  // namespace vemo
