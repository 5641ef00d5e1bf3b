/*
 * Sets a process environment variable with POSIX setenv, overwriting any value.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace vant::platform {

bool set_environment(const char* name, const char* value) { return ::setenv(name, value, 1) == 0; }

}  // namespace vant::platform
