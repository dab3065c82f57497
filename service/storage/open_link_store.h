#pragma once

#include <memory>
#include <string>

#include "service/links/link_database.h"
#include "service/links/link_store.h"
#include "service/links/short_code.h"

namespace vemo {

// Opens the SQLite file at database (created when missing) or connects to the PostgreSQL server
// a connection URI names, and creates or migrates the schema. An SQLite file that can be read but
// not written (a read-only mount, a full disk) is opened only for reading. Throws
// LinkStoreUnavailable when the server cannot be reached and LinkStoreError for anything else;
// neither message holds a password.
// The store plays every role; each part of the service takes the one it uses.
std::unique_ptr<ServiceLinkStore> OpenLinkStore(
    const std::string& database, LinkStore::CodeGenerator generateCode = RandomShortCode);

// The database alone, opened as OpenLinkStore opens it, for the operator's commands.
std::unique_ptr<ServiceLinkDatabase> OpenLinkDatabase(const std::string& database);

}  // namespace vemo
