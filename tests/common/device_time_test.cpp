/*
 * Checks conversion between the device's int32 time and its text or fields. The known texts count
 * every month as 31 days and every year as twelve of them from 2000-01-01, with no calendar check,
 * and text output stops within the room it is given.
 */
#include "common/device_time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string text_of(int32_t t) {
    char out[vant::kDeviceTimeTextSize];
    // The 'X' fill makes the strlen check fail unless a NUL was written at position n.
    std::memset(out, 'X', sizeof out);
    int32_t n = vant::device_time_to_text(t, out, sizeof out);
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(out));
    return out;
}

TEST(DeviceTime, KnownTexts) {
    // For 2147483647: 24855 days and 11647 seconds (03:14:07); 24855 = 66 × 372 + 303 and 303 = 9
    // × 31 + 24, giving year 2066, month 10, day 25.
    const struct {
        int32_t t;
        const char* text;
    } cases[] = {
        {0, "2000-01-01 00:00:00"},
        {86400, "2000-01-02 00:00:00"},
        {31 * 86400, "2000-02-01 00:00:00"},
        {12 * 31 * 86400, "2001-01-01 00:00:00"},
        {2147483647, "2066-10-25 03:14:07"},
        {59, "2000-01-01 00:00:59"},
        {(31 + 30) * 86400, "2000-02-31 00:00:00"},  // no calendar check: day 31 of February
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(c.t), c.text) << c.t;
}

TEST(DeviceTime, PackRoundTrip) {
    vant::DeviceDateTime dt{2024, 2, 29, 23, 59, 58};
    int32_t t = vant::device_time_pack(dt);
    auto back = vant::device_time_unpack(t);
    EXPECT_EQ(back.year, 2024);
    EXPECT_EQ(back.month, 2);
    EXPECT_EQ(back.day, 29);
    EXPECT_EQ(back.hour, 23);
    EXPECT_EQ(back.minute, 59);
    EXPECT_EQ(back.second, 58);
    EXPECT_EQ(text_of(t), "2024-02-29 23:59:58");
}

TEST(DeviceTime, NegativeTimesNeverOverrunTheArea) {
    // -2147483648 would need more than 19 characters; the text is cut to the room given.
    for (int32_t t : {-1, -86400, -2147483647 - 1}) {
        // Only kDeviceTimeTextSize is passed, so the four extra '#' bytes past it must stay
        // untouched.
        char area[vant::kDeviceTimeTextSize + 4];
        std::memset(area, '#', sizeof area);
        int32_t n = vant::device_time_to_text(t, area, vant::kDeviceTimeTextSize);
        EXPECT_LE(n, 19);
        EXPECT_EQ(area[n], '\0');
        for (size_t i = vant::kDeviceTimeTextSize; i < sizeof area; ++i) EXPECT_EQ(area[i], '#');
    }
    char small[5];
    EXPECT_EQ(vant::device_time_to_text(0, small, sizeof small), 4);
    EXPECT_STREQ(small, "2000");
    EXPECT_EQ(vant::device_time_to_text(0, small, 0), 0);
}

}  // namespace
