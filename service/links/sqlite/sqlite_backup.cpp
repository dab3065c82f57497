#include "service/links/sqlite/sqlite_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/unique_fd.h"
#include "service/links/link_store.h"
#include "service/links/sqlite/sqlite_migrations.h"
#include "service/links/sqlite/sqlite_session.h"

namespace vemo {

namespace {

// The files beside a database that belong to it.
constexpr const char* kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};

bool Exists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 || errno != ENOENT;
}

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw LinkStoreError(what + ": " + std::strerror(errno));
}

void SyncPath(const std::string& path, int flags) {
    const UniqueFd fd(open(path.c_str(), flags | O_CLOEXEC));
    if (!fd.Valid() || fsync(fd.Get()) != 0) ThrowErrno("cannot sync '" + path + "'");
}

std::string DirectoryOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// A new empty file beside target, removed with its companions when the object goes unless Keep
// was called: a failed copy leaves nothing.
class PartialFile {
public:
    explicit PartialFile(const std::string& target) {
        const std::filesystem::path path(target);
        std::string pattern =
            (path.parent_path() / ("." + path.filename().string() + ".partial-")).string() +
            "XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const UniqueFd fd(mkostemp(name.data(), O_CLOEXEC));
        if (!fd.Valid()) ThrowErrno("cannot create a file beside '" + target + "'");
        m_path = name.data();
    }
    ~PartialFile() {
        if (m_path.empty()) return;
        unlink(m_path.c_str());
        for (const char* suffix : kCompanionSuffixes) unlink((m_path + suffix).c_str());
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    const std::string& Path() const { return m_path; }

    // Syncs the finished file and gives it target's name, which must not exist: link(2) refuses
    // to replace a file that appeared meanwhile, where rename(2) would replace it.
    void MoveTo(const std::string& target) {
        SyncPath(m_path, O_RDONLY);
        if (link(m_path.c_str(), target.c_str()) != 0) {
            if (errno == EEXIST)
                throw LinkStoreError("'" + target + "' exists; it is not replaced");
            ThrowErrno("cannot name the copy '" + target + "'");
        }
        unlink(m_path.c_str());
        m_path.clear();
        SyncPath(DirectoryOf(target), O_RDONLY | O_DIRECTORY);
    }

private:
    std::string m_path;
};

// Copies every page of from into to in one step, that is under one read transaction of from.
void CopyPages(SqliteSession& from, SqliteSession& to) {
    sqlite3_backup* backup = sqlite3_backup_init(to.Handle(), "main", from.Handle(), "main");
    if (backup == nullptr) to.Fail("cannot copy '" + from.Path() + "'");
    const int stepped = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (stepped != SQLITE_DONE) {
        ThrowSqliteFailure(stepped, "cannot copy '" + from.Path() + "'", sqlite3_errstr(stepped));
    }
    if (finished != SQLITE_OK) to.Fail("cannot copy '" + from.Path() + "'");
}

// Throws unless the session's file holds the links of this service, of this or an older schema.
void CheckIsLinkDatabase(SqliteSession& session) {
    const std::int64_t version = session.UserVersion("cannot read '" + session.Path() + "'");
    if (version <= 0) {
        throw LinkStoreError("'" + session.Path() + "' holds no links of shortlink-service");
    }
    CheckSqliteSchemaVersion(version);
}

void CheckIntact(SqliteSession& session) {
    const SqliteStatement check = session.Prepare("PRAGMA quick_check");
    StatementUse use(session, check);
    if (!use.Step("cannot check '" + session.Path() + "'") || use.ColumnBytes(0) != "ok") {
        throw LinkStoreError("'" + session.Path() + "' is damaged: " + use.ColumnBytes(0));
    }
}

}  // namespace

void BackupSqliteDatabase(const std::string& source, const std::string& backup) {
    if (Exists(backup)) throw LinkStoreError("'" + backup + "' exists; it is not replaced");
    SqliteSession from(source, SqliteAccess::ReadOnly);
    CheckIsLinkDatabase(from);
    PartialFile partial(backup);
    {
        SqliteSession to(partial.Path(), SqliteAccess::Write);
        CopyPages(from, to);
        // One file that needs nothing beside it to be read, wherever it is copied.
        to.Execute("PRAGMA journal_mode=DELETE", "cannot write '" + partial.Path() + "'");
    }
    partial.MoveTo(backup);
}

void RestoreSqliteDatabase(const std::string& backup, const std::string& database) {
    for (const std::string& path : {database, database + "-wal", database + "-journal"}) {
        if (Exists(path)) {
            throw LinkStoreError("'" + path +
                                 "' exists; a restore makes a new database and replaces none");
        }
    }
    SqliteSession from(backup, SqliteAccess::ReadOnly);
    CheckIsLinkDatabase(from);
    PartialFile partial(database);
    {
        SqliteSession to(partial.Path(), SqliteAccess::Write);
        CopyPages(from, to);
        MigrateSqliteSchema(to);
        CheckIntact(to);
        // The mode the service keeps its file in; switched here, not on its first start.
        to.UseWriteAheadLog("cannot write '" + partial.Path() + "'");
        to.TruncateWriteAheadLog();
    }
    partial.MoveTo(database);
}

}  // namespace vemo
