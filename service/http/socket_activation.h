#pragma once

#include <vector>

namespace vemo {

// The listening sockets systemd passed by socket activation (LISTEN_FDS and LISTEN_PID naming
// this process), one for each ListenStream= line, or none. Takes them only once.
std::vector<int> TakeServiceManagerSockets();

}  // namespace vemo
