/*
 * Wraps steady_clock and sleep_for. The 32-bit tick wraps after 2^32 ms, about 49.7 days.
 */
#include "platform/clock.h"

#include <thread>

namespace vant::platform {

uint32_t tick_ms() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void sleep_ms(int32_t ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace vant::platform
