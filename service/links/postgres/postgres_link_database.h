#pragma once

#include <memory>
#include <string>

#include "service/links/link_database.h"

namespace vemo {

// The links on the PostgreSQL server that uri names. Throws LinkStoreUnavailable when the server
// cannot be reached and LinkStoreError for anything else.
std::unique_ptr<ServiceLinkDatabase> OpenPostgresDatabase(const std::string& uri);

}  // namespace vemo
