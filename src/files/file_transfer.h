// Panel files moved whole between the panel and the host: 23 reads a named
// file, 22 writes one. The request is the name's length (one byte) and the
// name, without terminator; a write's bytes follow it.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "protocol/session.h"
#include "vantsdk/talven.h"

namespace vant::files {

inline constexpr uint16_t kCmdSetFile = CMD_SET_FILE;
inline constexpr uint16_t kCmdGetFile = CMD_GET_FILE;

// The name travels after a one-byte length.
inline constexpr size_t kMaxFileName = 255;
// Largest write request (length byte, name and data).
inline constexpr int64_t kMaxWriteRequest = 33554432;
// Largest file read_file_to_path takes.
inline constexpr int32_t kPathReadArea = 65536;

// Reads the panel file name into area (its size is the capacity). On success
// received holds the byte count and the result is 0 or more; otherwise
// received is left as it was. -112 when the name is over 255 characters or
// the request does not fit area (nothing sent), or when the file is larger
// than area. A refusal by the panel is negative.
int32_t read_file(protocol::Session& session, std::string_view name, std::span<uint8_t> area, int32_t& received,
                  int32_t timeout_ms);

// Reads a panel file of at most 65,536 bytes and stores it at path, whole or
// not at all: -1 when the host file cannot be written, -106 when the read
// area cannot be had.
int32_t read_file_to_path(protocol::Session& session, std::string_view name, const char* path, int32_t timeout_ms);

// Writes data as the content of the panel file name. -112 when the name is
// over 255 characters or the request over 33,554,432 bytes (nothing sent),
// -106 when the request cannot be built. A refusal by the panel is negative.
int32_t write_file(protocol::Session& session, std::string_view name, std::span<const uint8_t> data,
                   int32_t timeout_ms);

// The result of a file command: a reply other than 200 is never success. A
// refusal whose result is not negative becomes the panel's error byte
// negated, or -1 when that is 0.
constexpr int32_t refusal_checked(int32_t result, uint16_t reply, uint16_t ok_reply) {
    if (result < 0 || reply == ok_reply) return result;
    return result > 0 ? -result : -1;
}

}  // namespace vant::files
