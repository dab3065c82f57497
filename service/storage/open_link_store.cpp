/*
 * Opens the database that one configuration string names and wraps it in the store that picks
 * codes, caches links and batches clicks.
 */
#include "service/storage/open_link_store.h"

#include <utility>

#include "service/links/database_name.h"
#include "service/links/postgres/postgres_link_database.h"
#include "service/links/sqlite/sqlite_link_database.h"
#include "service/storage/database_link_store.h"

namespace vemo {

std::unique_ptr<ServiceLinkDatabase> OpenLinkDatabase(const std::string& database) {
    // A PostgreSQL connection URI selects the server, and any other string is taken as an SQLite
    // file path.
    return IsPostgresUri(database) ? OpenPostgresDatabase(database) : OpenSqliteDatabase(database);
}

std::unique_ptr<ServiceLinkStore> OpenLinkStore(const std::string& database,
                                                LinkStore::CodeGenerator generateCode) {
    return OpenLinkStoreOn(OpenLinkDatabase(database), std::move(generateCode));
}

}  // namespace vemo
