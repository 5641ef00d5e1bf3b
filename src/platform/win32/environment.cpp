#include "platform/environment.h"

#include <cstdlib>

namespace vant::platform {

// The C runtime's copy, which getenv reads (in the SDK's DLL too: both use msvcrt).
bool set_environment(const char* name, const char* value) { return _putenv_s(name, value) == 0; }

}  // namespace vant::platform
