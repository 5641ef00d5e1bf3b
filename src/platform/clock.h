// Millisecond tick, sleeps and the handle lock.
#pragma once
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vant::platform {

// 32-bit millisecond count from a steady clock; unsigned differences wrap.
uint32_t tick_ms();

// Sleeps the given milliseconds; 0 or less returns at once.
void sleep_ms(int32_t ms);

// Re-entrant mutex with a bounded wait: the thread that holds it may take it
// again, each take matched by one release. Built on a plain mutex and a
// condition variable (an owner and a depth), which every thread checker and
// every standard library understand alike.
class HandleMutex {
public:
    // True when the mutex was taken within timeout_ms.
    bool lock_for(int32_t timeout_ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto me = std::this_thread::get_id();
        if (depth_ > 0 && owner_ == me) {
            ++depth_;
            return true;
        }
        // A free mutex is taken without reading the clock for a deadline.
        if (depth_ > 0) {
            ++waiting_;
            const bool free = free_.wait_for(lock, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                                             [this] { return depth_ == 0; });
            --waiting_;
            if (!free) return false;
        }
        owner_ = me;
        depth_ = 1;
        return true;
    }
    // Releases one take; only the owner's releases count.
    void unlock() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
        if (--depth_ == 0) {
            owner_ = std::thread::id();
            // A release with nobody waiting wakes nobody.
            if (waiting_ > 0) free_.notify_one();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable free_;
    std::thread::id owner_;
    int depth_ = 0;
    int waiting_ = 0;  // threads in lock_for's wait
};

// The bounded wait of every device operation.
inline constexpr int32_t kHandleLockWaitMs = 15000;

}  // namespace vant::platform
