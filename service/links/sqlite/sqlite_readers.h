#pragma once

// Connections that only read, kept for the next read, so that a redirect never waits behind a
// write: not even while another process holds the write lock.
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "service/links/sqlite/sqlite_session.h"

namespace vemo {

// A connection that only reads, with the statements the redirects use again.
struct SqliteReader {
    // Readers open the file for writing too where it can be written, as only such a connection
    // can recover the log after a crash; access is never Create (see SqliteAccess).
    SqliteReader(const std::string& path, SqliteAccess access);

    SqliteSession session;
    SqliteStatement selectCode;
    SqliteStatement selectLongUrl;
    SqliteStatement selectStats;
    SqliteStatement selectLink;
    SqliteStatement selectChanges;
};

class SqliteReaderPool {
public:
    explicit SqliteReaderPool(std::string path) : m_path(std::move(path)) {}

    // Opens a first reader with access, so that a file that cannot be read fails at once; later
    // readers open the same way. Throws as SqliteSession does.
    void Open(SqliteAccess access);

    // Runs read on an idle reader, opening one when all are busy: there are never more readers
    // than threads reading at once. A reader whose read threw is closed, not kept.
    template <class Query>
    std::invoke_result_t<Query&, SqliteReader&> Read(Query&& read) {
        std::unique_ptr<SqliteReader> reader = Take();
        auto result = read(*reader);
        Give(std::move(reader));
        return result;
    }

private:
    std::unique_ptr<SqliteReader> Take();
    void Give(std::unique_ptr<SqliteReader> reader);

    const std::string m_path;
    SqliteAccess m_access = SqliteAccess::Write;  // under m_mutex
    std::mutex m_mutex;
    std::vector<std::unique_ptr<SqliteReader>> m_idle;
};

}  // namespace vemo
