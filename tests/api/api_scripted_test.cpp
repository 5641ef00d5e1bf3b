// The connection API and the parameter and control operations against a panel
// played through the scripted transport: exact commands, payloads, time-outs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_panel.h"
#include "scripted_connection.h"
#include "scripted_port.h"
#include "vantsdk/ravixutils.h"
#include "vantsdk/talven.h"
#include "vantsdk/vantsdk.h"

namespace {

using api_test::FakePanel;
using api_test::calls_of;
using api_test::payload_of;
using api_test::read_timeout_after;
using api_test::sent_commands;

// Each test gets a fresh FakePanel, and its handle_ comes from the base ScriptedConnectionTest.
// The fixture routes every command the SDK sends through panel_, so replies come from
// panel_.params and panel_.schema.
class ApiTest : public api_test::ScriptedConnectionTest {
protected:
    void SetUp() override {
        ScriptedConnectionTest::SetUp();
        // Installed after the base SetUp has run, so from the first connect on every command
        // reaches the static FakePanel::respond with &panel_ as its context.
        scripted_set_responder(&FakePanel::respond, &panel_);
    }

    void* connect(const std::string& text = api_test::kScriptedConnection) {
        // A non-zero seed: error_ == 0 afterwards proves ConnectExt wrote a success code rather
        // than leaving the value untouched.
        error_ = 12345;
        // Stored in handle_ as well as returned, so info() and the later calls of a test work on
        // the latest connection.
        handle_ = ConnectExt(text.c_str(), &error_);
        return handle_;
    }
    // Tests compare the whole text, e.g. "LogFormat=0,LogFmt=0,TFEM=1,Timeout=2000". It exposes
    // the log layout parsed from the description, the TFEM flag read at connect and the handle's
    // time-out.
    std::string info() {
        char buf[256] = {};
        EXPECT_GT(GetDeviceConnectionInfo(handle_, buf, sizeof buf), 0);
        return buf;
    }

