// Bulk transfer through TALVEN_SENDCMDDATA, TALVEN_SENDDATA and
// TALVEN_READCMDDATA against a scripted panel: chunk boundaries, the bind
// check on every transport, announced replies with LZO1X and CRC-32, and
// every way an announced reply can go wrong (each still ends the transfer).
#include <lzo/lzo1x.h>
#include <zlib.h>

#include <numeric>

#include "protocol_fixture.h"

using namespace protocol_test;

namespace {

// The session's receive area every reply lands in: the largest frame's data,
// its session header and one byte.
constexpr int32_t kReceiveArea = 65536 + 4 + 1;

// zlib CRC-32 with a zero seed over the whole buffer; bind replies, the USB bind payload and
// announcements all use it, so both sides agree when the data match.
uint32_t crc_of(const Bytes& b) {
    return static_cast<uint32_t>(::crc32(0L, b.data(), static_cast<uInt>(b.size())));
}

// Deterministic filler: i*7 steps through all 256 byte values before repeating, and i>>8 shifts
// each later 256-byte block, so a chunk stored at the wrong offset changes the content; seed gives
// a second distinct pattern.
Bytes pattern(size_t n, uint8_t seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

Bytes lzo_compress(const Bytes& in) {
    EXPECT_EQ(lzo_init(), LZO_E_OK);
    // in + in/16 + 64 + 3 is the LZO1X worst-case output bound, so compression cannot overrun; the
    // vector is then cut to the real length.
    Bytes out(in.size() + in.size() / 16 + 64 + 3);
    std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
    lzo_uint out_len = out.size();
    EXPECT_EQ(lzo1x_1_compress(in.data(), in.size(), out.data(), &out_len, work.data()), LZO_E_OK);
    out.resize(out_len);
    return out;
}

// Builds the 17-byte announcement: byte 0 flags LZO compression, then four 32-bit fields at
// offsets 1, 5, 9 and 13 hold the data length to fetch, the length after decompression, the CRC-32
// of the final data and the chunk size including its 4-byte offset.
Bytes announcement(bool compressed, int32_t data_length, int32_t uncompressed, uint32_t crc, int32_t chunk) {
    Bytes a(17, 0);
    a[0] = compressed ? 1 : 0;
    put32(a, 1, static_cast<uint32_t>(data_length));
    put32(a, 5, static_cast<uint32_t>(uncompressed));
    put32(a, 9, crc);
    put32(a, 13, static_cast<uint32_t>(chunk));
    return a;
}

// A panel that answers bulk transfers; each field below bends one answer.
struct Panel {
    // Picks the answer to the bind request: a matching CRC, one with its first byte flipped, only
    // two of its four bytes, an acknowledgement without CRC, an error, or no reply at all.
    enum class Bind { CrcOk, CrcWrong, CrcShort, NoCrc, Refused, Silent };

    // Upload side.
    Bytes uploaded;
    // Compared with uploaded_chunks before that is incremented, so -1 never matches and every
    // chunk is accepted.
    int refuse_upload_chunk = -1;  // index of the chunk answered 201
    // Sent as the error reply's only data byte; the refused-chunk test expects the upload to
    // return it read as a signed byte, 0xF9 giving -7.
    uint8_t refusal_byte = 0xF9;
    // When set, the resume request is refused, which makes TALVEN_SENDDATA start over from offset
    // 0.
    bool refuse_resume = false;
    Bind bind = Bind::CrcOk;
    // Records the bind request's data: on TCP only the command byte, on USB the command byte
    // followed by the CRC of the data.
    Bytes bind_payload;
    // Answer to the closing exchange; one test sets it to an announcement to see how a chunked
    // request handles one.
    uint16_t free_reply = CMD_ACK_OK;
    Bytes free_reply_data;

    // Read side.
    uint16_t command = CMD_GET_DATA;  // the command whose reply is announced
    // The default makes the command's reply an announcement, which starts a chunked read built
    // from command_reply_data.
    uint16_t command_reply = CMD_PREPARE_DATA;
    Bytes command_reply_data;
    Bytes served;       // the bytes chunk requests fetch
    // Data bytes served per fetch; announce sets it to the chunk size less the 4-byte offset each
    // reply starts with.
    int32_t per_chunk = 0;
    // This and the fault triggers below are compared with the fetch index counted from 0; -1
    // leaves them off.
    int wrong_offset_at = -1;
    int short_reply_at = -1;
    int refuse_fetch_at = -1;
    int silent_fetch_from = -1;  // this request and every retry go unanswered
    int socket_error_at = -1;
    int extra_bytes_at = -1;
    int fetches = 0;
    // Answer to any other command; upload tests find it copied to the start of the caller's data.
    Bytes small_reply = bytes("ok");

    // Static callback the scripted transport calls with the panel as context; a negative length is
    // clamped so the payload is simply empty.
    static void respond(void* context, uint16_t cmd, const uint8_t* p, int32_t len, const uint8_t*) {
        static_cast<Panel*>(context)->answer(cmd, Bytes(p, p + std::max(len, 0)));
    }

    void answer(uint16_t cmd, const Bytes& p) {
        switch (cmd) {
            case CMD_PREPARE_DATA: reply(CMD_ACK_OK); return;
            case CMD_PREPARE_RESUME:
                if (refuse_resume)
                    reply(CMD_ACK_ERROR, Bytes{0xFF});
                else
                    reply(CMD_ACK_OK);
                return;
            case CMD_UPLOAD_CHUNK: {
                // The post-increment counts refused chunks too, so the index is the chunk's place
                // in the upload.
                if (uploaded_chunks++ == refuse_upload_chunk) {
                    reply(CMD_ACK_ERROR, Bytes{refusal_byte});
                    return;
                }
                // Each chunk starts with its 4-byte offset; the rest is written there, growing
                // uploaded as needed, so chunks land by offset rather than by arrival.
                const uint32_t offset = get32(p, 0);
                if (uploaded.size() < offset + p.size() - 4) uploaded.resize(offset + p.size() - 4);
                std::copy(p.begin() + 4, p.end(), uploaded.begin() + offset);
                reply(CMD_ACK_OK);
                return;
            }
            case CMD_BIND_UPLOAD: {
                bind_payload = p;
                Bytes crc(4, 0);
                // CRC over everything uploaded so far, which equals crc_of(data) only if every
                // chunk arrived at its offset.
                put32(crc, 0, crc_of(uploaded));
                switch (bind) {
                    case Bind::CrcOk: reply(CMD_ACK_OK, crc); break;
                    case Bind::CrcWrong: crc[0] ^= 0xFF; reply(CMD_ACK_OK, crc); break;
                    case Bind::CrcShort: reply(CMD_ACK_OK, Bytes(crc.begin(), crc.begin() + 2)); break;
                    case Bind::NoCrc: reply(CMD_ACK_NOCRC); break;
                    case Bind::Refused: reply(CMD_ACK_ERROR, Bytes{0xF7}); break;
                    case Bind::Silent: break;
                }
                return;
            }
            case CMD_FREE_DATA: reply(free_reply, free_reply_data); return;
            case CMD_DATA_CHUNK: {
                // The index counts every request, answered or not, so retries after a silent fetch
                // stay silent as well.
                const int i = fetches++;
                const uint32_t offset = get32(p, 0);
                if (silent_fetch_from >= 0 && i >= silent_fetch_from) return;
                if (i == socket_error_at) {
                    // No reply is sent; the next read is given this code instead, which the
                    // socket_error case expects back as the result.
                    scripted_queue_read_result(-10054);
                    return;
                }
                if (i == refuse_fetch_at) {
                    reply(CMD_ACK_ERROR, Bytes{5});
                    return;
                }
                if (i == short_reply_at) {
                    reply(CMD_ACK_OK, Bytes{1, 2});
                    return;
                }
                Bytes r(4, 0);
                // Echoes the requested offset, or one past it to provoke the offset check.
                put32(r, 0, i == wrong_offset_at ? offset + 1 : offset);
                // Clamping the start to served.size() means an offset past the end returns the
                // offset with no data instead of reading beyond the vector.
                const size_t start = std::min<size_t>(offset, served.size());
                size_t n = std::min<size_t>(static_cast<size_t>(per_chunk), served.size() - start);
                r.insert(r.end(), served.begin() + start, served.begin() + start + n);
                // One byte more than the announcement allows, which must end the read with
                // ERR_DATA_TOO_LONG.
                if (i == extra_bytes_at) r.push_back(0xAB);
                reply(CMD_ACK_OK, r);
                return;
            }
            default:
                // Only the command under test gets command_reply; anything else, such as the
                // command of an upload or a plain SENDCMD, gets small_reply.
                if (cmd == command)
                    reply(command_reply, command_reply_data);
                else
                    reply(CMD_ACK_OK, small_reply);
                return;
        }
    }
    // Counts chunk requests seen, refused ones included; it is zeroed with the rest whenever a
    // test assigns Panel{}.
    int uploaded_chunks = 0;
};

// Fixture that runs each bulk call against a Panel through the scripted transport and then
// inspects the recorded sends and reads.
class BulkTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        // Installed before any test body so every SEND gets an answer from panel_.
        scripted_set_responder(&Panel::respond, &panel_);
    }
    void open_as(const char* name, int32_t package_size = 64) {
        scripted_set_name(name);
        // The panel is detached while the session opens, so it does not answer the open exchange,
        // and is attached again afterwards.
        scripted_set_responder(nullptr, nullptr);
        open_accepted();
        scripted_set_responder(&Panel::respond, &panel_);
        // A package size of 0 skips the call and leaves the session's own default, which
        // SetParamTest relies on.
        if (package_size) TALVEN_SETPARAM(session_, TALVEN_PARAM_PACKAGE_SIZE, package_size);
    }

