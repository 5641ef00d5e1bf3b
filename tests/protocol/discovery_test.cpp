// Discovery against the scripted transport: the exact calls, blocks and
// requests of the searches and address changes, how answers are listed,
// merged and judged, the device-list cache, and the mended limits.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/broadcast.h"
#include "discovery/device_cache.h"
#include "discovery/exchange.h"
#include "discovery/link.h"
#include "discovery/local_addresses.h"
#include "discovery/request_text.h"
#include "discovery/traversal.h"
#include "protocol/last_error.h"
#include "protocol_fixture.h"
#include "vantsdk/ravixutils.h"
#include "vantsdk/vantsdk.h"

using namespace protocol_test;
namespace dsc = vant::discovery;

namespace {

// The panel MAC used for every cached, secured panel, written in upper case; several cases send it
// back in lower case to show where case matters and where it does not.
constexpr const char* kSiteKey = "8f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";
constexpr const char* kMac = "02:56:50:AB:CD:EF";

// Queues one scripted reply with the given code and the text's bytes (no NUL is added). An empty
// sender means the reply reports no sender, which an address change still accepts.
void answer(uint16_t code, std::string_view text, const char* sender = "") {
    scripted_queue_reply_from(code, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()),
                              sender);
}

// A refusal: the error byte, then the MAC text of the refusing panel.
void refusal(int8_t error, std::string_view mac, const char* sender = "") {
    // The error is cast to a single char, so a code such as -101 or 0x7e travels as one signed
    // byte ahead of the MAC text. A refusal with error 0 still uses code 201 and is never read as
    // acceptance.
    std::string data(1, static_cast<char>(error));
    data.append(mac);
    answer(201, data, sender);
}

// A secured answer as a panel builds it with the security helper.
std::string sealed_answer(const char* info, const char* mac, const char* nonce, int32_t pwd_change,
                          const char* ip) {
    // The array starts zeroed, so the returned std::string ends at the first NUL the seal leaves.
    // If sealing fails (n <= 0), the EXPECT records it and the text returned is empty.
    std::array<char, RAVIXUTIL_SEALED_REPLY_SIZE> reply{};
    // The three fixed values 1, 2, 3 are sealed along with the info; the cache later reports
    // value1 as 1. The pwd_change flag and ip become the cached entry's fields.
    const int32_t n = RavixUtil_SealDeviceInfo(info, mac, nonce, 1, 2, 3, pwd_change, ip, reply.data(),
                                               static_cast<int32_t>(reply.size()));
    EXPECT_GT(n, 0);
    return reply.data();
}

class DiscoveryTest : public ProtocolTest {
protected:
    // Each test starts with the site key present and a discovery read time of 7, which the read
    // records later show as timeout_ms. The cache is cleared so no test sees entries left by
    // another.
    void SetUp() override {
        ProtocolTest::SetUp();
        // Overwrite is 1 so a value left in the environment by an earlier test, or unset by
        // WithoutASiteKey..., is replaced.
        setenv("VANTSDK_SITE_KEY", kSiteKey, 1);
        setenv("VANTSDK_DISCOVERY_READ_MS", "7", 1);
        TALVEN_ClearDeviceListCache();
    }
    // Teardown undoes SetUp in reverse order, clearing the cache before the base fixture releases
    // the scripted transport.
    void TearDown() override {
        unsetenv("VANTSDK_SITE_KEY");
        unsetenv("VANTSDK_DISCOVERY_READ_MS");
        TALVEN_ClearDeviceListCache();
        ProtocolTest::TearDown();
    }

    // TALVEN_BROADCAST of request with command; the buffer keeps what it wrote.
    int32_t broadcast(std::string_view request, int32_t command = 20, int32_t timeout_100ms = 100) {
        // The 64 KiB buffer is zeroed, so whatever the call writes stays NUL-terminated. The
        // request is copied without its NUL, and its length is passed explicitly.
        buffer_.assign(64 * 1024, '\0');
        std::memcpy(buffer_.data(), request.data(), request.size());
        // The command is passed by pointer, so a local copy keeps the caller's value out of reach
        // of anything the call writes back.
        int32_t cmd = command;
        return TALVEN_BROADCAST(SCRIPTED_PORT_PATH, "127.255.255.255", &cmd, buffer_.data(),
                                static_cast<int32_t>(request.size()), timeout_100ms);
    }

    // Bundles what the traversal functions take: the plug-in path, the broadcast address, command
    // 21, the value 60000 and the local addresses to try. The default is one loopback address, so
    // there is a single attempt.
    dsc::TraversalTarget target(std::vector<std::string> locals = {"127.0.0.1"}) {
        return {SCRIPTED_PORT_PATH, "127.255.255.255", 21, 60000, std::move(locals)};
    }

    // Caches kMac as secured, the way a search does.
    void cache_secured(int32_t pwd_change = 1, const char* ip = "127.0.0.9") {
        // The sealed answer carries the nonce "nonce-of-panel-1"; later tests decrypt the sent
        // request with exactly this nonce. This is how the cache gets kMac's entry.
        answer(200, sealed_answer("MAC=02:56:50:AB:CD:EF,IP=127.0.0.9,secured=1", kMac, "nonce-of-panel-1",
                                  pwd_change, ip));
        // An ASSERT inside a void helper returns only from the helper, so a failure here still
        // lets the calling test go on.
        ASSERT_EQ(broadcast("CallSecurityDevice"), 1);
        ASSERT_TRUE(dsc::cache_find(kMac));
        // The setup search's calls are cleared, so init, send and read counts in the test cover
        // only its own calls.
        scripted_clear_calls();
    }

    // Holds what broadcast() wrote, for tests to read back after the call.
    std::vector<char> buffer_;
};

TEST_F(DiscoveryTest, BroadcastOpensItsOwnRecordSendsOnceAndListsEachAnswer) {
    // Two answers from different senders and with different MACs, so both are listed.
    answer(200, "MAC=02:56:50:00:00:01,IP=127.0.0.2", "127.0.0.2");
    answer(200, "MAC=02:56:50:00:00:02,IP=127.0.0.3", "127.0.0.3");
    // The return value is the number of lines listed. Each line is the answer's text followed by
    // "\r\n", in the order heard.
    EXPECT_EQ(broadcast("CallSecurityDevice"), 2);
    EXPECT_STREQ(buffer_.data(),
                 "MAC=02:56:50:00:00:01,IP=127.0.0.2\r\nMAC=02:56:50:00:00:02,IP=127.0.0.3\r\n");

    // A plain broadcast opens exactly one record, not one per local address (by_ip 0). It uses
    // port 65535 and a block marked 0xAA/0x55 with device address 0xFF and package size 65536.
    const auto init = calls(SCRIPTED_INIT);
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0].by_ip, 0);
    EXPECT_STREQ(init[0].address, "127.255.255.255");
    EXPECT_EQ(init[0].port, 65535);
    EXPECT_EQ(init[0].extra, 0);
    EXPECT_EQ(init[0].block.mark_aa, 0xAA);
    EXPECT_EQ(init[0].block.device_address, 0xFF);
    EXPECT_EQ(init[0].block.mark_55, 0x55);
    EXPECT_EQ(init[0].block.package_size, 65536);
    EXPECT_EQ(init[0].block.timeout_ms, 0);
    // However many answers arrive, the request is sent only once.
    const auto s = sends();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].command, 20);
    EXPECT_EQ(payload_text(s[0]), "CallSecurityDevice");  // no NUL travels with it
    EXPECT_FALSE(s[0].has_header);
    // Every read asks for the full 2048-byte receive area with ext 1, and uses the 7 from the
    // environment as its time-out.
    for (const auto& r : reads()) {
        EXPECT_EQ(r.ext, 1);
        EXPECT_EQ(r.length, 2048);  // the receive area's size every time
        EXPECT_EQ(r.timeout_ms, 7);
    }
    // The record opened for the search is closed again, and no scripted handle is left open.
    EXPECT_EQ(calls(SCRIPTED_CLOSE).size(), 1u);
    EXPECT_EQ(scripted_open_handles(), 0);
}

