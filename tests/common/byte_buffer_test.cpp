/*
 * Checks ByteBuffer's size rules: append grows an owned buffer, write only fills the space left, a
 * wrapped external area never grows, resize keeps the content and refuses to go below it, and an
 * append whose total would pass 32 bits fails with no change.
 */
#include "common/byte_buffer.h"

#include <gtest/gtest.h>

#include <vector>

using vant::ByteBuffer;

TEST(ByteBuffer, AppendGrowthFigures) {
    auto buf = ByteBuffer::create(100);
    ASSERT_TRUE(buf);
    std::vector<uint8_t> bytes(20000, 0x5A);
    EXPECT_EQ(buf->append(bytes.data(), 100), 100u);
    EXPECT_EQ(buf->append(bytes.data(), 1), 1u);  // 1 byte over: grows by 10240
    EXPECT_EQ(buf->capacity(), 10340u);
    EXPECT_EQ(buf->size(), 101u);

    auto big = ByteBuffer::create(10000);
    big->append(bytes.data(), 5000);              // 5000 free
    EXPECT_EQ(big->append(bytes.data(), 20000), 20000u);
    EXPECT_EQ(big->capacity(), 25000u);           // raised by exactly the shortfall, 15000
    EXPECT_EQ(big->size(), 25000u);
    EXPECT_EQ(big->data()[24999], 0x5A);
}

TEST(ByteBuffer, WriteNeverGrows) {
    auto buf = ByteBuffer::create(10);
    const uint8_t src[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(buf->write(src, 6), 6u);
    EXPECT_EQ(buf->write(src, 10), 4u);  // 4 free: copies 4
    EXPECT_EQ(buf->size(), 10u);
    EXPECT_EQ(buf->write(src, 1), 0u);   // full
    EXPECT_EQ(buf->capacity(), 10u);
    // The second write copied src[0] to src[3] into positions 6 to 9, so position 9 holds 4.
    EXPECT_EQ(buf->data()[9], 4);
}

TEST(ByteBuffer, ExternalAreaIsNeverGrown) {
    uint8_t area[8] = {};
    auto buf = ByteBuffer::wrap(area, sizeof area);
    ASSERT_TRUE(buf);
    const uint8_t src[12] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(buf->append(src, 5), 5u);
    // Unlike write, append copies nothing when the 3 free bytes fall short, and a wrapped area
    // cannot be grown to make room.
    EXPECT_EQ(buf->append(src, 5), 0u);  // needs growth: refused, nothing copied
    EXPECT_EQ(buf->size(), 5u);
    EXPECT_EQ(area[5], 0);
    EXPECT_EQ(buf->resize(100), 0u);
    EXPECT_EQ(buf->capacity(), 8u);
}

TEST(ByteBuffer, ResizeKeepsContentAndCursor) {
    auto buf = ByteBuffer::create(4);
    const uint8_t src[4] = {1, 2, 3, 4};
    buf->write(src, 3);
    EXPECT_EQ(buf->resize(64), 64u);
    EXPECT_EQ(buf->size(), 3u);
    // Space left is capacity minus content: 64 − 3 = 61.
    EXPECT_EQ(buf->space_left(), 61u);
    EXPECT_EQ(buf->data()[2], 3);
    EXPECT_EQ(buf->resize(2), 0u);  // below the content: refused
    EXPECT_EQ(buf->capacity(), 64u);
}

TEST(ByteBuffer, GrowthThatWouldWrapFailsCleanly) {
    auto buf = ByteBuffer::create(16);
    const uint8_t src[16] = {};
    buf->write(src, 16);
    // A count whose sum with the content passes 32 bits must fail, not wrap.
    EXPECT_EQ(buf->append(src, UINT32_MAX), 0u);
    EXPECT_EQ(buf->capacity(), 16u);
    EXPECT_EQ(buf->size(), 16u);
}
