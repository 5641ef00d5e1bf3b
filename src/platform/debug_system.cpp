#include "platform/debug_system.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vant::platform {

// Linux has no debugger channel of its own: standard error, when asked for.
void system_debug_output(std::string_view text) {
    static const bool on = [] {
        const char* v = std::getenv("VANTSDK_DEBUG");
        return v != nullptr && std::strcmp(v, "1") == 0;
    }();
    if (on) std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace vant::platform
