// The command exchange through TALVEN_SENDCMD: attempts and reads, stale
// replies across the 16-bit wrap, session headers, reply codes, transport
// errors, and the reply area limits.
#include <array>

#include "protocol_fixture.h"

using namespace protocol_test;

namespace {

constexpr uint16_t kCountCommand = 10;  // a count request, whose reply must be its own
// The session's receive area: the largest frame's data, its header and one byte.
constexpr int32_t kReceiveArea = 65536 + 4 + 1;

class ExchangeTest : public ProtocolTest {
protected:
    // One exchange of command with payload; the reply area holds capacity bytes.
    int32_t send(uint16_t command, const Bytes& payload = {}, int32_t capacity = 64, int32_t timeout = 1000) {
        buffer_.assign(std::max<size_t>(payload.size(), static_cast<size_t>(std::max(capacity, 0))), 0xEE);
        std::copy(payload.begin(), payload.end(), buffer_.begin());
        command_ = command;
        length_ = capacity;
        return TALVEN_SENDCMD(session_, &command_, buffer_.data(), &length_, static_cast<int32_t>(payload.size()),
                              timeout);
    }
    Bytes reply_data() const { return Bytes(buffer_.begin(), buffer_.begin() + std::max(length_, 0)); }

    Bytes buffer_;
    uint16_t command_ = 0;
    int32_t length_ = 0;
};

TEST_F(ExchangeTest, OpenSendsSessionOpenAndLaterCommandsCarryTheSessionHeader) {
    reply(CMD_ACK_OK);
    ASSERT_NE(open("", "sendpause=0", 0x1201), nullptr);
    EXPECT_EQ(error_, 0);
    EXPECT_EQ(TALVEN_LASTERROR(), 0);

    const auto all = calls();
    ASSERT_GE(all.size(), 5u);
    // NAME, INIT, FLUSH, SEND 118, READ.
    const auto init = calls(SCRIPTED_INIT);
    ASSERT_EQ(init.size(), 1u);
    EXPECT_STREQ(init[0].address, "127.0.0.1");
    EXPECT_EQ(init[0].port, 0x1201);
    EXPECT_EQ(init[0].extra, 0);
    EXPECT_EQ(init[0].block.mark_aa, 0xAA);
    EXPECT_EQ(init[0].block.device_address, 0x01);  // low byte of the port
    EXPECT_EQ(init[0].block.mark_55, 0x55);
    EXPECT_EQ(init[0].block.timeout_ms, 3000);
    EXPECT_EQ(init[0].block.package_size, 5120);
    EXPECT_EQ(init[0].block.bulk_timeout_ms, 600000);

    auto s = sends();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].command, CMD_OPEN_SESSION);
    EXPECT_EQ(s[0].length, 0);
    EXPECT_TRUE(s[0].has_header);
    EXPECT_EQ(s[0].session_id, 0);
    EXPECT_EQ(s[0].replay_id, 1);
    EXPECT_EQ(s[0].block.session_flag, 1);
    EXPECT_EQ(calls(SCRIPTED_FLUSH).size(), 1u);
    ASSERT_EQ(reads().size(), 1u);
    EXPECT_EQ(reads()[0].timeout_ms, 3000);
    EXPECT_EQ(reads()[0].length, kReceiveArea);  // the session's own area, header room included

    // The panel names its session in the header of the next reply.
    scripted_clear_calls();
    reply(CMD_ACK_OK, bytes("abc"), SCRIPTED_HEADER, 0x1234, 2);
    EXPECT_EQ(send(CMD_GET_PARAM, bytes("x"), 16), 0);
    EXPECT_EQ(command_, CMD_ACK_OK);
    EXPECT_EQ(reply_data(), bytes("abc"));
    // The area is zeroed from the end of the reply up to its capacity.
    for (int i = 3; i < 16; ++i) EXPECT_EQ(buffer_[i], 0) << i;
    s = sends();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].session_id, 0);
    EXPECT_EQ(s[0].replay_id, 2);
    EXPECT_EQ(payload_text(s[0]), "x");

    scripted_clear_calls();
    reply(CMD_ACK_OK);
    EXPECT_EQ(send(CMD_GET_PARAM), 0);
    s = sends();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].session_id, 0x1234);
    EXPECT_EQ(s[0].replay_id, 3);
}

struct AttemptCase {
    uint16_t command;
    int32_t timeout;
    size_t sends;
    size_t reads;
};

