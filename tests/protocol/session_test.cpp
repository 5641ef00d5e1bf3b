// The session open through TALVEN_INITExt: every authentication path and its
// failure codes, the second pass after -10053, the plug-in checks, the
// password limits, the area letter and the serial time-out floor.
#include <ctime>

#include "protocol_fixture.h"
#include "vantsdk/ravixutils.h"

using namespace protocol_test;

namespace {

// Runs the library's own key derivation on the password into a zeroed 256-byte buffer and returns
// the text up to its first NUL, so the tests compare sent payloads against it without depending on
// how the key is made.
std::string derived_key(const char* password) {
    char key[256] = {};
    RavixUtil_MakeCommKey(password, key);
    return key;
}

// One recorded SEND reduced to what the open tests check: the command, the payload as text and
// whether a session header went with it.
struct SentStep {
    uint16_t command;
    std::string payload;
    bool header;
};

// Converts every recorded send in the order sends() gives them, so index 0 is the first 118 of the
// open.
std::vector<SentStep> steps() {
    std::vector<SentStep> out;
    for (const auto& c : sends()) out.push_back({c.command, payload_text(c), c.has_header != 0});
    return out;
}

// Opens with the area letter fixed by a POSIX TZ text; restores TZ after.
class ZoneGuard {
public:
    // The old value is copied into a string before setenv, because setenv may invalidate the
    // pointer getenv returned; tzset makes the new zone take effect at once for the local-time
    // code under test.
    explicit ZoneGuard(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    // Restores the previous TZ, or removes it when there was none, and calls tzset again so later
    // tests see the usual zone.
    ~ZoneGuard() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Tells an unset TZ apart from one set to an empty text, so the destructor knows whether to
    // unset it.
    bool had_ = false;
    std::string old_;
};

using SessionOpenTest = ProtocolTest;

// The panel first answers 118 with a password request; the open then repeats 118 with the password
// as payload and a session header, and the OK to that finishes it.
TEST_F(SessionOpenTest, PasswordNeededSendsItWithSessionOpen) {
    reply(CMD_ACK_PASSWORD);
    reply(CMD_ACK_OK);
    ASSERT_NE(open("secret"), nullptr);
    EXPECT_EQ(error_, 0);
    const auto s = steps();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].command, CMD_OPEN_SESSION);
    EXPECT_EQ(s[0].payload, "");
    EXPECT_EQ(s[1].command, CMD_OPEN_SESSION);
    EXPECT_EQ(s[1].payload, "secret");
    EXPECT_TRUE(s[1].header);
}

// The refusal byte 0xF6 is read as a signed byte, -10, and becomes both the out error and the last
// error; no transport handle is left open.
TEST_F(SessionOpenTest, PasswordRefusedFailsWithThatExchangesValue) {
    TALVEN_LASTERROR();
    reply(CMD_ACK_PASSWORD);
    reply(CMD_ACK_ERROR, Bytes{0xF6});  // -10
    EXPECT_EQ(open("wrong"), nullptr);
    EXPECT_EQ(error_, -10);
    EXPECT_EQ(TALVEN_LASTERROR(), -10);
    EXPECT_EQ(scripted_open_handles(), 0);
}

// Two quiet time-outs mean neither 118 got an answer; the open then falls back to command 1 with
// the plain password and no header, so three reads happen in all.
TEST_F(SessionOpenTest, SilentPanelIsTriedWithCommandOneWithoutHeaders) {
    scripted_queue_read_result(0);
    scripted_queue_read_result(0);
    reply_plain(CMD_ACK_OK);
    ASSERT_NE(open("pw"), nullptr) << error_;
    const auto s = steps();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].command, CMD_OPEN_SESSION);
    EXPECT_EQ(s[1].command, CMD_OPEN_SESSION);
    EXPECT_EQ(s[2].command, CMD_AUTH_COMMKEY);
    EXPECT_EQ(s[2].payload, "pw");
    EXPECT_FALSE(s[2].header);
    EXPECT_EQ(reads().size(), 3u);
}