    FakePanel panel_;
    int32_t error_ = 0;
};

TEST_F(ApiTest, ConnectSequenceOnWifiPanel) {
    panel_.params["TFEM"] = "1";
    panel_.params["CMPT"] = "WIFI";
    panel_.params["WIFIPackSize"] = "1400";
    panel_.params["gettimeout"] = "9000";
    ASSERT_NE(connect(), nullptr) << error_;
    EXPECT_EQ(error_, 0);

    // Exactly one transport open, to the address and port the default scripted connection string
    // carries; extra is 0.
    auto inits = calls_of(SCRIPTED_INIT);
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_STREQ(inits[0].address, "127.0.0.1");
    EXPECT_EQ(inits[0].port, 4370);
    EXPECT_EQ(inits[0].extra, 0);
    // After the session open come the description and three single-name parameter reads, sent in
    // the order checked on sends 2 to 4.
    EXPECT_EQ(sent_commands(), (std::vector<uint16_t>{CMD_OPEN_SESSION, CMD_GET_DESCRIPTION, CMD_GET_PARAM,
                                                      CMD_GET_PARAM, CMD_GET_PARAM}));
    auto sends = calls_of(SCRIPTED_SEND);
    EXPECT_EQ(payload_of(sends[2]), "TFEM");
    EXPECT_EQ(payload_of(sends[3]), "CMPT");
    EXPECT_EQ(payload_of(sends[4]), "WIFIPackSize");
    // Worked number: the handle's time-out here is 2000 ms (see Timeout=2000 below), and the
    // description read waits 30 × 2000 = 60000 ms.
    EXPECT_EQ(read_timeout_after(CMD_GET_DESCRIPTION), 60000);  // 30 x the handle time-out
    EXPECT_EQ(read_timeout_after(CMD_GET_PARAM), 2000);
    EXPECT_EQ(read_timeout_after(CMD_OPEN_SESSION), 2000);  // the string's time-out is the session's too
    EXPECT_EQ(info(), "LogFormat=0,LogFmt=0,TFEM=1,Timeout=2000");

    // The Wi-Fi packet size and the bulk time-out reached the session.
    scripted_clear_calls();
    char buf[64] = {};
    ASSERT_EQ(GetDeviceParam(handle_, buf, sizeof buf, "LockOpenDelay"), 0);
    EXPECT_STREQ(buf, "LockOpenDelay=5");
    auto later = calls_of(SCRIPTED_SEND);
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(later[0].block.package_size, 1400);
    EXPECT_EQ(later[0].block.bulk_timeout_ms, 9000);
}

// With no port the default 4370 is used. With no time-out the handle gets 30000, so the
// description waits 30 × 30000 = 900000 ms. The session open itself still goes out with the
// session's 3000.
TEST_F(ApiTest, DefaultsWithoutPortAndTimeout) {
    ASSERT_NE(connect("protocol=TCP,ipaddress=127.0.0.1"), nullptr) << error_;
    EXPECT_EQ(calls_of(SCRIPTED_INIT)[0].port, 4370);
    EXPECT_EQ(read_timeout_after(CMD_GET_DESCRIPTION), 900000);
    EXPECT_EQ(calls_of(SCRIPTED_SEND)[0].block.timeout_ms, 3000);  // the session's own default
    EXPECT_EQ(info(), "LogFormat=0,LogFmt=0,TFEM=0,Timeout=30000");
}

TEST_F(ApiTest, WifiPanelWithoutPackSizeUses2048) {
    // The Wi-Fi mark counts as the second comma item of CMPT. With no WIFIPackSize among the
    // panel's params, the package size falls back to 2048.
    panel_.params["CMPT"] = "x,WIFI";
    ASSERT_NE(connect(), nullptr);
    scripted_clear_calls();
    char buf[64];
    ASSERT_EQ(GetDeviceParam(handle_, buf, sizeof buf, "TFEM"), 0);
    EXPECT_EQ(calls_of(SCRIPTED_SEND)[0].block.package_size, 2048);
}

// 100000000 × 30 = 3000000000, which exceeds INT32_MAX (2147483647). The description time-out must
// clamp there instead of wrapping to a negative wait.
TEST_F(ApiTest, HugeTimeoutIsCappedNotWrapped) {
    ASSERT_NE(connect("protocol=TCP,ipaddress=127.0.0.1,timeout=100000000,sendpause=0"), nullptr);
    EXPECT_EQ(read_timeout_after(CMD_GET_DESCRIPTION), INT32_MAX);
}

TEST_F(ApiTest, NoSessionWithoutKnownProtocolAndNullHandleNeverSucceeds) {
    // A successful open first, so that the protocol layer's last error is 0 too.
    ASSERT_NE(connect(), nullptr);
    Disconnect(handle_);
    handle_ = nullptr;
    scripted_clear_calls();
    // A null handle reports the last error when it is negative, else -206; never 0.
    char buf[16];
    EXPECT_EQ(GetDeviceParam(nullptr, buf, sizeof buf, "TFEM"), -206);
    EXPECT_EQ(SetDeviceParam(nullptr, "a=1"), -206);
    EXPECT_EQ(ControlDevice(nullptr, 1, 0, 0, 0, 0, ""), -206);
    EXPECT_EQ(SetDeviceCommPwd(nullptr, "x"), -206);
    EXPECT_EQ(SetParameters(nullptr, "timeout=1"), -206);
    // A pointer that is not a live handle is answered as a null one.
    int not_a_handle = 0;
    EXPECT_EQ(GetDeviceParam(&not_a_handle, buf, sizeof buf, "TFEM"), -206);
    // Disconnect answers -100 for both a null and a non-live pointer, unlike the -206 of the other
    // calls.
    EXPECT_EQ(Disconnect(&not_a_handle), -100);
    EXPECT_EQ(Disconnect(nullptr), -100);
    int32_t err = 7;
    // A protocol without an address is refused. A null error pointer is accepted, and the code is
    // still kept for VantLastError.
    EXPECT_EQ(ConnectExt("protocol=TCP", nullptr), nullptr);
    EXPECT_EQ(VantLastError(), -106);
    EXPECT_EQ(ConnectExt("nothing", &err), nullptr);
    EXPECT_EQ(err, -106);
}

// A connection string whose protocol is unknown, whose port (on the network
// media) is not a number of 1..65535, or whose time-out is not a number is
// refused with -106 before anything is opened: never a null handle with
// error 0, never a connection to another port than the one written.
TEST_F(ApiTest, ConnectionStringValuesAreCheckedBeforeAnythingOpens) {
    // Cases include a lower-case protocol (names compare exactly), an empty protocol, and ports 0
    // and 65536 just outside 1..65535. They also include 69906, which 16-bit truncation would turn
    // into the default port, trailing junk, and digits that overflow. Non-numeric time-outs appear
    // on both network and serial media.
    const char* const refused[] = {
        "ipaddress=127.0.0.1",
        "protocol=tcp,ipaddress=127.0.0.1",
        "protocol=TCPX,ipaddress=127.0.0.1",
        "protocol=,ipaddress=127.0.0.1",
        "protocol=TCP,ipaddress=127.0.0.1,port=0",
        "protocol=TCP,ipaddress=127.0.0.1,port=65536",
        "protocol=TCP,ipaddress=127.0.0.1,port=69906",  // 4370 + 65536
        "protocol=TCP,ipaddress=127.0.0.1,port=-1",
        "protocol=TCP,ipaddress=127.0.0.1,port=abc",
        "protocol=TCP,ipaddress=127.0.0.1,port=4370x",
        "protocol=TCP,ipaddress=127.0.0.1,port=",
        "protocol=TCP,ipaddress=127.0.0.1,port=999999999999",
        "protocol=UDP,ipaddress=127.0.0.1,port=70000",
        "protocol=USB,ipaddress=127.0.0.1,port=x",
        "protocol=TCP,ipaddress=127.0.0.1,timeout=abc",
        "protocol=TCP,ipaddress=127.0.0.1,timeout=",
        "protocol=TCP,ipaddress=127.0.0.1,timeout=20s",
        "protocol=RS232,port=/dev/null-port,timeout=fast",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        scripted_clear_calls();
        EXPECT_EQ(connect(text), nullptr);
        EXPECT_EQ(error_, -106);
        EXPECT_EQ(VantLastError(), -106);
        // No scripted call at all proves the refusal comes before the transport is initialised.
        EXPECT_EQ(scripted_call_count(), 0);
    }
    // Valid values keep working: the port as written, the ends of its range,
    // a signed time-out.
    const struct {
        const char* text;
        uint16_t port;
    } accepted[] = {
        {"protocol=TCP,ipaddress=127.0.0.1,port=1,sendpause=0", 1},
        {"protocol=TCP,ipaddress=127.0.0.1,port=65535,sendpause=0", 65535},
        {"protocol=TCP,ipaddress=127.0.0.1,port=4371,timeout=+2000,sendpause=0", 4371},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.text);
        scripted_clear_calls();
        ASSERT_NE(connect(c.text), nullptr) << error_;
        EXPECT_EQ(error_, 0);
        EXPECT_EQ(calls_of(SCRIPTED_INIT)[0].port, c.port);
        // Closed each round so the next connect starts with no handle open.
        Disconnect(handle_);
        handle_ = nullptr;
    }
}

