#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "service/links/ip_address.h"

namespace vemo {

inline constexpr std::size_t kMaxLongUrlBytes = 8 * 1024;

enum class LongUrlVerdict {
    Valid,
    Empty,
    TooLong,
    Malformed,        // no "scheme://host", a control byte, or a host no browser or DNS takes
    NotHttp,          // a scheme other than http and https
    PointsAtService,  // would make a short link lead to the service itself
};

// Who the service is: the host written into its links ("name" or "name:port") and the addresses
// it is reachable at besides loopback.
struct ServiceIdentity {
    std::string host;
    std::vector<IpAddress> addresses;
};

// Whether a decoded long URL may be shortened by the service. The URL is judged as a browser
// reads the Location header that would send it there (LocationFor).
LongUrlVerdict CheckLongUrl(std::string_view url, const ServiceIdentity& service);

}  // namespace vemo
