// The emulator's log: one line per event on standard error. Callers never
// pass a password, a key or an authentication text.
#pragma once

namespace vant::panel {

void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vant::panel