    int32_t upload(uint16_t command, Bytes& data, int32_t capacity = 0, int32_t timeout = 1000) {
        command_ = command;
        // The length passed in is the buffer capacity, which may exceed the bytes actually sent;
        // the reply is written back into data.
        int32_t length = capacity ? capacity : static_cast<int32_t>(data.size());
        return TALVEN_SENDCMDDATA(session_, &command_, nullptr, &length, data.data(),
                                  static_cast<int32_t>(data.size()), timeout);
    }

    // Reads the announced reply of the panel's command into a buffer of capacity bytes.
    int32_t read(int32_t capacity, const Bytes& request = {}, int32_t timeout = 1000) {
        // The request is sent from the start of the same buffer the reply lands in, so the buffer
        // must hold both; length_ starts as the capacity and comes back as the reply length.
        buffer_.assign(std::max<size_t>(static_cast<size_t>(capacity), request.size()), 0);
        std::copy(request.begin(), request.end(), buffer_.begin());
        command_ = panel_.command;
        length_ = capacity;
        return TALVEN_READCMDDATA(session_, &command_, buffer_.data(), &length_,
                                  static_cast<int32_t>(request.size()), timeout);
    }
    // Makes the panel announce served: the command's reply becomes the announcement and each fetch
    // returns chunk - 4 bytes, for example 16 for a chunk of 20.
    void announce(bool compressed, const Bytes& served, int32_t uncompressed, uint32_t crc, int32_t chunk) {
        panel_.served = served;
        panel_.per_chunk = chunk - 4;
        panel_.command_reply_data =
            announcement(compressed, static_cast<int32_t>(served.size()), uncompressed, crc, chunk);
    }
    std::vector<ScriptedCall> sends_of(uint16_t command) {
        std::vector<ScriptedCall> out;
        for (const auto& c : sends())
            if (c.command == command) out.push_back(c);
        return out;
    }
    // The READ that followed the first SEND of a command.
    ScriptedCall read_after(uint16_t command) {
        const auto all = calls();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].kind == SCRIPTED_SEND && all[i].command == command)
                for (size_t j = i + 1; j < all.size(); ++j)
                    if (all[j].kind == SCRIPTED_READ) return all[j];
        ADD_FAILURE() << "no read after " << command;
        return {};
    }

    Panel panel_;
    Bytes buffer_;
    uint16_t command_ = 0;
    int32_t length_ = 0;
};

// ---- uploads ------------------------------------------------------------------

