/*
 * Exercises SqliteSession, SqliteStatement and StatementUse against real SQLite files, each test
 * in its own temporary directory. A parameterised suite brings about failures such as a lock held
 * elsewhere, a read-only session, an unopenable path, a corrupt or full file and a broken
 * constraint. For each it checks which exception type surfaces, the words in its message and the
 * least time spent before it. Other tests check that a StatementUse leaves its statement unbound
 * and at the start however it ends, that bytes and text come back as bound, and that write
 * transactions commit all or nothing and free the lock. They also check that a read transaction
 * sees one snapshot and that only Create makes a missing file.
 */
#include "service/links/sqlite/sqlite_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/named_case.h"
#include "tests/support/temp_dir.h"

namespace vemo {

namespace {

using std::chrono::milliseconds;

// Short, so that the lock cases take a fraction of a second rather than the service's five.
constexpr milliseconds kShortBusyTimeout{150};

// Every helper and test names the same file inside its directory, so a cause function and the
// fixture reach one file.
std::string DatabasePath(const std::filesystem::path& dir) { return (dir / "links.db").string(); }

// A new file in WAL mode, as the service makes it, with one table t (x UNIQUE).
SqliteSession NewFile(const std::string& path, milliseconds busyTimeout = kSqliteBusyTimeout) {
    SqliteSession session(path, SqliteAccess::Create, busyTimeout);
    // In WAL mode a reader keeps its snapshot while another connection commits, which
    // ReadTransactionSeesTheFileAtOneMoment depends on.
    session.UseWriteAheadLog("cannot switch to WAL");
    // The UNIQUE on x is what InsertTheSameValueTwice and InsertThenBreakAConstraint break.
    session.Execute("CREATE TABLE IF NOT EXISTS t (x UNIQUE)", "cannot create t");
    return session;
}

// EXPECT rather than ASSERT, as gtest's ASSERT macros can only return from void functions;
// count(*) always yields one row, and the value is read before use is destroyed.
std::int64_t CountRows(SqliteSession& session) {
    const SqliteStatement count = session.Prepare("SELECT count(*) FROM t");
    StatementUse use(session, count);
    EXPECT_TRUE(use.Step("cannot count"));
    return use.ColumnInt64(0);
}

// What the store makes of a failure: retry later (503), fall back to reading, or give up.
enum class Outcome { Unavailable, WriteFailure, OtherFailure };

// Lets gtest print an Outcome by name in failure messages; OtherFailure and any value outside the
// enum fall through to the last line.
std::ostream& operator<<(std::ostream& out, Outcome outcome) {
    switch (outcome) {
        case Outcome::Unavailable:
            return out << "unavailable";
        case Outcome::WriteFailure:
            return out << "write failure";
        case Outcome::OtherFailure:
            break;
    }
    return out << "other failure";
}

// A failure brought about through real SQLite: cause does something in dir that must throw.
struct FailureCase : NamedCase {
    // Must throw; if it returns, the test fails with "nothing was thrown".
    void (*cause)(const std::filesystem::path& dir);
    Outcome outcome;
    const char* words;  // in the message: SQLite's reason, the system's where it has one
    // Least time from start to catch; the lock cases use kShortBusyTimeout to show the session
    // waited out its busy timeout before giving up.
    milliseconds waitsAtLeast;
};

// The holder's BEGIN IMMEDIATE is never committed, so it keeps the write lock until the holder is
// destroyed, which happens after session because locals unwind in reverse order.
void WriteWhileAnotherConnectionHoldsTheWriteLock(const std::filesystem::path& dir) {
    SqliteSession holder = NewFile(DatabasePath(dir));
    holder.Execute("BEGIN IMMEDIATE; INSERT INTO t VALUES (1)", "cannot take the lock");
    SqliteSession session(DatabasePath(dir), SqliteAccess::Write, kShortBusyTimeout);
    session.WriteTransaction("cannot insert",
                             [&] { session.Execute("INSERT INTO t VALUES (2)", ""); });
}

// The holder never switches to WAL, and the second connection cannot change the journal mode while
// the holder's open transaction keeps the write lock.
void SwitchToWalWhileAnotherConnectionHoldsTheWriteLock(const std::filesystem::path& dir) {
    SqliteSession holder(DatabasePath(dir), SqliteAccess::Create);
    holder.Execute("CREATE TABLE t (x); BEGIN IMMEDIATE; INSERT INTO t VALUES (1)",
                   "cannot take the lock");
    SqliteSession(DatabasePath(dir), SqliteAccess::Write, kShortBusyTimeout)
        .UseWriteAheadLog("cannot switch to WAL");
}

// A table dropped while the same connection still reads it.
void DropATableThatIsBeingRead(const std::filesystem::path& dir) {
    // Step has returned a row and use is still alive, so the scan is open when the same connection
    // drops t; no busy wait happens, hence a wait of zero.
    SqliteSession session = NewFile(DatabasePath(dir));
    session.Execute("INSERT INTO t VALUES (1), (2)", "cannot insert");
    const SqliteStatement select = session.Prepare("SELECT x FROM t");
    StatementUse use(session, select);
    ASSERT_TRUE(use.Step("cannot select"));
    session.Execute("DROP TABLE t", "cannot drop t");
}

void WriteThroughAReadOnlySession(const std::filesystem::path& dir) {
    { NewFile(DatabasePath(dir)); }
    SqliteSession(DatabasePath(dir), SqliteAccess::ReadOnly)
        .Execute("INSERT INTO t VALUES (1)", "cannot insert");
}

void OpenADirectory(const std::filesystem::path& dir) {
    // A directory now stands under the database's own name, so the open fails with the system's
    // "Is a directory".
    std::filesystem::create_directory(DatabasePath(dir));
    SqliteSession(DatabasePath(dir), SqliteAccess::Create);
}

void OpenInAMissingDirectory(const std::filesystem::path& dir) {
    // The parent directory does not exist; the expected message shows Create does not make it.
    SqliteSession((dir / "missing" / "links.db").string(), SqliteAccess::Create);
}

void ReadACorruptFile(const std::filesystem::path& dir) {
    // Eight kilobytes of 'x' lack SQLite's file header; the expected words start at the colon
    // before SQLite's reason, so they match whichever call first meets the header.
    WriteFileBytes(DatabasePath(dir), std::string(8192, 'x'));
    SqliteSession session(DatabasePath(dir), SqliteAccess::Write);
    session.UserVersion("cannot read the version");
}

// The file may grow no further than its size now: SQLite's own limit stands in for a full disk.
void WriteMoreThanTheFileMayHold(const std::filesystem::path& dir) {
    SqliteSession session = NewFile(DatabasePath(dir));
    // SQLite does not lower the limit below the pages the file already has, so 2 pins it at its
    // current size; a 100000-byte blob needs new overflow pages at any page size, which is at most
    // 65536 bytes.
    session.Execute("PRAGMA max_page_count=2", "cannot limit the file");
    session.Execute("INSERT INTO t VALUES (zeroblob(100000))", "cannot insert");
}

void InsertTheSameValueTwice(const std::filesystem::path& dir) {
    SqliteSession session = NewFile(DatabasePath(dir));
    // The second statement breaks UNIQUE on x; this is neither a lock nor a write failure, so it
    // is OtherFailure.
    session.Execute("INSERT INTO t VALUES (1); INSERT INTO t VALUES (1)", "cannot insert");
}

class SqliteFailureTest : public testing::TestWithParam<FailureCase> {
protected:
    // A fresh directory for each case, so no file of one case reaches the next.
    ScopedTempDir m_dir;
};

// Lock errors map to Unavailable, the store's retry-later answer; where the file system refused
// the open, the expected words end with the system's own reason.
INSTANTIATE_TEST_SUITE_P(
    Causes, SqliteFailureTest,
    testing::Values(FailureCase{{"WriteLockHeldByAnotherConnection"},
                                WriteWhileAnotherConnectionHoldsTheWriteLock,
                                Outcome::Unavailable,
                                "cannot insert: database is locked",
                                kShortBusyTimeout},
                    FailureCase{{"WalSwitchWhileAnotherConnectionWrites"},
                                SwitchToWalWhileAnotherConnectionHoldsTheWriteLock,
                                Outcome::Unavailable,
                                "cannot switch to WAL: database is locked",
                                kShortBusyTimeout},
                    FailureCase{{"TableLockedByItsOwnConnection"},
                                DropATableThatIsBeingRead,
                                Outcome::Unavailable,
                                "cannot drop t: database table is locked",
                                milliseconds(0)},
                    FailureCase{{"ReadOnlySession"},
                                WriteThroughAReadOnlySession,
                                Outcome::WriteFailure,
                                "cannot insert: attempt to write a readonly database",
                                milliseconds(0)},
                    FailureCase{{"DirectoryInPlaceOfTheFile"},
                                OpenADirectory,
                                Outcome::WriteFailure,
                                "links.db': unable to open database file: Is a directory",
                                milliseconds(0)},
                    FailureCase{
                        {"MissingDirectory"},
                        OpenInAMissingDirectory,
                        Outcome::WriteFailure,
                        "links.db': unable to open database file: No such file or directory",
                        milliseconds(0)},
                    FailureCase{{"CorruptFile"},
                                ReadACorruptFile,
                                Outcome::OtherFailure,
                                ": file is not a database",
                                milliseconds(0)},
                    FailureCase{{"FileFull"},
                                WriteMoreThanTheFileMayHold,
                                Outcome::WriteFailure,
                                "cannot insert: database or disk is full",
                                milliseconds(0)},
                    FailureCase{{"ConstraintBroken"},
                                InsertTheSameValueTwice,
                                Outcome::OtherFailure,
                                "cannot insert: UNIQUE constraint failed: t.x",
                                milliseconds(0)}),
    CaseName());

TEST_P(SqliteFailureTest, IsMappedToWhatTheStoreMakesOfIt) {
    const auto started = std::chrono::steady_clock::now();
    std::string message;
    // LinkStoreUnavailable is caught before SqliteError, so a lock error is judged by the first
    // branch; an exception of any other type escapes and fails the test.
    try {
        GetParam().cause(m_dir.Path());
        FAIL() << "nothing was thrown";
    } catch (const LinkStoreUnavailable& error) {
        EXPECT_EQ(GetParam().outcome, Outcome::Unavailable) << error.what();
        message = error.what();
    } catch (const SqliteError& error) {
        EXPECT_EQ(GetParam().outcome,
                  error.IsWriteFailure() ? Outcome::WriteFailure : Outcome::OtherFailure)
            << error.what();
        // Reason() is SQLite's own text, and what() must still carry it after the caller's words.
        EXPECT_NE(std::string(error.what()).find(error.Reason()), std::string::npos);
        message = error.what();
    }
    EXPECT_NE(message.find(GetParam().words), std::string::npos) << message;
    // For the lock cases this shows the session retried for its whole busy timeout instead of
    // failing at once.
    EXPECT_GE(std::chrono::steady_clock::now() - started, GetParam().waitsAtLeast);
}

class SqliteSessionTest : public testing::Test {
protected:
    std::string Path() const { return DatabasePath(m_dir.Path()); }

