/*
 * Converts the packed device time to its six fields and back, and renders it as text. Unpacking
 * peels seconds, minutes, hours, 31-day days and 12-month years off by remainder and division, and
 * packing multiplies them back in the reverse order.
 */
#include "common/device_time.h"

#include <cstdio>

namespace vant {

DeviceDateTime device_time_unpack(int32_t t) {
    DeviceDateTime dt{};
    dt.second = t % 60;
    t /= 60;
    dt.minute = t % 60;
    t /= 60;
    dt.hour = t % 24;
    t /= 24;
    dt.day = t % 31 + 1;
    t /= 31;
    dt.month = t % 12 + 1;
    dt.year = t / 12 + 2000;
    return dt;
}

int32_t device_time_pack(const DeviceDateTime& dt) {
    // Example: 2001-01-01 00:00:00 packs as 12 x 31 x 24 x 3600 = 32140800.
    int64_t t = ((((static_cast<int64_t>(dt.year) - 2000) * 12 + (dt.month - 1)) * 31 + (dt.day - 1)) * 24 + dt.hour);
    t = (t * 60 + dt.minute) * 60 + dt.second;
    return static_cast<int32_t>(static_cast<uint32_t>(t));
}

int32_t device_time_to_text(int32_t t, char* dest, size_t room) {
    if (dest == nullptr || room == 0) return 0;
    DeviceDateTime dt = device_time_unpack(t);
    int n = std::snprintf(dest, room, "%04d-%02d-%02d %02d:%02d:%02d", dt.year, dt.month, dt.day, dt.hour,
                          dt.minute, dt.second);
    if (n < 0) {
        dest[0] = '\0';
        return 0;
    }
    // snprintf returns the length it wanted; when cut, room - 1 characters stand before the
    // terminator.
    return static_cast<size_t>(n) < room ? n : static_cast<int32_t>(room - 1);
}

}  // namespace vant