TEST_F(DiscoveryTest, QuietReadsEndTheSearchAndOnlyCountedAnswersRestartThem) {
    // Nothing: the passes run until the quiet count exceeds 10.
    EXPECT_EQ(broadcast("x"), -2);
    EXPECT_EQ(reads().size(), 11u);
    // When nothing is listed, the request bytes copied into the buffer are not overwritten.
    EXPECT_EQ(buffer_[0], 'x');  // the request is left as it was

    // A refusal to a search counts nothing and does not restart the count.
    scripted_clear_calls();
    // A code-201 reply is not counted as an answer and does not restart the quiet count, so there
    // are still 11 reads.
    refusal(1, kMac);
    EXPECT_EQ(broadcast("x"), -2);
    EXPECT_EQ(reads().size(), 11u);

    // A counted answer on the third read restarts it.
    scripted_clear_calls();
    // Worked count: 2 empty reads, then the answer on the 3rd, which restarts the count; 11 more
    // quiet reads then follow, 2 + 1 + 11 = 14.
    scripted_queue_read_result(0);
    scripted_queue_read_result(0);
    answer(200, "MAC=1,IP=2");
    EXPECT_EQ(broadcast("x"), 1);
    EXPECT_EQ(reads().size(), 14u);
}

TEST_F(DiscoveryTest, IdleTimeOutEndsTheSearchBeforeTheQuietReads) {
    // A time-out of 0: the first pass runs, the next finds the line idle.
    EXPECT_EQ(broadcast("x", 20, 0), -2);
    EXPECT_LE(reads().size(), 2u);
}

// Twice in a row, or with another panel's answer between: one line per panel.
TEST_F(DiscoveryTest, APanelAnsweringAgainIsListedOnceWhateverCameBetween) {
    // The same MAC repeated, directly or after another panel's answer, is listed once; the first
    // text heard is the one kept.
    answer(200, "MAC=A,IP=1");
    answer(200, "MAC=A,IP=1");
    answer(200, "MAC=B,IP=2");
    answer(200, "MAC=A,IP=1");
    // A MAC that differs only in case counts as the same panel for the search list, unlike the
    // cache key checked further on.
    answer(200, "MAC=a,IP=1,name=again");  // the same MAC in another case
    EXPECT_EQ(broadcast("x"), 2);
    EXPECT_STREQ(buffer_.data(), "MAC=A,IP=1\r\nMAC=B,IP=2\r\n");
}

// Only an answer that names a panel becomes a line: a MAC always, an IP too
// over Ethernet (a serial line has no addresses to give).
TEST_F(DiscoveryTest, OnlyAnswersNamingAPanelAreListed) {
    // ethernet and serial say whether the answer is listed under each medium's rule.
    struct Case {
        const char* answer;
        bool ethernet;
        bool serial;
    };
    const Case cases[] = {
        {"MAC=02:56:50:00:00:01,IP=127.0.0.2", true, true},
        {"IP=127.0.0.2,name=no mac", false, false},
        {"MAC=,IP=127.0.0.2", false, false},
        {"MAC=02:56:50:00:00:01", false, true},
        {"MAC=02:56:50:00:00:01,IP=", false, true},
        {"GATEIP=127.0.0.1,MAC=02:56:50:00:00:01", false, true},
        {"name=nothing", false, false},
        {" ", false, false},
    };
    // The plug-in is loaded directly, so collect_answers can be driven with chosen options instead
    // of through an export.
    const auto plugin = dsc::load_plugin(SCRIPTED_PORT_PATH, false);
    ASSERT_TRUE(plugin);
    for (const auto& c : cases) {
        for (bool ethernet : {true, false}) {
            SCOPED_TRACE(std::string(c.answer) + (ethernet ? " over Ethernet" : " on a serial line"));
            // A full reset per run, so the queue holds only this case's single answer.
            scripted_reset();
            answer(200, c.answer);
            // The block {0, 5120} is the device address and package size the Ethernet address
            // changes and per-address searches use.
            auto link = dsc::open_link(*plugin, {0, 5120}, "127.255.255.255", 65535, nullptr);
            ASSERT_TRUE(link);
            dsc::LineArea area(4096);
            const bool listed = ethernet ? c.ethernet : c.serial;
            // The last option is the medium. The result is 1 if the single answer became a line,
            // and -2 if the search ended with nothing listed.
            EXPECT_EQ(dsc::collect_answers(*link, 20, "x", area, {60000, 1, 0, ethernet}), listed ? 1 : -2);
        }
    }
    // The searches apply the rule of their medium.
    scripted_reset();
    // A MAC without an IP is dropped by the broadcast, which is Ethernet, but listed by COMSEARCH,
    // a serial search.
    answer(200, "MAC=02:56:50:00:00:01");
    EXPECT_EQ(broadcast("x"), -2);
    scripted_reset();
    answer(200, "MAC=02:56:50:00:00:01");
    buffer_.assign(4096, '\0');
    int32_t cmd = 20;
    // The request length is 0, so the listed line starts at the beginning of the buffer.
    EXPECT_EQ(TALVEN_COMSEARCH(SCRIPTED_PORT_PATH, "/dev/ttyS9", &cmd, buffer_.data(), 0, 0), 1);
    EXPECT_STREQ(buffer_.data(), "MAC=02:56:50:00:00:01\r\n");
}

// A responder never decides how long a search lasts or how much it lists:
// the lines and the whole time are bounded, distinct answers or not.
TEST_F(DiscoveryTest, ASearchIsBoundedInLinesAndTimeWhateverTheAnswers) {
    const auto plugin = dsc::load_plugin(SCRIPTED_PORT_PATH, false);
    ASSERT_TRUE(plugin);
    auto open = [&] { return dsc::open_link(*plugin, {0, 5120}, "127.255.255.255", 65535, nullptr); };
    auto queue_panels = [](int n) {
        for (int i = 0; i < n; ++i) {
            const std::string text = "MAC=02:56:50:00:" + std::to_string(i / 100) + ":" + std::to_string(i % 100) +
                                     ",IP=127.0.1." + std::to_string(i % 250);
            answer(200, text);
        }
    };

    // The line count: at most max_lines, the rest left unread.
    queue_panels(8);
    auto link = open();
    ASSERT_TRUE(link);
    dsc::LineArea area(1 << 16);
    // The fifth option caps the lines at 5. Of 8 queued answers, 5 are listed, and the remaining 3
    // stay unread in the scripted queue.
    EXPECT_EQ(dsc::collect_answers(*link, 20, "x", area, {60000, 3, 0, true, 5}), 5);
    EXPECT_EQ(area.lines(), 5);
    EXPECT_EQ(scripted_pending_reads(), 3);

    // The whole time: a stream of new panels, each restarting the quiet
    // count, still ends once the exchange's time is up.
    scripted_reset();
    queue_panels(500);
    // The old link is reset before the new one opens, so its record is closed first.
    link.reset();
    link = open();
    ASSERT_TRUE(link);
    dsc::LineArea timed(1 << 20);
    // With 500 distinct panels, each one restarting the quiet count, the search ends because the
    // exchange's time runs out. Between 1 and 499 are listed, and replies are left unread.
    const int32_t listed = dsc::collect_answers(*link, 20, "x", timed, {60000, 3, 5, true, 1000, 1});
    EXPECT_GE(listed, 1);
    EXPECT_LT(listed, 500);
    EXPECT_GT(scripted_pending_reads(), 0);

    // An address change that hears only answers deciding nothing ends too.
    scripted_reset();
    // Code 202 decides nothing, so an await_verdict that hears only these would never reach a
    // verdict from the replies alone.
    for (int i = 0; i < 500; ++i) answer(202, "undecided");
    link.reset();
    link = open();
    ASSERT_TRUE(link);
    // await_verdict ends on time with -2, leaving some of the 500 replies unread.
    EXPECT_EQ(dsc::await_verdict(*link, {}, {60000, 3, 5, true, 1000, 1}), -2);
    EXPECT_GT(scripted_pending_reads(), 0);
}

