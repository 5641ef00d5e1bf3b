// The device time: a packed 32-bit date-time count in which every month has 31
// days and every year 12 x 31 days, so it is a mixed-radix number, not seconds.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vant {

struct DeviceDateTime {
    int32_t year, month, day, hour, minute, second;
};

// Unpacks in signed 32-bit arithmetic with truncating division; no calendar check.
DeviceDateTime device_time_unpack(int32_t t);
// Packs; the inverse of device_time_unpack for fields in range.
int32_t device_time_pack(const DeviceDateTime& dt);

inline constexpr size_t kDeviceTimeTextSize = 20;

// Writes "%04d-%02d-%02d %02d:%02d:%02d" with a terminator into dest, never
// more than room bytes (cut, still terminated, when a negative time needs
// more). Returns the characters written, terminator not counted.
int32_t device_time_to_text(int32_t t, char* dest, size_t room);

}  // namespace vant