// TZ "XXX-8" puts the standard offset eight hours east, which gives area letter D; error 98 to 118
// leads to command 123 whose payload joins the password and that letter.
TEST_F(SessionOpenTest, ErrorNinetyEightSwitchesToCommKeyWithArea) {
    ZoneGuard zone("XXX-8");
    reply(CMD_ACK_ERROR, Bytes{98});
    reply(CMD_ACK_OK);
    ASSERT_NE(open("pw"), nullptr) << error_;
    const auto s = steps();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].command, CMD_AUTH_COMMKEY_AREA);
    EXPECT_EQ(s[1].payload, "commKey=pw,area=D");
    EXPECT_TRUE(s[1].header);  // the command before it was 118
}

// UTC0 gives letter O; because command 1 went without a header, the 123 that follows it goes
// without one too.
TEST_F(SessionOpenTest, ErrorNinetyEightAfterCommandOneSendsCommKeyWithoutHeader) {
    ZoneGuard zone("UTC0");
    scripted_queue_read_result(0);
    scripted_queue_read_result(0);
    reply_plain(CMD_ACK_ERROR, Bytes{98});
    reply_plain(CMD_ACK_OK);
    ASSERT_NE(open("pw"), nullptr) << error_;
    const auto s = steps();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[2].command, CMD_AUTH_COMMKEY);
    EXPECT_EQ(s[3].command, CMD_AUTH_COMMKEY_AREA);
    EXPECT_EQ(s[3].payload, "commKey=pw,area=O");
    EXPECT_FALSE(s[3].header);
}

// When 123 is refused with 98 as well, no further step exists: the open fails with -98 and its
// handle is closed.
TEST_F(SessionOpenTest, ErrorNinetyEightTwiceEndsWithIt) {
    reply(CMD_ACK_ERROR, Bytes{98});
    reply(CMD_ACK_ERROR, Bytes{98});
    EXPECT_EQ(open("pw"), nullptr);
    EXPECT_EQ(error_, -98);
    EXPECT_EQ(TALVEN_LASTERROR(), -98);
    EXPECT_EQ(sent_commands(), (std::vector<uint16_t>{118, 123}));
    EXPECT_EQ(scripted_open_handles(), 0);
}

// One refusal of 118: the data bytes of the 201 reply and the error the failed open must report.
struct RefusalCase {
    const char* name;
    std::vector<uint8_t> error_byte;  // data of the 201 reply to 118
    int32_t expected;
};

class RefusalTest : public ProtocolTest, public ::testing::WithParamInterface<RefusalCase> {};

// Any 201 answer to the first 118 ends the open after that single send, and the transport is
// closed exactly once.
TEST_P(RefusalTest, DeviceErrorToSessionOpenFailsTheOpen) {
    reply(CMD_ACK_ERROR, GetParam().error_byte);
    EXPECT_EQ(open("pw"), nullptr);
    EXPECT_EQ(error_, GetParam().expected);
    EXPECT_EQ(TALVEN_LASTERROR(), GetParam().expected);
    EXPECT_EQ(sent_commands(), (std::vector<uint16_t>{118}));
    EXPECT_EQ(scripted_open_handles(), 0);
    // Everything acquired was released: the transport handle was closed.
    EXPECT_EQ(calls(SCRIPTED_CLOSE).size(), 1u);
}

