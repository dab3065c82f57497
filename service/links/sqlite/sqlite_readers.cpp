#include "service/links/sqlite/sqlite_readers.h"

namespace vemo {

SqliteReader::SqliteReader(const std::string& path, SqliteAccess access)
    : session(path, access),
      // A disabled link's code is not handed out: the empty code says it was taken down.
      selectCode(session.Prepare("SELECT CASE state WHEN 0 THEN code ELSE '' END FROM links "
                                 "WHERE long_url = ?1 AND state <> 2")),
      selectLongUrl(session.Prepare("SELECT long_url FROM links WHERE code = ?1")),
      selectStats(session.Prepare(
          "SELECT long_url, created_at, clicks, state, owner_key FROM links WHERE code = ?1")),
      selectLink(session.Prepare("SELECT long_url, state FROM links WHERE code = ?1")),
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
