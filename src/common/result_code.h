// The SDK's names for its result codes and for the panel's error numbers, made
// from the one table in vantsdk/result_codes.h: rc::TOO_LONG is -112 and
// panel_error::SESSION_REFUSED is 101. Code below the exported API names a
// result only through these (the exported VANT_E_, VANT_PANEL_ and ERR_ names
// come from the same table). Where a layer gives a code a meaning of its own
// (-201 for an unusable image from the file layer), the table's "returned by"
// column says so.
#pragma once
#include <cstdint>

#include "vantsdk/result_codes.h"

namespace vant {

// Plain int32_t constants, the type every function returns.
namespace rc {
#define VANT_RC_ITEM(code, name, meaning, source) inline constexpr int32_t name = (code);
VANT_RESULT_CODES(VANT_RC_ITEM)
#undef VANT_RC_ITEM
}  // namespace rc

namespace panel_error {
#define VANT_PANEL_ERROR_ITEM(number, name, meaning) inline constexpr int32_t name = (number);
VANT_PANEL_CODES(VANT_PANEL_ERROR_ITEM)
#undef VANT_PANEL_ERROR_ITEM
}  // namespace panel_error

}  // namespace vant
