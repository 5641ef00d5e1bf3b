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
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "vantpanel: %s\n", text);
    std::fflush(stderr);
}

}  // namespace vant::panel
