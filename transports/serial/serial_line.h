// Opening a serial line for the serial transport: the system's part.
#pragma once
#include <cstdint>

#include "wire/socket_io.h"

namespace vant::serial {

// Opens the terminal at path raw, 8N1, no flow control, at baud bits per
// second (one the caller has checked is supported), non-blocking, with what
// the driver held dropped. Returns the handle, or kNone with *error set.
vant::wire::io::Handle open_line(const char* path, uint32_t baud, int32_t* error);

}  // namespace vant::serial
