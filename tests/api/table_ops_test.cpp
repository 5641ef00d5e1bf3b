// The table operations against a panel played through the scripted transport:
// the exact request bytes, the time-outs, the follow-ups and the result codes.
#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_panel.h"
#include "scripted_connection.h"
#include "scripted_port.h"
#include "vantsdk/talven.h"
#include "vantsdk/vantsdk.h"

namespace {

using api_test::FakePanel;
using Bytes = std::vector<uint8_t>;

constexpr char kSchema[] =
    "user=1,CardNo=i1,Pin=s2,Name=S3,Photo=B4,Big=L5,Flag=b6\r\n"
    "transaction=2,Cardno=i1,Time_second=i7\r\n";

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

class TableOpsTest : public api_test::ScriptedConnectionTest {
protected:
    void SetUp() override {
        ScriptedConnectionTest::SetUp();
        panel_.schema = kSchema;
        connect_to(&FakePanel::respond, &panel_);
    }

    // The request GetDeviceData sends for a field list and a filter.
    Bytes read_request(const char* fields, const char* filter, const char* options = "") {
        panel_.requests.clear();
        std::vector<char> buf(4096, 0);
        GetDeviceData(handle_, buf.data(), 4096, "USER", fields, filter, options);
        auto& sent = panel_.requests[CMD_GET_DATA];
        return sent.empty() ? Bytes{} : bytes_of(sent.back());
    }

    int32_t last_read_timeout() {
        int32_t t = -1;
        for (int32_t i = 0; i < scripted_call_count(); ++i)
            if (scripted_call_at(i)->kind == SCRIPTED_READ) t = scripted_call_at(i)->timeout_ms;
        return t;
    }

