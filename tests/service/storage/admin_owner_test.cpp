// The admin commands run as root on a database that belongs to the service's user, as the package
// lays it out (a folder of that user behind one only root may enter): every file they leave there
// belongs to that user, and the service, started as that user, writes to it.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/service/storage/service_node.h"
#include "tests/support/named_case.h"
#include "tests/support/temp_dir.h"

namespace vemo {

namespace {

constexpr std::chrono::seconds kWait = test_support::kNodeWait;
using test_support::StatusFrom;

struct OwnerCase : NamedCase {
    std::vector<std::string> arguments;  // after "admin"; {state} and {private} are the folders
};

class AdminOwnerTest : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            if (const char* ci = std::getenv("CI"); ci != nullptr && std::string(ci) == "true") {
                FAIL() << "CI=true: runs as root there";
            }
            GTEST_SKIP() << "needs root, to hand a folder to another user";
        }
        const passwd* nobody = getpwnam("nobody");
        const group* nogroup = getgrnam("nogroup");
        ASSERT_TRUE(nobody != nullptr && nogroup != nullptr);
        m_uid = nobody->pw_uid;
        m_gid = nogroup->gr_gid;
        // As systemd keeps a dynamic user's state: /var/lib/private (root's alone) holding the
        // service's own folder.
        m_private = m_dir.Path() / "private";
        m_state = m_private / "shortlink-service";
        std::filesystem::create_directories(m_state);
        ASSERT_EQ(chmod(m_private.c_str(), 0700), 0);
        ASSERT_EQ(chown(m_state.c_str(), m_uid, m_gid), 0);
        ASSERT_EQ(chmod(m_state.c_str(), 0700), 0);
    }

    // Each file in the service's folder that is not the service user's, with its owner.
    std::vector<std::string> FilesNotOwnedByTheService() const {
        std::vector<std::string> foreign;
        for (const auto& entry : std::filesystem::directory_iterator(m_state)) {
            struct stat status {};
            EXPECT_EQ(lstat(entry.path().c_str(), &status), 0);
            if (status.st_uid != m_uid || status.st_gid != m_gid) {
                foreign.push_back(entry.path().filename().string() + " of " +
                                  std::to_string(status.st_uid) + ":" +
                                  std::to_string(status.st_gid));
            }
        }
        return foreign;
    }

    std::string Expand(std::string text) const {
        for (const auto& [name, path] :
             {std::pair{"{state}", m_state}, {"{private}", m_private}, {"{dir}", m_dir.Path()}}) {
            for (std::size_t at; (at = text.find(name)) != std::string::npos;) {
                text.replace(at, std::string(name).size(), path.string());
            }
        }
        return text;
    }

    ScopedTempDir m_dir;
    std::filesystem::path m_private;
    std::filesystem::path m_state;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

// The service started as the service's user on database: whether it answers /healthz with 200
// (it can write) and makes a link.
void ExpectServiceWrites(const std::string& database) {
    ChildProcess service({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                          SHORTLINK_SERVICE_EXE, "--listen", "127.0.0.1:0", "--host", "localhost",
                          "--db", database});
    ASSERT_TRUE(service.WaitForErrors(", links http://", kWait)) << service.Errors();
    EXPECT_EQ(service.Errors().find("cannot be written"), std::string::npos) << service.Errors();
    const std::string marker = "listening on 127.0.0.1:";
    const auto port = static_cast<std::uint16_t>(
        std::stoi(service.Errors().substr(service.Errors().find(marker) + marker.size())));
    EXPECT_EQ(StatusFrom(port, "GET", "/healthz"), 200) << database;
    EXPECT_EQ(StatusFrom(port, "GET", "/index.php?longurl=http://new.de/"), 200) << database;
}

TEST_F(AdminOwnerTest, EveryFileLeftInTheServicesFolderIsTheServicesAndWritable) {
    // The import file is root's, behind the folder only root enters.
    WriteFileBytes(m_private / "links.jsonl",
                   R"({"code":"AbCd12","url":"http://a.de/","created":"2026-01-01T00:00:00Z",)"
                   R"("clicks":5,"state":"active"})"
                   "\n");
    ASSERT_EQ(chmod((m_private / "links.jsonl").c_str(), 0600), 0);
    // In the order a restore on a new machine takes, then the everyday commands.
    const OwnerCase cases[] = {
        {{"ImportMakesTheDatabase"},
         {"--db", "{state}/shortlinks.db", "import", "{private}/links.jsonl"}},
        {{"KeyAdd"}, {"--db", "{state}/shortlinks.db", "key", "add", "build-server"}},
        {{"Disable"}, {"--db", "{state}/shortlinks.db", "disable", "AbCd12"}},
        {{"Enable"}, {"--db", "{state}/shortlinks.db", "enable", "AbCd12"}},
        {{"List"}, {"--db", "{state}/shortlinks.db", "list"}},
        {{"Backup"}, {"--db", "{state}/shortlinks.db", "backup", "{dir}/backup.db"}},
        {{"RestoreMakesANewDatabase"},
         {"--db", "{state}/restored.db", "restore", "{dir}/backup.db"}},
        {{"KeyAddMakesADatabase"}, {"--db", "{state}/keys.db", "key", "add", "first"}},
    };
    for (const OwnerCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {SHORTLINK_SERVICE_EXE, "admin"};
        for (const std::string& argument : c.arguments) arguments.push_back(Expand(argument));
        const ProgramRun run = RunProgram(arguments, kWait);
        EXPECT_EQ(run.exitStatus, 0) << run.errors;
        EXPECT_EQ(FilesNotOwnedByTheService(), std::vector<std::string>{});
    }
    struct stat backup {};
    ASSERT_EQ(stat((m_dir.Path() / "backup.db").c_str(), &backup), 0);
    EXPECT_EQ(backup.st_uid, 0u) << "the copy belongs to who asked for it";
    EXPECT_TRUE(std::filesystem::exists(m_state / "shortlinks.db-wal") ||
                std::filesystem::exists(m_state / "shortlinks.db-shm"))
        << "no -wal or -shm was left to look at";

    // The service's own view: systemd lets it into its folder; here the root-only one opens to
    // passing through.
    for (const auto& folder : {m_dir.Path(), m_private}) ASSERT_EQ(chmod(folder.c_str(), 0711), 0);
    for (const char* database : {"shortlinks.db", "restored.db", "keys.db"}) {
        SCOPED_TRACE(database);
        ExpectServiceWrites((m_state / database).string());
    }
    EXPECT_EQ(FilesNotOwnedByTheService(), std::vector<std::string>{});
}

}  // namespace

}  // namespace vemo