TEST_F(ApiTest, FailedOpenReportsItsCodeAndMapsSocketErrors) {
    // The transport open fails once with socket code -10061.
    scripted_set_init_failure(1, -10061);
    EXPECT_EQ(connect(), nullptr);
    // The error out-parameter carries the raw socket code, while VantLastError holds the mapped
    // -2.
    EXPECT_EQ(error_, -10061);
    EXPECT_EQ(VantLastError(), -2);
    char buf[16];
    EXPECT_EQ(GetDeviceParam(nullptr, buf, sizeof buf, "TFEM"), -2);  // the last error, being negative
    // Connect, which has no error out-parameter, also yields null here.
    EXPECT_EQ(Connect("protocol=TCP,ipaddress=127.0.0.1,sendpause=0"), nullptr);
}

TEST_F(ApiTest, UnreadableDescriptionDisconnects) {
    // The panel never answers the description. With timeout=1 the wait is only 30 × 1 = 30 ms,
    // after which the connect gives -107, ends the session and leaves no transport handle open.
    panel_.silent_schema = true;
    EXPECT_EQ(connect("protocol=TCP,ipaddress=127.0.0.1,timeout=1,sendpause=0"), nullptr);
    EXPECT_EQ(error_, -107);
    EXPECT_EQ(scripted_open_handles(), 0);
    EXPECT_EQ(sent_commands().back(), CMD_END_SESSION);
}

