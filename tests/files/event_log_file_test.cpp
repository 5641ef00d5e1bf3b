// GetAttLogFileData over event-log files written to a temporary folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_fixture.h"

namespace vant::test {
namespace {

std::vector<uint8_t> record(uint32_t card, uint32_t pin, uint8_t verified, uint8_t door, uint8_t event, uint8_t inout,
                            uint32_t time) {
    BackupBytes b;
    b.i32(card).i32(pin).u8(verified).u8(door).u8(event).u8(inout).i32(time);
    return b.bytes;
}

Converted convert_file(const std::string& path, int32_t out_size = 4096) {
    return convert_into(out_size, [&](char* out, int32_t size) { return GetAttLogFileData(path.c_str(), out, size); });
}

TEST(EventLogFile, WholeRecordsBecomeLines) {
    TempDir dir;
    // Maximum values print unsigned, for example 4294967295.
    std::vector<uint8_t> file = record(4294967295u, 12, 255, 1, 200, 0, 4294967295u);
    const auto second = record(0, 7, 1, 4, 27, 1, 651234567);
    file.insert(file.end(), second.begin(), second.end());
    struct Case {
        const char* what;
        size_t bytes;
        int32_t result;
        std::string text;
    };
    const std::string line1 = "4294967295,12,255,1,200,0,4294967295\r\n";
    const std::string line2 = "0,7,1,4,27,1,651234567\r\n";
    std::vector<uint8_t> with_tail = file;
    with_tail.push_back(0x55);  // 33 bytes: the last one is not a record
    // Each case keeps the first c.bytes of with_tail. 15 bytes hold no whole record and give 0.
    const std::vector<Case> cases = {
        {"empty file", 0, 0, ""},
        {"15 bytes", 15, 0, ""},
        {"one record", 16, 1, line1},
        {"33 bytes", 33, 2, line1 + line2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("log.dat");
        // Every case rewrites the same path, so each reads only its own bytes.
        write_file_bytes(path, std::vector<uint8_t>(with_tail.begin(), with_tail.begin() + c.bytes));
        const Converted out = convert_file(path);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.text, c.text);
        EXPECT_TRUE(out.guard_intact);
    }
}

TEST(EventLogFile, StopsAtTheFirstLineThatDoesNotFit) {
    TempDir dir;
    const std::string path = dir.file("log.dat");
    std::vector<uint8_t> file;
    for (uint32_t k = 1; k <= 3; ++k) {
        const auto r = record(k, k, 0, 0, 0, 0, k);
        file.insert(file.end(), r.begin(), r.end());
    }
    write_file_bytes(path, file);
    const std::string line = "1,1,0,0,0,0,1\r\n";  // 15 bytes; the others alike
    for (int32_t size : {0, 14, 15, 29, 30, 44, 45, 1000}) {
        SCOPED_TRACE(size);
        const Converted out = convert_file(path, size);
        // Each line is 15 bytes. For example, size 29 fits 1 line and 30 fits 2, capped at the 3
        // records.
        const int32_t whole = std::min(size / 15, 3);
        EXPECT_EQ(out.result, whole);
        EXPECT_EQ(out.text.size(), static_cast<size_t>(whole) * 15);
        EXPECT_TRUE(out.guard_intact);
    }
}

TEST(EventLogFile, UnreadableFilesAndArguments) {
    TempDir dir;
    char out[64];
    // A missing file and a folder (next line) both give -1.
    EXPECT_EQ(GetAttLogFileData(dir.file("missing.dat").c_str(), out, sizeof out), -1);
    EXPECT_EQ(GetAttLogFileData(dir.path().c_str(), out, sizeof out), -1);  // a folder
    write_file_bytes(dir.file("a.dat"), record(1, 2, 3, 4, 5, 6, 7));
    // Null paths or outputs and a negative size give -100, while the same file with valid
    // arguments gives its 1 record.
    EXPECT_EQ(GetAttLogFileData(nullptr, out, sizeof out), -100);
    EXPECT_EQ(GetAttLogFileData(dir.file("a.dat").c_str(), nullptr, sizeof out), -100);
    EXPECT_EQ(GetAttLogFileData(dir.file("a.dat").c_str(), out, -1), -100);
    EXPECT_EQ(GetAttLogFileData(dir.file("a.dat").c_str(), out, sizeof out), 1);
}

}  // namespace
}  // namespace vant::test
