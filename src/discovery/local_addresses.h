// The local IPv4 addresses discovery sends from, and the adapter choice of an
// address change.
#pragma once
#include <string>
#include <vector>

#include "platform/netinfo.h"

namespace vant::discovery {

// Every local IPv4 address of an interface that is up, loopback included.
std::vector<std::string> local_addresses();

// The adapter choice among interfaces: loopback and interfaces that are down
// are skipped; the first whose name contains neither "vmeare" nor "VMware" and
// whose address does not contain "0.0.0.0", else the last one left, else the
// empty text.
std::string choose_adapter_address(const std::vector<platform::LocalInterface>& interfaces);
std::string choose_adapter_address();

}  // namespace vant::discovery
