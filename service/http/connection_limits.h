#pragma once

#include "service/http/server_options.h"

namespace vemo {

// How many connections the server holds at once: in all, from one address, from one network.
struct ConnectionLimits {
    unsigned total;
    unsigned perAddress;
    unsigned perNetwork;  // 0: no cap
};

// The limits of these settings for a process that may open this many descriptors: every held
// connection takes one, and a reserve stays for the database, the log and the polling threads.
ConnectionLimits ChooseConnectionLimits(const ServerSettings& settings, unsigned descriptors);

// How many descriptors the process may open, its soft limit raised to the hard one first.
unsigned RaiseDescriptorLimit();

}  // namespace vemo
