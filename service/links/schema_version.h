#pragma once

#include <span>

namespace vemo {

// The schema's history: migrations[i] brings a database from version i to version i + 1. A
// database at a version above migrations.size() was written by a newer program and is refused,
// so that this one cannot damage it.
using SchemaMigrations = std::span<const char* const>;

// Throws LinkStoreError when a database at foundVersion cannot be used with migrations.
void CheckSchemaVersion(long long foundVersion, SchemaMigrations migrations);

}  // namespace vemo