TEST_F(BulkTest, PayloadBelowPackageSizeLessEightGoesAsOnePacket) {
    open_as("TCP", 64);
    // 55 is one byte under the 56-byte threshold of PackageSize - 8, so one frame carries it.
    Bytes data = pattern(55);  // PackageSize - 9
    // The buffer is padded to 64 so the reply has room, while only 55 bytes are sent.
    data.resize(64);
    const Bytes sent(data.begin(), data.begin() + 55);
    int32_t length = 64;
    command_ = CMD_SET_DATA;
    EXPECT_EQ(TALVEN_SENDCMDDATA(session_, &command_, nullptr, &length, data.data(), 55, 1000), 0);
    EXPECT_EQ(sent_commands(), (std::vector<uint16_t>{CMD_SET_DATA}));
    EXPECT_EQ(payload(sends()[0]), sent);
    EXPECT_EQ(read_after(CMD_SET_DATA).timeout_ms, 1055);  // 1 ms per byte
    EXPECT_EQ(read_after(CMD_SET_DATA).length, kReceiveArea);  // the session's area
    EXPECT_EQ(command_, CMD_ACK_OK);
    // The reply stands at the start of the data.
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 2), bytes("ok"));
    EXPECT_EQ(length, 64);  // read, never written
}

TEST_F(BulkTest, PayloadOfPackageSizeLessEightIsUploadedInChunks) {
    open_as("TCP", 64);
    // 56 bytes reach the threshold; at 48 payload bytes per chunk they go as 48 + 8.
    Bytes data = pattern(56);
    EXPECT_EQ(upload(CMD_SET_DATA, data), 0);
    EXPECT_EQ(command_, CMD_ACK_OK);
    // Announcement, two chunks, bind, then the closing exchange.
    EXPECT_EQ(sent_commands(), (std::vector<uint16_t>{13, 17, 17, 119, 15}));
    EXPECT_EQ(panel_.uploaded, data);

    const auto s = sends();
    // The announcement carries the total length, 56, and the package size, 64.
    Bytes expected_announcement(8, 0);
    put32(expected_announcement, 0, 56);
    put32(expected_announcement, 4, 64);
    EXPECT_EQ(payload(s[0]), expected_announcement);
    EXPECT_EQ(s[1].length, 4 + 48);  // PackageSize - 16 bytes of payload
    EXPECT_EQ(get32(payload(s[1]), 0), 0u);
    EXPECT_EQ(s[2].length, 4 + 8);
    EXPECT_EQ(get32(payload(s[2]), 0), 48u);
    // On TCP the bind carries only the command byte, with no CRC.
    EXPECT_EQ(panel_.bind_payload, (Bytes{CMD_SET_DATA}));
    // Upload time-out: 1000 + 2 x 56, capped at 2 x PackageSize.
    EXPECT_EQ(read_after(CMD_UPLOAD_CHUNK).timeout_ms, 128);
    EXPECT_EQ(read_after(CMD_UPLOAD_CHUNK).length, kReceiveArea);
    EXPECT_EQ(read_after(CMD_BIND_UPLOAD).timeout_ms, 128);
    EXPECT_EQ(read_after(CMD_BIND_UPLOAD).length, kReceiveArea);
    // By default the closing exchange waits far longer than any chunk or the bind.
    EXPECT_EQ(read_after(CMD_FREE_DATA).timeout_ms, 600000);
    // Nothing fails, so no resume position is recorded in any block.
    for (const auto& c : s) EXPECT_EQ(c.block.upload_position, 0);
}

// One bind reply and what the upload then reports: its result, the reply code left in the command,
// and whether the transfer is still ended with the closing exchange.
struct BindCase {
    const char* name;
    Panel::Bind bind;
    int32_t result;
    uint16_t command;
    bool freed;
};

class BindTest : public BulkTest, public ::testing::WithParamInterface<BindCase> {};

// 100 bytes at PackageSize 64 go as chunks of 48, 48 and 4 before the bind.
TEST_P(BindTest, BindReplyDecidesTheUpload) {
    open_as("TCP", 64);
    panel_.bind = GetParam().bind;
    Bytes data = pattern(100);
    EXPECT_EQ(upload(CMD_SET_DATA, data), GetParam().result);
    EXPECT_EQ(command_, GetParam().command);
    EXPECT_EQ(sends_of(CMD_FREE_DATA).size(), GetParam().freed ? 1u : 0u);
}

