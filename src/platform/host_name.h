// Host names a user gives for a panel, resolved to an IPv4 address.
#pragma once
#include <string>

namespace vant::platform {

// True when text is a dotted IPv4 address already.
bool is_ipv4_address(const std::string& text);

// The first IPv4 address of name, in dotted form; false with reason set to
// the resolver's own words when it has none.
bool resolve_ipv4(const std::string& name, std::string& address, std::string& reason);

}  // namespace vant::platform
