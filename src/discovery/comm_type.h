// The communication-type words of the search and address-change functions,
// compared exactly (case-sensitive, whole text), the serial group first.
#pragma once
#include <string_view>

namespace vant::discovery {

enum class CommGroup { serial, ethernet, none };

// "RS232", "RS485", "SerialPort": serial; "UDP", "Eth", "Ethernet": Ethernet.
CommGroup comm_group(std::string_view word);

// The plug-ins of the two groups.
inline constexpr const char* kSerialPlugin = "ravixrs.dll";
inline constexpr const char* kEthernetPlugin = "ravixudp.dll";

// Request texts known to the search.
inline constexpr std::string_view kSearchRequest = "CallSecurityDevice";
inline constexpr std::string_view kKeepCacheRequest = "CallsecurityDevicePsG";

// The time-out the search and address-change functions hand down: seconds for
// a broadcast from every address, ms for a traversal.
inline constexpr int kSearchTimeout = 3000;

}  // namespace vant::discovery