// Worked mappings: byte 5 becomes -5; 0xF9 is signed -7 and kept; 101 becomes ERR_DEVICE_101; 0x9C
// (signed -100) asks for an area, but with no derived-key reply it is just -100; no data gives
// -201; and 0 gives ERR_NO_RESPONSE. The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Codes, RefusalTest,
                         ::testing::Values(RefusalCase{"positive_negated", {5}, -5},
                                           RefusalCase{"negative_kept", {0xF9}, -7},
                                           RefusalCase{"error_101_becomes_97", {101}, ERR_DEVICE_101},
                                           RefusalCase{"area_without_derived_key", {0x9C, 'x'}, -100},
                                           RefusalCase{"no_error_byte", {}, -CMD_ACK_ERROR},
                                           // Error byte 0 is a refusal all the same, never an open.
                                           RefusalCase{"error_byte_zero", {0}, ERR_NO_RESPONSE}),
                         [](const auto& info) { return std::string(info.param.name); });

// The 101-to-ERR_DEVICE_101 mapping also applies to the answer to command 1, not only to 118.
TEST_F(SessionOpenTest, ErrorHundredOneAfterCommandOneBecomesNinetySeven) {
    scripted_queue_read_result(0);
    scripted_queue_read_result(0);
    reply_plain(CMD_ACK_ERROR, Bytes{101});
    EXPECT_EQ(open("pw"), nullptr);
    EXPECT_EQ(error_, ERR_DEVICE_101);
    EXPECT_EQ(TALVEN_LASTERROR(), ERR_DEVICE_101);
}

TEST_F(SessionOpenTest, UnknownReplyThatReadsAsZeroStillFails) {
    // Reply 202 with a zero byte has value 0; an open that fails never says 0.
    reply(202, Bytes{0});
    EXPECT_EQ(open("pw"), nullptr);
    EXPECT_EQ(error_, ERR_NO_RESPONSE);
    EXPECT_EQ(TALVEN_LASTERROR(), ERR_NO_RESPONSE);
}

// Each pass queues two quiet time-outs and one zero-byte answer, so the three reads of 118, 118
// and 1 use up what was queued.
TEST_F(SessionOpenTest, AuthenticationStepAnsweredWithAReplyThatReadsAsZeroStillFails) {
    // A silent panel is tried with command 1; whatever answers it other than
    // 200 ends the open as a failure, also when its first byte is 0.
    for (const uint16_t answer : {uint16_t{CMD_ACK_ERROR}, uint16_t{202}}) {
        SCOPED_TRACE(answer);
        scripted_queue_read_result(0);
        scripted_queue_read_result(0);
        reply_plain(answer, Bytes{0});
        EXPECT_EQ(open("pw"), nullptr);
        EXPECT_EQ(error_, ERR_NO_RESPONSE);
        EXPECT_EQ(sent_commands(), (std::vector<uint16_t>{118, 118, 1}));
        EXPECT_EQ(scripted_open_handles(), 0);
        // Drops the records of this pass so the second pass checks only its own sends.
        scripted_clear_calls();
    }
}

TEST_F(SessionOpenTest, DerivedKeyWithoutAreaSendsCommandOneWithTheKey) {
    reply(CMD_ACK_DERIVED_KEY, Bytes{1, 0});
    reply_plain(CMD_ACK_OK);
    ASSERT_NE(open("pw"), nullptr) << error_;
    const auto s = steps();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].command, CMD_AUTH_COMMKEY);
    EXPECT_EQ(s[1].payload, derived_key("pw"));
    EXPECT_NE(s[1].payload, "pw");
    EXPECT_FALSE(s[1].header);
    EXPECT_EQ(zone_calls(), 0);
}

TEST_F(SessionOpenTest, DerivedKeyWithAreaCodeSendsTheAreaFromTheSessionOpenReply) {
    // Byte 0 (after the header): session flag 1; byte 1 0x9C: area code needed.
    Bytes data{1, 0x9C};
    const Bytes area = bytes("north-7");
    data.insert(data.end(), area.begin(), area.end());
    reply(CMD_ACK_DERIVED_KEY, data);
    reply(CMD_ACK_OK);
    ASSERT_NE(open("pw"), nullptr) << error_;
    EXPECT_EQ(zone_last_input(), "north-7");
    const auto s = steps();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].command, CMD_AUTH_AREACODE);
    EXPECT_EQ(s[1].payload, "commKey=" + derived_key("pw") + ",area=AREA(north-7)");
    EXPECT_TRUE(s[1].header);
}

