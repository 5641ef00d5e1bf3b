// setenv and unsetenv for the Linux test fixtures, on the C runtime's
// environment (which getenv reads). Forced into the tests that need them.
#pragma once
#include <stdlib.h>

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name) != nullptr) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}
inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }
