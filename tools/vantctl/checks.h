// Checks of what a user gives vantctl, made before anything is sent: the
// values of a connection text, network addresses, text input. Each returns
// empty when the value is sound, else a message that names it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantctl {

// The longest time-out vantctl takes, in milliseconds (--timeout and timeout=).
constexpr int64_t kLongestTimeoutMs = 600000;

// The items of a connection text, in order: key and value of each.
std::vector<std::pair<std::string, std::string>> connection_items(const std::string& text);
// The numbers of a connection text: port= on the network media (1-65535),
// timeout= (1 to kLongestTimeoutMs) and sendpause= (0 to kLongestTimeoutMs).
std::string connection_value_problem(const std::string& text);

// A dotted IPv4 address (four decimal numbers of 0-255) as a number.
std::optional<uint32_t> ipv4_value(std::string_view text);
// The value of an address option (--ip, --gateway; --mask also needs its ones
// first, then its zeros).
std::string address_problem(const std::string& option, const std::string& value, bool netmask);

// The medium and destination of a search, setip or setpass (--type, --address
// on a network) and the MAC it looks for, when one is given.
std::string broadcast_problem(const std::string& type, const std::string& address,
                              const std::optional<std::string>& mac);

// Text input: no NUL or other control character than tab, CR and LF, and
// valid UTF-8. The problem names the line and the byte.
std::string text_input_problem(std::string_view text);

}  // namespace vantctl
