// VantErrorText: the meaning of a result code, from the one table of codes.
#include <cstdint>

#include "vantsdk/vantsdk.h"

namespace {

// The macro turns each entry of VANT_RESULT_CODES into a case that returns its meaning; an
// unlisted code gives null, so VantErrorText goes on to its next test.
const char* result_meaning(int32_t code) {
    switch (code) {
#define VANT_RESULT_CASE(value, name, meaning, source) \
    case (value):                                      \
        return meaning;
        VANT_RESULT_CODES(VANT_RESULT_CASE)
#undef VANT_RESULT_CASE
        default:
            return nullptr;
    }
}

const char* panel_meaning(int32_t number) {
    switch (number) {
#define VANT_PANEL_CASE(value, name, meaning) \
    case (value):                             \
        return "the panel refused: " meaning;
        VANT_PANEL_CODES(VANT_PANEL_CASE)
#undef VANT_PANEL_CASE
        default:
            return nullptr;
    }
}

}  // namespace

extern "C" VANTSDK_EXPORT const char* VantErrorText(int32_t code) {
    // The order matters: a code found in the result table keeps that meaning even if it also lies
    // in the socket range or is positive. A negative code outside the socket range and the table
    // is unknown.
    if (const char* text = result_meaning(code)) return text;
    if (code >= VANT_SOCKET_ERROR_LOW && code <= VANT_SOCKET_ERROR_HIGH) return "socket error from the transport";
    if (code > 0) {
        if (const char* text = panel_meaning(code)) return text;
        return "the panel refused with an error number it did not explain";
    }
    return "unknown result code";
}
