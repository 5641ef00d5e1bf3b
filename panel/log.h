// The emulator's log: one line per event on standard error. Callers never
// pass a password, a key or an authentication text.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace vant::panel {

void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// At most one line per interval for an event that a peer can repeat at will
// (a refused connection): a flood of them would otherwise bury the log and
// cost the panel its time. The lines held back are counted, and the next line
// let through says how many there were.
class LogThrottle {
public:
    using Clock = std::chrono::steady_clock;
    explicit LogThrottle(Clock::duration interval) : interval_(interval) {}

    // The number of lines held back since the last one let through, when a
    // line may be logged at `now`; nothing when this one is to be held back.
    std::optional<uint64_t> allow(Clock::time_point now);

private:
    std::mutex mutex_;
    Clock::duration interval_;
    std::optional<Clock::time_point> last_;
    uint64_t held_back_ = 0;
};

}  // namespace vant::panel