TEST_F(DiscoveryTest, AnAnswerTooLongForTheReceiveAreaWithItsLineEndIsNotListed) {
    // Worked size: 2046 characters plus "\r\n" is exactly 2048, the receive area's length.
    // too_long gives 2047 + 2 = 2049 and is refused, even though it was queued first.
    std::string fits = "MAC=A,IP=1,";
    fits.resize(2046, 'a');  // with "\r\n": 2048
    std::string too_long = "MAC=B,IP=2,";
    too_long.resize(2047, 'b');
    answer(200, too_long);
    answer(200, fits);
    EXPECT_EQ(broadcast("x"), 1);
    EXPECT_EQ(std::string(buffer_.data()), fits + "\r\n");
}

// A serial search keeps the request at the start of the buffer and appends each line after it.
TEST_F(DiscoveryTest, SerialSearchListsAfterTheRequest) {
    answer(200, "MAC=A,IP=1");
    buffer_.assign(4096, '\0');
    std::memcpy(buffer_.data(), "0123456789", 10);
    int32_t cmd = 20;
    // The request is 10 bytes; 12345 is the time-out argument.
    EXPECT_EQ(TALVEN_COMSEARCH(SCRIPTED_PORT_PATH, "/dev/ttyS9", &cmd, buffer_.data(), 10, 12345), 1);
    EXPECT_STREQ(buffer_.data(), "0123456789MAC=A,IP=1\r\n");
    // The serial record is opened on the port path with port 0, device address 0 and package size
    // 5120.
    const auto init = calls(SCRIPTED_INIT);
    ASSERT_EQ(init.size(), 1u);
    EXPECT_STREQ(init[0].address, "/dev/ttyS9");
    EXPECT_EQ(init[0].port, 0);
    EXPECT_EQ(init[0].block.device_address, 0);
    EXPECT_EQ(init[0].block.package_size, 5120);
    EXPECT_EQ(payload_text(sends().at(0)), "0123456789");
}

TEST_F(DiscoveryTest, SecuredAnswerIsListedAsItsDeviceInformationAndCached) {
    // The sealed reply is listed as the device information it carries, not as the sealed text, and
    // is cached under kMac.
    answer(200, sealed_answer("MAC=02:56:50:AB:CD:EF,IP=127.0.0.9,Secured=1", kMac, "n-1", 1, "127.0.0.9"));
    answer(200, "MAC=02:56:50:00:00:02,IP=127.0.0.3");
    EXPECT_EQ(broadcast("CallSecurityDevice"), 2);
    EXPECT_STREQ(buffer_.data(),
                 "MAC=02:56:50:AB:CD:EF,IP=127.0.0.9,Secured=1\r\nMAC=02:56:50:00:00:02,IP=127.0.0.3\r\n");
    // The cached entry takes its nonce, IP and password-change flag from the seal, and value1 from
    // the first fixed value.
    const auto entry = dsc::cache_find(kMac);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->nonce, "n-1");
    EXPECT_EQ(entry->ip, "127.0.0.9");
    EXPECT_EQ(entry->password_change, 1);
    EXPECT_EQ(entry->value1, 1);
    EXPECT_EQ(dsc::cache_size(), 1u);
    // Exact bytes: another case is another MAC.
    EXPECT_FALSE(dsc::cache_find("02:56:50:ab:cd:ef"));
    // Clearing returns 0 whether or not anything was cached.
    EXPECT_EQ(TALVEN_ClearDeviceListCache(), 0);
    EXPECT_EQ(dsc::cache_size(), 0u);
    EXPECT_EQ(TALVEN_ClearDeviceListCache(), 0);  // on an empty cache too
}

TEST_F(DiscoveryTest, PlugInFailuresLeaveTheirCodeInTheLastError) {
    // Which code each failure gives. An unloadable library yields 0 from TALVEN_BROADCAST and -2
    // from the by-IP search, with last error -201 in both cases.
    int32_t cmd = 20;
    char buffer[64] = "x";
    EXPECT_EQ(TALVEN_BROADCAST("/nonexistent/libnothing.so", "127.255.255.255", &cmd, buffer, 1, 10), 0);
    EXPECT_EQ(TALVEN_LASTERROR(), -201);
    EXPECT_EQ(TALVEN_BROADCASTByIP("/nonexistent/libnothing.so", "127.255.255.255", &cmd, buffer, 1, 10), -2);
    EXPECT_EQ(TALVEN_LASTERROR(), -201);
    // A plug-in without a by-IP init yields last error -202, and no init is attempted.
    EXPECT_EQ(TALVEN_BROADCASTByIP(SCRIPTED_PORT_NOINITBYIP_PATH, "127.255.255.255", &cmd, buffer, 1, 10), -2);
    EXPECT_EQ(TALVEN_LASTERROR(), -202);
    EXPECT_TRUE(calls(SCRIPTED_INIT).empty());

    // A failing init yields -203 in the last error, and nothing is sent.
    scripted_set_init_failure(1, -10049);
    EXPECT_EQ(TALVEN_BROADCAST(SCRIPTED_PORT_PATH, "127.255.255.255", &cmd, buffer, 1, 10), 0);
    EXPECT_EQ(TALVEN_LASTERROR(), -203);
    EXPECT_TRUE(sends().empty());
    // For an address change 0 would read as accepted: the code is returned.
    cmd = 21;
    EXPECT_EQ(TALVEN_BROADCAST(SCRIPTED_PORT_PATH, "127.255.255.255", &cmd, buffer, 1, 10), -203);
    EXPECT_EQ(TALVEN_BROADCASTTRAVERSALIP(SCRIPTED_PORT_PATH, "127.255.255.255", &cmd, "MAC=1", 5, 100), -203);
    EXPECT_EQ(TALVEN_LASTERROR(), -203);
    // The extended traversal returns the load failure's -201 directly.
    EXPECT_EQ(TALVEN_BROADCASTTRAVERSALIPEX("/nonexistent/libnothing.so", "127.255.255.255", &cmd, "MAC=1", 5,
                                            nullptr, 100),
              -201);
}