// Flag 0 makes command 130 go without a header; its refusal 0xFB reads as -5.
TEST_F(SessionOpenTest, DerivedKeyAreaRefusedFailsWithItsValue) {
    reply(CMD_ACK_DERIVED_KEY, Bytes{0, 0x9C, 'a'});
    reply_plain(CMD_ACK_ERROR, Bytes{0xFB});
    EXPECT_EQ(open("pw"), nullptr);
    EXPECT_EQ(error_, -5);
    EXPECT_EQ(sent_commands(), (std::vector<uint16_t>{118, 130}));
    EXPECT_FALSE(sends()[1].has_header);  // derived-key flag 0
}

TEST_F(SessionOpenTest, AreaRequestAfterCommandOneTakesTheAreaFromThatReply) {
    // Derived key, flag 0, no area at first; command 1 is answered with -100.
    // The first area step in derived-key mode reads from byte 2 of the latest
    // reply, as it would for the reply to 118.
    reply(CMD_ACK_DERIVED_KEY, Bytes{0, 0});
    Bytes refusal{0x9C, 0x00};
    const Bytes area = bytes("south");
    refusal.insert(refusal.end(), area.begin(), area.end());
    reply_plain(CMD_ACK_ERROR, refusal);
    reply_plain(CMD_ACK_OK);
    ASSERT_NE(open("pw"), nullptr) << error_;
    EXPECT_EQ(zone_last_input(), "south");
    const auto s = steps();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[1].command, CMD_AUTH_COMMKEY);
    EXPECT_EQ(s[2].command, CMD_AUTH_AREACODE);
    EXPECT_EQ(s[2].payload, "commKey=" + derived_key("pw") + ",area=AREA(south)");
}

// Without a derived key the area step takes its text from byte 1 of the refusal, right after 0x9C,
// and pairs it with the plain password.
TEST_F(SessionOpenTest, AreaRequestWithoutDerivedKeySendsThePassword) {
    scripted_queue_read_result(0);
    scripted_queue_read_result(0);
    reply_plain(CMD_ACK_ERROR, Bytes{0x9C, 'e', 'a', 's', 't'});
    reply_plain(CMD_ACK_OK);
    ASSERT_NE(open("pw"), nullptr) << error_;
    const auto s = steps();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[3].command, CMD_AUTH_AREACODE);
    EXPECT_EQ(s[3].payload, "commKey=pw,area=AREA(east)");
}

// After a derived key, error 98 still leads to 123, now with the derived key; its header follows
// the derived-key flag 1.
TEST_F(SessionOpenTest, DerivedKeyThenNinetyEightSendsCommKeyWithAreaLetter) {
    ZoneGuard zone("XXX-8");
    reply(CMD_ACK_DERIVED_KEY, Bytes{1, 0});
    reply_plain(CMD_ACK_ERROR, Bytes{98});
    reply(CMD_ACK_OK);
    ASSERT_NE(open("pw"), nullptr) << error_;
    const auto s = steps();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[2].command, CMD_AUTH_COMMKEY_AREA);
    EXPECT_EQ(s[2].payload, "commKey=" + derived_key("pw") + ",area=D");
    EXPECT_TRUE(s[2].header);  // the derived-key flag
}

