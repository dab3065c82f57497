#include "service/links/machine_addresses.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace vemo {

namespace {

// Announcements read at a time; a burst of changes rarely makes more than a few.
constexpr int kMaxAnnouncementsRead = 64;

// A socket that the kernel tells of every IPv4 and IPv6 address added or removed.
UniqueFd OpenAnnouncements() {
    UniqueFd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (!fd.Valid()) return fd;
    sockaddr_nl groups{};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&groups), sizeof groups) != 0) {
        return UniqueFd();
    }
    return fd;
}

}  // namespace

std::vector<IpAddress> InterfaceAddresses() {
    std::vector<IpAddress> addresses;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) return addresses;
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        const sockaddr* address = entry->ifa_addr;
        if (address == nullptr) continue;
        if (const auto ip = ToIpAddress(address)) addresses.push_back(*ip);
    }
    freeifaddrs(interfaces);
    return addresses;
}

MachineAddresses::MachineAddresses() : m_announcements(OpenAnnouncements()) {}

bool MachineAddresses::Changed(Clock::time_point now) {
    if (!m_read) return true;
    if (!m_announcements.Valid()) return now - m_readAt >= kRereadInterval;
    bool changed = false;
    // What is left after the last round is drained on the next call, and read as a change then.
    for (int round = 0; round < kMaxAnnouncementsRead; ++round) {
        char announcement[4096];
        const ssize_t got = recv(m_announcements.Get(), announcement, sizeof announcement, 0);
        if (got > 0 || (got < 0 && errno == EINTR)) {
            changed = changed || got > 0;
            continue;
        }
        // An overflow of the socket's buffer lost announcements: the addresses may have changed.
        if (got < 0 && errno == ENOBUFS) changed = true;
        break;
    }
    return changed;
}

bool MachineAddresses::Holds(const IpAddress& address) {
    const std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    if (Changed(now)) {
        m_addresses = InterfaceAddresses();
        m_readAt = now;
        m_read = true;
    }
    return std::find(m_addresses.begin(), m_addresses.end(), address) != m_addresses.end();
}

}  // namespace vemo
