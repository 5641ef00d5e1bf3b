// The exported record conversions, called through libvantsdk.so as a host does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vantsdk/vantsdk.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Two tables, user with id 1 and door with id 2; the tests look them up as "USER", "user", "door"
// and "nosuch".
const char* const kSchema =
    "user=1,CardNo=i1,Pin=S2,Name=s3,Photo=B4\r\n"
    "door=2,DoorId=i1,Label=S2\r\n";

// Two records: CRLF ends the first, and a tab splits fields. The second uses lower-case names and
// empty values and has no CRLF after it.
const char* const kLines = "CardNo=4294967295\tPin=12\tPhoto=AAEC\r\ncardno=7\tpin=\tphoto=";
// The exact block ProtocolDataToBuffer must write for kLines, and also the input
// BufferToProtocolData must turn into kText. It is 25 bytes.
const Bytes kBlock = {1, 3, 1, 2, 4,                            // header
                      4, 255, 255, 255, 255, 2, 0, '1', '2', 3, 0, 0, 1, 2,  // first record
                      1, 7, 0, 0, 0, 0};                        // second record
// A header line of field names, then one comma-separated line per record, each ending in CRLF, 43
// bytes in all.
const std::string kText = "CardNo,Pin,Photo\r\n4294967295,12,AAEC\r\n7,,\r\n";

TEST(Conversions, LinesToBlockWritesExactlyTheBlock) {
    // The 16 bytes of 0xEE past the room for the block show any write beyond it.
    Bytes out(kBlock.size() + 16, 0xEE);
    ASSERT_EQ(ProtocolDataToBuffer(out.data(), kLines, kSchema, "USER"), static_cast<int32_t>(kBlock.size()));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + kBlock.size()), kBlock);
    for (size_t i = kBlock.size(); i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "written past the block at " << i;
}

TEST(Conversions, BlockToTextOverTheBuffer) {
    // The conversion works in place: the 43-byte text overwrites the 25-byte block and runs past
    // it, so the buffer must hold the text.
    Bytes buffer(kText.size() + 16, 0xEE);
    std::copy(kBlock.begin(), kBlock.end(), buffer.begin());
    // The result is the number of records, 2.
    ASSERT_EQ(BufferToProtocolData(kSchema, buffer.data(), static_cast<int32_t>(kBlock.size())), 2);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + kText.size()), kText);
    for (size_t i = kText.size(); i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << "no terminator, no more";
}

TEST(Conversions, CapacityIsHonoured) {
    Bytes buffer(kText.size() + 8, 0xEE);
    std::copy(kBlock.begin(), kBlock.end(), buffer.begin());
    const Bytes before = buffer;
    const int32_t length = static_cast<int32_t>(kBlock.size());

    // A capacity of 42 bytes, one short of the text, is refused with the buffer unchanged.
    EXPECT_EQ(BufferToProtocolDataEx(kSchema, buffer.data(), length, static_cast<int32_t>(kText.size()) - 1), -112);
    EXPECT_EQ(buffer, before);
    // A negative capacity gets the same code.
    EXPECT_EQ(BufferToProtocolDataEx(kSchema, buffer.data(), length, -5), -112);
    EXPECT_EQ(buffer, before);

    // Exactly 43 bytes succeeds, and byte 43 stays 0xEE, so no terminator is written.
    EXPECT_EQ(BufferToProtocolDataEx(kSchema, buffer.data(), length, static_cast<int32_t>(kText.size())), 2);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + kText.size()), kText);
    EXPECT_EQ(buffer[kText.size()], 0xEE);
}

TEST(Conversions, FailuresLeaveTheBufferAsItWas) {
    struct Case {
        Bytes block;
        int32_t code;
    };
    // Each case is a malformed block and the code that both entry points must return for it.
    const Case cases[] = {
        {{1, 1, 1, 9, 1}, -105},
        {{1, 3, 1}, -105},
        {{5, 1, 1}, -113},
        {{1, 0}, -114},
        {{1, 1, 9}, -115},
    };
    for (const Case& c : cases) {
        Bytes buffer = c.block;
        buffer.resize(64, 0xEE);
        const Bytes before = buffer;
        // Both forms must give the same code and leave all 64 bytes as they were.
        EXPECT_EQ(BufferToProtocolDataEx(kSchema, buffer.data(), static_cast<int32_t>(c.block.size()), 64), c.code);
        EXPECT_EQ(BufferToProtocolData(kSchema, buffer.data(), static_cast<int32_t>(c.block.size())), c.code);
        EXPECT_EQ(buffer, before);
    }

    Bytes out(32, 0xEE);
    const Bytes untouched = out;
    // Line-text failures, each with its own code, and none may write to out: a lone LF inside a
    // record, a record after a lone LF, an unknown field, Photo text that is not Base64, and a
    // table the schema lacks.
    EXPECT_EQ(ProtocolDataToBuffer(out.data(), "CardNo=1\nPin=2", kSchema, "user"), -103);
    EXPECT_EQ(ProtocolDataToBuffer(out.data(), "CardNo=1\tPin=2\nCardNo=1", kSchema, "user"), -102);
    EXPECT_EQ(ProtocolDataToBuffer(out.data(), "Nope=1", kSchema, "user"), -101);
    EXPECT_EQ(ProtocolDataToBuffer(out.data(), "Photo=!!", kSchema, "user"), -106);
    EXPECT_EQ(ProtocolDataToBuffer(out.data(), "CardNo=1", kSchema, "nosuch"), -100);
    EXPECT_EQ(out, untouched);
}