    ScopedTempDir m_dir;
};

// However a use ends, the statement's next use starts a new scan with nothing bound: a value left
// bound would answer a lookup for another code.
TEST_F(SqliteSessionTest, StatementUseLeavesNoBindingOrScanBehindWhenItsBodyThrows) {
    SqliteSession session = NewFile(Path());
    session.Execute("INSERT INTO t VALUES (1), (2), (3)", "cannot insert");
    const SqliteStatement select =
        session.Prepare("SELECT x FROM t WHERE ?1 IS NULL OR x > ?1 ORDER BY x");
    try {
        StatementUse use(session, select);
        use.BindInt64(1, 1);
        ASSERT_TRUE(use.Step("cannot select"));
        EXPECT_EQ(use.ColumnInt64(0), 2);
        // Thrown after one row, leaving the scan half-way when use is destroyed.
        throw std::runtime_error("the body fails half-way through the rows");
    } catch (const std::runtime_error&) {
    }
    // A statement left running would hold the read transaction open.
    EXPECT_FALSE(sqlite3_stmt_busy(select.Handle()));
    EXPECT_FALSE(session.InTransaction());

    StatementUse use(session, select);
    std::vector<std::int64_t> rows;
    while (use.Step("cannot select")) rows.push_back(use.ColumnInt64(0));
    // All three rows, starting from 1, show that the binding of 1 was cleared and the scan
    // restarted.
    EXPECT_EQ(rows, (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(SqliteSessionTest, StatementThatFailedWorksAtItsNextUse) {
    SqliteSession session = NewFile(Path());
    const SqliteStatement insert = session.Prepare("INSERT INTO t VALUES (?1)");
    // The second 1 breaks UNIQUE and Step throws; the 2 after it must still insert through the
    // same statement.
    for (const std::int64_t value : {1, 1, 2}) {
        StatementUse use(session, insert);
        use.BindInt64(1, value);
        try {
            use.Step("cannot insert");
        } catch (const SqliteError& error) {
            EXPECT_EQ(value, 1) << error.what();
        }
    }
    // The rows 1 and 2 are stored and the duplicate is not: 2.
    EXPECT_EQ(CountRows(session), 2);
}

// Long URLs are bytes in Windows-1252, with anything from 0x00 to 0xFF in them.
TEST_F(SqliteSessionTest, BytesAndTextComeBackAsBound) {
    SqliteSession session = NewFile(Path());
    std::string bytes;
    // Every byte value, NUL included, so the length must travel with the data rather than end at
    // the first zero.
    for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
    const std::string text =
        "Gr\xC3\xBC\xC3\x9F"
        "e";
    // typeof shows BindBytes binds a blob and BindText binds text.
    const SqliteStatement select = session.Prepare("SELECT ?1, ?2, typeof(?1), typeof(?2), ?3");
    StatementUse use(session, select);
    use.BindBytes(1, bytes).BindText(2, text);
    ASSERT_TRUE(use.Step("cannot select"));
    EXPECT_EQ(use.ColumnBytes(0), bytes);
    EXPECT_EQ(use.ColumnBytes(1), text);
    EXPECT_EQ(use.ColumnBytes(2), "blob");
    EXPECT_EQ(use.ColumnBytes(3), "text");
    EXPECT_EQ(use.ColumnBytes(4), "");  // never bound: NULL
}

TEST_F(SqliteSessionTest, BindingAParameterThatIsNotThereThrows) {
    SqliteSession session = NewFile(Path());
    // One parameter only, so index 2 is out of range and binding it must throw.
    const SqliteStatement select = session.Prepare("SELECT ?1");
    StatementUse use(session, select);
    EXPECT_THROW(use.BindInt64(2, 0), SqliteError);
}

// How a write transaction's body ends, and whether its rows must be there afterwards.
struct TransactionCase : NamedCase {
    void (*body)(SqliteSession& session);
    // Whether both rows the body inserts must be in the file afterwards.
    bool committed;
};

void InsertTwo(SqliteSession& session) {
    session.Execute("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)", "cannot insert");
}

void InsertThenThrow(SqliteSession& session) {
    session.Execute("INSERT INTO t VALUES (1)", "cannot insert");
    // The transaction must roll the insert back and let this exception reach the caller.
    throw LinkStoreError("the body gives up");
}

// Only the failed statement is undone by SQLite; the first insert must go with it.
void InsertThenBreakAConstraint(SqliteSession& session) {
    session.Execute("INSERT INTO t VALUES (1)", "cannot insert");
    session.Execute("INSERT INTO t VALUES (1)", "cannot insert");
}

// A full file may make SQLite roll the whole transaction back by itself, before the session does.
void InsertThenFillTheFile(SqliteSession& session) {
    session.Execute("INSERT INTO t VALUES (1)", "cannot insert");
    // The limit is set on this connection inside the open transaction, so the following insert
    // hits it.
    session.Execute("PRAGMA max_page_count=2", "cannot limit the file");
    session.Execute("INSERT INTO t VALUES (zeroblob(100000))", "cannot insert");
}

class SqliteTransactionTest : public SqliteSessionTest,
                              public testing::WithParamInterface<TransactionCase> {};

INSTANTIATE_TEST_SUITE_P(
    Bodies, SqliteTransactionTest,
    testing::Values(TransactionCase{{"Returns"}, InsertTwo, true},
                    TransactionCase{{"Throws"}, InsertThenThrow, false},
                    TransactionCase{{"StatementFails"}, InsertThenBreakAConstraint, false},
                    TransactionCase{{"FileFull"}, InsertThenFillTheFile, false}),
    CaseName());

// The rows are all there or none is, and either way the write lock is free for the next writer.
TEST_P(SqliteTransactionTest, CommitsAllOrNothingAndLetsTheLockGo) {
    SqliteSession session = NewFile(Path());
    bool threw = false;
    try {
        session.WriteTransaction("cannot write", [&] { GetParam().body(session); });
    } catch (const LinkStoreError&) {
        threw = true;
    }
    // Each rolled-back case surfaces as a LinkStoreError, and only those.
    EXPECT_EQ(threw, !GetParam().committed);
    EXPECT_FALSE(session.InTransaction());

    // A short timeout: if the first session still held the write lock, the write below would wait
    // about 150 ms and throw.
    SqliteSession other(Path(), SqliteAccess::Write, kShortBusyTimeout);
    EXPECT_EQ(CountRows(other), GetParam().committed ? 2 : 0);
    other.WriteTransaction("cannot write after",
                           [&] { other.Execute("INSERT INTO t VALUES (3)", "cannot insert"); });
    // The first session sees the other's commit: 2 + 1 = 3 if the body committed, 0 + 1 = 1 if it
    // was rolled back.
    EXPECT_EQ(CountRows(session), GetParam().committed ? 3 : 1);
}

TEST_F(SqliteSessionTest, WriteTransactionReturnsWhatItsBodyReturns) {
    SqliteSession session = NewFile(Path());
    const std::int64_t changed = session.WriteTransaction("cannot insert", [&] {
        session.Execute("INSERT INTO t VALUES (1), (2), (3)", "cannot insert");
        // The one INSERT adds three rows, so Changes() gives 3 and WriteTransaction passes that
        // value out.
        return session.Changes();
    });
    EXPECT_EQ(changed, 3);
}

// The click log's mark and rows must be of one moment: a commit between them is not seen.
TEST_F(SqliteSessionTest, ReadTransactionSeesTheFileAtOneMoment) {
    SqliteSession reader = NewFile(Path());
    SqliteSession writer(Path(), SqliteAccess::Write);
    const auto [before, after] = reader.ReadTransaction("cannot read", [&] {
        const std::int64_t first = CountRows(reader);
        // The writer's insert commits at once in autocommit, on another connection, during the
        // reader's transaction.
        writer.Execute("INSERT INTO t VALUES (1)", "cannot insert");
        return std::pair(first, CountRows(reader));
    });
    EXPECT_EQ(before, 0);
    // The reader's snapshot was fixed at its first count, so the committed row is still not seen.
    EXPECT_EQ(after, 0);
    EXPECT_FALSE(reader.InTransaction());
    // Once the read transaction ends, the next count sees the writer's row.
    EXPECT_EQ(CountRows(reader), 1);
}

// The immutable way goes through a URI, where '?', '#' and '%' in the path mean something else.
TEST_F(SqliteSessionTest, ImmutableSessionOpensAPathWithUriCharacters) {
    // Left unescaped in a URI, '?' would start a query, '#' a fragment and "%41" would decode to
    // 'A', opening another file.
    const std::string path = (m_dir.Path() / "a?b#c%41d.db").string();
    {
        SqliteSession session(path, SqliteAccess::Create);
        session.Execute("CREATE TABLE t (x); INSERT INTO t VALUES (7)", "cannot fill");
    }
    SqliteSession immutable(path, SqliteAccess::Immutable);
    EXPECT_EQ(CountRows(immutable), 1);
}

// Only Create makes a file: a reader must not put an empty file where a deleted one was.
TEST_F(SqliteSessionTest, OnlyCreateMakesAMissingFile) {
    for (const SqliteAccess access :
         {SqliteAccess::Write, SqliteAccess::ReadOnly, SqliteAccess::Immutable}) {
        // Each of these modes must fail on a missing file and leave none behind.
        EXPECT_THROW(SqliteSession(Path(), access), SqliteError);
        EXPECT_FALSE(std::filesystem::exists(Path()));
    }
    SqliteSession(Path(), SqliteAccess::Create);
    EXPECT_TRUE(std::filesystem::exists(Path()));
}

}  // namespace

}  // namespace vemo
