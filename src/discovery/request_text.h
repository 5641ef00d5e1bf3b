// Reading and rewriting the comma-separated texts of discovery: the items the
// system looks for in a host's request and in panels' answers, and the plain
// request form of an address change.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vant::discovery {

// The MAC named by a request: the 17 characters after its first "MAC=" (fewer
// when the text ends first); nullopt when there is no "MAC=".
std::optional<std::string_view> request_mac(std::string_view request);

// The expected sender of a command-21 answer: the value after the first
// "SRCIPAddress=", up to ',' (at most 127 characters); empty when absent.
std::string_view request_source_ip(std::string_view request);

// The value of the item whose key is exactly key (the item at the text's
// start or after ',', then "="), up to ',', CR, LF or the end; nullopt when
// there is no such item. Used on answers, where "IP" must not be found inside
// "GATEIP=".
std::optional<std::string_view> item_value(std::string_view line, std::string_view key);

// The plain request form: "MAC=<17>," then "ComPwd=<password>," then the rest
// of the request without its MAC part; an item "Reboot=1" of the rest moves to
// the end as ",Reboot=1". nullopt when the request has no "MAC=" (it cannot be
// split, and is refused).
std::optional<std::string> plain_request(std::string_view request, std::string_view password);

}  // namespace vant::discovery
