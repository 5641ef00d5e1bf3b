// The transport plug-in of the connection fuzz target: it answers every READ
// from a script the target hands it (fuzz_port_load) and takes every SEND.
// The target links this very library and the SDK loads it by file name, so
// both work on one copy.
//
// Script: replies, each: code (2 bytes LE), length (2 bytes LE), mode, data.
//   mode bit 0: a quiet time-out instead of a reply; bit 1: the session
//   header of the last SEND goes in front of the data.
// With the script used up, READ is a quiet time-out.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vantsdk/portix.h"

namespace {

struct Script {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    uint8_t last_header[4] = {};
};
Script g_script;
int g_handle = 0;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

extern "C" {

PORTIX_EXPORT void fuzz_port_load(const uint8_t* data, size_t size) {
    g_script.bytes.assign(data, data + size);
    g_script.pos = 0;
    std::memset(g_script.last_header, 0, sizeof g_script.last_header);
}

PORTIX_EXPORT void* PORTIX_INIT(HandleComm*, const char*, uint16_t, int32_t) { return &g_handle; }
PORTIX_EXPORT void* PORTIX_INITByIP(HandleComm*, const char*, uint16_t, int32_t, const char*) { return &g_handle; }
PORTIX_EXPORT void PORTIX_CLOSE(void*) {}

PORTIX_EXPORT int32_t PORTIX_SEND(HandleComm*, uint16_t, const uint8_t*, int32_t length, const uint8_t* header) {
    if (header) std::memcpy(g_script.last_header, header, 4);
    return std::max(length, 0) + 16;
}

PORTIX_EXPORT int32_t PORTIX_READ(HandleComm*, int32_t* reply_command, uint8_t* buffer, int32_t* length,
                                  int32_t) {
    Script& s = g_script;
    const int32_t capacity = (buffer && length) ? std::max(*length, 0) : 0;
    if (length) *length = 0;
    if (s.bytes.size() - s.pos < 5) return 0;
    const uint8_t* at = s.bytes.data() + s.pos;
    const uint16_t code = get16(at);
    const size_t n = std::min<size_t>(get16(at + 2), s.bytes.size() - s.pos - 5);
    const uint8_t mode = at[4];
    s.pos += 5 + n;
    if (mode & 1) return 0;
    std::vector<uint8_t> frame;
    if (mode & 2) frame.insert(frame.end(), s.last_header, s.last_header + 4);
    frame.insert(frame.end(), at + 5, at + 5 + n);
    const int32_t stored = std::min<int32_t>(capacity, static_cast<int32_t>(frame.size()));
    if (stored > 0) std::memcpy(buffer, frame.data(), static_cast<size_t>(stored));
    if (length) *length = stored;
    if (reply_command) *reply_command = code;
    return static_cast<int32_t>(frame.size()) + 16;
}

PORTIX_EXPORT int32_t PORTIX_READEXT(HandleComm* block, int32_t* reply_command, uint8_t* buffer, int32_t* length,
                                     int32_t timeout_ms, char* sender) {
    if (sender) sender[0] = '\0';
    return PORTIX_READ(block, reply_command, buffer, length, timeout_ms);
}

PORTIX_EXPORT void PORTIX_TERMINALREAD(void*) {}
PORTIX_EXPORT const char* PORTIX_NAME(void*) { return "TCP"; }
PORTIX_EXPORT int32_t PORTIX_ERROR(HandleComm*) { return 0; }
PORTIX_EXPORT int32_t PORTIX_FLUSH(HandleComm*) { return 0; }

}  // extern "C"
