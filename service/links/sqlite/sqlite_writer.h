#pragma once

#include <string>

#include "service/links/sqlite/sqlite_session.h"

namespace vemo {

// The one connection that writes, with the statements every write uses again.
struct SqliteWriter {
    // Opens path for writing, creating it when missing, and brings it to the newest schema.
    // Throws SqliteError when the file cannot be written (see IsWriteFailure).
    explicit SqliteWriter(const std::string& path);

    SqliteSession session;
    SqliteStatement insert;
    SqliteStatement selectState;
    SqliteStatement updateState;
    SqliteStatement importLink;
    SqliteStatement selectLongUrl;
};

}  // namespace vemo
