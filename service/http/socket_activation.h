#pragma once

namespace vemo {

// The listening socket systemd passed by socket activation (LISTEN_FDS and LISTEN_PID naming
// this process), or -1 when there is none. Takes it only once.
int TakeServiceManagerSocket();

}  // namespace vemo
