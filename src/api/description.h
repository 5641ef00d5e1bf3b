// The panel's data description as a handle keeps it: the schema text (its
// whole lines, up to the handle's area) and the real-time log layout the
// panel names in it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/device_handle.h"

namespace vant::api {

// The most a connect reads of a description before it gives up with -112.
inline constexpr int32_t kDescriptionReadLimit = 64 * 1024;

// The part of text the handle's area keeps: all of it when it fits, else its
// whole lines up to capacity bytes, so that no line is ever parsed cut.
// Empty when not one whole line fits.
std::string_view kept_description(std::string_view text, std::size_t capacity);

// Takes a description as the panel sent it into the handle: the kept part as
// the schema text, the log format and logfmt flag from every line of the whole
// text (a layout named past the kept part still decides how events are cut).
// 0; -112 when the panel sent a description of which no line fits the area;
// -106 when a line cannot be parsed.
int32_t adopt_description(DeviceHandle& handle, std::string_view text);

}  // namespace vant::api
