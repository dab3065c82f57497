#pragma once

#include <memory>
#include <string>

#include "service/links/link_database.h"

namespace vemo {

// The links in the SQLite file at path, created when missing; opened only for reading when it
// can be read but not written. Throws LinkStoreError.
std::unique_ptr<LinkDatabase> OpenSqliteDatabase(const std::string& path);

}  // namespace vemo
