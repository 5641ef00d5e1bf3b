// Base64WriteToBMP: the bitmap byte for byte, where the keys may stand, and
// what is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/base64.h"
#include "file_fixture.h"
#include "platform/debug.h"

namespace vant::test {
namespace {

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    // Reads a little-endian 32-bit value at byte offset at.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

std::string b64(const std::vector<uint8_t>& bytes) {
    // The buffer is one byte longer than encoded_size, and that extra byte is trimmed off
    // afterwards.
    std::string text(base64::encoded_size(static_cast<uint32_t>(bytes.size())) + 1, '\0');
    base64::encode(bytes, text.data());
    text.resize(text.size() - 1);
    return text;
}

// The whole expected file, written out field by field.
std::vector<uint8_t> expected_bitmap(uint32_t width, uint32_t height, std::vector<uint8_t> pixels) {
    // Each 8-bit row is rounded up to a multiple of 4 bytes. For example, width 3 gives (24 + 31)
    // / 32 * 4 = 4, and width 5 gives 8.
    const uint32_t row = (8 * width + 31) / 32 * 4;
    BackupBytes b;
    // The file size is the pixel bytes plus 1078, which is 14 + 40 header bytes and a 1024-byte
    // palette; 1078 is also the pixel data offset.
    b.u8('B').u8('M').i32(row * height + 1078).u16(0).u16(0).i32(1078);
    // A 40-byte info header: width, height, 1 plane, 8 bits, zeros for compression, image size and
    // resolution, then 256 colours used and important.
    b.i32(40).i32(width).i32(height).u16(1).u16(8).i32(0).i32(0).i32(0).i32(0).i32(256).i32(256);
    // A grey palette: each entry repeats i three times, followed by a 0 byte.
    for (uint32_t i = 0; i < 256; ++i) b.u8(i).u8(i).u8(i).u8(0);
    // Pixels are zero-filled or cut to exactly row * height bytes.
    pixels.resize(row * height, 0);
    b.raw(pixels);
    return b.bytes;
}

TEST(Bitmap, ThreeByTwoByteForByte) {
    TempDir dir;
    const std::vector<uint8_t> pixels = {1, 2, 3, 0, 250, 251, 252, 0};
    const std::string path = dir.file("a.bmp");
    ASSERT_EQ(Base64WriteToBMP(("Width:3,Height:2,Image:" + b64(pixels)).c_str(), path.c_str()), 1);
    const auto file = read_file_bytes(path);
    // 2 rows of 4 bytes plus 1078 gives 1086, which also sits in the size field at offset 2.
    ASSERT_EQ(file.size(), 1086u);
    EXPECT_EQ(u32_at(file, 2), 1086u);
    EXPECT_EQ(file, expected_bitmap(3, 2, pixels));
}

TEST(Bitmap, KeysAnywhereAndShortDataZeroFilled) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string text;
        uint32_t width, height;
        std::vector<uint8_t> pixels;
    };
    const std::vector<uint8_t> five = {9, 8, 7, 6, 5};
    const std::vector<Case> cases = {
        // Width 5: rows of 8 bytes; the data cover only part of the first row.
        {"padded row, short data", "Width:5 Height:3 Image:" + b64(five), 5, 3, five},
        {"separators and blanks", "Height:\t 2\r\nfoo=bar;Width:  +1\nImage:" + b64({1, 2, 3, 4, 5, 6, 7, 8}), 1, 2,
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"no data after Image:", "Width:4,Height:1,Image:", 4, 1, {}},
        {"data longer than the image", "Width:1,Height:1,Image:" + b64({10, 11, 12, 13, 14}), 1, 1, {10, 11, 12, 13}},
        {"base64 with line breaks", "Width:2 Height:2 Image:AQID\r\nBAUG\nBwg=", 2, 2, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("b.bmp");
        ASSERT_EQ(Base64WriteToBMP(c.text.c_str(), path.c_str()), 1);
        EXPECT_EQ(read_file_bytes(path), expected_bitmap(c.width, c.height, c.pixels));
    }
}

TEST(Bitmap, UnusableImageTextsCreateNoFile) {
    TempDir dir;
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"width 0", "Width:0,Height:2,Image:AAAA"},
        {"no width", "Height:2,Image:AAAA"},
        {"width without digits", "Width:x,Height:2,Image:AAAA"},
        {"no height", "Width:2,Image:AAAA"},
        {"negative width", "Width:-3,Height:2,Image:AAAA"},
        {"negative height", "Width:3,Height:-2,Image:AAAA"},
        {"no Image:", "Width:3,Height:2,AAAA"},
        {"past the 32-bit file size", "Width:65536,Height:65536,Image:AAAA"},
        {"past the 32-bit file size by far", "Width:99999999999999999999,Height:1,Image:"},
        // 2^40 x 2^40: a 64-bit product of the row size and the height wraps to 0.
        {"a size whose product wraps", "Width:1099511627776,Height:1099511627776,Image:"},
        {"width past its 32-bit field", "Width:2147483648,Height:1,Image:"},
        {"not base64", "Width:2,Height:2,Image:AA-A"},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        const std::string path = dir.file("c.bmp");
        // Every unusable text gives -201 and leaves no file behind.
        EXPECT_EQ(Base64WriteToBMP(text.c_str(), path.c_str()), -201);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // Null arguments give -100, and the folder stays empty.
    EXPECT_EQ(Base64WriteToBMP(nullptr, dir.file("d.bmp").c_str()), -100);
    EXPECT_EQ(Base64WriteToBMP("Width:1,Height:1,Image:", nullptr), -100);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Bitmap, UnwritablePathIsReportedOnTheDebugOutput) {
    TempDir dir;
    std::string debug;
    platform::set_debug_sink([&](std::string_view text) { debug += text; });
    const std::string path = dir.file("no-such-folder/e.bmp");
    // An open failure returns -1 and creates no file.
    EXPECT_EQ(Base64WriteToBMP("Width:1,Height:1,Image:AA==", path.c_str()), -1);
    platform::set_debug_sink({});
    EXPECT_EQ(debug, "cannot open " + path + "\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Bitmap, AnExistingFileIsReplacedWhole) {
    TempDir dir;
    const std::string path = dir.file("f.bmp");
    write_file_bytes(path, std::vector<uint8_t>(5000, 0xFF));
    // The 5000 bytes are replaced by a 1082-byte bitmap, not partly overwritten, and the folder
    // holds only that one file afterwards.
    ASSERT_EQ(Base64WriteToBMP("Width:1,Height:1,Image:Kg==", path.c_str()), 1);
    EXPECT_EQ(read_file_bytes(path), expected_bitmap(1, 1, {42}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace vant::test