TEST_F(DiscoveryTest, NullArgumentsAndOversizedTextsAreRefusedBeforeAnythingIsSent) {
    // Every case is evaluated when the array is built, and the check at the end shows that none
    // reached the scripted plug-in.
    int32_t cmd = 20;
    char buffer[4096] = "CallSecurityDevice";
    const std::string long_request(1024, 'r');
    const std::string long_traversal(2048, 'r');
    // 20 characters, one more than the 19 a destination may have.
    const char* long_destination = "127.255.255.255.1234";  // 20 characters
    struct Case {
        const char* what;
        int32_t result;
        int32_t expected;
    };
    // long_buffer holds 1024 'r' characters and then NULs. The by-IP case passes length 1 yet is
    // refused with -112, so the 1023 limit applies to the text in the buffer.
    char long_buffer[2048] = {};
    std::memcpy(long_buffer, long_request.data(), long_request.size());
    const Case cases[] = {
        {"broadcast without library", TALVEN_BROADCAST(nullptr, "1", &cmd, buffer, 1, 1), -100},
        {"broadcast without command", TALVEN_BROADCAST(SCRIPTED_PORT_PATH, "1", nullptr, buffer, 1, 1), -100},
        {"broadcast without buffer", TALVEN_BROADCAST(SCRIPTED_PORT_PATH, "1", &cmd, nullptr, 1, 1), -100},
        {"comsearch without port", TALVEN_COMSEARCH(SCRIPTED_PORT_PATH, nullptr, &cmd, buffer, 1, 0), -100},
        {"by ip without destination", TALVEN_BROADCASTByIP(SCRIPTED_PORT_PATH, nullptr, &cmd, buffer, 1, 1), -100},
        {"by ip request over 1023", TALVEN_BROADCASTByIP(SCRIPTED_PORT_PATH, "1", &cmd, long_buffer, 1, 1), -112},
        {"by ip destination over 19",
         TALVEN_BROADCASTByIP(SCRIPTED_PORT_PATH, long_destination, &cmd, buffer, 1, 1), -112},
        {"traversal without request", TALVEN_BROADCASTTRAVERSALIP(SCRIPTED_PORT_PATH, "1", &cmd, nullptr, 0, 1), -100},
        {"traversal request over 2047",
         TALVEN_BROADCASTTRAVERSALIP(SCRIPTED_PORT_PATH, "1", &cmd, long_traversal.c_str(), 0, 1), -112},
        {"traversal ex destination over 19",
         TALVEN_BROADCASTTRAVERSALIPEX(SCRIPTED_PORT_PATH, long_destination, &cmd, "MAC=1", 0, "pw", 1), -112},
        {"password change without mac",
         TALVEN_BROADCASTTRAVERSALIPModifyPassword(SCRIPTED_PORT_PATH, "1", &cmd, nullptr, "a", "b", 1), -100},
        {"password change without new password",
         TALVEN_BROADCASTTRAVERSALIPModifyPassword(SCRIPTED_PORT_PATH, "1", &cmd, kMac, "a", nullptr, 1), -100},
        {"SearchDevice without buffer", SearchDevice("UDP", "127.255.255.255", nullptr), -100},
        {"SearchDevice2 without request", SearchDevice2("UDP", "127.255.255.255", nullptr, buffer), -100},
        {"SearchDevice2 request over 1023",
         SearchDevice2("UDP", "127.255.255.255", long_request.c_str(), buffer), -112},
        {"SearchDeviceEx without type", SearchDeviceEx(nullptr, "127.255.255.255", "x", buffer), -100},
        {"ModifyIPAddress without request", ModifyIPAddress("UDP", "127.255.255.255", nullptr), -100},
        {"ModifyIPAddressEx without address", ModifyIPAddressEx("UDP", nullptr, "MAC=1", nullptr), -100},
        {"ModifyPassword without current", ModifyPassword("UDP", "127.255.255.255", kMac, nullptr, "b"), -100},
    };
    // The null checks give -100 and the length checks -112, for every export.
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    // No call at all reached the scripted transport, so every refusal happened before any load,
    // init or send.
    EXPECT_EQ(scripted_call_count(), 0);
}

TEST_F(DiscoveryTest, CommunicationTypeWordsAreComparedExactly) {
    // The buffer starts empty, to show that no refused word writes anything.
    char buffer[256] = {};
    // Words in neither group: searches give -202, ModifyIPAddress 0, the
    // other two -2; nothing is loaded or sent.
    EXPECT_EQ(SearchDevice("udp", "/nonexistent", buffer), -202);
    EXPECT_EQ(SearchDevice2("Serial", "/nonexistent", "x", buffer), -202);
    EXPECT_EQ(SearchDeviceEx("ethernet", "/nonexistent", "x", buffer), -202);
    EXPECT_EQ(SearchDeviceEx("RS232", "/nonexistent", "x", buffer), -202);
    EXPECT_EQ(ModifyIPAddress("eth", "/nonexistent", "MAC=1"), 0);
    EXPECT_EQ(ModifyIPAddressEx("RS485", "/nonexistent", "MAC=1", "pw"), -2);
    EXPECT_EQ(ModifyPassword("SerialPort", "/nonexistent", kMac, "a", "b"), -2);
    EXPECT_EQ(buffer[0], '\0');
}

// ---- address changes -------------------------------------------------------

TEST_F(DiscoveryTest, PlainTraversalSendsTheRequestUnchangedFromTheChosenAdapter) {
    answer(200, "", "127.0.0.5");
    int32_t cmd = 21;
    const char* request = "MAC=02:56:50:00:00:01,IP=127.0.0.50,SRCIPAddress=127.0.0.5";
    // 0 means the panel accepted. The request text reaches the panel unchanged, without its NUL.
    EXPECT_EQ(TALVEN_BROADCASTTRAVERSALIP(SCRIPTED_PORT_PATH, "127.255.255.255", &cmd, request, 3, 1000), 0);
    const auto s = sends();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].command, 21);
    EXPECT_EQ(payload_text(s[0]), request);
    const auto init = calls(SCRIPTED_INIT);
    ASSERT_EQ(init.size(), 1u);
    // The plain traversal opens by IP from the address choose_adapter_address picks, using the
    // Ethernet block of device address 0 and package 5120.
    EXPECT_EQ(init[0].by_ip, 1);
    EXPECT_EQ(std::string(init[0].local_ip), dsc::choose_adapter_address());
    EXPECT_EQ(init[0].block.device_address, 0);
    EXPECT_EQ(init[0].block.package_size, 5120);
}

TEST_F(DiscoveryTest, AddressChangeAnswersAreJudgedBySenderAndMac) {
    // The request names the panel in lower case and expects replies from 127.0.0.5. Each case
    // shows which replies decide the result and which are skipped until time runs out (-2).
    const std::string request = "MAC=02:56:50:ab:cd:ef,IP=127.0.0.50,SRCIPAddress=127.0.0.5";
    struct Case {
        const char* what;
        void (*queue)();
        int32_t expected;
    };
    // The first refusal case shows a refusal's MAC matched without regard to case. An error byte
    // of 0 is still turned into -1, so a refusal never reads as 0. A 201 reply with no error byte
    // is ignored.
    const Case cases[] = {
        {"accepted by the expected sender", [] { answer(200, "", "127.0.0.5"); }, 0},
        {"accepted from another address: ignored", [] { answer(200, "", "127.0.0.6"); }, -2},
        {"refusal whose MAC differs only in case",
         [] { refusal(-1, "02:56:50:AB:CD:EF", "127.0.0.5"); }, -1},
        {"refusal from another panel: ignored", [] { refusal(-101, "02:56:50:00:00:99", "127.0.0.5"); }, -2},
        {"refusal from the wrong address, then acceptance",
         [] {
             refusal(-101, "02:56:50:AB:CD:EF", "127.0.0.7");
             answer(200, "", "127.0.0.5");
         },
         0},
        {"refusal with error byte 0 never reads as accepted", [] { refusal(0, "02:56:50:ab:cd:ef"); }, -1},
        {"refusal without its error byte decides nothing", [] { answer(201, "", "127.0.0.5"); }, -2},
        {"no sender reported: accepted", [] { answer(200, ""); }, 0},
    };
    for (const auto& c : cases) {
        scripted_reset();
        c.queue();
        // Whatever the verdict, each case sends exactly one request from the single loopback
        // local.
        EXPECT_EQ(dsc::traverse_plain(target(), request, "127.0.0.1"), c.expected) << c.what;
        EXPECT_EQ(sends().size(), 1u) << c.what;
    }
}

