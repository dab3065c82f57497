/*
 * Refuses a database whose stored schema version is below zero or beyond the migrations this
 * program has.
 */
#include "service/links/schema_version.h"

#include <string>

#include "service/links/link_store.h"

namespace vemo {

void CheckSchemaVersion(long long foundVersion, SchemaMigrations migrations) {
    const auto known = static_cast<long long>(migrations.size());
    // With three migrations, versions 0 to 3 pass, and 4 is refused.
    if (foundVersion < 0 || foundVersion > known) {
        throw LinkStoreError("database schema version " + std::to_string(foundVersion) +
                             " is not one this program knows (it knows 0 to " +
                             std::to_string(known) + "); refusing to touch it");
    }
}

}  // namespace vemo