// The first SEND fails with -10053; the open closes that handle and opens again with 100 in place
// of the 9600 given, and only the second handle stays open.
TEST_F(SessionOpenTest, ConnectionAbortedOpensOnceMoreAtBaudHundredAfterClosingTheFirst) {
    scripted_queue_send_result(-10053);
    reply(CMD_ACK_OK);
    ASSERT_NE(open("", "sendpause=0", 4370, 9600), nullptr) << error_;
    std::vector<int> kinds;
    for (const auto& c : calls()) kinds.push_back(c.kind);
    const auto init = calls(SCRIPTED_INIT);
    ASSERT_EQ(init.size(), 2u);
    EXPECT_EQ(init[0].extra, 9600);
    EXPECT_EQ(init[1].extra, 100);
    // The first handle is closed before the second open.
    const auto close_calls = calls(SCRIPTED_CLOSE);
    ASSERT_EQ(close_calls.size(), 1u);
    EXPECT_EQ(close_calls[0].handle, init[0].handle);
    // Finds the second INIT by searching from one past the first, so the order check compares the
    // close with the reopen rather than with the first open.
    const auto first_close = std::find(kinds.begin(), kinds.end(), SCRIPTED_CLOSE);
    const auto second_init = std::find(std::find(kinds.begin(), kinds.end(), SCRIPTED_INIT) + 1, kinds.end(),
                                       SCRIPTED_INIT);
    EXPECT_LT(first_close, second_init);
    EXPECT_EQ(scripted_open_handles(), 1);
}

// A second -10053 on the reopened handle ends the open with that code, and both handles are
// closed.
TEST_F(SessionOpenTest, ConnectionAbortedTwiceFailsWithIt) {
    scripted_queue_send_result(-10053);
    scripted_queue_send_result(-10053);
    EXPECT_EQ(open(), nullptr);
    EXPECT_EQ(error_, -10053);
    EXPECT_EQ(TALVEN_LASTERROR(), -10053);
    EXPECT_EQ(calls(SCRIPTED_INIT).size(), 2u);
    EXPECT_EQ(scripted_open_handles(), 0);
}

// The code reported by the plug-in's ERROR entry becomes the open's error; nothing is sent when
// INIT returns null.
TEST_F(SessionOpenTest, TransportThatWillNotOpenGivesItsErrorCode) {
    scripted_set_init_failure(1, -10061);
    EXPECT_EQ(open(), nullptr);
    EXPECT_EQ(error_, -10061);
    EXPECT_EQ(TALVEN_LASTERROR(), -10061);
    EXPECT_TRUE(sends().empty());

    // A code of 0 would read as success, so the open reports ERR_TRANSPORT_INIT instead.
    scripted_set_init_failure(1, 0);  // no code given: still a failure
    EXPECT_EQ(open(), nullptr);
    EXPECT_EQ(error_, ERR_TRANSPORT_INIT);
}

// A path that does not exist and a null path both fail with ERR_LIBRARY_MISSING.
TEST_F(SessionOpenTest, MissingLibraryAndEntryPoints) {
    EXPECT_EQ(open("", "sendpause=0", 4370, 0, "127.0.0.1", "/nonexistent/libnothing.so"), nullptr);
    EXPECT_EQ(error_, ERR_LIBRARY_MISSING);
    EXPECT_EQ(TALVEN_LASTERROR(), ERR_LIBRARY_MISSING);
    EXPECT_EQ(open("", "sendpause=0", 4370, 0, "127.0.0.1", nullptr), nullptr);
    EXPECT_EQ(error_, ERR_LIBRARY_MISSING);
    // NAME, ERROR and FLUSH are called on every open: each is required.
    for (const char* lib : {SCRIPTED_PORT_NONAME_PATH, SCRIPTED_PORT_NOERROR_PATH, SCRIPTED_PORT_NOFLUSH_PATH}) {
        EXPECT_EQ(open("", "sendpause=0", 4370, 0, "127.0.0.1", lib), nullptr) << lib;
        EXPECT_EQ(error_, ERR_ENTRY_POINT_MISSING) << lib;
    }
}

// A bare file name, not a path, still reaches the scripted library: the recorded 118 shows the
// plug-in was loaded.
TEST_F(SessionOpenTest, PluginIsFoundByNameThroughThePluginPath) {
    reply(CMD_ACK_OK);
    ASSERT_NE(open("", "sendpause=0", 4370, 0, "127.0.0.1", "scriptedport.dll"), nullptr) << error_;
    EXPECT_EQ(sent_commands(), (std::vector<uint16_t>{118}));
}