TEST_F(DiscoveryTest, CachedPanelsRefusalsAreMatchedToTheCachedMacAndAnsweredFromTheCachedAddress) {
    cache_secured(1, "127.0.0.9");
    // Plain traversal of a cached MAC: the expected sender is the cached IP.
    answer(200, "", "127.0.0.8");
    refusal(-5, "02:56:50:ab:cd:ef", "127.0.0.9");
    EXPECT_EQ(dsc::traverse_plain(target(), "MAC=02:56:50:AB:CD:EF,IP=127.0.0.50", "127.0.0.1"), -5);
}

TEST_F(DiscoveryTest, PlainFormCarriesThePasswordAfterTheMacAndMovesRebootToTheEnd) {
    answer(200, "");
    int32_t cmd = 21;
    // Reboot is given before NetMask, to show that it is moved to the end.
    const char* request = "MAC=02:56:50:00:00:01,IP=127.0.0.50,Reboot=1,NetMask=255.0.0.0";
    EXPECT_EQ(TALVEN_BROADCASTTRAVERSALIPEX(SCRIPTED_PORT_PATH, "127.255.255.255", &cmd, request, 0, "s3cret", 1000),
              0);
    const auto s = sends();
    ASSERT_EQ(s.size(), 1u);
    // The password is inserted as ComPwd right after the MAC, and Reboot=1 goes last.
    EXPECT_EQ(payload_text(s[0]), "MAC=02:56:50:00:00:01,ComPwd=s3cret,IP=127.0.0.50,NetMask=255.0.0.0,Reboot=1");
}

TEST_F(DiscoveryTest, SecuredTraversalRequestForms) {
    struct Case {
        const char* what;
        const char* request;
        const char* password;
        bool cached;
        int32_t refusal;
        // Only cases that are not refused and go to an uncached panel have their text compared.
        std::string text;  // expected text when not refused and not sealed
    };
    const Case cases[] = {
        {"plain panel, no password: unchanged", "MAC=02:56:50:00:00:01,IP=1.2.3.4", nullptr, false, 0,
         "MAC=02:56:50:00:00:01,IP=1.2.3.4"},
        {"plain panel, empty password: unchanged", "MAC=02:56:50:00:00:01,IP=1.2.3.4", "", false, 0,
         "MAC=02:56:50:00:00:01,IP=1.2.3.4"},
        {"plain panel, ComPwd given: unchanged", "MAC=02:56:50:00:00:01,ComPwd=x,IP=1.2.3.4", "pw", false, 0,
         "MAC=02:56:50:00:00:01,ComPwd=x,IP=1.2.3.4"},
        {"plain panel, MAC not first", "IP=1.2.3.4,MAC=02:56:50:00:00:01,NetMask=255.0.0.0", "pw", false, 0,
         "MAC=02:56:50:00:00:01,ComPwd=pw,IP=1.2.3.4,NetMask=255.0.0.0"},
        {"plain form without MAC is refused", "IP=1.2.3.4", "pw", false, -13, ""},
        {"secured panel without password", "MAC=02:56:50:AB:CD:EF,IP=1.2.3.4", nullptr, true, -14, ""},
        {"secured panel with ComPwd", "MAC=02:56:50:AB:CD:EF,ComPwd=1,IP=1.2.3.4", "pw", true, -13, ""},
    };
    for (const auto& c : cases) {
        TALVEN_ClearDeviceListCache();
        // The entry stores kMac, so the cached cases are judged as a secured panel; the other
        // cases see an empty cache.
        if (c.cached) dsc::cache_store({0, 0, 0, 1, "n", "127.0.0.9", kMac});
        const auto prepared = dsc::prepare_secured_request(c.request, c.password);
        EXPECT_EQ(prepared.refusal, c.refusal) << c.what;
        if (c.refusal == 0) {
            EXPECT_EQ(prepared.text, c.text) << c.what;
        }
    }
}

TEST_F(DiscoveryTest, SecuredTraversalSealsTheSignedRequestWithTheCachedNonce) {
    cache_secured(1, "127.0.0.9");
    answer(200, "", "127.0.0.9");
    int32_t cmd = 21;
    const std::string request = "MAC=02:56:50:AB:CD:EF,IP=127.0.0.50,Reboot=1";
    EXPECT_EQ(TALVEN_BROADCASTTRAVERSALIPEX(SCRIPTED_PORT_PATH, "127.255.255.255", &cmd, request.c_str(), 0,
                                            "s3cret", 1000),
              0);
    const auto s = sends();
    ASSERT_EQ(s.size(), 1u);
    const std::string sent = payload_text(s[0]);
    // The sent text starts with ",data=" and ends with ",nonce=<cached nonce>". The cipher text is
    // what lies between them, taken from offset 6, the length of ",data=".
    ASSERT_EQ(sent.rfind(",data=", 0), 0u) << sent;
    const std::string nonce_item = ",nonce=nonce-of-panel-1";
    ASSERT_GT(sent.size(), nonce_item.size());
    EXPECT_EQ(sent.substr(sent.size() - nonce_item.size()), nonce_item);
    const std::string data = sent.substr(6, sent.size() - 6 - nonce_item.size());
    std::vector<char> plain(4096, '\0');
    // The nonce is the key that opens the sealed data.
    ASSERT_GT(RavixUtil_AESDecrypt("nonce-of-panel-1", data.c_str(), plain.data(), 4096), 0);
    const std::string opened = plain.data();
    // The opened text is the original request followed by ",signature=" and the signature, 11
    // characters past the match.
    const auto at = opened.find(",signature=");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(opened.substr(0, at), request);
    std::array<char, 256> key{};
    RavixUtil_MakeCommKey("s3cret", key.data());
    // The signature must verify against the request using the nonce and the key made from the
    // password.
    EXPECT_EQ(RavixUtil_VerifySignature("nonce-of-panel-1", key.data(), request.c_str(),
                                        opened.substr(at + 11).c_str()),
              RAVIXUTIL_OK);
}

TEST_F(DiscoveryTest, RefusedBeforeSendingStopsAfterOneAttemptAndSendsNothing) {
    // Both calls are refused before sending: a ComPwd to a secured panel gives -13, and no
    // password gives -14.
    cache_secured();
    int32_t cmd = 21;
    EXPECT_EQ(TALVEN_BROADCASTTRAVERSALIPEX(SCRIPTED_PORT_PATH, "127.255.255.255", &cmd,
                                            "MAC=02:56:50:AB:CD:EF,ComPwd=1", 0, "pw", 1000),
              -13);
    EXPECT_EQ(TALVEN_BROADCASTTRAVERSALIPEX(SCRIPTED_PORT_PATH, "127.255.255.255", &cmd, "MAC=02:56:50:AB:CD:EF", 0,
                                            nullptr, 1000),
              -14);
    EXPECT_TRUE(sends().empty());
    // Each call still opens one record before it is refused, and neither sends.
    EXPECT_EQ(calls(SCRIPTED_INIT).size(), 2u);  // one attempt each
}