// A transfer fault while the description is read names its cause; only a
// description that never came is -107.
TEST_F(ApiTest, DescriptionTransferFaultsGiveTheirOwnCodes) {
    // At over 1024 bytes, FakePanel announces the schema as a bulk transfer and serves it in
    // chunks of at most 1000 bytes.
    panel_.schema = "user=1,CardNo=i1\r\n" + std::string(3000, 'x');  // announced, fetched in chunks
    struct Case {
        const char* what;
        uint32_t crc_damage;
        uint32_t offset_shift;
        int32_t expected;
    };
    const Case cases[] = {
        {"CRC-32 mismatch", 1, 0, -9},
        {"a chunk for another offset", 0, 1, -109},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // crc_damage = 1 flips one bit of the announced CRC-32, giving -9. offset_shift = 1 makes
        // each chunk name an offset one past the one asked for, giving -109.
        panel_.crc_damage = c.crc_damage;
        panel_.offset_shift = c.offset_shift;
        EXPECT_EQ(connect(), nullptr);
        EXPECT_EQ(error_, c.expected);
        EXPECT_EQ(VantLastError(), c.expected);
        EXPECT_EQ(scripted_open_handles(), 0);
    }
}

// A description longer than the handle's 4096-byte area keeps its whole lines
// up to it (no line parsed cut), and the log layout it names past them still
// decides how events are cut; a description of which no line fits, or longer
// than a connect reads, fails with -112. Never an empty description from a
// panel that sent one.
TEST_F(ApiTest, LongDescriptionKeepsWholeLinesAndTheLayoutNamedPastThem) {
    // The user table first, then filler tables, the layout line last: exactly size bytes.
    auto schema_of = [](size_t size) {
        // Builds exactly size bytes: the user line, filler tables "tN=N,F=i1\r\n", a pad line
        // stretched to fit, then the accessrtlog layout line. The 5 in room is the length of
        // "=i1\r\n".
        const std::string first = "user=1,CardNo=i1,Pin=s2\r\n";
        const std::string last = "accessrtlog=99,Cardno=i1\r\n";
        std::string text = first;
        // The loop stops once at most 40 bytes remain before the layout line. For these sizes that
        // leaves room for the pad line's 13 fixed bytes, so room cannot underflow.
        for (int i = 2; text.size() + 40 + last.size() < size; ++i)
            text += "t" + std::to_string(i) + "=" + std::to_string(i) + ",F=i1\r\n";
        const std::string pad = "pad=98,P";
        const size_t room = size - text.size() - last.size() - pad.size() - 5;
        text += pad + std::string(room, 'p') + "=i1\r\n" + last;
        EXPECT_EQ(text.size(), size);
        return text;
    };
    // 4095 and 4096 fit the area whole. In 4097 and 9000 the accessrtlog line lies past the cut,
    // yet info must still report LogFormat=2.
    for (size_t size : {4095u, 4096u, 4097u, 9000u}) {
        SCOPED_TRACE(size);
        panel_.schema = schema_of(size);
        ASSERT_NE(connect(), nullptr) << error_;
        std::vector<char> kept(5000, '\0');
        const int32_t n = GetDeviceDescription(handle_, kept.data(), static_cast<int32_t>(kept.size()));
        if (size <= 4096) {
            EXPECT_EQ(n, static_cast<int32_t>(size));
        } else {
            EXPECT_GT(n, 0);
            EXPECT_LE(n, 4096);
            EXPECT_EQ(std::string(kept.data(), 2), "us");
            EXPECT_EQ(std::string(kept.data() + n - 2, 2), "\r\n") << "whole lines only";
        }
        // The kept text must equal the schema's first n bytes. max(n, 0) keeps a negative result
        // from becoming a huge size_t.
        EXPECT_EQ(panel_.schema.compare(0, static_cast<size_t>(std::max(n, 0)), kept.data()), 0);
        EXPECT_EQ(info(), "LogFormat=2,LogFmt=0,TFEM=0,Timeout=2000");
        // FakePanel's default count reply carries 5, so 5 here shows the user table survived the
        // cut.
        EXPECT_EQ(GetDeviceDataCount(handle_, "user", "", ""), 5) << "the user table is known";
        Disconnect(handle_);
        handle_ = nullptr;
    }

    // The first text is a 4207-byte first line with no line end inside 4096, so no whole line
    // fits. The second, at 70000 bytes, is longer than a connect reads. Both give -112.
    for (const std::string& text : {"user=1," + std::string(4200, 'x'), std::string(70000, 'y')}) {
        SCOPED_TRACE(text.size());
        panel_.schema = text;
        EXPECT_EQ(connect(), nullptr);
        EXPECT_EQ(error_, -112);
        EXPECT_EQ(scripted_open_handles(), 0);
    }
}

