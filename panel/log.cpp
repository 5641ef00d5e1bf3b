/*
 * Writes the log's lines to standard error and keeps LogThrottle's count of held-back lines, each
 * guarded by its own mutex.
 */
#include "panel/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace vant::panel {

void log_line(const char* format, ...) {
    static std::mutex mutex;
    char text[1024];
    va_list args;
    va_start(args, format);
    // Formats before taking the lock, so the lock covers only the write; text over 1023 characters
    // is cut.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "vantpanel: %s\n", text);
    std::fflush(stderr);
}

}  // namespace vant::panel

namespace vant::panel {

std::optional<uint64_t> LogThrottle::allow(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // The first call always passes, since last_ is still empty. A passing call returns the count
    // and resets it to 0.
    if (last_ && now - *last_ < interval_) {
        ++held_back_;
        return std::nullopt;
    }
    last_ = now;
    const uint64_t held = held_back_;
    held_back_ = 0;
    return held;
}

}  // namespace vant::panel
