// The protocol last-error code: one process-wide value, written by the session
// open and by discovery, read by TALVEN_LASTERROR. The command exchange never
// writes it.
#pragma once
#include <cstdint>

namespace vant::protocol {

void set_last_error(int32_t code);
int32_t last_error();

}  // namespace vant::protocol
