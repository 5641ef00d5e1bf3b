// The four polling exports against a panel played through the scripted
// transport: the command each sends, argument and handle checks that send
// nothing, the reply rules and result mapping, the trace texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fake_panel.h"
#include "scripted_connection.h"
#include "platform/debug.h"
#include "scripted_port.h"
#include "vantsdk/talven.h"
#include "vantsdk/vantsdk.h"

namespace {

using api_test::FakePanel;

constexpr char kBaseSchema[] =
    "user=1,CardNo=i1,Pin=s2\r\n"
    "transaction=5,Cardno=i1,Pin=s2,Time_second=i7\r\n";

std::string basic_record(uint32_t card, uint32_t pin, uint8_t verify, uint8_t addr, uint8_t event, uint8_t inout,
                         uint32_t time) {
    std::string r;
    FakePanel::put32(r, card);
    FakePanel::put32(r, pin);
    r += static_cast<char>(verify);
    r += static_cast<char>(addr);
    r += static_cast<char>(event);
    r += static_cast<char>(inout);
    FakePanel::put32(r, time);
    return r;
}

// The fake panel with the real-time log commands: 11 and 121 answer what the
// test put in rt_reply (code and data), as a bulk reply when large.
struct RtPanel : FakePanel {
    uint16_t rt_code = CMD_ACK_OK;
    std::string rt_reply;

    static void respond(void* context, uint16_t command, const uint8_t* payload, int32_t length,
                        const uint8_t* header) {
        auto* self = static_cast<RtPanel*>(context);
        if (command == 11 || command == 121) {
            self->requests[command].emplace_back(payload ? reinterpret_cast<const char*>(payload) : "",
                                                 static_cast<size_t>(length > 0 ? length : 0));
            if (self->rt_code != CMD_ACK_OK || self->rt_reply.size() <= 1024) {
                self->reply(self->rt_code, self->rt_reply, header != nullptr);
            } else {
                self->announce(self->rt_reply, header != nullptr);
            }
            return;
        }
        FakePanel::respond(context, command, payload, length, header);
    }
};

class RtApiTest : public api_test::ScriptedConnectionTest {
protected:
    void SetUp() override {
        ScriptedConnectionTest::SetUp();
        vant::platform::set_trace_sink([this](std::string_view t) { traces_.emplace_back(t); });
    }
    void TearDown() override {
        ScriptedConnectionTest::TearDown();
        vant::platform::set_trace_sink({});
    }
    void connect(const std::string& extra_schema = "") {
        panel_.schema = std::string(kBaseSchema) + extra_schema;
        connect_to(&RtPanel::respond, &panel_);
        panel_.requests.clear();
        traces_.clear();
    }
    std::vector<uint16_t> sent() const { return api_test::sent_commands(); }
    bool traced(const std::string& text) const {
        for (const auto& t : traces_)
            if (t == text) return true;
        return false;
    }

