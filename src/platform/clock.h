// Millisecond tick, sleeps and the handle lock.
#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>

namespace vant::platform {

// 32-bit millisecond count from a steady clock; unsigned differences wrap.
uint32_t tick_ms();

// Sleeps the given milliseconds; 0 or less returns at once.
void sleep_ms(int32_t ms);

// Re-entrant mutex with a bounded wait: the thread that holds it may take it
// again, each take matched by one release.
class HandleMutex {
public:
    // True when the mutex was taken within timeout_ms.
    bool lock_for(int32_t timeout_ms) {
        return mutex_.try_lock_for(std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms));
    }
    void unlock() { mutex_.unlock(); }

private:
    std::recursive_timed_mutex mutex_;
};

// The bounded wait of every device operation.
inline constexpr int32_t kHandleLockWaitMs = 15000;

}  // namespace vant::platform
