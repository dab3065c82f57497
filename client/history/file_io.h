#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace vemo {

// pread, tried again when a signal interrupts it.
ssize_t ReadAt(int fd, char* buffer, std::size_t count, off_t offset);
// All of `bytes` at `offset`; false on any error, with part of them maybe written.
bool WriteAllAt(int fd, std::string_view bytes, off_t offset);
// The size of an open file; -1 when it cannot be told.
off_t FileSize(int fd);
// Reserves the disk room for `fd` to grow to `size` without changing its size, so that a full
// disk refuses before a write begins rather than half-way. True also where the file system
// cannot reserve room.
bool ReserveRoom(int fd, off_t size);

}  // namespace vemo
