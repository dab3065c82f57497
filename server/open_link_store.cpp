/*
 * Picks the link database from the form of its name, a PostgreSQL URI or else an SQLite file, and
 * builds the link store on top of it.
 */
#include "open_link_store.h"

#include <utility>

#include "database_link_store.h"
#include "database_name.h"
#include "postgres_link_database.h"
#include "sqlite_link_database.h"

std::unique_ptr<LinkDatabase> OpenLinkDatabase(const std::string& database) {
    return IsPostgresUri(database) ? OpenPostgresDatabase(database) : OpenSqliteDatabase(database);
}

std::unique_ptr<LinkStore> OpenLinkStore(const std::string& database,
                                         LinkStore::CodeGenerator generateCode) {
    return OpenLinkStoreOn(OpenLinkDatabase(database), std::move(generateCode));
}
