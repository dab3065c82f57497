#pragma once

#include <string>

namespace vemo {

// When this process runs as root and the SQLite file at database (or, while there is none, its
// folder) belongs to another user, such as the service's, becomes that user for good, so that
// every file SQLite makes there (the database itself, its -wal and -shm, a restore's new file)
// is one the service can write; made by root, it would leave the service reading only. The
// process keeps one capability, to read and search any file (CAP_DAC_READ_SEARCH), so that it
// still reaches a database behind folders only root may enter, as systemd's /var/lib/private,
// and reads the file an import or restore names. Does nothing otherwise. Throws AdminError when
// the switch fails.
void BecomeDatabaseOwner(const std::string& database);

}  // namespace vemo