// 256 characters are refused with ERR_NO_BUFFER_MEMORY before any plug-in call, so the call count
// stays 0.
TEST_F(SessionOpenTest, PasswordThatDoesNotFitIsRefusedBeforeAnythingIsSent) {
    const std::string too_long(256, 'p');
    EXPECT_EQ(open(too_long.c_str()), nullptr);
    EXPECT_EQ(error_, ERR_NO_BUFFER_MEMORY);
    EXPECT_EQ(TALVEN_LASTERROR(), ERR_NO_BUFFER_MEMORY);
    EXPECT_EQ(scripted_call_count(), 0);

    // 255 characters is the limit that fits and is sent whole in the second 118.
    const std::string longest(255, 'p');
    reply(CMD_ACK_PASSWORD);
    reply(CMD_ACK_OK);
    ASSERT_NE(open(longest.c_str()), nullptr) << error_;
    ASSERT_EQ(sends().size(), 2u);
    EXPECT_EQ(payload_text(sends()[1]), longest);
}

TEST_F(SessionOpenTest, LongestPasswordFitsTheAreaCodeRequest) {
    const std::string longest(255, 'q');
    Bytes data{0, 0x9C};
    const Bytes area(70, 'z');  // the stand-in cuts its answer to 63 characters
    data.insert(data.end(), area.begin(), area.end());
    reply(CMD_ACK_DERIVED_KEY, data);
    reply_plain(CMD_ACK_OK);
    ASSERT_NE(open(longest.c_str()), nullptr) << error_;
    const std::string text = payload_text(sends()[1]);
    // rfind at position 0 returning 0 is a prefix check.
    EXPECT_EQ(text.rfind("commKey=" + derived_key(longest.c_str()) + ",area=AREA(", 0), 0u);
    EXPECT_EQ(text.size(), 8 + derived_key(longest.c_str()).size() + 6 + 63);
}

// A null address reaches INIT as an empty string and a null password is sent as a zero-length
// payload in the second 118.
TEST_F(SessionOpenTest, NullPasswordAndAddressCountAsEmpty) {
    reply(CMD_ACK_PASSWORD);
    reply(CMD_ACK_OK);
    error_ = 1;
    session_ = TALVEN_INITExt(SCRIPTED_PORT_PATH, nullptr, 4370, 0, 0, options("sendpause=0"), nullptr, &error_);
    ASSERT_NE(session_, nullptr);
    EXPECT_STREQ(calls(SCRIPTED_INIT)[0].address, "");
    ASSERT_EQ(sends().size(), 2u);
    EXPECT_EQ(sends()[1].length, 0);
}

// With no option list the session time-out is 3000 ms, and a successful open leaves the last error
// at 0.
TEST_F(SessionOpenTest, NullOptionsTakeTheDefaults) {
    reply(CMD_ACK_OK);
    session_ = TALVEN_INIT(SCRIPTED_PORT_PATH, "127.0.0.1", 4370, 0, 0, nullptr, "");
    ASSERT_NE(session_, nullptr);
    EXPECT_EQ(calls(SCRIPTED_INIT)[0].block.timeout_ms, 3000);
    EXPECT_EQ(TALVEN_LASTERROR(), 0);
}

struct ZoneCase {
    const char* tz;
    char letter;
};

class AreaLetterTest : public ProtocolTest, public ::testing::WithParamInterface<ZoneCase> {};

// The letter is D when the standard offset lies from 7:30 to 8:59 hours east, O otherwise.
TEST_P(AreaLetterTest, LetterFollowsTheStandardOffset) {
    ZoneGuard zone(GetParam().tz);
    reply(CMD_ACK_ERROR, Bytes{98});
    reply(CMD_ACK_OK);
    ASSERT_NE(open("k"), nullptr) << error_;
    ASSERT_EQ(sends().size(), 2u);
    EXPECT_EQ(payload_text(sends()[1]), std::string("commKey=k,area=") + GetParam().letter);
}

