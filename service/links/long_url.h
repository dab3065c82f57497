#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/links/ip_address.h"
#include "service/links/machine_addresses.h"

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

// Who the service is: the host written into its links ("name" or "name:port"), the scheme of its
// public base URL, and the addresses it is reachable at besides loopback.
struct ServiceIdentity {
    std::string host;
    std::vector<IpAddress> addresses;
    // The links the API and the pages show are https://HOST/CODE (behind a TLS proxy);
    // index.php answers stay http://, the only form the desktop client takes.
    bool https = false;
    // The machine's interface addresses as they are now; none: only `addresses` are known.
    std::shared_ptr<MachineAddresses> machine = nullptr;
};

// Whether host may be written into the service's links: NAME, NAME:PORT or [IPV6]:PORT, in the
// characters a host name, an address and a port take.
bool IsServiceHost(std::string_view host);

// The service's public base URL as --host gives it: "NAME[:PORT]", "http://NAME[:PORT]" or
// "https://NAME[:PORT]", each with or without a "/" at the end.
struct PublicBase {
    std::string host;  // NAME[:PORT]
    bool https = false;
};
std::optional<PublicBase> ParsePublicBase(std::string_view text);

// Whether a decoded long URL may be shortened by the service. The URL is judged as a browser
// reads the Location header that would send it there (LocationFor).
LongUrlVerdict CheckLongUrl(std::string_view url, const ServiceIdentity& service);

// Why a URL of that verdict is refused, for an operator: "the URL is not http or https"; empty for
// Valid.
std::string_view LongUrlRefusalText(LongUrlVerdict verdict);

}  // namespace vemo
