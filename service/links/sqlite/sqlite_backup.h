#pragma once

#include <string>

namespace vemo {

// Copies the links' SQLite file at source, as it is at one moment, into a new file at backup:
// SQLite's online backup in one step, under one read transaction, so that services writing to
// source meanwhile neither wait nor tear the copy. Every table comes along: the links with their
// states and clicks, the click log, the API keys. The copy is a single file (no write-ahead log),
// written under a temporary name beside backup and given its name only once complete and on
// disk. Throws LinkStoreError when backup exists (it is never replaced) or anything fails, and
// leaves nothing behind then; LinkStoreUnavailable while source is locked.
void BackupSqliteDatabase(const std::string& source, const std::string& backup);

// Makes the links' SQLite file at database from a copy BackupSqliteDatabase made, migrated to the
// newest schema and checked, under a temporary name beside database that takes database's name
// only once complete. Throws LinkStoreError, leaving nothing behind, when database, its
// write-ahead log or its journal exists (a database is never replaced, least of all one a service
// has open) or when backup is no database of this service or of a newer version.
void RestoreSqliteDatabase(const std::string& backup, const std::string& database);

}  // namespace vemo
