#include "events/line_writer.h"

#include "common/device_time.h"

namespace vant::events {
namespace {

// "00".."99" as pairs of characters.
struct TwoDigits {
    char pairs[200];
    constexpr TwoDigits() : pairs() {
        for (int i = 0; i < 100; ++i) {
            pairs[2 * i] = static_cast<char>('0' + i / 10);
            pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
constexpr TwoDigits kTwoDigits;

inline void put2(char* out, int32_t v) {
    out[0] = kTwoDigits.pairs[2 * v];
    out[1] = kTwoDigits.pairs[2 * v + 1];
}

}  // namespace

size_t write_device_time(uint32_t raw, char* out) {
    const int32_t t = static_cast<int32_t>(raw);
    if (t < 0) {
        // Fields of a negative time are negative and print wider; the one
        // home of that form is the shared device-time text (rare, not hot).
        char text[kDeviceTimeTextSize];
        const int32_t n = device_time_to_text(t, text, sizeof text);
        std::memcpy(out, text, static_cast<size_t>(n));
        return static_cast<size_t>(n);
    }
    const DeviceDateTime dt = device_time_unpack(t);  // year 2000..2066, all fields in range
    put2(out, dt.year / 100);
    put2(out + 2, dt.year % 100);
    out[4] = '-';
    put2(out + 5, dt.month);
    out[7] = '-';
    put2(out + 8, dt.day);
    out[10] = ' ';
    put2(out + 11, dt.hour);
    out[13] = ':';
    put2(out + 14, dt.minute);
    out[16] = ':';
    put2(out + 17, dt.second);
    return 19;
}

}  // namespace vant::events
