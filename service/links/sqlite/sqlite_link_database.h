#pragma once

#include <memory>
#include <string>

#include "service/links/link_database.h"

namespace vemo {

// The links in the SQLite file at path, created when missing; opened only for reading when it
// can be read but not written. Throws LinkStoreError. It plays WriteDurability too.
std::unique_ptr<ServiceLinkDatabase> OpenSqliteDatabase(const std::string& path);

}  // namespace vemo