TEST(Conversions, MissingArguments) {
    uint8_t buffer[16] = {1, 1, 1, 0};
    // Null or negative arguments: each gives a code and writes nothing.
    EXPECT_EQ(BufferToProtocolData(nullptr, buffer, 3), -100);
    EXPECT_EQ(BufferToProtocolData(kSchema, nullptr, 3), -106);
    EXPECT_EQ(BufferToProtocolData(kSchema, buffer, -1), -105);
    EXPECT_EQ(BufferToProtocolDataEx(nullptr, buffer, 3, 16), -100);
    EXPECT_EQ(BufferToProtocolDataEx(kSchema, nullptr, 3, 16), -106);
    EXPECT_EQ(ProtocolDataToBuffer(nullptr, "CardNo=1", kSchema, "user"), -106);
    EXPECT_EQ(ProtocolDataToBuffer(buffer, nullptr, kSchema, "user"), -100);
    EXPECT_EQ(ProtocolDataToBuffer(buffer, "CardNo=1", nullptr, "user"), -100);
    EXPECT_EQ(ProtocolDataToBuffer(buffer, "CardNo=1", kSchema, nullptr), -100);
    EXPECT_EQ(ProtocolDataToBuffer(buffer, "", kSchema, "door"), 2);  // no lines: id and a count of 0
    EXPECT_EQ(buffer[0], 2);
    EXPECT_EQ(buffer[1], 0);
}

TEST(Conversions, BlockSizeBoundHolds) {
    // The documented room for ProtocolDataToBuffer: 3 * strlen(data) + 130.
    const char* dense = "CardNo=-1\tName=\r\nCardNo=-1\tName=";
    // dense is 32 characters, so the room is 226 bytes; it holds a CardNo of -1 and empty Names.
    std::vector<uint8_t> out(3 * std::strlen(dense) + 130);
    const int32_t n = ProtocolDataToBuffer(out.data(), dense, kSchema, "user");
    ASSERT_GT(n, 0);
    EXPECT_LE(static_cast<size_t>(n), out.size());
}

TEST(Conversions, TextOver32MiBIsRefused) {
    // 520 records of 65,535 characters make a text past 33,554,432 bytes.
    const int kRecords = 520;
    // A three-byte header, then for each record two 0xFF bytes and 65,535 'v' bytes, which makes
    // 65,537 block bytes per record.
    Bytes block{2, 1, 2};
    for (int r = 0; r < kRecords; ++r) {
        block.push_back(0xFF);
        block.push_back(0xFF);
        block.insert(block.end(), 65535, 'v');
    }
    // 7 is the "Label\r\n" header checked at the end. Each record becomes 65,535 characters plus
    // CRLF, so the text is 7 + 520 × 65,537 = 34,079,247 bytes.
    const size_t text_size = 7 + kRecords * 65537ull;
    ASSERT_GT(text_size, 33554432u);
    Bytes buffer(text_size + 1, 0xEE);
    std::copy(block.begin(), block.end(), buffer.begin());
    EXPECT_EQ(BufferToProtocolData(kSchema, buffer.data(), static_cast<int32_t>(block.size())), -112);
    // The refusal leaves the block bytes in place, so the next call can reuse them.
    EXPECT_TRUE(std::equal(block.begin(), block.end(), buffer.begin()));

    // 511 records stay under the limit and convert whole.
    const int kFit = 511;
    // 3 + 511 × 65,537 = 33,489,410 block bytes, whose text of 7 + 33,489,407 = 33,489,414 bytes
    // stays under 33,554,432.
    const size_t fit_size = 3 + kFit * 65537ull;
    EXPECT_EQ(BufferToProtocolData(kSchema, buffer.data(), static_cast<int32_t>(fit_size)), kFit);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 7), "Label\r\n");
}

}  // namespace