// One description and the exact info text it must yield.
struct LogFormatCase {
    const char* schema;
    const char* info;
};

class LogFormat : public ApiTest, public ::testing::WithParamInterface<LogFormatCase> {};

TEST_P(LogFormat, FirstKeyOfEachLineComparedWhole) {
    panel_.schema = GetParam().schema;
    ASSERT_NE(connect(), nullptr);
    EXPECT_EQ(info(), GetParam().info);
}

// Matching, per case: upper-case ACCESSRTLOG still gives 2 and accessrtlog2 gives 3, while the
// longer key accessrtlogx and a bare rtlog give 0. transaction8Bcard gives 4 and a logfmt line
// sets LogFmt=1. A bare "\n" also ends a line, and when accessrtlog and realtimelog both appear
// the result is 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogFormat,
    ::testing::Values(LogFormatCase{"user=1,a=i1\r\nrealtimelog=3,b=i1\r\n", "LogFormat=1,LogFmt=0,TFEM=0,Timeout=2000"},
                      LogFormatCase{"ACCESSRTLOG=4,b=i1", "LogFormat=2,LogFmt=0,TFEM=0,Timeout=2000"},
                      LogFormatCase{"accessrtlog2=4,b=i1", "LogFormat=3,LogFmt=0,TFEM=0,Timeout=2000"},
                      LogFormatCase{"transaction8Bcard=9\nlogfmt=10", "LogFormat=4,LogFmt=1,TFEM=0,Timeout=2000"},
                      LogFormatCase{"accessrtlog=4\r\nrealtimelog=5", "LogFormat=1,LogFmt=0,TFEM=0,Timeout=2000"},
                      LogFormatCase{"accessrtlogx=4\r\nrtlog=5", "LogFormat=0,LogFmt=0,TFEM=0,Timeout=2000"}));

