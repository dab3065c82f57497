/*
 * Refuses a database whose stored schema version lies outside what the known migrations reach.
 */
#include "schema_version.h"

#include <string>

#include "link_store.h"

void CheckSchemaVersion(long long foundVersion, SchemaMigrations migrations) {
    const auto known = static_cast<long long>(migrations.size());
    // With three migrations, versions 0 to 3 pass; -1 or 4 throws LinkStoreError.
    if (foundVersion < 0 || foundVersion > known) {
        throw LinkStoreError("database schema version " + std::to_string(foundVersion) +
                             " is not one this program knows (it knows 0 to " +
                             std::to_string(known) + "); refusing to touch it");
    }
}
