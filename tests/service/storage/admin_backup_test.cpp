// "admin backup" and "admin restore" on the real executable: a copy taken while the service
// writes brings back every link, state, click and API key, and neither command ever replaces a
// file or leaves a part of one behind.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/links/sqlite/sqlite_migrations.h"
#include "tests/service/storage/service_node.h"
#include "tests/support/named_case.h"
#include "tests/support/temp_dir.h"

namespace vemo {

namespace {

constexpr std::chrono::seconds kWait = test_support::kNodeWait;
using test_support::Admin;
using test_support::AnswerFrom;
using test_support::ServiceNode;
using test_support::StatusFrom;

// The body of an HTTP answer.
std::string BodyOf(const std::string& answer) {
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// The code of the link the service makes for longUrl; empty when it makes none.
std::string CreateLink(std::uint16_t port, const std::string& longUrl) {
    const std::string body = BodyOf(AnswerFrom(port, "GET", "/index.php?longurl=" + longUrl));
    const std::string prefix = "http://localhost/";
    return body.starts_with(prefix) ? body.substr(prefix.size()) : std::string();
}

// Whether "admin show CODE" tells clicks before the wait is over: a service writes its clicks once
// a second.
bool ShowsClicks(const std::string& database, const std::string& code, int clicks) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // The newlines on both sides make the match exact, so waiting for 4 clicks does not accept
    // "clicks: 40".
    const std::string wanted = "\nclicks: " + std::to_string(clicks) + "\n";
    for (;;) {
        // The output is checked before the deadline test, so a look taken just after time runs out
        // still counts.
        if (Admin(database, {"show", code}).output.find(wanted) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The names in dir that are neither of names.
std::vector<std::string> OtherFiles(const std::filesystem::path& dir,
                                    const std::vector<std::string>& names) {
    std::vector<std::string> others;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // Any name not listed lands in the result, so an empty vector means the folder holds
        // nothing beyond the expected files.
        if (std::find(names.begin(), names.end(), name) == names.end()) others.push_back(name);
    }
    return others;
}

class AdminBackupTest : public testing::Test {
protected:
    std::string PathOf(const std::string& name) const { return (m_dir.Path() / name).string(); }

    // Every database, backup and input file of a test goes into this one folder, which lets
    // OtherFiles check that nothing else appeared there.
    ScopedTempDir m_dir;
};

TEST_F(AdminBackupTest, CopyTakenWhileTheServiceWritesBringsBackKeysLinksStatesAndClicks) {
    const std::string database = PathOf("links.db");
    const ProgramRun keyAdded = Admin(database, {"key", "add", "build-server", "--role", "admin"});
    ASSERT_EQ(keyAdded.exitStatus, 0) << keyAdded.errors;
    // The first line of the output is the new key; it is used later against the restored copy to
    // show that keys survive a backup.
    const std::string key = keyAdded.output.substr(0, keyAdded.output.find('\n'));

    std::vector<std::string> codes;
    {
        // The node lives in this block so that it stops before the folder is checked and the copy
        // is restored.
        ServiceNode node(database);
        ASSERT_NE(node.Port(), 0) << node.Errors();
        for (const char* url : {"http://a.de/0", "http://a.de/1", "http://a.de/2"}) {
            codes.push_back(CreateLink(node.Port(), url));
            ASSERT_FALSE(codes.back().empty()) << url;
        }
        // Four redirects of codes[0] should become 4 clicks, and disabling codes[1] gives it a
        // state unlike the other two. ShowsClicks waits until the database shows the 4 clicks
        // before the backup begins.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(StatusFrom(node.Port(), "GET", "/" + codes[0]), 302);
        ASSERT_EQ(Admin(database, {"disable", codes[1]}).exitStatus, 0);
        ASSERT_TRUE(ShowsClicks(database, codes[0], 4));

        // Creates go on through the whole backup.
        std::atomic<bool> stop = false;
        std::atomic<int> made = 0;
        // The writer creates links until told to stop; the 1000000 bound only ends the loop if
        // stop never comes.
        std::thread writer([&] {
            for (int i = 0; !stop && i < 1000000; ++i) {
                if (!CreateLink(node.Port(), "http://load.de/" + std::to_string(i)).empty()) ++made;
            }
        });
        while (made < 20) std::this_thread::yield();
        const ProgramRun backup = Admin(database, {"backup", PathOf("backup.db")});
        // Stop is set only after the backup returns, so creates run the whole time. The join must
        // happen before the block ends, because the thread uses node by reference.
        stop = true;
        writer.join();
        EXPECT_EQ(backup.exitStatus, 0) << backup.errors;
        EXPECT_EQ(backup.output, database + " saved to " + PathOf("backup.db") + "\n");
    }
    // Once the service has stopped, only the database, its -wal and -shm files and the backup may
    // remain; any partly written file would show up here.
    EXPECT_EQ(OtherFiles(m_dir.Path(), {"links.db", "links.db-wal", "links.db-shm", "backup.db"}),
              std::vector<std::string>{});

    const std::string restored = PathOf("restored.db");
    // The restore goes to a path that does not exist yet; the refusal test shows that a restore
    // over an existing database is rejected.
    const ProgramRun restore = Admin(restored, {"restore", PathOf("backup.db")});
    ASSERT_EQ(restore.exitStatus, 0) << restore.errors;
    EXPECT_EQ(restore.output, restored + " restored from " + PathOf("backup.db") + "\n");

    ServiceNode node(restored);
    ASSERT_NE(node.Port(), 0) << node.Errors();
    const std::string bearer = "Authorization: Bearer " + key + "\r\n";
    // The lookup uses the key saved before the copy. A 200 answer with clicks 4 shows that both
    // the key and the click count came back.
    const std::string looked = AnswerFrom(node.Port(), "GET", "/api/links/" + codes[0], bearer);
    EXPECT_TRUE(looked.starts_with("HTTP/1.0 200 ")) << looked;
    EXPECT_NE(looked.find("\"clicks\":4,"), std::string::npos) << looked;
    // An unknown key gets 401, so the 200 above depends on the restored key and is not open to any
    // caller.
    EXPECT_TRUE(AnswerFrom(node.Port(), "GET", "/api/links/" + codes[0],
                           "Authorization: Bearer slk_unknown\r\n")
                    .starts_with("HTTP/1.0 401 "));
    const std::string redirect = AnswerFrom(node.Port(), "GET", "/" + codes[0]);
    EXPECT_NE(redirect.find("\r\nLocation: http://a.de/0\r\n"), std::string::npos) << redirect;
    // 410 for the disabled link and 302 for the untouched one show that link states survived.
    EXPECT_EQ(StatusFrom(node.Port(), "GET", "/" + codes[1]), 410);
    EXPECT_EQ(StatusFrom(node.Port(), "GET", "/" + codes[2]), 302);
    // Every link of the copy is whole: one of the three, or one the writer made.
    const ProgramRun listed = Admin(restored, {"list"});
    EXPECT_EQ(listed.exitStatus, 0) << listed.errors;
    std::size_t lines = 0;
    // Only lines ended by '\n' are checked and counted; a trailing piece without a newline is
    // neither.
    for (std::size_t start = 0, end; (end = listed.output.find('\n', start)) != std::string::npos;
         start = end + 1) {
        const std::string line = listed.output.substr(start, end - start);
        ++lines;
        EXPECT_TRUE(line.ends_with(" http://a.de/0") || line.ends_with(" http://a.de/1") ||
                    line.ends_with(" http://a.de/2") || line.find(" http://load.de/") != line.npos)
            << line;
    }
    // This is the three links plus the 20 the writer had made before the backup began; creates
    // after that point may or may not be in the copy.
    EXPECT_GE(lines, 3u + 20u);
}

struct RefusalCase : NamedCase {
    // The {dir} marker is replaced by the temporary folder. A case that starts with "--db" names
    // its own database instead of getting the running one.
    std::vector<std::string> arguments;  // after "admin --db links.db"; {dir} is the folder
    std::string errors;                  // {dir} as above
};

// What neither command does: replace a file, copy what is no database of the service, work on
// PostgreSQL. Each leaves every file as it was and none beside them.
TEST_F(AdminBackupTest, RefusesToReplaceAFileAndToCopyWhatIsNoLinkDatabase) {
    const std::string database = PathOf("links.db");
    ServiceNode running(database);
    ASSERT_NE(running.Port(), 0) << running.Errors();
    const std::string code = CreateLink(running.Port(), "http://a.de/");
    ASSERT_FALSE(code.empty());
    // taken.db is a file that must never be overwritten. text.db is long enough to be opened but
    // is not a database, and gone.db-wal is a write-ahead log with no database beside it.
    WriteFileBytes(m_dir.Path() / "taken.db", "someone's file");
    WriteFileBytes(m_dir.Path() / "text.db",
                   "no database at all, but long enough to be read as one");
    WriteFileBytes(m_dir.Path() / "gone.db-wal", "");
    {
        sqlite3* raw = nullptr;
        // other.db is a valid SQLite file whose only table is foreign to the service.
        ASSERT_EQ(sqlite3_open(PathOf("other.db").c_str(), &raw), SQLITE_OK);
        sqlite3_exec(raw, "CREATE TABLE t (x)", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
        // newer.db starts as a real backup, and its user_version is then raised one past the
        // newest known schema, so only its version makes it unreadable.
        ASSERT_EQ(Admin(database, {"backup", PathOf("newer.db")}).exitStatus, 0);
        ASSERT_EQ(sqlite3_open(PathOf("newer.db").c_str(), &raw), SQLITE_OK);
        const std::string newer =
            "PRAGMA user_version=" + std::to_string(NewestSqliteSchemaVersion() + 1);
        sqlite3_exec(raw, newer.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(raw);
    }
    const std::vector<std::string> files = {"links.db", "links.db-wal", "links.db-shm", "taken.db",
                                            "text.db",  "gone.db-wal",  "other.db",     "newer.db"};
    // This export is compared at the end to show that no refused command changed the live
    // database.
    const std::string exported = Admin(database, {"export"}).output;

    const RefusalCase cases[] = {
        {{"BackupOverAFile"},
         {"backup", "{dir}/taken.db"},
         "'{dir}/taken.db' exists; it is not replaced"},
        {{"BackupOverTheDatabaseItself"},
         {"backup", "{dir}/links.db"},
         "'{dir}/links.db' exists; it is not replaced"},
        {{"RestoreOverTheRunningServicesDatabase"},
         {"--db", "{dir}/links.db", "restore", "{dir}/newer.db"},
         "'{dir}/links.db' exists; a restore makes a new database and replaces none"},
        {{"RestoreBesideALeftWriteAheadLog"},
         {"--db", "{dir}/gone.db", "restore", "{dir}/taken.db"},
         "'{dir}/gone.db-wal' exists; a restore makes a new database and replaces none"},
        {{"RestoreFromText"},
         {"--db", "{dir}/new.db", "restore", "{dir}/text.db"},
         "cannot read '{dir}/text.db': file is not a database"},
        {{"RestoreFromAnotherProgramsDatabase"},
         {"--db", "{dir}/new.db", "restore", "{dir}/other.db"},
         "'{dir}/other.db' holds no links of shortlink-service"},
        {{"RestoreFromANewerVersion"},
         {"--db", "{dir}/new.db", "restore", "{dir}/newer.db"},
         "database schema version " + std::to_string(NewestSqliteSchemaVersion() + 1) +
             " is not one this program knows (it knows 0 to " +
             std::to_string(NewestSqliteSchemaVersion()) + "); refusing to touch it"},
        {{"RestoreFromNothing"},
         {"--db", "{dir}/new.db", "restore", "{dir}/missing.db"},
         "cannot open database '{dir}/missing.db': unable to open database file: No such file or "
         "directory"},
        {{"BackupOfPostgres"},
         {"--db", "postgresql://vemo@127.0.0.1:1/links", "backup", "{dir}/pg.db"},
         "backup is for an SQLite file; a PostgreSQL database is saved with pg_dump and made anew "
         "with pg_restore (see docs/operations.md)"},
        {{"BackupWithoutFile"}, {"backup"}, "this subcommand wants one argument, FILE"},
    };
    const auto expand = [&](std::string text) {
        // The search restarts from the beginning after each replacement until no {dir} is left.
        for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) {
            text.replace(at, 5, m_dir.Path().string());
        }
        return text;
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {SHORTLINK_SERVICE_EXE, "admin"};
        // Cases without their own --db run against the running service's database.
        if (c.arguments.front() != "--db") arguments.insert(arguments.end(), {"--db", database});
        for (const std::string& argument : c.arguments) arguments.push_back(expand(argument));
        // Each refusal must exit with 1 and write exactly the expected line to stderr. It must
        // also leave no file beyond the eight listed, such as new.db, pg.db or missing.db.
        const ProgramRun run = RunProgram(arguments, kWait);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.errors, "shortlink-service admin: " + expand(c.errors) + "\n");
        EXPECT_EQ(OtherFiles(m_dir.Path(), files), std::vector<std::string>{});
    }
    // After all cases, taken.db keeps its bytes, the export is unchanged and the running service
    // still redirects its link.
    EXPECT_EQ(ReadFileBytes(m_dir.Path() / "taken.db"), "someone's file");
    EXPECT_EQ(Admin(database, {"export"}).output, exported);
    EXPECT_EQ(StatusFrom(running.Port(), "GET", "/" + code), 302);
}

}  // namespace

}  // namespace vemo
