#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "common/unique_fd.h"
#include "service/links/ip_address.h"

namespace vemo {

// The addresses this machine's network interfaces hold now, whatever address the service binds:
// a link to any of them would lead back to the machine, and so maybe to the service. They are
// read again as soon as the kernel announces a change of them on a routing netlink socket; where
// no such socket can be opened, at most kRereadInterval after the last reading.
class MachineAddresses {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kRereadInterval = std::chrono::seconds(1);

    MachineAddresses();
    MachineAddresses(const MachineAddresses&) = delete;
    MachineAddresses& operator=(const MachineAddresses&) = delete;

    // Safe to call from any thread.
    bool Holds(const IpAddress& address);

private:
    // Whether the addresses may have changed since the last reading; drains the announcements.
    bool Changed(Clock::time_point now);

    std::mutex m_mutex;
    UniqueFd m_announcements;  // invalid where netlink cannot be opened
    std::vector<IpAddress> m_addresses;
    Clock::time_point m_readAt;
    bool m_read = false;
};

// The addresses getifaddrs lists now, IPv4 ones in their mapped form; empty when it fails.
std::vector<IpAddress> InterfaceAddresses();

}  // namespace vemo
