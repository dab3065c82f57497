#include "service/links/sqlite/sqlite_readers.h"

namespace vemo {

SqliteReader::SqliteReader(const std::string& path, SqliteAccess access)
    : session(path, access),
      // The empty code says the target was taken down: by its host (?3), by a disabled link of
      // the same target (?2) or by its own link's state, first found in that order.
      selectCode(session.Prepare(
          "SELECT code FROM (SELECT 0 AS rank, '' AS code FROM disabled_hosts WHERE host = ?3 "
          "UNION ALL SELECT 1, '' FROM links WHERE target_hash = ?2 AND state = 1 "
          "UNION ALL SELECT 2, CASE state WHEN 0 THEN code ELSE '' END FROM links "
          "WHERE long_url = ?1 AND state <> 2) ORDER BY rank LIMIT 1")),
      selectLongUrl(session.Prepare("SELECT long_url FROM links WHERE code = ?1")),
      // An active link to a disabled host reads as disabled.
      selectStats(session.Prepare(
          "SELECT long_url, created_at, clicks, CASE WHEN state = 0 AND target_host IN "
          "(SELECT host FROM disabled_hosts) THEN 1 ELSE state END, owner_key FROM links "
          "WHERE code = ?1")),
      selectLink(session.Prepare(
          "SELECT long_url, CASE WHEN state = 0 AND target_host IN (SELECT host FROM "
          "disabled_hosts) THEN 1 ELSE state END FROM links WHERE code = ?1")),
      selectChanges(
          session.Prepare("SELECT seq, code FROM link_state_changes WHERE seq > ?1 ORDER BY seq")) {
    session.Execute("PRAGMA query_only=1", "cannot make a reading connection");
}

void SqliteReaderPool::Open(SqliteAccess access) {
    auto first = std::make_unique<SqliteReader>(m_path, access);
    const std::lock_guard lock(m_mutex);
    m_access = access;
    m_idle.push_back(std::move(first));
}

std::unique_ptr<SqliteReader> SqliteReaderPool::Take() {
    SqliteAccess access = SqliteAccess::Write;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            std::unique_ptr<SqliteReader> reader = std::move(m_idle.back());
            m_idle.pop_back();
            return reader;
        }
        access = m_access;
    }
    // Opened outside the lock: opening may wait out a crashed writer's log recovery.
    return std::make_unique<SqliteReader>(m_path, access);
}

void SqliteReaderPool::Give(std::unique_ptr<SqliteReader> reader) {
    const std::lock_guard lock(m_mutex);
    m_idle.push_back(std::move(reader));
}

}  // namespace vemo