TEST_F(DiscoveryTest, WithoutAnAnswerEveryLocalAddressIsTriedInTurn) {
    const std::vector<std::string> three = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    // With no answer, the secured traversal opens, sends and closes once per local address in list
    // order, then returns -2.
    EXPECT_EQ(dsc::traverse_secured(target(three), "MAC=02:56:50:00:00:01,IP=1.2.3.4", "pw"), -2);
    const auto init = calls(SCRIPTED_INIT);
    ASSERT_EQ(init.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(std::string(init[i].local_ip), three[i]);
    EXPECT_EQ(sends().size(), 3u);
    EXPECT_EQ(calls(SCRIPTED_CLOSE).size(), 3u);

    // The plain traversal sends every attempt from the one chosen adapter.
    scripted_clear_calls();
    // The plain traversal also makes one attempt per local address, but each opens from the single
    // adapter address it was given.
    EXPECT_EQ(dsc::traverse_plain(target(three), "MAC=02:56:50:00:00:01", "192.0.2.77"), -2);
    for (const auto& c : calls(SCRIPTED_INIT)) EXPECT_STREQ(c.local_ip, "192.0.2.77");
    EXPECT_EQ(calls(SCRIPTED_INIT).size(), 3u);

    // A refusal from the expected sender ends the secured attempts.
    scripted_clear_calls();
    // The refusal comes from the request's SRCIPAddress, so the first secured attempt takes it and
    // stops there with the panel's code.
    refusal(-101, "02:56:50:00:00:01", "127.0.0.5");
    EXPECT_EQ(dsc::traverse_secured(target(three), "MAC=02:56:50:00:00:01,SRCIPAddress=127.0.0.5", "pw"), -101);
    EXPECT_EQ(calls(SCRIPTED_INIT).size(), 1u);
}

TEST_F(DiscoveryTest, ExTurnsRefusal101Into97) {
    // The panel's -101 comes back from the extended export as -97.
    refusal(-101, "02:56:50:00:00:01", "127.0.0.5");
    int32_t cmd = 21;
    EXPECT_EQ(TALVEN_BROADCASTTRAVERSALIPEX(SCRIPTED_PORT_PATH, "127.255.255.255", &cmd,
                                            "MAC=02:56:50:00:00:01,SRCIPAddress=127.0.0.5", 0, "pw", 1000),
              -97);
    // The plain traversal goes on after a refusal, one attempt per local
    // address; its result is the last attempt's.
    for (size_t i = 0; i < dsc::local_addresses().size(); ++i) refusal(-101, "02:56:50:00:00:01", "127.0.0.5");
    EXPECT_EQ(TALVEN_BROADCASTTRAVERSALIP(SCRIPTED_PORT_PATH, "127.255.255.255", &cmd,
                                          "MAC=02:56:50:00:00:01,SRCIPAddress=127.0.0.5", 0, 1000),
              -101);
}

// Through the exported calls, as a host makes them, with the scripted
// plug-in storing the reply code as the whole int32_t the contract gives it:
// each refusal gives the panel's code (a positive error byte negated, so it
// never reads as success; the panel's 101, a wrong password or signature, as
// -97 from the secured change and as -101 from the others), and the protocol last error, written only on a
// plug-in failure, stays as it was.
TEST_F(DiscoveryTest, RefusalsThroughTheExportsGiveThePanelsCodeAndLeaveTheLastError) {
    // The plug-in search path is a ':'-separated list of the scripted port and zone directories,
    // which the named-word exports search.
    setenv("VANTSDK_PLUGIN_PATH", (std::string(SCRIPTED_PORT_DIR) + ":" + SCRIPTED_ZONE_DIR).c_str(), 1);
    // Plain-change cases queue one reply per attempt, one attempt for each local address.
    const size_t attempts = dsc::local_addresses().size();
    struct Case {
        const char* what;
        bool cached;
        int8_t error;      // the refusal's error byte; 0 here: the panel accepts
        const char* mac;   // the MAC text the refusal names
        const char* sender;
        int32_t (*call)();
        int32_t expected;
    };
    const auto modify_ex = [] {
        return ModifyIPAddressEx("UDP", "127.255.255.255", "MAC=02:56:50:AB:CD:EF,SRCIPAddress=127.0.0.5", "pw");
    };
    const auto modify_cached = [] { return ModifyIPAddressEx("UDP", "127.255.255.255", "MAC=02:56:50:AB:CD:EF", "pw"); };
    const auto modify_plain = [] {
        return ModifyIPAddress("UDP", "127.255.255.255", "MAC=02:56:50:AB:CD:EF,SRCIPAddress=127.0.0.5");
    };
    const auto change_password = [] { return ModifyPassword("UDP", "127.255.255.255", kMac, "old", "new"); };
    const Case cases[] = {
        {"-5 from the expected sender", false, -5, kMac, "127.0.0.5", modify_ex, -5},
        {"a cached panel refusing with its MAC in lower case", true, -5, "02:56:50:ab:cd:ef", "127.0.0.9",
         modify_cached, -5},
        {"-101, a wrong password or signature, becomes -97", false, -101, kMac, "127.0.0.5", modify_ex, -97},
        {"the plain change's -101 stays", false, -101, kMac, "127.0.0.5", modify_plain, -101},
        {"a positive error byte is negated", false, 0x7e, kMac, "127.0.0.5", modify_ex, -0x7e},
        {"a cached panel's positive error byte", true, 0x7e, kMac, "127.0.0.9", modify_cached, -0x7e},
        {"the plain change: -5", false, -5, kMac, "127.0.0.5", modify_plain, -5},
        {"the plain change: a positive byte", false, 1, kMac, "127.0.0.5", modify_plain, -1},
        {"the password change refused", true, -101, "02:56:50:ab:cd:ef", "127.0.0.9", change_password, -101},
        {"the password change: a positive byte", true, 0x7e, kMac, "127.0.0.9", change_password, -0x7e},
        {"the password change accepted", true, 0, kMac, "127.0.0.9", change_password, 0},
        {"the change accepted", false, 0, kMac, "127.0.0.5", modify_ex, 0},
    };
    // A sentinel stored before each call. Its survival shows that panel refusals do not write the
    // last error.
    constexpr int32_t kEarlier = -4711;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the cache and resetting the transport make each case start uncached, except
        // where cache_secured adds kMac again.
        TALVEN_ClearDeviceListCache();
        scripted_reset();
        if (c.cached) cache_secured(1, "127.0.0.9");
        // The plain change goes on from attempt to attempt: each hears the panel.
        for (size_t i = 0; i < (c.call == +modify_plain ? attempts : 1); ++i) {
            if (c.error == 0)
                answer(200, "", c.sender);
            else
                refusal(c.error, c.mac, c.sender);
        }
        vant::protocol::set_last_error(kEarlier);
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_EQ(TALVEN_LASTERROR(), kEarlier);
    }

    // A search that lists a panel leaves the last error alone too.
    scripted_reset();
    std::vector<char> buffer(64 * 1024, '\0');
    // The unary plus turns each lambda into a plain function pointer, so all three share one type
    // in the braced list.
    for (auto search : {+[](char* b) { return SearchDevice("UDP", "127.255.255.255", b); },
                        +[](char* b) { return SearchDevice2("UDP", "127.255.255.255", "CallSecurityDevice", b); },
                        +[](char* b) { return SearchDeviceEx("UDP", "127.255.255.255", "extended", b); }}) {
        // One answer per search. Each search lists it as 1 line and leaves the sentinel in place.
        answer(200, "MAC=02:56:50:00:00:07,IP=127.0.0.7");
        vant::protocol::set_last_error(kEarlier);
        EXPECT_EQ(search(buffer.data()), 1);
        EXPECT_EQ(TALVEN_LASTERROR(), kEarlier);
    }
}

