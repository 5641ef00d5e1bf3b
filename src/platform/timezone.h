// The local zone's standard offset.
#pragma once
#include <cstdint>
#include <optional>

namespace vant::platform {

// Bias in minutes as the panels' protocol defines it: UTC minus local standard
// time (so UTC+8 gives -480), daylight saving not applied. Empty when the
// zone cannot be determined.
std::optional<int32_t> timezone_bias_minutes();

}  // namespace vant::platform
