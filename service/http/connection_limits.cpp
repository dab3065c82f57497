#include "service/http/connection_limits.h"

#include <sys/resource.h>

#include <algorithm>

namespace vemo {

namespace {

// Descriptors kept free of connections: the database, the log, the polling threads' own.
constexpr unsigned kReservedDescriptors = 128;

}  // namespace

ConnectionLimits ChooseConnectionLimits(const ServerSettings& settings, unsigned descriptors) {
    const unsigned room = descriptors > 2 * kReservedDescriptors
                              ? descriptors - kReservedDescriptors
                              : descriptors / 2;
    const unsigned wanted =
        settings.maxConnections != 0 ? settings.maxConnections : kAutoMaxConnections;
    ConnectionLimits limits{};
    limits.total = std::max(1u, std::min(wanted, room));
    limits.perAddress = std::min(settings.maxConnectionsPerAddress, limits.total);
    // Half: one network never keeps the others out, and still holds what one address may.
    limits.perNetwork = settings.maxConnectionsPerNetwork.value_or(
        std::min(limits.total, std::max(limits.total / 2, limits.perAddress)));
    return limits;
}

unsigned RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, 1u << 20));
}

}  // namespace vemo