TEST_F(DiscoveryTest, PasswordChangeWorksOnlyForAPanelCachedWithItsFlag) {
    int32_t cmd = 21;
    // Not cached.
    EXPECT_EQ(TALVEN_BROADCASTTRAVERSALIPModifyPassword(SCRIPTED_PORT_PATH, "127.255.255.255", &cmd, kMac, "old",
                                                        "new", 1000),
              -13);
    EXPECT_TRUE(sends().empty());
    // Cached without the flag.
    cache_secured(0);
    EXPECT_EQ(TALVEN_BROADCASTTRAVERSALIPModifyPassword(SCRIPTED_PORT_PATH, "127.255.255.255", &cmd, kMac, "old",
                                                        "new", 1000),
              -13);
    EXPECT_TRUE(sends().empty());

    // Cached with it: "MAC=..,ComPwd=<new key>" signed with the current key.
    cache_secured(1, "127.0.0.9");
    answer(200, "", "127.0.0.8");  // another address: ignored
    answer(200, "", "127.0.0.9");
    EXPECT_EQ(TALVEN_BROADCASTTRAVERSALIPModifyPassword(SCRIPTED_PORT_PATH, "127.255.255.255", &cmd, kMac, "old",
                                                        "new", 1000),
              0);
    const auto s = sends();
    ASSERT_EQ(s.size(), 1u);
    const std::string sent = payload_text(s[0]);
    const std::string nonce_item = ",nonce=nonce-of-panel-1";
    ASSERT_EQ(sent.rfind(",data=", 0), 0u);
    // The sealed form is the same as the secured traversal's: cipher text between ",data=" and the
    // nonce item.
    const std::string data = sent.substr(6, sent.size() - 6 - nonce_item.size());
    std::vector<char> plain(4096, '\0');
    ASSERT_GT(RavixUtil_AESDecrypt("nonce-of-panel-1", data.c_str(), plain.data(), 4096), 0);
    std::array<char, 256> new_key{}, old_key{};
    RavixUtil_MakeCommKey("new", new_key.data());
    RavixUtil_MakeCommKey("old", old_key.data());
    const std::string opened = plain.data();
    // The plain text is "MAC=<kMac>,ComPwd=<key made from the new password>", signed with the key
    // made from the current password.
    const std::string text = std::string("MAC=") + kMac + ",ComPwd=" + new_key.data();
    ASSERT_EQ(opened.rfind(text + ",signature=", 0), 0u) << opened;
    EXPECT_EQ(RavixUtil_VerifySignature("nonce-of-panel-1", old_key.data(), text.c_str(),
                                        opened.substr(text.size() + 11).c_str()),
              RAVIXUTIL_OK);

    // A refusal from another panel does not count; one from this panel does.
    scripted_clear_calls();
    // A refusal naming another MAC is skipped. This panel's refusal, given in lower case, decides
    // the result as -101.
    refusal(-101, "02:56:50:00:00:02", "127.0.0.9");
    refusal(-101, "02:56:50:ab:cd:ef", "127.0.0.9");
    EXPECT_EQ(dsc::traverse_password_change(target(), kMac, "old", "new"), -101);
}

TEST_F(DiscoveryTest, WithoutASiteKeyASecuredRequestIsNotSent) {
    cache_secured();
    // With the site key removed after caching, neither secured request can be prepared, and both
    // return ERR_DISCOVERY_SECURITY without sending.
    unsetenv("VANTSDK_SITE_KEY");
    int32_t cmd = 21;
    EXPECT_EQ(TALVEN_BROADCASTTRAVERSALIPEX(SCRIPTED_PORT_PATH, "127.255.255.255", &cmd, "MAC=02:56:50:AB:CD:EF", 0,
                                            "pw", 1000),
              ERR_DISCOVERY_SECURITY);
    EXPECT_EQ(TALVEN_BROADCASTTRAVERSALIPModifyPassword(SCRIPTED_PORT_PATH, "127.255.255.255", &cmd, kMac, "a", "b",
                                                        1000),
              ERR_DISCOVERY_SECURITY);
    EXPECT_TRUE(sends().empty());
}

// ---- searches from every local address -------------------------------------

TEST_F(DiscoveryTest, SearchFromEveryLocalAddressOpensOneWorkerEachAndTerminatesTheMergedText) {
    answer(200, "MAC=A,IP=1");
    // The buffer is filled with 'z', so the EXPECT_STREQ below passes only if the merged text is
    // NUL-terminated.
    buffer_.assign(4096, 'z');
    std::strcpy(buffer_.data(), "CallSecurityDevice");
    int32_t cmd = 20;
    const auto locals = dsc::local_addresses();
    ASSERT_FALSE(locals.empty());
    // The length given is 9999, yet every send carries just the request text. The single queued
    // answer yields one merged line.
    EXPECT_EQ(TALVEN_BROADCASTByIP(SCRIPTED_PORT_PATH, "127.255.255.255", &cmd, buffer_.data(), 9999, 3000), 1);
    EXPECT_STREQ(buffer_.data(), "MAC=A,IP=1\r\n");  // NUL-terminated
    auto init = calls(SCRIPTED_INIT);
    // One worker per local address, each opened by IP on port 65535 with device address 0 and
    // package size 5120.
    ASSERT_EQ(init.size(), locals.size());
    std::vector<std::string> used;
    for (const auto& c : init) {
        EXPECT_EQ(c.by_ip, 1);
        EXPECT_EQ(c.port, 65535);
        EXPECT_EQ(c.block.device_address, 0);
        EXPECT_EQ(c.block.package_size, 5120);
        used.emplace_back(c.local_ip);
    }
    // The workers may start in any order, so the two lists are compared sorted.
    std::sort(used.begin(), used.end());
    auto expected = locals;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(used, expected);
    for (const auto& s : sends()) EXPECT_EQ(payload_text(s), "CallSecurityDevice");
}

TEST_F(DiscoveryTest, SearchDeviceEmptiesTheCacheAndSearchDevice2KeepsItForItsWord) {
    setenv("VANTSDK_PLUGIN_PATH", (std::string(SCRIPTED_PORT_DIR) + ":" + SCRIPTED_ZONE_DIR).c_str(), 1);
    std::vector<char> buffer(64 * 1024, '\0');
    // An entry with a MAC the search will not hear, to show whether the search empties the cache.
    dsc::cache_store({0, 0, 0, 1, "n", "127.0.0.9", "earlier"});
    // SearchDevice sends "CallSecurityDevice" with command 20 and empties the cache. With no
    // answer it returns -2, and the buffer keeps the request it was given.
    EXPECT_EQ(SearchDevice("UDP", "127.255.255.255", buffer.data()), -2);
    EXPECT_STREQ(buffer.data(), "CallSecurityDevice");
    EXPECT_EQ(dsc::cache_size(), 0u);
    for (const auto& s : sends()) {
        EXPECT_EQ(s.command, 20);
        EXPECT_EQ(payload_text(s), "CallSecurityDevice");
    }

    dsc::cache_store({0, 0, 0, 1, "n", "127.0.0.9", "earlier"});
    // SearchDevice2 keeps the cache for this word, and SearchDeviceEx keeps it as well, sending
    // with command 124. A different SearchDevice2 word empties the cache.
    EXPECT_EQ(SearchDevice2("Eth", "127.255.255.255", "CallsecurityDevicePsG", buffer.data()), -2);
    EXPECT_EQ(dsc::cache_size(), 1u);
    EXPECT_EQ(SearchDeviceEx("Ethernet", "127.255.255.255", "extended", buffer.data()), -2);
    EXPECT_EQ(dsc::cache_size(), 1u);
    EXPECT_EQ(sends().back().command, 124);
    EXPECT_EQ(SearchDevice2("UDP", "127.255.255.255", "other", buffer.data()), -2);
    EXPECT_EQ(dsc::cache_size(), 0u);
}

