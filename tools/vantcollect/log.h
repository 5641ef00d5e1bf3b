// The collector's one logger: levels, one line each on standard error, safe
// from every thread. Values that may carry secrets are never passed to it.
#pragma once
#include <string_view>

namespace vantcollect {

enum class Level { debug = 0, info = 1, warn = 2, error = 3 };

// Lines below the level are dropped (default info).
void set_log_level(Level level);
// "debug", "info", "warn" or "error"; false for another text.
bool parse_log_level(std::string_view text, Level& out);
// printf-style; one line, the newline added.
void log(Level level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace vantcollect