class AttemptLimitTest : public ExchangeTest, public ::testing::WithParamInterface<AttemptCase> {};

TEST_P(AttemptLimitTest, SilentPanelGetsTheAttemptsAndAtMostThreeReads) {
    open_accepted();
    const AttemptCase& c = GetParam();
    EXPECT_EQ(send(c.command, {}, 64, c.timeout), ERR_NO_RESPONSE);
    EXPECT_EQ(command_, c.command);  // no reply: the command stays
    EXPECT_EQ(sends().size(), c.sends);
    EXPECT_EQ(reads().size(), c.reads);
    EXPECT_EQ(calls(SCRIPTED_FLUSH).size(), 1u);  // once per exchange
    for (const auto& r : reads()) EXPECT_EQ(r.timeout_ms, c.timeout);
}

INSTANTIATE_TEST_SUITE_P(Commands, AttemptLimitTest,
                         ::testing::Values(AttemptCase{CMD_GET_PARAM, 1000, 4, 3},
                                           AttemptCase{CMD_AUTH_COMMKEY, 1000, 2, 2},
                                           AttemptCase{CMD_OPEN_SESSION, 1000, 2, 2},
                                           AttemptCase{CMD_AUTH_COMMKEY_AREA, 1000, 2, 2},
                                           AttemptCase{CMD_AUTH_AREACODE, 1000, 4, 3},
                                           AttemptCase{CMD_GET_PARAM, 0, 1, 1},
                                           AttemptCase{CMD_OPEN_SESSION, 0, 1, 1}));

TEST_F(ExchangeTest, StaleReplyIsDroppedAndReadAgain) {
    open_accepted();  // session ReplayID 1; this exchange sends 2
    reply(CMD_ACK_OK, bytes("old"), SCRIPTED_HEADER, 0, 1);
    reply(CMD_ACK_OK, bytes("new"), SCRIPTED_HEADER, 0, 2);
    EXPECT_EQ(send(CMD_GET_PARAM), 0);
    EXPECT_EQ(reply_data(), bytes("new"));
    EXPECT_EQ(sends().size(), 1u);
    EXPECT_EQ(reads().size(), 2u);
}

TEST_F(ExchangeTest, FailedExchangeUsesUpItsReplayIdSoItsLateReplyIsStale) {
    open_accepted();  // session ReplayID 1
    EXPECT_EQ(send(CMD_GET_PARAM, {}, 64, 0), -2);  // sends 2, nothing comes back in time
    EXPECT_EQ(sends().back().replay_id, 2);
    scripted_clear_calls();
    reply(CMD_ACK_OK, bytes("late"), SCRIPTED_HEADER, 0, 2);  // the answer to the failed request
    reply(CMD_ACK_OK, bytes("mine"), SCRIPTED_HEADER, 0, 3);
    EXPECT_EQ(send(CMD_GET_PARAM), 0);
    EXPECT_EQ(sends()[0].replay_id, 3);
    EXPECT_EQ(reply_data(), bytes("mine"));
    EXPECT_EQ(reads().size(), 2u);
}

