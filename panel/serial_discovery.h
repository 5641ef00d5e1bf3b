// Discovery on the serial line: a session passes the discovery commands it
// receives there to the panel's discovery side (discovery.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vant::panel {

class Panel;

// A discovery command (20, 124, 21) on the serial line: the first answer, as
// the reply code and data; nullopt when the line stays silent.
std::optional<std::pair<uint16_t, std::string>> serial_discovery(Panel& panel, uint16_t command,
                                                                 std::string_view payload);

}  // namespace vant::panel
