// The environment of the running process.
#pragma once

namespace vant::platform {

// Sets (or replaces) a variable for this process and the programs it starts;
// false when the system refused.
bool set_environment(const char* name, const char* value);

}  // namespace vant::platform
