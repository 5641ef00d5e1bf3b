// A stand-in area-code library for the session tests: found before the real
// one through VANTSDK_PLUGIN_PATH, it turns the panel's area text into
// "AREA(<text>)" (cut to 63 characters) and remembers what it was given.
#include <cstdio>
#include <string>

#include "vantsdk/portix.h"

namespace {
std::string g_last_input;
int g_calls = 0;
}  // namespace

extern "C" {

PORTIX_EXPORT int Create_AreaCode_String(const char* area_text, char* out) {
    ++g_calls;
    g_last_input = area_text ? area_text : "(null)";
    std::snprintf(out, 64, "AREA(%s)", g_last_input.c_str());
    return 0;
}

PORTIX_EXPORT const char* scripted_zone_last_input() { return g_last_input.c_str(); }
PORTIX_EXPORT int scripted_zone_calls() { return g_calls; }

}