// On TCP every bind failure, whether a wrong, short, refused or missing CRC, gives
// ERR_CMD_DATA_CRC_ERROR and skips the closing exchange; an acknowledgement without CRC is
// accepted.
INSTANTIATE_TEST_SUITE_P(Replies, BindTest,
                         ::testing::Values(BindCase{"crc_matches", Panel::Bind::CrcOk, 0, CMD_ACK_OK, true},
                                           BindCase{"accepted_without_crc", Panel::Bind::NoCrc, 0, CMD_ACK_OK, true},
                                           BindCase{"crc_differs", Panel::Bind::CrcWrong, ERR_CMD_DATA_CRC_ERROR,
                                                    CMD_ACK_ERROR, false},
                                           BindCase{"crc_cut_short", Panel::Bind::CrcShort, ERR_CMD_DATA_CRC_ERROR,
                                                    CMD_ACK_ERROR, false},
                                           BindCase{"refused", Panel::Bind::Refused, ERR_CMD_DATA_CRC_ERROR,
                                                    CMD_ACK_ERROR, false},
                                           BindCase{"silent", Panel::Bind::Silent, ERR_CMD_DATA_CRC_ERROR,
                                                    CMD_ACK_ERROR, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class UsbBindTest : public BulkTest, public ::testing::WithParamInterface<BindCase> {};

// Over USB the bind itself carries the CRC, 5 bytes of command then CRC-32 of the data, and the
// expected waits are 100 for chunks, 500 for the bind and 300000 for the closing exchange, unlike
// TCP.
TEST_P(UsbBindTest, UsbBindCarriesTheCrcAndItsFailureIsReported) {
    open_as("USB", 64);
    panel_.bind = GetParam().bind;
    Bytes data = pattern(100);
    EXPECT_EQ(upload(CMD_SET_DATA, data), GetParam().result);
    EXPECT_EQ(command_, GetParam().command);
    EXPECT_EQ(sends_of(CMD_FREE_DATA).size(), GetParam().freed ? 1u : 0u);
    Bytes expected_bind(5, 0);
    expected_bind[0] = CMD_SET_DATA;
    put32(expected_bind, 1, crc_of(data));
    EXPECT_EQ(panel_.bind_payload, expected_bind);
    EXPECT_EQ(read_after(CMD_UPLOAD_CHUNK).timeout_ms, 100);
    EXPECT_EQ(read_after(CMD_BIND_UPLOAD).timeout_ms, 500);
    if (GetParam().freed) {
        EXPECT_EQ(read_after(CMD_FREE_DATA).timeout_ms, 300000);
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, UsbBindTest,
                         ::testing::Values(BindCase{"accepted", Panel::Bind::CrcOk, 0, CMD_ACK_OK, true},
                                           BindCase{"refused", Panel::Bind::Refused, ERR_CMD_DATA_CRC_ERROR,
                                                    CMD_ACK_ERROR, false},
                                           // No answer to the bind is a failure, not the result of 15.
                                           BindCase{"silent", Panel::Bind::Silent, ERR_NO_RESPONSE, CMD_ACK_ERROR,
                                                    false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BulkTest, UploadTimeoutByTransport) {
    // TCP: 10 + 2 x 1016 = 2042, under the cap of 2 x 1024; RS232 expects 2048, twice the package
    // size.
    for (auto [name, expected] : {std::pair{"TCP", 2042}, {"RS232", 2048}}) {
        // Each transport gets a fresh call log, panel and session; panel_ keeps its address, so
        // the responder set here stays valid.
        scripted_reset();
        scripted_set_responder(&Panel::respond, &panel_);
        panel_ = Panel{};
        open_as(name, 1024);
        Bytes data = pattern(1016);  // PackageSize - 8
        EXPECT_EQ(upload(CMD_SET_DATA, data, 0, 10), 0) << name;
        EXPECT_EQ(read_after(CMD_UPLOAD_CHUNK).timeout_ms, expected) << name;
        close();
    }
}

TEST_F(BulkTest, RefusedChunkStopsTheUploadAndRecordsThePosition) {
    open_as("TCP", 64);
    // The second chunk is refused after the first 48 bytes are stored; 0xF9 read as a signed byte
    // gives the -7 result.
    panel_.refuse_upload_chunk = 1;
    Bytes data = pattern(120);
    EXPECT_EQ(upload(CMD_SET_DATA, data), -7);
    EXPECT_EQ(command_, CMD_ACK_ERROR);
    // Neither the bind nor the closing exchange follows a refused chunk.
    EXPECT_EQ(sent_commands(), (std::vector<uint16_t>{13, 17, 17}));

    // The position is in the block the next call sees; a new transfer resets it.
    scripted_clear_calls();
    uint16_t command = CMD_GET_PARAM;
    int32_t length = 0;
    TALVEN_SENDCMD(session_, &command, nullptr, &length, 0, 100);
    // The 48 bytes accepted before the refusal are what the next call's block reports.
    EXPECT_EQ(sends()[0].block.upload_position, 48);
    scripted_clear_calls();
    // A fresh panel clears the refusal, so the repeated upload succeeds and its first block
    // reports position 0.
    panel_ = Panel{};
    EXPECT_EQ(upload(CMD_SET_DATA, data), 0);
    EXPECT_EQ(sends()[0].block.upload_position, 0);
}

TEST_F(BulkTest, SendDataOfNothingSendsOnlyTheAnnouncement) {
    open_as("TCP", 64);
    // A null, empty payload still sends the announcement, but no chunk, bind or closing exchange.
    EXPECT_EQ(TALVEN_SENDDATA(session_, nullptr, 0, 0, 100), 0);
    EXPECT_EQ(sent_commands(), (std::vector<uint16_t>{13}));
}

TEST_F(BulkTest, SendDataWithStartOffsetResumesWhereThePanelAgreed) {
    open_as("TCP", 64);
    const Bytes data = pattern(100);
    // With start offset 48 an extra exchange asks the panel to resume before the announcement; the
    // chunks then cover bytes 48 to 95 and 96 to 99, the last being 4 offset plus 4 data bytes.
    EXPECT_EQ(TALVEN_SENDDATA(session_, data.data(), 100, 48, 100), 0);
    EXPECT_EQ(sent_commands(), (std::vector<uint16_t>{16, 13, 17, 17}));
    const auto chunks = sends_of(CMD_UPLOAD_CHUNK);
    EXPECT_EQ(get32(payload(chunks[0]), 0), 48u);
    EXPECT_EQ(Bytes(chunks[0].payload + 4, chunks[0].payload + 52), Bytes(data.begin() + 48, data.begin() + 96));
    EXPECT_EQ(get32(payload(chunks[1]), 0), 96u);
    EXPECT_EQ(chunks[1].length, 8);

    // A panel that does not take the offset gets everything.
    scripted_clear_calls();
    // Refusing the resume makes the same call send all 100 bytes from 0, in three chunks.
    panel_.refuse_resume = true;
    EXPECT_EQ(TALVEN_SENDDATA(session_, data.data(), 100, 48, 100), 0);
    EXPECT_EQ(sent_commands(), (std::vector<uint16_t>{16, 13, 17, 17, 17}));
    EXPECT_EQ(get32(payload(sends_of(CMD_UPLOAD_CHUNK)[0]), 0), 0u);

    scripted_clear_calls();
    // An offset past the length, a negative offset, a null buffer with a nonzero length and a
    // negative length are each refused before anything is sent.
    EXPECT_EQ(TALVEN_SENDDATA(session_, data.data(), 100, 101, 100), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(TALVEN_SENDDATA(session_, data.data(), 100, -1, 100), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(TALVEN_SENDDATA(session_, nullptr, 100, 0, 100), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(TALVEN_SENDDATA(session_, data.data(), -1, 0, 100), ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(sends().empty());
}

TEST_F(BulkTest, AnnouncementRefusedEndsTheUploadWithItsResult) {
    open_as("TCP", 64);
    // The panel is detached and a single error reply with data byte 0xF0 answers the announcement;
    // that byte read as signed is the -16 expected.
    scripted_set_responder(nullptr, nullptr);
    reply(CMD_ACK_ERROR, Bytes{0xF0});
    const Bytes data = pattern(100);
    EXPECT_EQ(TALVEN_SENDDATA(session_, data.data(), 100, 0, 100), -16);
    EXPECT_EQ(sent_commands(), (std::vector<uint16_t>{13}));
}

struct PackageSizeCase {
    int32_t id;
    int32_t value;
    int32_t package_size;
};

class SetParamTest : public BulkTest, public ::testing::WithParamInterface<PackageSizeCase> {};

// Opened without setting the size; a plain command afterwards shows in its block the package size
// the set call left.
TEST_P(SetParamTest, PackageSizeStaysWithinWhatChunksAndFramesAllow) {
    open_as("TCP", 0);
    TALVEN_SETPARAM(session_, GetParam().id, GetParam().value);
    uint16_t command = CMD_GET_PARAM;
    int32_t length = 0;
    TALVEN_SENDCMD(session_, &command, nullptr, &length, 0, 100);
    EXPECT_EQ(sends().back().block.package_size, GetParam().package_size);
}

// Per the table, id 2 keeps values from 64 through 65536 and every value outside gives 5120; id 1
// with 0 gives 2048; ids 0, 3, 4 and -2 leave 5120.
INSTANTIATE_TEST_SUITE_P(Values, SetParamTest,
                         ::testing::Values(PackageSizeCase{2, 64, 64}, PackageSizeCase{2, 65536, 65536},
                                           PackageSizeCase{2, 1400, 1400}, PackageSizeCase{2, 63, 5120},
                                           PackageSizeCase{2, 16, 5120}, PackageSizeCase{2, 0, 5120},
                                           PackageSizeCase{2, -1, 5120}, PackageSizeCase{2, 65537, 5120},
                                           PackageSizeCase{1, 0, 2048}, PackageSizeCase{4, 64, 5120},
                                           PackageSizeCase{0, 64, 5120}, PackageSizeCase{-2, 64, 5120},
                                           PackageSizeCase{3, 64, 5120}));

TEST_F(BulkTest, BulkTimeoutIsTheTimeoutOfTheClosingExchange) {
    open_as("TCP", 64);
    // The bulk time-out replaces the default wait of the closing exchange.
    TALVEN_SETPARAM(session_, TALVEN_PARAM_BULK_TIMEOUT, 4321);
    Bytes data = pattern(80);
    EXPECT_EQ(upload(CMD_SET_DATA, data), 0);
    EXPECT_EQ(read_after(CMD_FREE_DATA).timeout_ms, 4321);
}

// ---- announced replies ----------------------------------------------------------

TEST_F(BulkTest, DirectReplyIsReturnedAsIs) {
    open_as("TCP", 64);
    // An acknowledgement instead of an announcement means no transfer: the data are copied out and
    // the length set to 5.
    panel_.command_reply = CMD_ACK_OK;
    panel_.command_reply_data = bytes("hello");
    EXPECT_EQ(read(32, bytes("req")), 0);
    EXPECT_EQ(command_, CMD_ACK_OK);
    EXPECT_EQ(length_, 5);
    EXPECT_EQ(Bytes(buffer_.begin(), buffer_.begin() + 5), bytes("hello"));
    EXPECT_EQ(sent_commands(), (std::vector<uint16_t>{CMD_GET_DATA}));
    EXPECT_EQ(payload_text(sends()[0]), "req");
}

TEST_F(BulkTest, RequestOfPackageSizeLessEightGoesUpInChunks) {
    open_as("TCP", 64);
    panel_.command_reply = CMD_ACK_OK;
    // 55 request bytes go in one frame; 56 reach PackageSize - 8 and go through announcement,
    // chunks, bind and closing exchange.
    EXPECT_EQ(read(128, pattern(55)), 0);
    EXPECT_EQ(sent_commands(), (std::vector<uint16_t>{CMD_GET_DATA}));

    scripted_clear_calls();
    EXPECT_EQ(read(128, pattern(56)), 0);
    EXPECT_EQ(command_, CMD_ACK_OK);
    EXPECT_EQ(length_, 128);  // after a chunked request it stays at the capacity
    EXPECT_EQ(sent_commands(), (std::vector<uint16_t>{13, 17, 17, 119, 15}));
    EXPECT_EQ(panel_.bind_payload, (Bytes{CMD_GET_DATA}));
}

TEST_F(BulkTest, ChunkedRequestAnsweredWithAnAnnouncementItCannotHoldFails) {
    open_as("TCP", 64);
    // The closing exchange of the chunked request answers with an announcement of 10 bytes in
    // chunks of 20.
    panel_.free_reply = CMD_PREPARE_DATA;
    panel_.free_reply_data = announcement(false, 10, 10, 0, 20);
    // It is refused as malformed without fetching any chunk, and the last send is still the
    // closing exchange.
    EXPECT_EQ(read(128, pattern(56)), ERR_BULK_MALFORMED);
    const auto cmds = sent_commands();
    EXPECT_EQ(cmds.back(), CMD_FREE_DATA);
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), CMD_DATA_CHUNK), 0);
}

class ChunkBoundaryTest : public BulkTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(ChunkBoundaryTest, AnnouncedReplyIsFetchedInChunks) {
    open_as("TCP", 64);
    // With 16 data bytes per chunk, 33 bytes for example take three fetches at offsets 0, 16 and
    // 32, the last carrying one byte.
    const int32_t size = GetParam();
    const Bytes data = pattern(static_cast<size_t>(size), 9);
    announce(false, data, size, crc_of(data), 20);  // 16 data bytes per chunk
    // Room for the 17-byte announcement and its session header.
    const int32_t capacity = std::max(size, 32);
    EXPECT_EQ(read(capacity), size);
    EXPECT_EQ(command_, CMD_ACK_OK);
    EXPECT_EQ(length_, size);
    EXPECT_EQ(Bytes(buffer_.begin(), buffer_.begin() + size), data);

    const auto fetches = sends_of(CMD_DATA_CHUNK);
    ASSERT_EQ(fetches.size(), static_cast<size_t>((size + 15) / 16));
    for (size_t i = 0; i < fetches.size(); ++i) {
        // A fetch request carries only its 4-byte offset.
        EXPECT_EQ(fetches[i].length, 4);
        EXPECT_EQ(get32(payload(fetches[i]), 0), i * 16);
    }
    EXPECT_EQ(read_after(CMD_DATA_CHUNK).length, kReceiveArea);  // chunks land in the session's area
    EXPECT_EQ(sent_commands().back(), CMD_FREE_DATA);
    EXPECT_EQ(sends_of(CMD_FREE_DATA).size(), 1u);
    EXPECT_EQ(sends_of(CMD_FREE_DATA)[0].length, 0);
}

// Sizes below, at and just over one and two chunks of 16, plus a run of seven chunks.
INSTANTIATE_TEST_SUITE_P(Sizes, ChunkBoundaryTest, ::testing::Values(1, 15, 16, 17, 32, 33, 100));

// Chunks after the first are stored at their final place in the caller's
// buffer: the READ is given the room from the lead (session header and
// offset, over the last bytes fetched, which are put back) to the buffer's
// end and never more; the chunk that reaches the end goes through the
// session's area. The data come out whole and in order either way.
TEST_F(BulkTest, LaterChunksAreStoredInPlaceWithinTheBuffer) {
    open_as("TCP", 64);
    const Bytes data = pattern(100, 5);
    announce(false, data, 100, crc_of(data), 20);  // 16 data bytes per chunk
    EXPECT_EQ(read(100), 100);
    EXPECT_EQ(buffer_, data);

    std::vector<int32_t> capacities;
    const auto all = calls();
    for (size_t i = 0; i + 1 < all.size(); ++i)
        if (all[i].kind == SCRIPTED_SEND && all[i].command == CMD_DATA_CHUNK && all[i + 1].kind == SCRIPTED_READ)
            capacities.push_back(all[i + 1].length);
    // Chunk k starts at 16k: in place while more than 16 bytes are due.
    const std::vector<int32_t> expected{kReceiveArea, 8 + 84, 8 + 68, 8 + 52, 8 + 36, 8 + 20, kReceiveArea};
    EXPECT_EQ(capacities, expected);
}

TEST_F(BulkTest, AnnouncedLengthEqualToTheCapacityIsAccepted) {
    open_as("TCP", 64);
    const Bytes data = pattern(40);
    announce(false, data, 40, crc_of(data), 20);
    // Exactly as many bytes as the capacity still fit.
    EXPECT_EQ(read(40), 40);
    EXPECT_EQ(command_, CMD_ACK_OK);
    EXPECT_EQ(buffer_, data);
    EXPECT_EQ(sent_commands().back(), CMD_FREE_DATA);
}

TEST_F(BulkTest, AnnouncedLengthOneOverTheCapacityIsRefusedAndStillFreed) {
    open_as("TCP", 64);
    const Bytes data = pattern(41);
    announce(false, data, 41, crc_of(data), 20);
    // 41 bytes into 40 are refused from the announcement alone: no chunk is fetched, yet the
    // transfer is closed.
    EXPECT_EQ(read(40), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(sent_commands(), (std::vector<uint16_t>{CMD_GET_DATA, CMD_FREE_DATA}));
}

TEST_F(BulkTest, WrongChunkOffsetIsRefusedWithOneDebugText) {
    open_as("TCP", 64);
    const Bytes data = pattern(40);
    announce(false, data, 40, crc_of(data), 20);
    // The second fetch returns its offset plus one.
    panel_.wrong_offset_at = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(read(64), ERR_BAD_CHUNK_OFFSET);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string text = "==========Invalid data pos reply=======\r\n";
    // Equal first and last positions mean the text appears on stderr exactly once.
    EXPECT_EQ(err.find(text), err.rfind(text));
    EXPECT_NE(err.find(text), std::string::npos);
    // The read stops at the bad second fetch and asks for nothing more.
    EXPECT_EQ(sends_of(CMD_DATA_CHUNK).size(), 2u);
    EXPECT_EQ(sent_commands().back(), CMD_FREE_DATA);
}

TEST_F(BulkTest, CrcMismatchIsRefused) {
    open_as("TCP", 64);
    const Bytes data = pattern(40);
    // The data arrive intact but the announced CRC differs in one bit.
    announce(false, data, 40, crc_of(data) ^ 1, 20);
    EXPECT_EQ(read(64), ERR_CMD_DATA_CRC_ERROR);
    EXPECT_EQ(command_, CMD_ACK_ERROR);
    EXPECT_EQ(sent_commands().back(), CMD_FREE_DATA);
}

TEST_F(BulkTest, CompressedReplyIsDecompressedAndChecked) {
    open_as("TCP", 1024);
    Bytes data(3000);
    // A 9-byte cycle that shifts every 500 bytes compresses well yet is not uniform, so chunk
    // order matters.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>("abcabcabd"[i % 9] + (i / 500));
    const Bytes packed = lzo_compress(data);
    ASSERT_LT(packed.size(), data.size());
    // 256-byte chunks give 252 data bytes per fetch.
    announce(true, packed, 3000, crc_of(data), 256);
    // The return value is the compressed byte count fetched, while length_ reports the 3000 bytes
    // after decompression.
    EXPECT_EQ(read(4096), static_cast<int32_t>(packed.size()));  // the count fetched
    EXPECT_EQ(command_, CMD_ACK_OK);
    ASSERT_EQ(length_, 3000);
    EXPECT_EQ(Bytes(buffer_.begin(), buffer_.begin() + 3000), data);
    EXPECT_EQ(sent_commands().back(), CMD_FREE_DATA);
}

// A buffer too small for the announced data gives -112, whatever the size of
// the buffer next to the 17-byte announcement (and its session header): the
// announcement is read from the reply as it arrived, not from the caller's
// buffer cut at its capacity. The caller can then retry with a larger buffer.
struct SmallBufferCase {
    const char* name;
    int32_t capacity;
    bool compressed;
};

class SmallBufferTest : public BulkTest, public ::testing::WithParamInterface<SmallBufferCase> {};

TEST_P(SmallBufferTest, AnnouncedReplyLongerThanTheBufferIsTooSmallNotMalformed) {
    open_as("TCP", 1024);
    const auto& c = GetParam();
    const Bytes data(300, 'r');
    const Bytes served = c.compressed ? lzo_compress(data) : data;
    announce(c.compressed, served, static_cast<int32_t>(data.size()), crc_of(data), 256);
    // Both 16 and 17 are under the 21 bytes of announcement plus session header, and far under the
    // 300 bytes announced.
    EXPECT_EQ(read(c.capacity), ERR_BUFFER_TOO_SMALL);
    // A refused read reports no length.
    EXPECT_EQ(length_, 0);
    EXPECT_EQ(sent_commands().back(), CMD_FREE_DATA);
    EXPECT_EQ(sends_of(CMD_FREE_DATA).size(), 1u);

    // The same read into a buffer that holds the data succeeds.
    scripted_clear_calls();
    // 400 bytes hold the 300-byte reply whether it was sent plain or compressed.
    EXPECT_GT(read(400), 0);
    ASSERT_EQ(length_, 300);
    EXPECT_EQ(Bytes(buffer_.begin(), buffer_.begin() + 300), data);
}

INSTANTIATE_TEST_SUITE_P(Cases, SmallBufferTest,
                         ::testing::Values(SmallBufferCase{"buffer_16_plain", 16, false},
                                           SmallBufferCase{"buffer_17_plain", 17, false},
                                           SmallBufferCase{"buffer_16_compressed", 16, true},
                                           SmallBufferCase{"buffer_17_compressed", 17, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A direct reply reaches the caller whole when its data fit the buffer, the
// rest of the buffer cleared; data that do not fit give -112, never a cut
// reply reported as success, and leave nothing past the capacity.
struct DirectFitCase {
    const char* name;
    int32_t capacity;
    int32_t data_length;
    int32_t result;
};

class DirectFitTest : public BulkTest, public ::testing::WithParamInterface<DirectFitCase> {};

TEST_P(DirectFitTest, DirectReplyFitsWholeOrIsTooSmall) {
    const auto& c = GetParam();
    open_as("TCP", 1024);
    Bytes data(static_cast<size_t>(c.data_length));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>('a' + i % 26);
    panel_.command_reply = CMD_ACK_OK;
    // An acknowledgement with data is a direct reply, so the capacity alone decides whether it
    // fits.
    panel_.command_reply_data = data;
    EXPECT_EQ(read(c.capacity), c.result);
    if (c.result == 0) {
        EXPECT_EQ(command_, CMD_ACK_OK);
        ASSERT_EQ(length_, c.data_length);
        EXPECT_EQ(Bytes(buffer_.begin(), buffer_.begin() + length_), data);
        // Bytes past the reply up to the capacity must read zero.
        for (int32_t i = length_; i < c.capacity; ++i) EXPECT_EQ(buffer_[i], 0) << i;
    } else {
        EXPECT_EQ(length_, 0);
    }
    // The buffer is exactly capacity long: a write past it shows under ASan.
    // No transfer was opened, so none is ended.
    EXPECT_TRUE(sends_of(CMD_FREE_DATA).empty());
}

// Data length against capacity decides: 16 and 48 take up to their size, 49 into 48 and 19 into 16
// are refused, and so are 22 bytes into 21, the announcement plus header size.
INSTANTIATE_TEST_SUITE_P(Cases, DirectFitTest,
                         ::testing::Values(DirectFitCase{"small_buffer_cut_is_refused", 16, 19, ERR_BUFFER_TOO_SMALL},
                                           DirectFitCase{"small_buffer_exact", 16, 16, 0},
                                           DirectFitCase{"capacity_less_4", 48, 44, 0},
                                           DirectFitCase{"capacity", 48, 48, 0},
                                           DirectFitCase{"capacity_plus_1", 48, 49, ERR_BUFFER_TOO_SMALL},
                                           DirectFitCase{"announcement_size_buffer", 21, 22, ERR_BUFFER_TOO_SMALL}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LzoCase {
    const char* name;
    int32_t capacity;
    int32_t announced_uncompressed;
    bool corrupt;
    int32_t result;
};

class LzoFailureTest : public BulkTest, public ::testing::WithParamInterface<LzoCase> {};

TEST_P(LzoFailureTest, CompressedReplyThatDoesNotDecompressToItsLength) {
    open_as("TCP", 1024);
    Bytes data(3000);
    // i % 13 gives a short repeating cycle that LZO packs well.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 13);
    Bytes packed = lzo_compress(data);
    // Flipping a middle byte and the last byte changes the stream, so its output no longer matches
    // the CRC of data.
    if (GetParam().corrupt) packed[packed.size() / 2] ^= 0x5A, packed.back() ^= 0xFF;
    // The announced uncompressed length and the capacity vary per case, while the CRC always
    // covers the true 3000 bytes.
    announce(true, packed, GetParam().announced_uncompressed, crc_of(data), 256);
    EXPECT_EQ(read(GetParam().capacity), GetParam().result);
    EXPECT_EQ(sent_commands().back(), CMD_FREE_DATA);
    // Only a CRC failure is checked to turn the reply code into an error acknowledgement.
    if (GetParam().result == ERR_CMD_DATA_CRC_ERROR) {
        EXPECT_EQ(command_, CMD_ACK_ERROR);
    }
}

// Each case settles which check ends the read: the decompressed length, the capacity or the CRC;
// 3000 announced into a 2000-byte buffer gives ERR_BUFFER_TOO_SMALL.
INSTANTIATE_TEST_SUITE_P(
    Cases, LzoFailureTest,
    ::testing::Values(
        // The CRC over the whole buffer then fails too: -9.
        LzoCase{"length_differs", 4096, 2999, false, ERR_CMD_DATA_CRC_ERROR},
        // The buffer is exactly the output, so the CRC matches and -4 stays.
        LzoCase{"length_differs_crc_matches", 3000, 2999, false, ERR_DECOMPRESS},
        LzoCase{"output_over_capacity", 2000, 3000, false, ERR_BUFFER_TOO_SMALL},
        LzoCase{"corrupt_data", 4096, 3000, true, ERR_CMD_DATA_CRC_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

struct MalformedCase {
    const char* name;
    Bytes reply_data;        // the announcement
    int short_reply_at;      // a chunk reply of 2 bytes
    int32_t per_chunk;       // 0: chunk size - 4
    int32_t result;
};

class MalformedTest : public BulkTest, public ::testing::WithParamInterface<MalformedCase> {};

// The CRC is deliberately wrong, so any result other than -9 shows the failure was found earlier.
TEST_P(MalformedTest, MalformedAnnouncedReplyFailsBeforeLzoOrCrcAndIsFreed) {
    open_as("TCP", 64);
    const Bytes data = pattern(40);
    announce(false, data, 40, 0xDEADBEEF, 20);  // a CRC check would give -9
    panel_.command_reply_data = GetParam().reply_data;
    panel_.short_reply_at = GetParam().short_reply_at;
    if (GetParam().per_chunk) panel_.per_chunk = GetParam().per_chunk;
    EXPECT_EQ(read(64), GetParam().result);
    // A malformed reply does not turn the reply code into CMD_ACK_ERROR.
    EXPECT_NE(command_, CMD_ACK_ERROR);
    EXPECT_EQ(sent_commands().back(), CMD_FREE_DATA);
    EXPECT_EQ(sends_of(CMD_FREE_DATA).size(), 1u);
}

// An announcement one byte short of 17, a negative length, chunk sizes leaving no data beside the
// 4-byte offset, a chunk reply shorter than that offset, and chunks too small to cover 40 bytes in
// the ceil(40/16) = 3 requests each count as malformed.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedTest,
    ::testing::Values(
        MalformedCase{"announcement_of_16_bytes", Bytes(16, 0), -1, 0, ERR_BULK_MALFORMED},
        MalformedCase{"negative_length", announcement(false, -1, 40, 0xDEADBEEF, 20), -1, 0, ERR_BULK_MALFORMED},
        MalformedCase{"chunk_size_4", announcement(false, 40, 40, 0xDEADBEEF, 4), -1, 0, ERR_BULK_MALFORMED},
        MalformedCase{"chunk_size_0", announcement(false, 40, 40, 0xDEADBEEF, 0), -1, 0, ERR_BULK_MALFORMED},
        MalformedCase{"chunk_size_negative", announcement(false, 40, 40, 0xDEADBEEF, -20), -1, 0,
                      ERR_BULK_MALFORMED},
        MalformedCase{"chunk_reply_of_2_bytes", announcement(false, 40, 40, 0xDEADBEEF, 20), 1, 0,
                      ERR_BULK_MALFORMED},
        // 8 bytes a chunk: the 3 allowed requests end 16 bytes short.
        MalformedCase{"fetch_ends_short", announcement(false, 40, 40, 0xDEADBEEF, 20), -1, 8, ERR_BULK_MALFORMED}),
    [](const auto& info) { return std::string(info.param.name); });

// The chunk size a panel announces never makes a read ask without end: a
// reply that would take more than 65,536 chunk requests is refused before the
// first one, and the transfer is ended.
TEST_F(BulkTest, AnAnnouncementNeedingTooManyChunkRequestsIsRefusedBeforeTheFirst) {
    open_as("TCP", 64);
    struct Case {
        const char* what;
        int32_t length;
        int32_t chunk;
    };
    // 1 MiB at 1 data byte per chunk needs 1,048,576 requests; 65537 bytes at 1 byte need 65537;
    // 131073 bytes at 2 bytes need 65537, each above 65,536.
    const Case cases[] = {
        {"1 MiB in 5-byte chunks", 1 << 20, 5},
        {"one request more than allowed", 65537, 5},
        {"2 data bytes a chunk", 2 * 65536 + 1, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scripted_clear_calls();
        panel_.command_reply_data = announcement(false, c.length, c.length, 0, c.chunk);
        // The capacity equals the length, so the buffer check passes and only the request count
        // can refuse the reply.
        EXPECT_EQ(read(c.length), ERR_BULK_MALFORMED);
        EXPECT_EQ(sent_commands(), (std::vector<uint16_t>{CMD_GET_DATA, CMD_FREE_DATA}));
    }
}

TEST_F(BulkTest, AnnouncedLengthZeroGivesAnEmptyReply) {
    open_as("TCP", 64);
    // A zero length leaves nothing to fetch, so the transfer is opened and closed at once.
    panel_.command_reply_data = announcement(false, 0, 0, 0, 20);
    EXPECT_EQ(read(64), 0);
    EXPECT_EQ(command_, CMD_ACK_OK);
    EXPECT_EQ(length_, 0);
    EXPECT_EQ(sent_commands(), (std::vector<uint16_t>{CMD_GET_DATA, CMD_FREE_DATA}));
}

// Which fault the panel injects, each at a fetch index with -1 for off, and the result the read
// must give.
struct FetchFailureCase {
    const char* name;
    int refuse_at;
    int silent_at;
    int socket_error_at;
    int extra_at;
    int32_t result;
};

class FetchFailureTest : public BulkTest, public ::testing::WithParamInterface<FetchFailureCase> {};

TEST_P(FetchFailureTest, FailedFetchEndsTheTransfer) {
    open_as("TCP", 64);
    const Bytes data = pattern(40);
    announce(false, data, 40, crc_of(data), 20);
    panel_.refuse_fetch_at = GetParam().refuse_at;
    panel_.silent_fetch_from = GetParam().silent_at;
    panel_.socket_error_at = GetParam().socket_error_at;
    panel_.extra_bytes_at = GetParam().extra_at;
    EXPECT_EQ(read(64), GetParam().result);
    EXPECT_EQ(sent_commands().back(), CMD_FREE_DATA);
}

// Each fault hits the second fetch, the extra byte the third; the read returns that code and still
// closes the transfer.
INSTANTIATE_TEST_SUITE_P(Cases, FetchFailureTest,
                         ::testing::Values(FetchFailureCase{"refused", 1, -1, -1, -1, ERR_CHUNK_REFUSED},
                                           FetchFailureCase{"silent", -1, 1, -1, -1, ERR_NO_RESPONSE},
                                           FetchFailureCase{"socket_error", -1, -1, 1, -1, -10054},
                                           FetchFailureCase{"longer_than_announced", -1, -1, -1, 2,
                                                            ERR_DATA_TOO_LONG}),
                         [](const auto& info) { return std::string(info.param.name); });

// With an error reply the first data byte, read as signed, becomes the result: 5 stays 5 and 0xFB
// gives -5; neither opens a transfer.
TEST_F(BulkTest, OtherRepliesAreReturnedWithoutATransfer) {
    open_as("TCP", 64);
    panel_.command_reply = CMD_ACK_ERROR;
    panel_.command_reply_data = Bytes{5};
    EXPECT_EQ(read(64), 5);
    EXPECT_EQ(command_, CMD_GET_DATA);  // keeps the value the caller set

    panel_.command_reply_data = Bytes{0xFB};
    EXPECT_EQ(read(64), -5);
    // A negative result also sets the reply code to CMD_ACK_ERROR.
    EXPECT_EQ(command_, CMD_ACK_ERROR);
    const auto cmds = sent_commands();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), CMD_FREE_DATA), 0);
}

TEST_F(BulkTest, BulkFunctionsRefuseUnknownSessions) {
    uint16_t command = CMD_GET_DATA;
    int32_t length = 0;
    uint8_t b[4] = {};
    int foreign = 0;
    // A null session and a pointer to a plain int are both refused as unknown sessions.
    EXPECT_EQ(TALVEN_READCMDDATA(nullptr, &command, b, &length, 0, 10), ERR_INVALID_SESSION);
    EXPECT_EQ(TALVEN_SENDCMDDATA(&foreign, &command, nullptr, &length, b, 0, 10), ERR_INVALID_SESSION);
    EXPECT_EQ(TALVEN_SENDDATA(nullptr, b, 0, 0, 10), ERR_INVALID_SESSION);
    open_as("TCP", 64);
    length = 4;
    // With a real session, a null buffer or a null command pointer is refused before anything is
    // sent.
    EXPECT_EQ(TALVEN_READCMDDATA(session_, &command, nullptr, &length, 0, 10), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(TALVEN_READCMDDATA(session_, nullptr, b, &length, 0, 10), ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(sends().empty());
}

}  // namespace