// Stale replies on every read, the third included: the exchange fails with
// -2, the command stays the one sent, and the caller's buffer holds nothing
// of the other requests' replies.
TEST_F(ExchangeTest, StaleReplyIsDroppedOnEveryReadTheThirdIncluded) {
    struct Case {
        const char* name;
        int quiet_before;  // quiet reads queued before the stale replies
        int stale;
    } cases[] = {
        {"three stale replies", 0, 3},
        {"two quiet reads then a stale reply", 2, 1},
        {"one quiet read then two stale replies", 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_accepted();  // session ReplayID 1; the exchange sends 2
        for (int i = 0; i < c.quiet_before; ++i) scripted_queue_read_result(0);
        for (int i = 0; i < c.stale; ++i) reply(CMD_ACK_OK, bytes("count:0042"), SCRIPTED_HEADER, 0, 1);
        EXPECT_EQ(send(kCountCommand, bytes("req"), 64), ERR_NO_RESPONSE);
        EXPECT_EQ(command_, kCountCommand);
        EXPECT_EQ(length_, 0);
        for (size_t i = 0; i < buffer_.size(); ++i) ASSERT_NE(buffer_[i], 'c') << i;
        EXPECT_EQ(reads().size(), 3u);
        EXPECT_EQ(sends().size(), 4u);  // after the third read, attempts only send
        EXPECT_EQ(scripted_pending_reads(), 0);
        close();
        scripted_reset();
    }
}

// A reply of this request after stale ones is taken, on any of the three reads.
TEST_F(ExchangeTest, OwnReplyAfterStaleOnesIsTaken) {
    open_accepted();
    reply(CMD_ACK_OK, bytes("a"), SCRIPTED_HEADER, 0, 0);
    reply(CMD_ACK_OK, bytes("b"), SCRIPTED_HEADER, 0, 1);
    reply(CMD_ACK_OK, bytes("c"), SCRIPTED_HEADER, 0, 2);
    EXPECT_EQ(send(CMD_GET_PARAM), 0);
    EXPECT_EQ(reply_data(), bytes("c"));
    EXPECT_EQ(reads().size(), 3u);
    EXPECT_EQ(sends().size(), 1u);
}

TEST_F(ExchangeTest, ReadsAreCountedOverAllAttempts) {
    open_accepted();
    // Two quiet reads, then the reply to the retried request on the third read.
    scripted_queue_read_result(0);
    scripted_queue_read_result(0);
    reply(CMD_ACK_OK, bytes("mine"), SCRIPTED_HEADER, 0, 2);
    EXPECT_EQ(send(CMD_GET_PARAM), 0);
    EXPECT_EQ(reply_data(), bytes("mine"));
    EXPECT_EQ(sends().size(), 3u);
    EXPECT_EQ(reads().size(), 3u);
}

TEST_F(ExchangeTest, StaleReplyIsRecognisedAcrossTheReplayIdWrap) {
    open_accepted();
    // Move the session's ReplayID to 0xFFFE with replies ahead of the one sent
    // (each less than half the 16-bit circle ahead, so never stale).
    for (uint16_t ahead : {uint16_t{0x7000}, uint16_t{0xE000}, uint16_t{0xFFFE}}) {
        reply(CMD_ACK_OK, {}, SCRIPTED_HEADER, 0, ahead);
        ASSERT_EQ(send(CMD_GET_PARAM), 0);
    }
    ASSERT_EQ(reads().size(), 3u);

    // Sends 0xFFFF: 0xFFFE is stale.
    scripted_clear_calls();
    reply(CMD_ACK_OK, bytes("old"), SCRIPTED_HEADER, 0, 0xFFFE);
    reply(CMD_ACK_OK, bytes("ffff"), SCRIPTED_HEADER, 0, 0xFFFF);
    ASSERT_EQ(send(CMD_GET_PARAM), 0);
    EXPECT_EQ(sends()[0].replay_id, 0xFFFF);
    EXPECT_EQ(reply_data(), bytes("ffff"));
    EXPECT_EQ(reads().size(), 2u);

    // Sends 0x0000 after the wrap: 0xFFFF is still recognised as late.
    scripted_clear_calls();
    reply(CMD_ACK_OK, bytes("late"), SCRIPTED_HEADER, 0, 0xFFFF);
    reply(CMD_ACK_OK, bytes("zero"), SCRIPTED_HEADER, 0, 0x0000);
    ASSERT_EQ(send(CMD_GET_PARAM), 0);
    EXPECT_EQ(sends()[0].replay_id, 0x0000);
    EXPECT_EQ(reply_data(), bytes("zero"));
    EXPECT_EQ(reads().size(), 2u);

    // A reply ahead of the one sent is not stale.
    scripted_clear_calls();
    reply(CMD_ACK_OK, bytes("ahead"), SCRIPTED_HEADER, 0, 0x0005);
    ASSERT_EQ(send(CMD_GET_PARAM), 0);
    EXPECT_EQ(reply_data(), bytes("ahead"));
    EXPECT_EQ(reads().size(), 1u);
}

TEST_F(ExchangeTest, ShortFrameIsNotCheckedForStaleness) {
    open_accepted();
    // A count below 12 cannot carry a checked header: taken as it comes.
    scripted_queue_raw(CMD_ACK_OK, bytes("zz").data(), 2, SCRIPTED_HEADER, 0, 0, 11, 6);
    EXPECT_EQ(send(CMD_GET_PARAM), 0);
    EXPECT_EQ(reads().size(), 1u);
    EXPECT_EQ(reply_data(), bytes("zz"));
}

struct TransportErrorCase {
    const char* name;
    bool at_send;      // else at read
    int32_t code;
    int32_t expected;
    size_t sends;
};

class TransportErrorTest : public ExchangeTest, public ::testing::WithParamInterface<TransportErrorCase> {};

TEST_P(TransportErrorTest, ErrorsStopOrRetryAsTheContractSays) {
    open_accepted();
    const auto& c = GetParam();
    if (c.at_send)
        scripted_queue_send_result(c.code);
    else
        scripted_queue_read_result(c.code);
    reply(CMD_ACK_OK);  // what a retry would get
    EXPECT_EQ(send(CMD_GET_PARAM), c.expected);
    EXPECT_EQ(sends().size(), c.sends);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, TransportErrorTest,
    ::testing::Values(TransportErrorCase{"send_aborted", true, -10053, -10053, 1},
                      TransportErrorCase{"send_reset", true, -10054, -10054, 1},
                      TransportErrorCase{"send_low_end", true, -11004, -11004, 1},
                      TransportErrorCase{"send_high_end", true, -10004, -10004, 1},
                      TransportErrorCase{"send_link_gone", true, -9999, ERR_NO_RESPONSE, 1},
                      TransportErrorCase{"send_zero_retried", true, 0, 0, 2},
                      TransportErrorCase{"send_other_retried", true, -10003, 0, 2},
                      TransportErrorCase{"read_timed_out", false, -10060, -10060, 1},
                      TransportErrorCase{"read_refused", false, -10061, -10061, 1},
                      TransportErrorCase{"read_link_gone", false, -9999, ERR_NO_RESPONSE, 1},
                      TransportErrorCase{"read_quiet_retried", false, 0, 0, 2},
                      TransportErrorCase{"read_other_retried", false, -5, 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExchangeTest, ReplyOtherThanOkGivesItsFirstByteSigned) {
    open_accepted();
    reply(CMD_ACK_ERROR, Bytes{0xFB, 0x11});
    EXPECT_EQ(send(CMD_GET_PARAM), -5);
    EXPECT_EQ(command_, CMD_ACK_ERROR);
    EXPECT_EQ(length_, 2);

    reply(222, Bytes{0x07});
    EXPECT_EQ(send(CMD_GET_PARAM), 7);
    EXPECT_EQ(command_, 222);

    // Without a reply byte there is nothing to read: 201.
    reply(CMD_ACK_ERROR);
    EXPECT_EQ(send(CMD_GET_PARAM), CMD_ACK_ERROR);
    EXPECT_EQ(length_, 0);
}

TEST_F(ExchangeTest, WithoutBufferTheReplyIsReceivedInsideTheAreaItHas) {
    open_accepted();
    // A reply larger than the internal area and a capacity beyond it.
    reply(CMD_ACK_ERROR, Bytes(10000, 0x01));
    uint16_t command = CMD_GET_PARAM;
    int32_t length = 9000;
    EXPECT_EQ(TALVEN_SENDCMD(session_, &command, nullptr, &length, 0, 1000), CMD_ACK_ERROR);
    ASSERT_EQ(reads().size(), 1u);
    EXPECT_EQ(reads()[0].length, 8192);  // never more than the area holds
    EXPECT_EQ(length, 8188);

    // A small capacity gets 4 bytes more for the header.
    scripted_clear_calls();
    reply(CMD_ACK_OK, Bytes(100, 0x02));
    length = 10;
    EXPECT_EQ(TALVEN_SENDCMD(session_, &command, nullptr, &length, 0, 1000), 0);
    EXPECT_EQ(reads()[0].length, 14);
    EXPECT_EQ(length, 10);
}

TEST_F(ExchangeTest, StoredLengthIsNeverTakenBeyondTheCapacity) {
    open_accepted();
    // The transport claims to have stored far more than the caller has room
    // for: never a cut reply reported as success.
    scripted_queue_raw(CMD_ACK_OK, Bytes(40, 0x33).data(), 40, SCRIPTED_ECHO_HEADER, 0, 0, 52, 5000);
    Bytes area(16, 0);
    uint16_t command = CMD_GET_PARAM;
    int32_t length = 16;
    EXPECT_EQ(TALVEN_SENDCMD(session_, &command, area.data(), &length, 0, 1000), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(area, Bytes(16, 0));

    // Beyond the area it was given, the claim counts as the area, which the
    // reply may have been cut at: refused too, however large the buffer.
    scripted_queue_raw(CMD_ACK_OK, Bytes(40, 0x33).data(), 40, SCRIPTED_ECHO_HEADER, 0, 0, 52, 3 * kReceiveArea);
    Bytes big(static_cast<size_t>(4 * kReceiveArea), 0);
    length = static_cast<int32_t>(big.size());
    EXPECT_EQ(TALVEN_SENDCMD(session_, &command, big.data(), &length, 0, 1000), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 0);
}

TEST_F(ExchangeTest, NegativeStoredLengthIsTheResult) {
    open_accepted();
    scripted_queue_raw(CMD_ACK_OK, nullptr, 0, SCRIPTED_ECHO_HEADER, 0, 0, 20, -7);
    EXPECT_EQ(send(CMD_GET_PARAM), -7);
    EXPECT_EQ(command_, CMD_GET_PARAM);
}

TEST_F(ExchangeTest, SessionWithoutHeadersKeepsTheWholeReply) {
    // A panel that never answers 118 is opened with command 1 and flag 0.
    scripted_queue_read_result(0);
    scripted_queue_read_result(0);
    reply_plain(CMD_ACK_OK);
    ASSERT_NE(open("pw"), nullptr) << error_;
    scripted_clear_calls();
    reply_plain(CMD_ACK_OK, bytes("abcd"));
    EXPECT_EQ(send(CMD_GET_PARAM), 0);
    EXPECT_EQ(reply_data(), bytes("abcd"));
    ASSERT_EQ(sends().size(), 1u);
    EXPECT_FALSE(sends()[0].has_header);
    EXPECT_EQ(sends()[0].block.session_flag, 0);
}

TEST_F(ExchangeTest, UnknownSessionsAndMissingArgumentsAreRefused) {
    uint16_t command = CMD_GET_PARAM;
    int32_t length = 0;
    int dummy = 0;
    EXPECT_EQ(TALVEN_SENDCMD(nullptr, &command, nullptr, &length, 0, 10), ERR_INVALID_SESSION);
    EXPECT_EQ(TALVEN_SENDCMD(&dummy, &command, nullptr, &length, 0, 10), ERR_INVALID_SESSION);
    open_accepted();
    EXPECT_EQ(TALVEN_SENDCMD(session_, nullptr, nullptr, &length, 0, 10), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(TALVEN_SENDCMD(session_, &command, nullptr, &length, -1, 10), ERR_INVALID_ARGUMENT);
    void* closed = session_;
    close();
    EXPECT_EQ(TALVEN_SENDCMD(closed, &command, nullptr, &length, 0, 10), ERR_INVALID_SESSION);
    TALVEN_SETPARAM(nullptr, 2, 1000);  // ignored
    TALVEN_SETPARAM(closed, 2, 1000);   // ignored
    TALVEN_CLOSE(closed);               // ignored
    TALVEN_CLOSE(nullptr);
}

TEST_F(ExchangeTest, SendPauseOptionDelaysTheRead) {
    // A lower bound only: the pause is at least what was asked.
    open_accepted("sendpause=150");
    reply(CMD_ACK_OK);
    EXPECT_EQ(send(CMD_GET_PARAM), 0);
    const auto s = sends();
    const auto r = reads();
    ASSERT_EQ(s.size(), 1u);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_GE(r[0].when_us - s[0].when_us, 150000);
}

TEST_F(ExchangeTest, DefaultNetworkPauseIsTwentyMilliseconds) {
    open_accepted("timeout=3000");
    reply(CMD_ACK_OK);
    EXPECT_EQ(send(CMD_GET_PARAM), 0);
    ASSERT_EQ(reads().size(), 1u);
    EXPECT_GE(reads()[0].when_us - sends()[0].when_us, 20000);
}

TEST_F(ExchangeTest, CloseOnASilentPanelSendsEndOfSessionAndReleasesEverything) {
    open_accepted();
    close();
    const auto all = calls();
    std::vector<int> kinds;
    for (const auto& c : all) kinds.push_back(c.kind);
    EXPECT_EQ(sent_commands(), (std::vector<uint16_t>{2, 2, 2, 2}));
    ASSERT_EQ(reads().size(), 3u);
    for (const auto& r : reads()) EXPECT_EQ(r.timeout_ms, 1000);
    for (const auto& s : sends()) EXPECT_EQ(s.length, 0);
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[kinds.size() - 2], SCRIPTED_TERMINALREAD);
    EXPECT_EQ(kinds.back(), SCRIPTED_CLOSE);
    EXPECT_EQ(scripted_open_handles(), 0);
}

}  // namespace

namespace {

// A direct reply near the capacity: the session header never takes room from
// the caller's data, and data that do not fit give -112 instead of a cut
// reply reported as success.
struct FitCase {
    const char* name;
    int32_t capacity;
    int32_t data_length;
    bool headers;  // the session carries session headers
    int32_t result;
};

class ReplyFitTest : public ExchangeTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(ReplyFitTest, DataReachTheCallerWholeOrNotAtAll) {
    const FitCase& c = GetParam();
    if (c.headers) {
        open_accepted();
    } else {
        scripted_queue_read_result(0);
        scripted_queue_read_result(0);
        reply_plain(CMD_ACK_OK);
        ASSERT_NE(open("pw"), nullptr) << error_;
    }
    Bytes data(static_cast<size_t>(c.data_length));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
    if (c.headers)
        reply(CMD_ACK_OK, data);
    else
        reply_plain(CMD_ACK_OK, data);
    // Room past the capacity shows whether anything was written beyond it.
    const Bytes request{0x5A};
    buffer_.assign(static_cast<size_t>(c.capacity) + 8, 0xEE);
    buffer_[0] = request[0];
    command_ = CMD_GET_PARAM;
    length_ = c.capacity;
    const int32_t result = TALVEN_SENDCMD(session_, &command_, buffer_.data(), &length_, 1, 1000);
    EXPECT_EQ(result, c.result);
    if (c.result == 0) {
        ASSERT_EQ(length_, c.data_length);
        EXPECT_EQ(reply_data(), data);
        // With headers removed, the rest up to the capacity is cleared.
        if (c.headers) {
            for (int32_t i = c.data_length; i < c.capacity; ++i) EXPECT_EQ(buffer_[i], 0) << i;
        }
    } else {
        EXPECT_EQ(length_, 0);
        // Nothing of the reply was copied: the request byte is still there.
        EXPECT_EQ(buffer_[0], request[0]);
        for (int32_t i = 1; i < c.capacity; ++i) ASSERT_EQ(buffer_[i], 0xEE) << i;
    }
    for (size_t i = static_cast<size_t>(c.capacity); i < buffer_.size(); ++i) ASSERT_EQ(buffer_[i], 0xEE) << i;
    // Whatever the fit, the reply was this request's: the next exchange goes on.
    reply(CMD_ACK_OK, Bytes{0x01});
    EXPECT_EQ(send(CMD_GET_PARAM, {}, 16), 0);
    EXPECT_EQ(reply_data(), Bytes{0x01});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyFitTest,
    ::testing::Values(FitCase{"capacity_less_4", 48, 44, true, 0}, FitCase{"capacity_less_1", 48, 47, true, 0},
                      FitCase{"capacity", 48, 48, true, 0},
                      FitCase{"capacity_plus_1", 48, 49, true, ERR_BUFFER_TOO_SMALL},
                      FitCase{"capacity_plus_4", 48, 52, true, ERR_BUFFER_TOO_SMALL},
                      FitCase{"far_beyond", 48, 5000, true, ERR_BUFFER_TOO_SMALL},
                      FitCase{"no_header_capacity", 48, 48, false, 0},
                      FitCase{"no_header_capacity_plus_1", 48, 49, false, ERR_BUFFER_TOO_SMALL},
                      FitCase{"small_capacity", 3, 3, true, 0},
                      FitCase{"small_capacity_plus_1", 3, 4, true, ERR_BUFFER_TOO_SMALL}),
    [](const auto& info) { return std::string(info.param.name); });

// A transport that fills the whole receive area may have cut the reply: never
// taken as whole, whatever the capacity.
TEST_F(ExchangeTest, ReplyThatFillsTheReceiveAreaIsNotTakenAsWhole) {
    open_accepted();
    const int32_t area = kReceiveArea;
    const Bytes data(static_cast<size_t>(area), 0x42);
    scripted_queue_raw(CMD_ACK_OK, data.data(), area, SCRIPTED_ECHO_HEADER, 0, 0, area + 8, area);
    Bytes big(static_cast<size_t>(area) * 2, 0);
    uint16_t command = CMD_GET_PARAM;
    int32_t length = static_cast<int32_t>(big.size());
    EXPECT_EQ(TALVEN_SENDCMD(session_, &command, big.data(), &length, 0, 1000), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 0);
}

}  // namespace