TEST_F(ApiTest, FullDescriptionAreaIsTerminated) {
    // 7 + 4089 = 4096 bytes: the description fills the area exactly.
    panel_.schema = "user=1," + std::string(4096 - 7, 'x');  // announced and fetched in chunks
    ASSERT_NE(connect(), nullptr);
    std::vector<char> buf(5000, '#');
    // The length is returned and buf[4096] gets the terminator.
    EXPECT_EQ(GetDeviceDescription(handle_, buf.data(), static_cast<int32_t>(buf.size())), 4096);
    EXPECT_EQ(buf[4096], '\0');
    // A 4096-byte buffer has no room for a terminator after 4096 bytes, so the call gives -112.
    EXPECT_EQ(GetDeviceDescription(handle_, buf.data(), 4096), -112);
}

TEST_F(ApiTest, GetDeviceParamTimeoutsAndBuffer) {
    ASSERT_NE(connect(), nullptr);
    struct {
        int names;
        int32_t timeout;
    } cases[] = {{11, 2000}, {12, 4000}, {22, 7000}};
    for (auto c : cases) {
        std::string items = "A";
        // items is "A,A,...,A" with c.names copies.
        for (int i = 1; i < c.names; ++i) items += ",A";
        scripted_clear_calls();
        std::vector<char> buf(256);
        EXPECT_EQ(GetDeviceParam(handle_, buf.data(), 256, items.c_str()), 0);
        EXPECT_EQ(read_timeout_after(CMD_GET_PARAM), c.timeout) << c.names;
    }
    // A reply longer than the buffer is refused, never cut and called a
    // success; the buffer then holds an empty text.
    panel_.params["Long"] = std::string(40, 'v');
    char small[20];
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(GetDeviceParam(handle_, small, sizeof small, "Long"), -112);
    EXPECT_EQ(small[0], '\0');
    // One that fills it to size - 1 arrives whole and terminated.
    panel_.params["Long"] = std::string(14, 'v');
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(GetDeviceParam(handle_, small, sizeof small, "Long"), 0);
    EXPECT_EQ(std::string(small), "Long=" + std::string(14, 'v'));
    // Refused before anything is sent.
    scripted_clear_calls();
    char four[4];
    // -112 with no send, so this size check does not wait for a reply.
    EXPECT_EQ(GetDeviceParam(handle_, four, sizeof four, "TFEM"), -112);
    EXPECT_EQ(GetDeviceParam(handle_, four, sizeof four, nullptr), -100);
    EXPECT_EQ(GetDeviceParam(handle_, nullptr, 4, "A"), -100);
    EXPECT_TRUE(calls_of(SCRIPTED_SEND).empty());
}

TEST_F(ApiTest, SetDeviceParamLimitsAndTfemRefusal) {
    ASSERT_NE(connect(), nullptr);
    scripted_clear_calls();
    EXPECT_EQ(SetDeviceParam(handle_, "LockOpenDelay=7,ComPwd=9"), 0);  // no TFEM: sent as it is
    ASSERT_EQ(panel_.set_requests.size(), 1u);
    EXPECT_EQ(panel_.set_requests[0], "LockOpenDelay=7,ComPwd=9");
    EXPECT_EQ(read_timeout_after(CMD_SET_PARAM), 2000);
    // 32768 bytes are refused and 32767 accepted, so the text must stay below 32768.
    std::string big(32768, 'a');
    EXPECT_EQ(SetDeviceParam(handle_, big.c_str()), -112);
    big.pop_back();
    EXPECT_EQ(SetDeviceParam(handle_, big.c_str()), 0);
    EXPECT_EQ(SetDeviceParam(handle_, nullptr), -100);
}

TEST_F(ApiTest, TfemPanelTakesPasswordOnlyAsDerivedKey) {
    panel_.params["TFEM"] = "1";
    ASSERT_NE(connect(), nullptr);
    scripted_clear_calls();
    // A TFEM panel refuses a ComPwd inside SetDeviceParam with -11 and nothing is sent.
    // SetDeviceCommPwd instead sends "ComPwd=" plus the key RavixUtil_MakeCommKey derives.
    EXPECT_EQ(SetDeviceParam(handle_, "A=1,ComPwd=x"), -11);
    EXPECT_TRUE(calls_of(SCRIPTED_SEND).empty());
    EXPECT_EQ(SetDeviceCommPwd(handle_, "s3cret"), 0);
    char key[RAVIXUTIL_COMMKEY_SIZE] = {};
    RavixUtil_MakeCommKey("s3cret", key);
    ASSERT_EQ(panel_.set_requests.size(), 1u);
    EXPECT_EQ(panel_.set_requests[0], std::string("ComPwd=") + key);
    EXPECT_EQ(panel_.set_requests[0].find("s3cret"), std::string::npos);
}

