// Where debug texts go when no capture is installed: the system's own debug
// output, and standard error with VANTSDK_DEBUG=1.
#pragma once
#include <string_view>

namespace vant::platform {

void system_debug_output(std::string_view text);

}  // namespace vant::platform
