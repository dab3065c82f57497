#pragma once

#include <sys/stat.h>

#include <memory>

#include "client/history/store_place.h"
#include "common/unique_fd.h"

namespace vemo {

// An open file description of the store file, shared: every mapping this process makes of that
// file comes from one description, held as long as rows mapped from it live (and no longer), so
// that a write lease on it (SoleUse) tells whether any other process has the file open or mapped.
using StoreHandle = std::shared_ptr<UniqueFd>;

// Opens the store for reading and writing as OpenStoreFile(place, O_RDWR, ...) does; for the file
// that rows of this process are mapped from, through the description they were mapped from.
OpenResult OpenStoreHandle(const StorePlace& place, StoreHandle& handle, struct stat& status);

// A write lease on `fd` (from OpenStoreHandle) while it lives: held only when no other process
// has the file open or mapped, and while it is held, another process's open of the file waits
// until it goes. This process must not open the store meanwhile: it would wait as well.
class SoleUse {
public:
    explicit SoleUse(int fd);
    ~SoleUse();
    SoleUse(const SoleUse&) = delete;
    SoleUse& operator=(const SoleUse&) = delete;
    bool Held() const { return m_held; }

private:
    int m_fd;
    bool m_held = false;
};

}  // namespace vemo