// ---- texts -----------------------------------------------------------------

TEST(DiscoveryTexts, DuplicateBatchDropsOnlyLinesWhoseIpAndMacAreBothListed) {
    struct Case {
        const char* what;
        const char* merged;
        const char* batch;
        const char* expected;
        int32_t appended;
    };
    // appended counts only the new lines. A line is dropped only when both its MAC and its exact
    // IP value appear in one merged line. GATEIP does not count as IP, and a line without a MAC is
    // always kept.
    const Case cases[] = {
        {"new batch", "", "MAC=A,IP=1\r\nMAC=B,IP=2\r\n", "MAC=A,IP=1\r\nMAC=B,IP=2\r\n", 2},
        {"first line known, second only this worker heard", "MAC=A,IP=1\r\n", "MAC=A,IP=1\r\nMAC=B,IP=2\r\n",
         "MAC=A,IP=1\r\nMAC=B,IP=2\r\n", 1},
        {"IP value inside a longer one is not the same", "MAC=A,IP=10.0.0.10\r\n", "MAC=A,IP=10.0.0.1\r\n",
         "MAC=A,IP=10.0.0.10\r\nMAC=A,IP=10.0.0.1\r\n", 1},
        {"GATEIP is not IP", "MAC=A,GATEIP=1,IP=3\r\n", "MAC=A,IP=1\r\n", "MAC=A,GATEIP=1,IP=3\r\nMAC=A,IP=1\r\n", 1},
        {"line without MAC is never a duplicate", "IP=1\r\n", "IP=1\r\n", "IP=1\r\nIP=1\r\n", 1},
    };
    for (const auto& c : cases) {
        std::string merged = c.merged;
        EXPECT_EQ(dsc::merge_batch(merged, 1024, c.batch), c.appended) << c.what;
        EXPECT_EQ(merged, c.expected) << c.what;
    }
    // Only whole lines, and only what fits, are kept and counted.
    std::string merged;
    // Worked size: the first 12-byte line fits in 20, but both lines together would take 24, so
    // only the first is kept and counted.
    EXPECT_EQ(dsc::merge_batch(merged, 20, "MAC=A,IP=1\r\nMAC=B,IP=2\r\n"), 1);
    EXPECT_EQ(merged, "MAC=A,IP=1\r\n");
}

TEST(DiscoveryTexts, LineAreaKeepsWholeLinesOnly) {
    // Worked size: "abcd\r\n" takes 6 of the 10 bytes. "efgh\r\n" would make 12 and is refused
    // whole, while "ef\r\n" fills the area to exactly 10.
    dsc::LineArea area(10);
    EXPECT_TRUE(area.append("abcd\r\n"));
    EXPECT_FALSE(area.append("efgh\r\n"));
    EXPECT_TRUE(area.append("ef\r\n"));
    EXPECT_EQ(area.text(), "abcd\r\nef\r\n");
    EXPECT_EQ(area.lines(), 2);
    EXPECT_EQ(area.last_line(), "ef\r\n");
}

TEST(DiscoveryTexts, AdapterChoice) {
    using vant::platform::LocalInterface;
    // Builds an interface that is up and not loopback unless told otherwise.
    auto iface = [](const char* name, const char* address, bool loopback = false, bool up = true) {
        LocalInterface i;
        i.name = name;
        i.address = address;
        i.loopback = loopback;
        i.up = up;
        return i;
    };
    struct Case {
        const char* what;
        std::vector<LocalInterface> list;
        const char* expected;
    };
    const Case cases[] = {
        {"first usable", {iface("lo", "127.0.0.1", true), iface("eth0", "192.0.2.2"), iface("eth1", "198.18.0.1")},
         "192.0.2.2"},
        {"VMware adapters skipped", {iface("VMware1", "10.0.0.1"), iface("vmeare2", "10.0.0.2"), iface("e", "10.0.0.3")},
         "10.0.0.3"},
        {"interface that is down skipped", {iface("eth0", "10.0.0.1", false, false), iface("eth1", "10.0.0.2")},
         "10.0.0.2"},
        {"none qualifies: the last", {iface("VMware1", "10.0.0.1"), iface("VMware2", "10.0.0.2")}, "10.0.0.2"},
        {"only loopback: none", {iface("lo", "127.0.0.1", true)}, ""},
        {"0.0.0.0 skipped", {iface("a", "0.0.0.0"), iface("b", "10.1.1.1")}, "10.1.1.1"},
    };
    for (const auto& c : cases) EXPECT_EQ(dsc::choose_adapter_address(c.list), c.expected) << c.what;
}

TEST(DiscoveryTexts, PlainRequestForms) {
    struct Case {
        const char* request;
        const char* expected;
    };
    // ComPwd goes right after the MAC and Reboot moves to the end. A request with only a MAC, or
    // only a MAC and Reboot, leaves the comma runs shown.
    const Case cases[] = {
        {"MAC=02:56:50:00:00:01,IP=1,Reboot=1,NetMask=2", "MAC=02:56:50:00:00:01,ComPwd=pw,IP=1,NetMask=2,Reboot=1"},
        {"MAC=02:56:50:00:00:01,Reboot=1", "MAC=02:56:50:00:00:01,ComPwd=pw,,Reboot=1"},
        {"MAC=02:56:50:00:00:01,IP=1", "MAC=02:56:50:00:00:01,ComPwd=pw,IP=1"},
        {"MAC=02:56:50:00:00:01", "MAC=02:56:50:00:00:01,ComPwd=pw,"},
    };
    for (const auto& c : cases) EXPECT_EQ(dsc::plain_request(c.request, "pw").value_or("(none)"), c.expected);
    // Without a MAC there is no plain form: the result is nullopt.
    EXPECT_FALSE(dsc::plain_request("IP=1", "pw"));
    // The source IP and the MAC are found wherever they stand in the request.
    EXPECT_EQ(dsc::request_source_ip("MAC=1,SRCIPAddress=127.0.0.5,IP=2"), "127.0.0.5");
    EXPECT_EQ(dsc::request_mac("IP=1,MAC=02:56:50:00:00:01,X=1").value_or(""), "02:56:50:00:00:01");
}

// An answer line is read item by item: a key inside another key does not
// count, the first item of a key wins, the line break is not part of a value.
TEST(DiscoveryTexts, AnswerItems) {
    struct Case {
        const char* line;
        const char* key;
        std::optional<std::string_view> value;
    };
    // "GATEIPAddress" and "GATEIP" do not match the key "IP". The first of two IP items wins. A
    // bare "\n" or "\r\n" ends a value. An empty value is returned as "", which is distinct from
    // the nullopt given when the key is absent.
    const Case cases[] = {
        {"MAC=02:56:50:00:00:01,GATEIPAddress=1.1.1.1,IP=127.0.0.2\r\n", "IP", "127.0.0.2"},
        {"GATEIP=1.1.1.1,NetMask=255.0.0.0", "IP", std::nullopt},
        {"IP=1,IP=2", "IP", "1"},
        {"IP=\r\n", "IP", ""},
        {"MAC=aa\nIP=1", "MAC", "aa"},
        {"SN=1", "MAC", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(dsc::item_value(c.line, c.key), c.value) << c.key << " in " << c.line;
}

}  // namespace