    RtPanel panel_;
    std::vector<std::string> traces_;
};

using Poll = int32_t (*)(void*, char*, int32_t);

TEST_F(RtApiTest, NullHandlesAndArgumentsSendNothing) {
    connect();
    char buf[64];
    // A null handle: -1 for the plain polls; the last error or -206, never 0, for the others.
    ASSERT_EQ(VantLastError(), 0);
    EXPECT_EQ(GetRTLog(nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(VantGetRTLog(nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(GetRTLogExt(nullptr, buf, sizeof buf), -206);
    EXPECT_EQ(GetStructRTLog(nullptr, buf, sizeof buf), -206);
    int not_a_handle = 0;
    EXPECT_EQ(GetRTLog(&not_a_handle, buf, sizeof buf), -1);
    EXPECT_EQ(GetRTLogExt(&not_a_handle, buf, sizeof buf), -206);
    // Null buffers and negative sizes, on a live handle.
    const struct {
        Poll poll;
        int32_t code;
    } polls[] = {{GetRTLog, -100}, {VantGetRTLog, -100}, {GetRTLogExt, -100}, {GetStructRTLog, -11}};
    for (const auto& p : polls) {
        EXPECT_EQ(p.poll(handle_, nullptr, 64), p.code);
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(p.poll(handle_, buf, -1), p.code);
        EXPECT_EQ(p.poll(handle_, buf, INT32_MIN), p.code);
        EXPECT_EQ(buf[0], '#');  // a refused call leaves the buffer
    }
    EXPECT_TRUE(sent().empty());
    // After a failed connect the last error is what a null handle reports.
    EXPECT_EQ(ConnectExt("protocol=TCP", nullptr), nullptr);
    EXPECT_EQ(GetRTLogExt(nullptr, buf, sizeof buf), -106);
    EXPECT_EQ(GetStructRTLog(nullptr, buf, sizeof buf), -106);
    EXPECT_EQ(GetRTLog(nullptr, buf, sizeof buf), -1);
}

TEST_F(RtApiTest, CommandsByLogFormatAndForm) {
    const struct {
        std::string schema_line;
        Poll poll;
        uint16_t command;
    } cases[] = {
        {"", GetRTLog, 11},
        {"", VantGetRTLog, 11},
        {"", GetRTLogExt, 11},
        {"", GetStructRTLog, 121},
        {"logfmt=21,Format=i1\r\n", GetRTLog, 11},
        {"logfmt=21,Format=i1\r\n", GetRTLogExt, 121},
    };
    for (const auto& c : cases) {
        connect(c.schema_line);
        char buf[64];
        EXPECT_EQ(c.poll(handle_, buf, sizeof buf), 0);
        EXPECT_EQ(sent(), std::vector<uint16_t>{c.command});
        EXPECT_TRUE(panel_.requests[c.command].at(0).empty());  // no request data
        Disconnect(handle_);
        handle_ = nullptr;
    }
}

TEST_F(RtApiTest, RecordsOfTheConnectionsLayout) {
    const std::string event = basic_record(1234, 7, 9, 1, 6, 0, 0);
    const std::string state = basic_record(0x04030201, 0x03020103, 0x11, 0, 255, 0, 0);
    connect();
    panel_.rt_reply = event + state;
    std::vector<char> buf(256, '#');
    EXPECT_EQ(GetRTLog(handle_, buf.data(), 256), 2);
    EXPECT_EQ(std::string(buf.data()),
              "2000-01-01 00:00:00,7,1234,1,6,0,9\r\n2000-01-01 00:00:00,50462979,67305985,0,255,0,17\r\n");
    EXPECT_TRUE(traced("GetRTLog parseRTLog ret=2"));
    EXPECT_EQ(VantGetRTLog(handle_, buf.data(), 256), 2);  // the re-entrant lock
    bool entry_traced = false;
    for (const auto& t : traces_) entry_traced = entry_traced || t.rfind("fun=Process_VantGetRTLog,threadid=", 0) == 0;
    EXPECT_TRUE(entry_traced);
    EXPECT_EQ(GetRTLogExt(handle_, buf.data(), 256), 2);
    EXPECT_EQ(std::string(buf.data()),
              "type=rtlog\ttime=2000-01-01 00:00:00\tpin=7\tlinkid=1234\teventaddr=1\tevent=6\tinoutstatus=0"
              "\tlinkevent=9\r\ntype=rtstate\ttime=2000-01-01 00:00:00\tsensor=E7\trelay=11\talarm=01020304\r\n");
    EXPECT_TRUE(traced("GetRTLog TALVEN_READCMDDATA ret=0\n"));
    Disconnect(handle_);

    // 40 bytes on a "transaction8Bcard" panel: two records with 64-bit cards.
    connect("transaction8Bcard=20,Cardno=i1\r\n");
    std::string r8;
    for (uint64_t card : {(uint64_t{1} << 40) + 5, uint64_t{7}}) {
        FakePanel::put32(r8, static_cast<uint32_t>(card));
        FakePanel::put32(r8, static_cast<uint32_t>(card >> 32));
        FakePanel::put32(r8, 3);
        r8 += std::string("\x01\x02\x00\x01", 4);
        FakePanel::put32(r8, 0);
    }
    panel_.rt_reply = r8;
    EXPECT_EQ(GetRTLog(handle_, buf.data(), 256), 2);
    EXPECT_EQ(std::string(buf.data()),
              "2000-01-01 00:00:00,3,1099511627781,2,0,1,1\r\n2000-01-01 00:00:00,3,7,2,0,1,1\r\n");
    EXPECT_TRUE(traced("GetRTLog parse8BCardRTLog ret=2"));
}

TEST_F(RtApiTest, ReplyRules) {
    connect();
    std::vector<char> buf(64, '#');
    // An empty reply: 0 and a cleared buffer.
    panel_.rt_reply.clear();
    for (Poll p : {GetRTLog, VantGetRTLog, GetRTLogExt}) {
        std::fill(buf.begin(), buf.end(), '#');
        EXPECT_EQ(p(handle_, buf.data(), 64), 0);
        EXPECT_EQ(buf, std::vector<char>(64, 0));
    }
    // 17 bytes: not a whole number of records; the reply stays in the buffer.
    panel_.rt_reply = std::string(17, 'R');
    EXPECT_EQ(GetRTLog(handle_, buf.data(), 64), -104);
    EXPECT_EQ(std::string(buf.data(), 17), std::string(17, 'R'));
    EXPECT_TRUE(traced("error code=-104\r\n"));
    // A refusal is never an entry count, whatever its error byte.
    panel_.rt_code = CMD_ACK_ERROR;
    for (const char* byte : {"\x05", "\x00"}) {
        panel_.rt_reply = std::string(byte, 1);
        for (Poll p : {GetRTLog, VantGetRTLog, GetRTLogExt, GetStructRTLog}) EXPECT_EQ(p(handle_, buf.data(), 64), -116);
    }
    panel_.rt_reply = "\xF6";  // error byte -10: a negative result as it stands
    EXPECT_EQ(GetRTLog(handle_, buf.data(), 64), -10);
    panel_.rt_code = CMD_ACK_OK;
    // A reply larger than the buffer.
    panel_.rt_reply = std::string(16 * 100, '\0');
    EXPECT_EQ(GetRTLog(handle_, buf.data(), 64), -112);
    // A reply that fills the buffer exactly is taken whole; one a few bytes
    // over is refused, never cut to fit (the session header shares the frame).
    std::string four;
    for (int i = 0; i < 4; ++i) four += basic_record(static_cast<uint32_t>(i), 1, 2, 3, 4, 5, 0);
    panel_.rt_reply = four;
    std::vector<char> exact(64, '#');
    EXPECT_EQ(GetRTLog(handle_, exact.data(), 64), 4);
    EXPECT_EQ(std::string(exact.data(), 34), "2000-01-01 00:00:00,1,0,3,4,5,2\r\n2");
    for (size_t extra : {1u, 4u, 5u, 16u}) {
        panel_.rt_reply = four + std::string(extra, '\0');
        EXPECT_EQ(GetRTLog(handle_, exact.data(), 64), -112) << extra;
    }
    panel_.rt_reply = "sensor=1" + std::string(60, 'x');  // text: cut would be silent
    EXPECT_EQ(GetRTLogExt(handle_, exact.data(), 64), -112);
    // Socket errors become -2.
    for (Poll p : {GetRTLog, VantGetRTLog, GetRTLogExt, GetStructRTLog}) {
        scripted_queue_send_result(-10054);
        EXPECT_EQ(p(handle_, buf.data(), 64), -2);
    }
}

TEST_F(RtApiTest, BulkRepliesAndLargeBuffers) {
    connect();
    std::string reply;
    for (int i = 0; i < 3000; ++i) reply += basic_record(static_cast<uint32_t>(i), 1, 2, 3, 4, 5, 0);
    panel_.rt_reply = reply;  // 48000 bytes: announced and fetched in chunks
    std::vector<char> buf(48000, '#');
    EXPECT_EQ(GetRTLog(handle_, buf.data(), 48000), 3000);
    std::string expected;
    for (int i = 0; i < 3000; ++i) expected += "2000-01-01 00:00:00,1," + std::to_string(i) + ",3,4,5,2\r\n";
    EXPECT_EQ(std::string(buf.data(), 48000), expected.substr(0, 48000));
}

TEST_F(RtApiTest, LogfmtPanels) {
    connect("logfmt=21,Format=i1\r\n");
    const struct {
        std::string reply;
        int32_t count;
        std::string text;
    } cases[] = {
        {"time=1\tpin=2", 1, "type=rtlog\ttime=1\tpin=2\r\n"},
        {"time=1\tpin=2\r\n", 1, "type=rtlog\ttime=1\tpin=2\r\n"},
        {"time=1\tsensor=03\r\n", 1, "type=rtstate\ttime=1\tsensor=03"},
        {"", 0, ""},
        {"a=1\r\nb=2\r\n", 2, "type=rtlog\ta=1\r\ntype=rtlog\tb=2\r\n"},
    };
    for (const auto& c : cases) {
        panel_.rt_reply = c.reply;
        std::vector<char> buf(128, '#');
        EXPECT_EQ(GetRTLogExt(handle_, buf.data(), 128), c.count);
        EXPECT_EQ(std::string(buf.data()), c.text);
    }
}

TEST_F(RtApiTest, StructuredLog) {
    connect();
    std::vector<char> buf(128, '#');
    // A block of the "transaction" table (id 5): Cardno and Time_second.
    panel_.rt_reply = std::string("\x05\x02\x01\x07\x01\x0A\x01\x09", 8);
    EXPECT_EQ(GetStructRTLog(handle_, buf.data(), 128), 1);
    EXPECT_EQ(std::string(buf.data(), 24), "Cardno,Time_second\r\n10,9");
    // Another table's id: 0 and the block as received.
    panel_.rt_reply = std::string("\x01\x01\x01\x01\x0A", 5);
    std::fill(buf.begin(), buf.end(), '#');
    EXPECT_EQ(GetStructRTLog(handle_, buf.data(), 128), 0);
    EXPECT_EQ(std::string(buf.data(), 6), std::string("\x01\x01\x01\x01\x0A\0", 6));
    // An empty reply gives 0; one shorter than its header -105.
    panel_.rt_reply.clear();
    EXPECT_EQ(GetStructRTLog(handle_, buf.data(), 128), 0);
    panel_.rt_reply = std::string("\x05\x03\x01", 3);
    EXPECT_EQ(GetStructRTLog(handle_, buf.data(), 128), -105);
    // Text longer than the buffer: -112 with the block left as it was.
    panel_.rt_reply = std::string("\x05\x01\x01\x04\xFF\xFF\xFF\xFF\x04\xFF\xFF\xFF\xFF", 13);
    std::vector<char> small(24, '#');  // the text needs 32 bytes
    EXPECT_EQ(GetStructRTLog(handle_, small.data(), 24), -112);
    EXPECT_EQ(std::string(small.data(), 24), panel_.rt_reply + std::string(11, '\0'));
    EXPECT_TRUE(traced("GetRTLog TALVEN_READCMDDATA ret=0\n"));
}

}  // namespace