// POSIX TZ texts: "XXX-8" is eight hours east of UTC.
INSTANTIATE_TEST_SUITE_P(Offsets, AreaLetterTest,
                         ::testing::Values(ZoneCase{"XXX-8", 'D'}, ZoneCase{"XXX-7:30", 'D'},
                                           ZoneCase{"XXX-8:59", 'D'}, ZoneCase{"XXX-7", 'O'},
                                           ZoneCase{"XXX-9", 'O'}, ZoneCase{"UTC0", 'O'},
                                           ZoneCase{"XXX+8", 'O'},
                                           // Daylight saving is not applied: the standard offset counts.
                                           ZoneCase{"XXX-8YYY-9,M3.2.0,M11.1.0", 'D'}));

// A serial case: the baud rate passed, the option text and the time-out the next command must
// carry.
struct SerialCase {
    int32_t baud;
    const char* options;
    int32_t timeout;
};

class SerialFloorTest : public ProtocolTest, public ::testing::WithParamInterface<SerialCase> {};

// After an RS232 open on port 1 the records are cleared, so the single SENDCMD shows the time-out
// in force for a later command.
TEST_P(SerialFloorTest, SerialSessionTimeoutIsRaisedForTheBaudRate) {
    scripted_set_name("RS232");
    reply(CMD_ACK_OK);
    ASSERT_NE(open("", GetParam().options, 1, GetParam().baud, "/dev/ttyS9"), nullptr) << error_;
    EXPECT_EQ(calls(SCRIPTED_INIT)[0].block.package_size, 2048);
    scripted_clear_calls();
    uint16_t command = CMD_GET_PARAM;
    int32_t length = 0;
    reply(CMD_ACK_OK);
    TALVEN_SENDCMD(session_, &command, nullptr, &length, 0, 10);
    ASSERT_EQ(sends().size(), 1u);
    EXPECT_EQ(sends()[0].block.timeout_ms, GetParam().timeout);
}

// 4800 baud gives 72000 ms, 9600 gives 18000, 19200 gives 15000 and 115200 gives 7500; an option
// of 20000 above the 9600 value is kept, and zero or negative baud leaves the default 3000.
INSTANTIATE_TEST_SUITE_P(Bauds, SerialFloorTest,
                         ::testing::Values(SerialCase{9600, "sendpause=0", 18000},
                                           SerialCase{19200, "sendpause=0", 15000},
                                           SerialCase{115200, "sendpause=0", 7500},
                                           SerialCase{4800, "sendpause=0", 72000},
                                           SerialCase{9600, "sendpause=0,timeout=20000", 20000},
                                           SerialCase{0, "sendpause=0", 3000},
                                           SerialCase{-9600, "sendpause=0", 3000}));

// Each pass resets the plug-in so no earlier name remains; lower-case "tcp" gets 2048, not 5120,
// so the name match is case-sensitive.
TEST_F(SessionOpenTest, TransportNameSetsPackageSize) {
    for (auto [name, size] : {std::pair{"TCP", 5120}, {"USB", 1024}, {"UDP", 2048}, {"RS232", 2048}, {"tcp", 2048}}) {
        scripted_reset();
        scripted_set_name(name);
        reply(CMD_ACK_OK);
        ASSERT_NE(open(), nullptr) << name;
        EXPECT_EQ(calls(SCRIPTED_INIT)[0].block.package_size, size) << name;
        close();
    }
}

// The timeout option sets both the block's time-out and the time-out passed to READ.
TEST_F(SessionOpenTest, TimeoutOptionIsTheSessionTimeout) {
    reply(CMD_ACK_OK);
    ASSERT_NE(open("", "timeout=1234,sendpause=0"), nullptr);
    EXPECT_EQ(calls(SCRIPTED_INIT)[0].block.timeout_ms, 1234);
    EXPECT_EQ(reads()[0].timeout_ms, 1234);
}