TEST_F(ApiTest, CommPwdLimitsAndSocketErrorsPassUnmapped) {
    ASSERT_NE(connect(), nullptr);
    // Without TFEM the password goes out as written.
    EXPECT_EQ(SetDeviceCommPwd(handle_, "plain"), 0);
    EXPECT_EQ(panel_.set_requests.back(), "ComPwd=plain");
    // 248 characters are accepted and 249 refused.
    EXPECT_EQ(SetDeviceCommPwd(handle_, std::string(249, 'p').c_str()), -112);
    EXPECT_EQ(SetDeviceCommPwd(handle_, std::string(248, 'p').c_str()), 0);
    EXPECT_EQ(SetDeviceCommPwd(handle_, nullptr), -100);
    // One queued send result of -10054. SetDeviceCommPwd returns it unchanged, while ControlDevice
    // maps the same failure to -2.
    scripted_queue_send_result(-10054);
    EXPECT_EQ(SetDeviceCommPwd(handle_, "x"), -10054);
    scripted_queue_send_result(-10054);
    EXPECT_EQ(ControlDevice(handle_, 1, 0, 0, 0, 0, ""), -2);
}

TEST_F(ApiTest, ControlRequestBytesAndTimeouts) {
    ASSERT_NE(connect("protocol=TCP,ipaddress=127.0.0.1,timeout=3000,sendpause=0"), nullptr);
    struct {
        int32_t op;
        const char* options;
        std::vector<uint8_t> bytes;
        int32_t timeout;
    } cases[] = {
        {1, "", {1, 1, 2, 3, 4}, 3000},
        {256, "", {0, 1, 2, 3, 4}, 3000},
        {103, "ab", {103, 1, 2, 3, 4, 'a', 'b'}, 10000},
        {359, "", {103, 1, 2, 3, 4}, 3000},
    };
    for (const auto& c : cases) {
        scripted_clear_calls();
        EXPECT_EQ(ControlDevice(handle_, c.op, 1, 2, 3, 0x104, c.options), 0);
        EXPECT_EQ(panel_.controls.back(), c.bytes) << c.op;
        EXPECT_EQ(read_timeout_after(CMD_CONTROL), c.timeout) << c.op;
    }
    // With the handle's time-out at 20000, op 103 waits 20000 rather than 10000.
    ASSERT_EQ(SetParameters(handle_, "timeout=20000"), 0);
    scripted_clear_calls();
    EXPECT_EQ(ControlDevice(handle_, 103, 0, 0, 0, 0, ""), 0);
    EXPECT_EQ(read_timeout_after(CMD_CONTROL), 20000);

    // Option text of 250 characters is accepted; 251 is refused.
    EXPECT_EQ(ControlDevice(handle_, 1, 0, 0, 0, 0, std::string(251, 'o').c_str()), -112);
    EXPECT_EQ(ControlDevice(handle_, 1, 0, 0, 0, 0, std::string(250, 'o').c_str()), 0);
    EXPECT_EQ(ControlDevice(handle_, 1, 0, 0, 0, 0, nullptr), -100);
    panel_.control_error = 0xFB;  // the panel refuses with error -5
    // 0xFB is 251, and 251 − 256 gives the -5 returned.
    EXPECT_EQ(ControlDevice(handle_, 77, 0, 0, 0, 0, ""), -5);
}

