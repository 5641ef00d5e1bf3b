// The few dynamic-loading calls the Linux test fixtures make, on the Windows
// loader, so that those fixtures compile unchanged for the Windows tests.
#pragma once
#include <windows.h>

#define RTLD_NOW 2
#define RTLD_LAZY 1
#define RTLD_LOCAL 0

inline void* dlopen(const char* path, int) {
    return reinterpret_cast<void*>(LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}
inline void* dlsym(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
inline int dlclose(void* module) { return FreeLibrary(static_cast<HMODULE>(module)) ? 0 : -1; }
inline const char* dlerror() { return "the Windows loader failed (see GetLastError)"; }
