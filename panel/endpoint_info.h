// What an opened endpoint reports on the panel's start-up lines.
#pragma once

#include <string>

namespace vant::panel {

struct EndpointInfo {
    std::string kind;   // "tcp", "udp", "usb", "serial", "discovery"
    std::string where;  // "127.0.0.1:40123" or "/dev/pts/7"
};

}  // namespace vant::panel
