/*
 * Lists the host's IPv4 interfaces with getifaddrs, keeping entries that are up and carry an IPv4
 * address, and converts each address to dotted text with dotted. local_ipv4_addresses keeps only
 * the address strings of that list.
 */
#include "platform/netinfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace vant::platform {

static std::string dotted(const sockaddr* sa) {
    // An absent or non-IPv4 address gives an empty string, so a missing netmask or broadcast shows
    // as empty.
    if (sa == nullptr || sa->sa_family != AF_INET) return {};
    char text[INET_ADDRSTRLEN] = {};
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) return {};
    return text;
}

std::vector<LocalInterface> local_ipv4_interfaces() {
    std::vector<LocalInterface> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        // getifaddrs gives one entry per address, so an interface with several IPv4 addresses
        // appears several times.
        if ((it->ifa_flags & IFF_UP) == 0) continue;
        LocalInterface entry;
        entry.name = it->ifa_name ? it->ifa_name : "";
        entry.address = dotted(it->ifa_addr);
        entry.netmask = dotted(it->ifa_netmask);
        if ((it->ifa_flags & IFF_BROADCAST) != 0) entry.broadcast = dotted(it->ifa_broadaddr);
        entry.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
        out.push_back(std::move(entry));
    }
    freeifaddrs(list);
    return out;
}

std::vector<std::string> local_ipv4_addresses() {
    std::vector<std::string> out;
    for (auto& entry : local_ipv4_interfaces()) out.push_back(std::move(entry.address));
    return out;
}

}  // namespace vant::platform