// A null or empty separator behaves as a comma, and a separator can be more than one character, as
// "||" shows.
TEST_F(SessionOpenTest, OptionListsFromTheApiAreParsedAtTheirSeparator) {
    for (auto [text, separator, timeout] :
         {std::tuple{"timeout=1500;sendpause=0", ";", 1500}, {"timeout=1600,sendpause=0", nullptr, 1600},
          {"timeout=1700,sendpause=0", "", 1700}, {"timeout=1800||sendpause=0", "||", 1800}}) {
        scripted_reset();
        reply(CMD_ACK_OK);
        void* list = TALVEN_NEWOPTIONS(text, separator);
        ASSERT_NE(list, nullptr);
        session_ = TALVEN_INITExt(SCRIPTED_PORT_PATH, "127.0.0.1", 4370, 0, 0, list, "", &error_);
        // Freeing the list right after the open is allowed: the session does not keep it.
        TALVEN_FREEOPTIONS(list);  // read only during the open
        ASSERT_NE(session_, nullptr);
        EXPECT_EQ(calls(SCRIPTED_INIT)[0].block.timeout_ms, timeout) << text;
        close();
    }
}

// A list pointer kept after TALVEN_FREEOPTIONS, or one no call made, is never
// read: the open fails before the plug-in is touched, also when a later
// list's pointer is given out meanwhile (never the freed one again).
TEST_F(SessionOpenTest, FreedOrForeignOptionListIsRefused) {
    void* freed = TALVEN_NEWOPTIONS("timeout=1234,sendpause=0", ",");
    ASSERT_NE(freed, nullptr);
    TALVEN_FREEOPTIONS(freed);
    void* later = options("timeout=1500,sendpause=0");
    // The new list must not reuse the freed pointer, or the freed one would look valid again.
    EXPECT_NE(later, freed);
    int foreign = 0;
    // A freed list and a pointer never returned by TALVEN_NEWOPTIONS are both refused with
    // ERR_INVALID_ARGUMENT before the plug-in is called.
    for (void* list : {freed, static_cast<void*>(&foreign)}) {
        error_ = 0;
        EXPECT_EQ(TALVEN_INITExt(SCRIPTED_PORT_PATH, "127.0.0.1", 4370, 0, 0, list, "", &error_), nullptr);
        EXPECT_EQ(error_, ERR_INVALID_ARGUMENT);
        EXPECT_EQ(TALVEN_LASTERROR(), ERR_INVALID_ARGUMENT);
        EXPECT_EQ(scripted_call_count(), 0) << "nothing opened";
    }
    // The live list still opens normally, and its 1500 ms time-out shows its own options were
    // used.
    reply(CMD_ACK_OK);
    session_ = TALVEN_INITExt(SCRIPTED_PORT_PATH, "127.0.0.1", 4370, 0, 0, later, "", &error_);
    ASSERT_NE(session_, nullptr) << error_;
    EXPECT_EQ(calls(SCRIPTED_INIT)[0].block.timeout_ms, 1500);
}

// Freeing twice, freeing a foreign pointer and freeing null must all be harmless; a list made from
// null text is still a valid, non-null list.
TEST(OptionListApi, FreeIgnoresWhatItDidNotMake) {
    void* list = TALVEN_NEWOPTIONS("a=1", ",");
    ASSERT_NE(list, nullptr);
    TALVEN_FREEOPTIONS(list);
    TALVEN_FREEOPTIONS(list);  // already freed
    int foreign = 0;
    TALVEN_FREEOPTIONS(&foreign);
    TALVEN_FREEOPTIONS(nullptr);
    void* empty = TALVEN_NEWOPTIONS(nullptr, nullptr);
    EXPECT_NE(empty, nullptr);
    TALVEN_FREEOPTIONS(empty);
}

}  // namespace
