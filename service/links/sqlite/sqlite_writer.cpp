#include "service/links/sqlite/sqlite_writer.h"

#include "service/links/sqlite/sqlite_migrations.h"

namespace vemo {

namespace {

SqliteSession OpenForWriting(const std::string& path) {
    SqliteSession session(path, SqliteAccess::Create);
    // WAL lets readers go on while a write is under way; synchronous=FULL syncs the log on every
    // commit, so a link that was answered is on disk even if the machine goes down right after.
    const std::string what = "cannot open database '" + path + "'";
    session.UseWriteAheadLog(what);
    session.Execute("PRAGMA synchronous=FULL", what);
    MigrateSqliteSchema(session);
    return session;
}

}  // namespace

SqliteWriter::SqliteWriter(const std::string& path)
    : session(OpenForWriting(path)),
      // A link whose target was taken down is not stored (see LinkDatabase::FindCode); an owner
      // left unbound is NULL, the administrator's.
      insert(session.Prepare(
          "INSERT INTO links (code, long_url, target_hash, target_host, owner_key) "
          "SELECT ?1, ?2, ?3, ?4, ?5 "
          "WHERE NOT EXISTS (SELECT 1 FROM disabled_hosts WHERE host = ?4) "
          "AND NOT EXISTS (SELECT 1 FROM links WHERE target_hash = ?3 AND state = 1) "
          "ON CONFLICT DO NOTHING")),
      selectState(session.Prepare("SELECT state FROM links WHERE code = ?1")),
      updateState(session.Prepare("UPDATE links SET state = ?2 WHERE code = ?1")),
      importLink(session.Prepare(
          "INSERT INTO links (code, long_url, created_at, clicks, state, target_hash, "
          "target_host) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT DO NOTHING")),
      selectLongUrl(session.Prepare("SELECT long_url FROM links WHERE code = ?1")) {}

}  // namespace vemo
