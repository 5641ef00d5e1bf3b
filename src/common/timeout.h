// Time-outs scaled from a base: several packets or a long operation get a
// multiple or a sum of the handle's time-out.
#pragma once
#include <cstdint>

namespace vant {

// A multiple or sum of a time-out, computed in 64 bits and capped at INT32_MAX.
constexpr int32_t scaled_timeout(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < 0) return 0;
    return static_cast<int32_t>(value);
}

}  // namespace vant
