// Local IPv4 addresses.
#pragma once
#include <string>
#include <vector>

namespace vant::platform {

struct LocalInterface {
    std::string name;     // interface name, e.g. "eth0"
    std::string address;  // dotted IPv4
    std::string netmask;  // dotted IPv4
    std::string broadcast;  // dotted IPv4, empty when the interface has none
    bool loopback = false;
    bool up = true;
};

// Every IPv4 address of an interface that is up, loopback included, in the
// order the kernel lists them.
std::vector<std::string> local_ipv4_addresses();
std::vector<LocalInterface> local_ipv4_interfaces();

}  // namespace vant::platform