    FakePanel panel_;
};

TEST_F(TableOpsTest, ReadRequestBytes) {
    const struct {
        const char* fields;
        const char* filter;
        Bytes request;
    } cases[] = {
        {"*", "", {1, 6, 1, 2, 3, 4, 5, 6, 0, 0}},
        {nullptr, nullptr, {1, 6, 1, 2, 3, 4, 5, 6, 0, 0}},
        {"Name\tUnknown\tCardNo", "", {1, 2, 3, 1, 0, 0}},
        {"CardNo\t\tPin", "", {1, 1, 1, 0, 0}},  // an empty name ends the list
        {"cardno", "", {1, 0, 0, 0}},            // field names keep their case
        {"CardNo", "CardNo=0", {1, 1, 1, 0, 1, 1, 1, 0}},
        {"CardNo", "CardNo=256", {1, 1, 1, 0, 1, 1, 2, 0, 1}},
        {"CardNo", "CardNo=16777216", {1, 1, 1, 0, 1, 1, 4, 0, 0, 0, 1}},
        {"CardNo", "CardNo=-1", {1, 1, 1, 0, 1, 1, 4, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"CardNo", "CardNo=4294967295", {1, 1, 1, 0, 1, 1, 4, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"CardNo", "Pin=12", {1, 1, 1, 0, 1, 2, 2, '1', '2'}},
        {"CardNo", "Name=ab", {1, 1, 1, 0, 1, 3, 2, 0, 'a', 'b'}},
        {"CardNo", "Photo=AA==", {1, 1, 1, 0, 1, 4, 4, 0, 'A', 'A', '=', '='}},  // B stays text
        {"CardNo", "Big=0", {1, 1, 1, 0, 1, 5, 1, 0}},
        {"CardNo", "Big=4294967296", {1, 1, 1, 0, 1, 5, 5, 0, 0, 0, 0, 1}},
        {"CardNo", "Flag=xx", {1, 1, 1, 0, 1, 6}},  // b carries no value bytes
        {"CardNo", "Start_second=100\tEnd_second=300", {1, 1, 1, 0, 2, 8, 9, 1, 100, 2, 0x2C, 1}},
        {"CardNo", "Pin=1\tnoequals\tCardNo=2", {1, 1, 1, 0, 2, 2, 1, 1, '1', 1, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_request(c.fields, c.filter), c.request) << (c.fields ? c.fields : "null") << " | "
                                                               << (c.filter ? c.filter : "null");
    }
    EXPECT_EQ(last_read_timeout(), 60000);  // 30 x the handle's time-out
}

TEST_F(TableOpsTest, ReadRefusalsSendNothing) {
    std::vector<char> buf(64, '#');
    EXPECT_EQ(GetDeviceData(handle_, buf.data(), 64, "user", "*", "", "Other"), -108);
    EXPECT_EQ(GetDeviceData(handle_, buf.data(), 64, "user", "*", "Nope=1", ""), -101);
    EXPECT_EQ(GetDeviceData(handle_, buf.data(), 64, "user", "*", ("Pin=" + std::string(64, '1')).c_str(), ""), -112);
    EXPECT_EQ(GetDeviceData(handle_, buf.data(), 64, "nosuchtable", "*", "", ""), -100);
    EXPECT_EQ(GetDeviceData(handle_, buf.data(), 64, nullptr, "*", "", ""), -100);
    EXPECT_EQ(GetDeviceData(handle_, nullptr, 64, "user", "*", "", ""), -106);
    EXPECT_EQ(GetDeviceData(nullptr, buf.data(), 64, "user", "*", "", ""), -206);
    // A request longer than the buffer: -112, buffer untouched.
    EXPECT_EQ(GetDeviceData(handle_, buf.data(), 8, "user", "*", "", ""), -112);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(64, '#'));
    EXPECT_TRUE(panel_.requests[CMD_GET_DATA].empty());
    // A name over 63 characters is skipped, not looked up.
    EXPECT_EQ(read_request("CardNo", (std::string(64, 'N') + "=1").c_str()), (Bytes{1, 1, 1, 0, 0}));
}

TEST_F(TableOpsTest, ReadConvertsReplyAndKeepsBlockOnFailure) {
    // Block: table 1, fields CardNo (1) and Pin (2); two records.
    panel_.data_reply = std::string("\x01\x02\x01\x02" "\x01\x07" "\x02" "ab" "\x02\x00\x01" "\x00", 13);
    std::vector<char> buf(256, '#');
    EXPECT_EQ(GetDeviceData(handle_, buf.data(), 256, "user", "CardNo\tPin", "", ""), 2);
    std::string text(buf.data(), std::strlen("CardNo,Pin\r\n7,ab\r\n256,\r\n"));
    EXPECT_EQ(text, "CardNo,Pin\r\n7,ab\r\n256,\r\n");
    // A block naming a field the table lacks: -115, the block stays in the buffer.
    panel_.data_reply = std::string("\x01\x01\x63\x01\x07", 5);
    std::fill(buf.begin(), buf.end(), '#');
    EXPECT_EQ(GetDeviceData(handle_, buf.data(), 256, "user", "CardNo", "", ""), -115);
    EXPECT_EQ(std::string(buf.data(), 5), panel_.data_reply);
    // A result longer than the buffer: -112, block kept.
    panel_.data_reply = std::string("\x01\x01\x01", 3);
    for (int i = 0; i < 3; ++i) panel_.data_reply += std::string("\x04\xff\xff\xff\xff", 5);
    std::fill(buf.begin(), buf.end(), '#');
    EXPECT_EQ(GetDeviceData(handle_, buf.data(), 30, "user", "CardNo", "", ""), -112);  // 44 characters of text
    EXPECT_EQ(std::string(buf.data(), 18), panel_.data_reply);
}

// A compressed bulk reply is unpacked and converted apart from the caller's
// buffer, yet leaves the buffer as a plain reply does: on success the text
// and after it the block's bytes past the text, on every failure the
// unpacked block at its start.
TEST_F(TableOpsTest, CompressedReplyLeavesTheBufferAsAPlainOne) {
    auto pack = [](const std::string& data) {
        EXPECT_EQ(lzo_init(), LZO_E_OK);
        std::string out(data.size() + data.size() / 16 + 64 + 3, '\0');
        std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
        lzo_uint out_length = out.size();
        EXPECT_EQ(lzo1x_1_compress(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                   reinterpret_cast<uint8_t*>(out.data()), &out_length, work.data()),
                  LZO_E_OK);
        out.resize(out_length);
        return out;
    };
    // Names padded with NULs: a text shorter than its block.
    std::string padded("\x01\x02\x01\x03", 4);  // CardNo (i), Name (S)
    for (int r = 1; r <= 40; ++r) {
        std::string name = "n" + std::to_string(r);
        name.resize(60, '\0');
        padded += std::string{'\x01', static_cast<char>(r), '\x3c', '\0'} + name;
    }
    // Numbers of ten digits: a text longer than its block.
    std::string wide("\x01\x01\x01", 3);
    for (int r = 0; r < 300; ++r) wide += std::string("\x04\xff\xff\xff\xff", 5);
    std::string unknown_field("\x01\x01\x63", 3);
    unknown_field += std::string(1500, '\x01');
    struct Case {
        const char* what;
        const std::string& block;
        int32_t capacity;
        uint32_t crc_damage;
        int32_t length_shift;  // of the unpacked length announced
        int32_t result;
    };
    const Case cases[] = {
        {"text shorter than the block", padded, 4096, 0, 0, 40},
        {"text longer than the block", wide, 4096, 0, 0, 300},
        {"text longer than the buffer", wide, 2000, 0, 0, -112},
        {"a field the table lacks", unknown_field, 4096, 0, 0, -115},
        {"CRC-32 mismatch", padded, 4096, 1, 0, -9},
        {"unpacked length announced one short", padded, 4096, 0, -1, -9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GT(c.block.size(), 1024u);  // announced, fetched in chunks
        panel_.data_reply = c.block;
        panel_.crc_damage = c.crc_damage;
        panel_.unpacked_length_shift = c.length_shift;
        panel_.pack = pack;
        std::vector<char> packed(4096, '#');
        EXPECT_EQ(GetDeviceData(handle_, packed.data(), c.capacity, "user", "*", "", ""), c.result);
        if (c.result < 0) {
            EXPECT_EQ(std::string(packed.data(), c.block.size()), c.block);
            continue;
        }
        panel_.pack = nullptr;
        std::vector<char> plain(4096, '#');
        EXPECT_EQ(GetDeviceData(handle_, plain.data(), c.capacity, "user", "*", "", ""), c.result);
        EXPECT_EQ(packed, plain);
        const std::string first_line = &c.block == &padded ? "CardNo,Name\r\n" : "CardNo\r\n";
        EXPECT_EQ(std::string(packed.data(), first_line.size()), first_line);
    }
}

TEST_F(TableOpsTest, NewRecordFollowUps) {
    panel_.data_reply = std::string("\x01\x01\x01", 3);
    EXPECT_EQ(read_request("CardNo", "", "newrecord"), (Bytes{1, 1, 1, 1, 1, 0}));
    ASSERT_EQ(panel_.requests[25].size(), 1u);
    EXPECT_EQ(bytes_of(panel_.requests[25][0]), (Bytes{1}));
    panel_.refuse[CMD_GET_DATA] = 3;
    std::vector<char> buf(64);
    EXPECT_EQ(GetDeviceData(handle_, buf.data(), 64, "user", "CardNo", "", "NewRecord"), -3);  // refused: never a count
    ASSERT_EQ(panel_.requests[26].size(), 1u);
    EXPECT_EQ(panel_.requests[25].size(), 1u);
}

TEST_F(TableOpsTest, WriteSendsTheRecordBlock) {
    EXPECT_EQ(SetDeviceData(handle_, "user", "CardNo=7\tPin=ab\r\nCardNo=256\tPin=", ""), 0);
    ASSERT_EQ(panel_.requests[CMD_SET_DATA].size(), 1u);
    EXPECT_EQ(panel_.requests[CMD_SET_DATA][0], std::string("\x01\x02\x01\x02" "\x01\x07" "\x02" "ab" "\x02\x00\x01" "\x00", 13));
    EXPECT_EQ(last_read_timeout(), 2000 + 13);  // the handle's time-out plus the length
    EXPECT_EQ(SetDeviceData(handle_, "user", "Nope=1", ""), -101);
    EXPECT_EQ(SetDeviceData(handle_, "user", nullptr, ""), -100);
    EXPECT_EQ(SetDeviceData(nullptr, "user", "CardNo=1", ""), -206);
}

TEST_F(TableOpsTest, RefusedWritesCountsAndDeletesNeverSucceed) {
    for (int error_byte : {0, 5, 0xFB}) {
        panel_.refuse[CMD_SET_DATA] = error_byte;
        panel_.refuse[9] = error_byte;
        panel_.refuse[10] = error_byte;
        int32_t expected = error_byte == 0 ? -1 : error_byte == 5 ? -5 : -5;
        EXPECT_EQ(SetDeviceData(handle_, "user", "CardNo=1", ""), expected) << error_byte;
        EXPECT_EQ(DeleteDeviceData(handle_, "user", "CardNo=1", ""), expected) << error_byte;
        EXPECT_EQ(GetDeviceDataCount(handle_, "user", "", ""), expected) << error_byte;
    }
}

TEST_F(TableOpsTest, CountTakesFourBytesOfAnOkReply) {
    EXPECT_EQ(GetDeviceDataCount(handle_, "user", nullptr, ""), 5);
    ASSERT_EQ(panel_.requests[10].size(), 1u);
    EXPECT_EQ(bytes_of(panel_.requests[10][0]), (Bytes{1, 0}));  // empty filter: table id, no fields
    panel_.count_reply = std::string("\x05\x01", 2);
    EXPECT_EQ(GetDeviceDataCount(handle_, "user", "", ""), -105);
    panel_.count_reply = std::string("\x10\x27\0\0", 4);
    EXPECT_EQ(GetDeviceDataCount(handle_, "user", "CardNo=3", ""), 10000);
    EXPECT_EQ(bytes_of(panel_.requests[10].back()), (Bytes{1, 1, 1, 1, 3}));
    // A filter block that would need a chunked upload is refused before sending.
    std::string big;
    for (int i = 0; i < 1500; ++i) big += "CardNo=" + std::to_string(100000 + i) + "\r\n";
    panel_.requests.clear();
    EXPECT_EQ(GetDeviceDataCount(handle_, "user", big.c_str(), ""), -112);
    EXPECT_TRUE(panel_.requests[10].empty());
    EXPECT_EQ(GetDeviceDataCount(nullptr, "user", "", ""), -206);
}

// Numbers are stored as written or refused with -105 before anything is sent,
// in every place a value travels: record lines of a write, the filter lines of
// a count, the keys of a delete and the filter of a read.
TEST_F(TableOpsTest, NumberValuesBeyondTheirTypeOrWithoutDigitsAreRefused) {
    const char* const refused[] = {
        "CardNo=abc", "CardNo= ", "CardNo=-", "CardNo=+x1", "CardNo=4294967296", "CardNo=4294967297",
        "CardNo=-4294967296", "CardNo=99999999999999999999", "Big=18446744073709551616", "Big=x",
        "Big=99999999999999999999999",
    };
    std::vector<char> buf(256);
    for (const char* line : refused) {
        SCOPED_TRACE(line);
        panel_.requests.clear();
        EXPECT_EQ(SetDeviceData(handle_, "user", line, ""), -105);
        EXPECT_EQ(GetDeviceDataCount(handle_, "user", line, ""), -105);
        EXPECT_EQ(DeleteDeviceData(handle_, "user", line, ""), -105);
        EXPECT_EQ(GetDeviceData(handle_, buf.data(), 256, "user", "CardNo", line, ""), -105);
        // In a later line, after a good one: still nothing sent.
        EXPECT_EQ(SetDeviceData(handle_, "user", (std::string(line) + "\r\n" + line).c_str(), ""), -105);
        EXPECT_TRUE(panel_.requests.empty());
    }
    // What callers rely on stays: empty is 0, "-1" is all ones, digits before
    // other characters keep their digits, the top of each type is taken.
    const struct {
        const char* line;
        Bytes block;
    } kept[] = {
        {"CardNo=", {1, 1, 1, 0}},
        {"CardNo=-1", {1, 1, 1, 4, 255, 255, 255, 255}},
        {"CardNo=12abc", {1, 1, 1, 1, 12}},
        {"CardNo= +7", {1, 1, 1, 1, 7}},
        {"CardNo=4294967295", {1, 1, 1, 4, 255, 255, 255, 255}},
        {"Big=18446744073709551615", {1, 1, 5, 8, 255, 255, 255, 255, 255, 255, 255, 255}},
        {"Big=-1", {1, 1, 5, 8, 255, 255, 255, 255, 255, 255, 255, 255}},
    };
    for (const auto& c : kept) {
        SCOPED_TRACE(c.line);
        panel_.requests.clear();
        EXPECT_EQ(SetDeviceData(handle_, "user", c.line, ""), 0);
        ASSERT_EQ(panel_.requests[CMD_SET_DATA].size(), 1u);
        EXPECT_EQ(bytes_of(panel_.requests[CMD_SET_DATA][0]), c.block);
    }
}

// A text the result text could not carry back is refused on write; the same
// text still selects rows (count, delete, read filter), and a row that holds
// one already reads as it is.
TEST_F(TableOpsTest, TextsThatWouldNotReadBackAreRefusedOnWriteOnly) {
    panel_.requests.clear();
    EXPECT_EQ(SetDeviceData(handle_, "user", "CardNo=1\tPin=a,b", ""), -105);
    EXPECT_EQ(SetDeviceData(handle_, "user", "CardNo=1\tName=x\r\nCardNo=2\tName=y,z", ""), -105);
    EXPECT_TRUE(panel_.requests[CMD_SET_DATA].empty());
    EXPECT_EQ(SetDeviceData(handle_, "user", "CardNo=1\tPin=a b=c;d", ""), 0);
    EXPECT_EQ(GetDeviceDataCount(handle_, "user", "Pin=a,b", ""), 5);
    EXPECT_EQ(DeleteDeviceData(handle_, "user", "Pin=a,b", ""), 0);
    std::vector<char> buf(256, 0);
    panel_.data_reply = std::string("\x01\x02\x01\x02" "\x01\x07" "\x03" "a,b", 10);
    EXPECT_EQ(GetDeviceData(handle_, buf.data(), 256, "user", "CardNo\tPin", "Pin=a,b", ""), 1);
    EXPECT_EQ(std::string(buf.data()), "CardNo,Pin\r\n7,a,b\r\n");
}

TEST_F(TableOpsTest, DeleteTimeoutRule) {
    const struct {
        const char* timeout;
        int32_t expected;
    } cases[] = {{"timeout=30000", 120000}, {"timeout=90000", 180000}, {"timeout=60000", 120000}};
    for (const auto& c : cases) {
        ASSERT_EQ(SetParameters(handle_, c.timeout), 0);
        scripted_clear_calls();
        EXPECT_EQ(DeleteDeviceData(handle_, "user", "CardNo=1", ""), 0);
        EXPECT_EQ(last_read_timeout(), c.expected + 5) << c.timeout;  // plus the 5-byte block
    }
    EXPECT_EQ(bytes_of(panel_.requests[9].back()), (Bytes{1, 1, 1, 1, 1}));
}

}  // namespace
