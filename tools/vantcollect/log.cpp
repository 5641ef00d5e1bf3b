/*
 * Writes levelled log lines to standard error. set_log_level moves one shared atomic threshold,
 * parse_log_level maps the four names to levels by their index, and log formats each message,
 * stamps it in UTC and prints it under a mutex.
 */
#include "log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace vantcollect {
namespace {
std::atomic<int> g_level{static_cast<int>(Level::info)};
std::mutex g_mutex;
// Indexed by the Level value, so the enum's order 0 to 3 must match these names.
constexpr const char* kNames[] = {"debug", "info", "warn", "error"};
}  // namespace

void set_log_level(Level level) { g_level = static_cast<int>(level); }

bool parse_log_level(std::string_view text, Level& out) {
    for (int i = 0; i < 4; ++i)
        if (text == kNames[i]) {
            out = static_cast<Level>(i);
            return true;
        }
    return false;
}

void log(Level level, const char* format, ...) {
    // Checked before any formatting, so a dropped line costs no vsnprintf call.
    if (static_cast<int>(level) < g_level.load()) return;
    char line[2048];
    va_list args;
    va_start(args, format);
    // A message longer than 2047 bytes is cut, and the buffer is always terminated.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    // Taken only after formatting, so threads wait only for the write, and each line stays whole.
    std::lock_guard lock(g_mutex);
    std::fprintf(stderr, "%s vantcollect %s: %s\n", stamp, kNames[static_cast<int>(level)], line);
}

}  // namespace vantcollect
