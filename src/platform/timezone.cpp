#include "platform/timezone.h"

#include <ctime>
#include <mutex>

namespace vant::platform {

std::optional<int32_t> timezone_bias_minutes() {
    // tzset and the global it fills are not thread-safe; serialise them.
    static std::mutex guard;
    std::lock_guard<std::mutex> lock(guard);
    tzset();
    // `timezone` is seconds west of UTC for the zone's standard time.
    long west = ::timezone;
    if (west < -24L * 3600 || west > 24L * 3600) return std::nullopt;
    return static_cast<int32_t>(west / 60);
}

}  // namespace vant::platform
