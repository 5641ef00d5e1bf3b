/*
 * Passes the platform's local IPv4 addresses through, and picks the address that an address change
 * sends from.
 */
#include "discovery/local_addresses.h"

namespace vant::discovery {

std::vector<std::string> local_addresses() { return platform::local_ipv4_addresses(); }

std::string choose_adapter_address(const std::vector<platform::LocalInterface>& interfaces) {
    const platform::LocalInterface* last = nullptr;
    for (const auto& i : interfaces) {
        if (i.loopback || !i.up) continue;
        last = &i;
        if (i.name.find("vmeare") != std::string::npos || i.name.find("VMware") != std::string::npos) continue;
        if (i.address.find("0.0.0.0") != std::string::npos) continue;
        return i.address;
    }
    return last ? last->address : std::string();
}

std::string choose_adapter_address() { return choose_adapter_address(platform::local_ipv4_interfaces()); }

}  // namespace vant::discovery