TEST_F(ApiTest, SetParametersTakesOnlyTimeout) {
    ASSERT_NE(connect(), nullptr);
    // Keys other than timeout are accepted and ignored.
    EXPECT_EQ(SetParameters(handle_, "other=1"), 0);
    EXPECT_EQ(info(), "LogFormat=0,LogFmt=0,TFEM=0,Timeout=2000");
    // Unlike the connection string, a non-numeric time-out here is accepted and sets 0.
    EXPECT_EQ(SetParameters(handle_, "timeout=abc"), 0);
    EXPECT_EQ(info(), "LogFormat=0,LogFmt=0,TFEM=0,Timeout=0");
    EXPECT_EQ(SetParameters(handle_, "timeout=4500"), 0);
    EXPECT_EQ(info(), "LogFormat=0,LogFmt=0,TFEM=0,Timeout=4500");
}

TEST_F(ApiTest, VersionAndDisconnect) {
    char buf[16] = {};
    EXPECT_EQ(GetVantSDKVersion(buf, sizeof buf), 8);
    EXPECT_STREQ(buf, "2.2.1.19");
    EXPECT_EQ(GetVantSDKVersion(nullptr, 16), -11);
    EXPECT_EQ(GetVantSDKVersion(buf, 4), -112);
    ASSERT_NE(connect(), nullptr);
    void* h = handle_;
    handle_ = nullptr;
    EXPECT_EQ(Disconnect(h), 0);
    EXPECT_EQ(scripted_open_handles(), 0);
    EXPECT_EQ(sent_commands().back(), CMD_END_SESSION);
    EXPECT_EQ(Disconnect(h), -100);  // no longer live: never dereferenced
    char p[8];
    // A handle used after Disconnect only ever yields a negative code.
    EXPECT_LT(GetDeviceParam(h, p, sizeof p, "A"), 0);
}

// A second thread finds the handle held by an exchange in flight and gives up
// after the bounded wait (15 s).
TEST_F(ApiTest, BusyHandleGivesMinus207AfterBoundedWait) {
    ASSERT_NE(connect(), nullptr);
    // Lets the responder hold the CONTROL exchange inside the holder thread until the main thread
    // sets release.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool entered = false, release = false;
        FakePanel* panel;
    } gate;
    gate.panel = &panel_;
    scripted_set_responder(
        [](void* ctx, uint16_t command, const uint8_t* payload, int32_t length, const uint8_t* header) {
            auto* g = static_cast<Gate*>(ctx);
            if (command == CMD_CONTROL) {
                std::unique_lock<std::mutex> lock(g->m);
                g->entered = true;
                g->cv.notify_all();
                // cv.wait drops the mutex while blocked, so the main thread can lock it to see
                // entered and later set release.
                g->cv.wait(lock, [&] { return g->release; });
            }
            FakePanel::respond(g->panel, command, payload, length, header);
        },
        &gate);
    std::thread holder([&] { EXPECT_EQ(ControlDevice(handle_, 1, 0, 0, 0, 0, ""), 0); });
    {
        std::unique_lock<std::mutex> lock(gate.m);
        // Waiting until the holder is inside the exchange makes sure the handle is held before the
        // second call starts.
        gate.cv.wait(lock, [&] { return gate.entered; });
    }
    auto start = std::chrono::steady_clock::now();
    char buf[32];
    EXPECT_EQ(SetParameters(handle_, "timeout=1"), -207);
    // 14900 ms leaves a small margin below the 15 s wait for clock rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(14900));
    {
        std::lock_guard<std::mutex> lock(gate.m);
        // release is set under the lock so the waiting predicate cannot miss it.
        gate.release = true;
    }
    gate.cv.notify_all();
    holder.join();
    // The default responder comes back before gate goes out of scope. The last call then shows the
    // handle works again after the -207.
    scripted_set_responder(&FakePanel::respond, &panel_);
    EXPECT_EQ(GetDeviceParam(handle_, buf, sizeof buf, "TFEM"), 0);
}

}  // namespace
