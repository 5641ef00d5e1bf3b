// Connects (ConnectExt) to a panel whose every reply the input gives, through
// an in-process transport plug-in (connect_port.cpp): the session open, the
// data description in one reply or in chunks, the parameters read after it.
// A connect either gives a handle with error 0 or null with a negative error,
// and a handle's description lies within its 4096-byte area as whole lines.
//
// Input:
//   byte 0  bit 0: the connection text carries a password
//   then    the plug-in's script (see connect_port.cpp)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vantsdk/vantsdk.h"

extern "C" void fuzz_port_load(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool path_set = [] {
        // The plug-in's folder first, so that "ravixtcp.dll" is this one.
        std::string path = FUZZ_CONNECT_PORT_DIR;
        if (const char* existing = std::getenv("VANTSDK_PLUGIN_PATH"); existing && *existing)
            path += std::string(":") + existing;
        setenv("VANTSDK_PLUGIN_PATH", path.c_str(), 1);
        return true;
    }();
    (void)path_set;
    if (size < 1) return 0;
    fuzz_port_load(data + 1, size - 1);
    const char* text = (data[0] & 1) ? "protocol=TCP,ipaddress=127.0.0.1,timeout=20,sendpause=0,passwd=pw"
                                     : "protocol=TCP,ipaddress=127.0.0.1,timeout=20,sendpause=0";
    int32_t error = 12345;
    void* handle = ConnectExt(text, &error);
    // Never a handle with a failure, never a failure reported as 0.
    if ((handle != nullptr) != (error == 0) || (handle == nullptr && error >= 0)) __builtin_trap();
    if (handle) {
        std::vector<char> description(8192, '\0');
        const int32_t n = GetDeviceDescription(handle, description.data(), static_cast<int32_t>(description.size()));
        if (n < 0 || n > 4096 || description[static_cast<size_t>(n)] != '\0') __builtin_trap();
        if (std::strlen(description.data()) != static_cast<size_t>(n)) __builtin_trap();
        char info[256] = {};
        if (GetDeviceConnectionInfo(handle, info, sizeof info) <= 0) __builtin_trap();
        const char* format = std::strstr(info, "LogFormat=");
        if (!format || format[10] < '0' || format[10] > '4') __builtin_trap();
        Disconnect(handle);
    }
    return 0;
}
