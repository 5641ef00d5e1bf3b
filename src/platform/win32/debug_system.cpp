#include "platform/debug_system.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vant::platform {

// The debugger's channel always (silent when none listens); standard error
// as well with VANTSDK_DEBUG=1.
void system_debug_output(std::string_view text) {
    static const bool on = [] {
        const char* v = std::getenv("VANTSDK_DEBUG");
        return v != nullptr && std::strcmp(v, "1") == 0;
    }();
    const std::string terminated(text);
    OutputDebugStringA(terminated.c_str());
    if (on) std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace vant::platform
