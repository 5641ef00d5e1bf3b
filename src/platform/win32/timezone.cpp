#include "platform/timezone.h"

#include <windows.h>

namespace vant::platform {

std::optional<int32_t> timezone_bias_minutes() {
    TIME_ZONE_INFORMATION info{};
    if (GetTimeZoneInformation(&info) == TIME_ZONE_ID_INVALID) return std::nullopt;
    // Bias is UTC minus local time in minutes; StandardBias is normally 0.
    const long bias = info.Bias + info.StandardBias;
    if (bias < -24L * 60 || bias > 24L * 60) return std::nullopt;
    return static_cast<int32_t>(bias);
}

}  // namespace vant::platform
