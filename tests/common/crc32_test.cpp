#include "common/crc32.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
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

// Every length around the folding path's steps (64-byte rounds, 16-byte
// lanes, the table tail), at odd alignments and from a running CRC, agrees
// with zlib's table-driven CRC; so does a run split at any point.
TEST(Crc32, MatchesZlibAcrossLengthsAlignmentsAndSplits) {
    std::vector<uint8_t> data(70000);
    std::mt19937 gen(7);
    for (auto& b : data) b = static_cast<uint8_t>(gen());
    auto reference = [](uint32_t crc, const uint8_t* p, size_t n) {
        return static_cast<uint32_t>(::crc32(crc, p, static_cast<uInt>(n)));
    };
    for (size_t n = 0; n <= 1100; ++n) {
        for (size_t offset : {0u, 1u, 7u, 13u}) {
            const std::span<const uint8_t> run(data.data() + offset, n);
            ASSERT_EQ(vant::crc32(run), reference(0, run.data(), n)) << "length " << n << " offset " << offset;
            ASSERT_EQ(vant::crc32_update(0xDEADBEEF, run), reference(0xDEADBEEF, run.data(), n))
                << "length " << n << " offset " << offset;
        }
    }
    for (size_t n : {4096u, 65535u, 65536u, 65548u, 69999u}) {
        const std::span<const uint8_t> run(data.data() + 1, n);
        ASSERT_EQ(vant::crc32(run), reference(0, run.data(), n)) << "length " << n;
    }
    const std::span<const uint8_t> all(data);
    const uint32_t whole = reference(0, all.data(), all.size());
    for (size_t split : {1u, 63u, 64u, 65u, 1000u, 65536u, 69935u}) {
        EXPECT_EQ(vant::crc32_update(vant::crc32(all.first(split)), all.subspan(split)), whole) << "split " << split;
    }
}

// Joining two CRC-32s and taking a front part's CRC-32 off again (by the
// arithmetic, or from a short tail's bytes) agree with a pass over the bytes, for empty parts, one length repeated (the kept
// factors) and more lengths than are kept.
TEST(Crc32, JoinAndRemovePrefixAgreeWithAPass) {
    std::vector<uint8_t> data(70000);
    std::mt19937 gen(11);
    for (auto& b : data) b = static_cast<uint8_t>(gen());
    const std::span<const uint8_t> all(data);
    for (size_t front : {0u, 1u, 4u, 8u, 20u, 4096u}) {
        for (size_t back : {0u, 1u, 3u, 65528u, 65528u, 1000u, 7u, 9u, 11u, 65528u}) {
            const auto a = all.first(front);
            const auto b = all.subspan(front, back);
            const uint32_t ab = vant::crc32(all.first(front + back));
            EXPECT_EQ(vant::crc32_join(vant::crc32(a), vant::crc32(b), back), ab) << front << "+" << back;
            EXPECT_EQ(vant::crc32_remove_prefix(ab, vant::crc32(a), back), vant::crc32(b)) << front << "+" << back;
            EXPECT_EQ(vant::crc32_of_tail(ab, vant::crc32(a), b), vant::crc32(b)) << front << "+" << back;
        }
    }
}

// Long runs of one byte value, where a wrong folding constant cancels least.
TEST(Crc32, KnownAnswersOfLongRuns) {
    EXPECT_EQ(vant::crc32(std::vector<uint8_t>(4096, 0)), 0xC71C0011u);
    EXPECT_EQ(vant::crc32(std::vector<uint8_t>(4096, 0xFF)), 0xF154670Au);
}

}  // namespace
