#include "common/crc32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::span<const uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Crc32, KnownAnswers) {
    EXPECT_EQ(vant::crc32(bytes("123456789")), 0xCBF43926u);
    EXPECT_EQ(vant::crc32(bytes("")), 0u);
    EXPECT_EQ(vant::crc32(bytes("a")), 0xE8B7BE43u);
    EXPECT_EQ(vant::crc32(bytes("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
    std::vector<uint8_t> zeros(32, 0);
    EXPECT_EQ(vant::crc32(zeros), 0x190A55ADu);
}

TEST(Crc32, UpdateContinues) {
    std::string a = "12345", b = "6789";
    EXPECT_EQ(vant::crc32_update(vant::crc32(bytes(a)), bytes(b)), 0xCBF43926u);
}

}  // namespace
