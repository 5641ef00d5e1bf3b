// The TCP transport and the USB transport (the same frames over a TCP stream
// to the panel's USB link) against a peer listening on 127.0.0.1, port 0.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <zlib.h>

#include "transport_support.h"

namespace {

using namespace transport_test;
using vant::wire::SessionHeader;

// A listening socket on 127.0.0.1 and the one connection it accepts. The
// connect of INIT completes in the kernel's backlog, so the test accepts
// after INIT in the same thread: no server thread, no waiting on a port.
class StreamPeer {
public:
    explicit StreamPeer(int backlog = 8) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, backlog) != 0)
            throw std::runtime_error("peer cannot listen");
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~StreamPeer() {
        close_connection();
        ::close(listener_);
    }

    uint16_t port() const { return port_; }

    void accept_one() {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        conn_ = ::accept(listener_, reinterpret_cast<sockaddr*>(&from), &len);
        if (conn_ < 0) throw std::runtime_error("accept failed");
        const int one = 1;
        ::setsockopt(conn_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        from_ = from;
    }
    std::string client_address() const {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from_.sin_addr, text, sizeof text);
        return text;
    }

    std::optional<vant::wire::Frame> receive() { return read_frame(conn_, decoder_); }
    void send(const Bytes& bytes) { write_all(conn_, bytes); }
    // Waits until the client's kernel has acknowledged everything sent, so the
    // bytes sit in the transport's socket.
    bool delivered() {
        return eventually([&] {
            int unacked = 0;
            return ::ioctl(conn_, SIOCOUTQ, &unacked) == 0 && unacked == 0;
        });
    }
    // Closes the accepted connection; 0 means it is still open.
    bool connection_closed_by_client() {
        pollfd p{conn_, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return false;
        uint8_t b;
        return ::recv(conn_, &b, 1, 0) == 0;
    }
    void close_connection() {
        if (conn_ >= 0) ::close(conn_);
        conn_ = -1;
    }

private:
    int listener_ = -1;
    int conn_ = -1;
    uint16_t port_ = 0;
    sockaddr_in from_{};
    vant::wire::Decoder decoder_;
};

struct StreamParam {
    const char* stem;
    const char* name;
};

class StreamTransport : public ::testing::TestWithParam<StreamParam> {
protected:
    StreamTransport() : plugin_(GetParam().stem) {}

    // INIT on the peer's port and accept the connection.
    void connect() {
        handle_ = plugin_.init(&block_, "127.0.0.1", peer_.port(), 0);
        ASSERT_NE(handle_, nullptr) << "INIT failed with " << plugin_.error(&block_);
        peer_.accept_one();
    }
    ~StreamTransport() override { plugin_.close(handle_); }

    Plugin plugin_;
    HandleComm block_ = make_block(1);
    StreamPeer peer_;
    void* handle_ = nullptr;
};

TEST_P(StreamTransport, NameIsFixed) { EXPECT_STREQ(plugin_.name(nullptr), GetParam().name); }

TEST_P(StreamTransport, RoundTripsWithAndWithoutSessionHeader) {
    connect();
    const uint8_t session[4] = {0x01, 0x02, 0x03, 0x04};
    const Bytes payload = text_bytes("hello");
    EXPECT_EQ(plugin_.send(&block_, 11, payload.data(), 5, session), int32_t(vant::wire::frame_size(5, true)));
    auto request = peer_.receive();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->code, 11);
    EXPECT_EQ(request->payload, payload);
    ASSERT_TRUE(request->session);
    EXPECT_EQ(*request->session, (SessionHeader{0x0201, 0x0403}));

    peer_.send(encode(200, "world", SessionHeader{0x0605, 0x0807}));
    ReadResult reply = read_once(plugin_, &block_, 2000);
    EXPECT_EQ(reply.count, 25) << "the whole frame is counted, header and checksum included";
    EXPECT_EQ(reply.code, 200);
    EXPECT_EQ(reply.data, (Bytes{0x05, 0x06, 0x07, 0x08, 'w', 'o', 'r', 'l', 'd'}));

    EXPECT_EQ(plugin_.send(&block_, 12, nullptr, 0, nullptr), 16);
    request = peer_.receive();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->code, 12);
    EXPECT_FALSE(request->session);
    EXPECT_TRUE(request->payload.empty());

    peer_.send(encode(201, "\x05"));
    reply = read_once(plugin_, &block_, 2000);
    EXPECT_EQ(reply.count, 17);
    EXPECT_EQ(reply.code, 201);
    EXPECT_EQ(reply.data, Bytes{5});
}

// While the session uses headers, a frame without one is no answer of it
// (its data would be taken for SessionID and ReplayID): READ drops it and
// waits on, as for a damaged frame. Without headers in use it is the answer.
TEST_P(StreamTransport, WhileTheSessionUsesHeadersAFrameWithoutOneIsDropped) {
    connect();
    block_.session_flag = 1;
    peer_.send(encode(200, "ceName  nosessionheader"));
    peer_.send(encode(200, "value", SessionHeader{3, 4}));
    EXPECT_EQ(read_once(plugin_, &block_, 2000).data, (Bytes{3, 0, 4, 0, 'v', 'a', 'l', 'u', 'e'}));

    peer_.send(encode(200, "nosessionheader"));
    ASSERT_TRUE(peer_.delivered());
    const ReadResult dropped = read_once(plugin_, &block_, 100);
    EXPECT_EQ(dropped.count, 0);
    EXPECT_TRUE(dropped.data.empty());

    block_.session_flag = 0;
    peer_.send(encode(200, "plain"));
    EXPECT_EQ(read_once(plugin_, &block_, 2000).data, text_bytes("plain"));
}

TEST_P(StreamTransport, QuietReadReturnsZeroAndPollsOnce) {
    connect();
    for (int32_t timeout : {50, 0, -1}) {
        SCOPED_TRACE(timeout);
        int32_t code = 77;
        uint8_t buffer[16];
        int32_t length = sizeof buffer;
        EXPECT_EQ(plugin_.read(&block_, &code, buffer, &length, timeout), 0);
        EXPECT_EQ(length, 0);
        EXPECT_EQ(code, 77) << "no reply code without a frame";
    }
    // A frame that has arrived is found by a single poll.
    peer_.send(encode(200, "ready"));
    ASSERT_TRUE(peer_.delivered());
    EXPECT_EQ(read_once(plugin_, &block_, 0).code, 200);
}

TEST_P(StreamTransport, ReassemblesSplitAndMergedFramesAndSkipsDamage) {
    connect();
    const Bytes split = encode(200, "split over many reads", SessionHeader{1, 1});
    for (size_t i = 0; i + 1 < split.size(); ++i) {
        peer_.send(Bytes{split[i]});
        ASSERT_EQ(read_once(plugin_, &block_, 0).count, 0) << "after byte " << i;
    }
    peer_.send(Bytes{split.back()});
    ReadResult r = read_once(plugin_, &block_, 2000);
    EXPECT_EQ(r.count, int32_t(split.size()));
    EXPECT_EQ(r.data.size(), 4 + 21u);

    Bytes damaged = encode(202, "damaged");
    damaged[damaged.size() - 1] ^= 0xFF;
    Bytes merged = Bytes{0x00, 0xA5, 0x17};
    for (const Bytes& part : {encode(201, "first"), damaged, encode(200, "second")})
        merged.insert(merged.end(), part.begin(), part.end());
    peer_.send(merged);
    EXPECT_EQ(read_once(plugin_, &block_, 2000).code, 201);
    EXPECT_EQ(read_once(plugin_, &block_, 2000).code, 200);
    EXPECT_EQ(read_once(plugin_, &block_, 0).count, 0);
}

TEST_P(StreamTransport, FrameLongerThanCapacityIsCutAndConsumedWhole) {
    connect();
    const std::string long_text(100, 'x');
    Bytes both = encode(200, long_text, SessionHeader{3, 4});
    const Bytes next = encode(201, "next");
    both.insert(both.end(), next.begin(), next.end());
    peer_.send(both);
    ReadResult r = read_once(plugin_, &block_, 2000, 10);
    EXPECT_EQ(r.count, 120);
    EXPECT_EQ(r.data, (Bytes{3, 0, 4, 0, 'x', 'x', 'x', 'x', 'x', 'x'}));
    r = read_once(plugin_, &block_, 2000, 10);
    EXPECT_EQ(r.code, 201);
    EXPECT_EQ(r.data, text_bytes("next"));
}

// READCRC tells the CRC-32 of exactly the bytes it stored: the session
// header and the data of a whole frame, or what fitted of one cut at the
// capacity; without a frame it leaves the value alone.
TEST_P(StreamTransport, ReadCrcTellsTheCrcOfWhatWasStored) {
    connect();
    const std::string text(100, 'c');
    Bytes both = encode(200, text, SessionHeader{9, 10});
    const Bytes second = encode(201, text);
    both.insert(both.end(), second.begin(), second.end());
    peer_.send(both);
    for (int32_t capacity : {1000, 10}) {
        SCOPED_TRACE(capacity);
        Bytes buffer(static_cast<size_t>(capacity));
        int32_t code = 0;
        int32_t length = capacity;
        uint32_t crc = 0;
        EXPECT_GT(plugin_.read_crc(&block_, &code, buffer.data(), &length, 2000, &crc), 0);
        ASSERT_GT(length, 0);
        EXPECT_EQ(crc, static_cast<uint32_t>(::crc32(0, buffer.data(), static_cast<uInt>(length))));
    }
    int32_t code = 0;
    uint8_t buffer[16];
    int32_t length = sizeof buffer;
    uint32_t crc = 0x5EED;
    EXPECT_EQ(plugin_.read_crc(&block_, &code, buffer, &length, 0, &crc), 0);
    EXPECT_EQ(crc, 0x5EEDu);
}

TEST_P(StreamTransport, RefusedAndUnusableAddressesReportWinsockCodes) {
    // A port bound without listening refuses connections, and stays ours.
    int held = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(held, reinterpret_cast<sockaddr*>(&a), &len);

    EXPECT_EQ(plugin_.error(&block_), 0);
    EXPECT_EQ(plugin_.init(&block_, "127.0.0.1", ntohs(a.sin_port), 0), nullptr);
    EXPECT_EQ(plugin_.error(&block_), PORTIX_ECONNREFUSED);
    ::close(held);

    for (const char* address : {"", "not an address", "0.0.0.0"}) {
        EXPECT_EQ(plugin_.init(&block_, address, 4370, 0), nullptr) << address;
        EXPECT_EQ(plugin_.error(&block_), -10049) << address;
    }
    EXPECT_EQ(plugin_.init(&block_, nullptr, 4370, 0), nullptr);

    // A later successful open clears the code.
    connect();
    EXPECT_EQ(plugin_.error(&block_), 0);
}

TEST_P(StreamTransport, ConnectGivesUpAfterTheBlockTimeout) {
    // A listener whose backlog is full drops further connection requests.
    StreamPeer full(0);
    int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(full.port());
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

    HandleComm block = make_block(1, 200);
    EXPECT_EQ(plugin_.init(&block, "127.0.0.1", full.port(), 0), nullptr);
    EXPECT_EQ(plugin_.error(&block), PORTIX_ETIMEDOUT);
    ::close(filler);
}

TEST_P(StreamTransport, PeerThatClosesIsReportedNeverAsQuiet) {
    connect();
    peer_.send(encode(200, "last words"));
    peer_.close_connection();
    EXPECT_EQ(read_once(plugin_, &block_, 2000).code, 200) << "frames before the close are still read";
    for (int32_t timeout : {2000, 0}) EXPECT_EQ(read_once(plugin_, &block_, timeout).count, PORTIX_NO_RESPONSE);
    const uint8_t b = 1;
    EXPECT_LT(plugin_.send(&block_, 1, &b, 1, nullptr), 0);
}

TEST_P(StreamTransport, FlushDropsLateFrameAndHeldPartialFrame) {
    connect();
    EXPECT_GT(plugin_.send(&block_, 11, nullptr, 0, nullptr), 0);
    ASSERT_TRUE(peer_.receive());
    // The reply starts to arrive too late: the decoder holds its first part...
    const Bytes late = encode(202, "half of a frame");
    const size_t cut = 14;
    peer_.send(Bytes(late.begin(), late.begin() + cut));
    ASSERT_TRUE(peer_.delivered());
    EXPECT_EQ(read_once(plugin_, &block_, 0).count, 0);
    // ...and a stale whole frame still waits in the socket.
    peer_.send(encode(201, "stale reply"));
    ASSERT_TRUE(peer_.delivered());
    EXPECT_EQ(plugin_.flush(&block_), 0);

    // Neither the rest of the held frame nor the stale one may be taken as the answer.
    EXPECT_GT(plugin_.send(&block_, 12, nullptr, 0, nullptr), 0);
    ASSERT_TRUE(peer_.receive());
    Bytes rest(late.begin() + cut, late.end());
    const Bytes answer = encode(200, "answer");
    rest.insert(rest.end(), answer.begin(), answer.end());
    peer_.send(rest);
    ReadResult r = read_once(plugin_, &block_, 2000);
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.data, text_bytes("answer"));

    // TERMINALREAD drains the same way through the handle.
    peer_.send(encode(203, "stray"));
    ASSERT_TRUE(peer_.delivered());
    plugin_.terminal_read(handle_);
    EXPECT_EQ(read_once(plugin_, &block_, 0).count, 0);
}

// FLUSH may leave the socket alone only while every frame sent has had its
// answer and nothing else came. A frame that came behind the answer, or an
// answer still owed after a read that gave up, is always dropped.
TEST_P(StreamTransport, FlushDropsWhatCameBehindAnAnswerAndAnswersStillOwed) {
    connect();
    // An answer with a stray frame right behind it, both in the socket.
    EXPECT_GT(plugin_.send(&block_, 11, nullptr, 0, nullptr), 0);
    ASSERT_TRUE(peer_.receive());
    Bytes answer_and_stray = encode(200, "answer");
    const Bytes stray = encode(203, "stray");
    answer_and_stray.insert(answer_and_stray.end(), stray.begin(), stray.end());
    peer_.send(answer_and_stray);
    ASSERT_TRUE(peer_.delivered());
    EXPECT_EQ(read_once(plugin_, &block_, 2000).code, 200);
    EXPECT_EQ(plugin_.flush(&block_), 0);
    EXPECT_EQ(read_once(plugin_, &block_, 0).count, 0) << "the stray frame was dropped";

    // A stray frame read on its own counts as unasked: the next flush drains.
    peer_.send(encode(204, "unasked"));
    EXPECT_EQ(read_once(plugin_, &block_, 2000).code, 204);
    peer_.send(encode(205, "unasked too"));
    ASSERT_TRUE(peer_.delivered());
    EXPECT_EQ(plugin_.flush(&block_), 0);
    EXPECT_EQ(read_once(plugin_, &block_, 0).count, 0);

    // Two requests, one answer read: the other answer is still owed.
    for (uint16_t code : {12, 13}) {
        EXPECT_GT(plugin_.send(&block_, code, nullptr, 0, nullptr), 0);
        ASSERT_TRUE(peer_.receive());
    }
    peer_.send(encode(200, "first"));
    EXPECT_EQ(read_once(plugin_, &block_, 2000).code, 200);
    peer_.send(encode(201, "second, late"));
    ASSERT_TRUE(peer_.delivered());
    EXPECT_EQ(plugin_.flush(&block_), 0);
    EXPECT_EQ(read_once(plugin_, &block_, 0).count, 0) << "the late answer was dropped";
}

// Without a session header no ReplayID tells a late reply from the answer:
// FLUSH before such an exchange drains even when every frame sent has had its
// answer (with a header the exchange drops a late reply by its ReplayID).
TEST_P(StreamTransport, FlushBeforeAHeaderlessExchangeAlwaysDrains) {
    connect();
    block_.session_flag = 0;
    EXPECT_GT(plugin_.send(&block_, 11, nullptr, 0, nullptr), 0);
    ASSERT_TRUE(peer_.receive());
    peer_.send(encode(200, "answer"));
    EXPECT_EQ(read_once(plugin_, &block_, 2000).code, 200);
    // The same request answered once more, after the answer was read.
    peer_.send(encode(200, "answer again"));
    ASSERT_TRUE(peer_.delivered());
    EXPECT_EQ(plugin_.flush(&block_), 0);
    EXPECT_EQ(read_once(plugin_, &block_, 0).count, 0) << "the second answer was dropped";
}

// A reply whose second half comes while READ waits is taken whole, and a
// wait long enough for a blocking read still ends with 0 when nothing comes.
TEST_P(StreamTransport, ReplyCompletedDuringTheWaitIsTakenWhole) {
    connect();
    const Bytes frame = encode(200, std::string(3000, 'r'), SessionHeader{7, 8});
    const size_t cut = frame.size() / 2;
    peer_.send(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut)));
    ASSERT_TRUE(peer_.delivered());
    std::thread rest([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        peer_.send(Bytes(frame.begin() + static_cast<std::ptrdiff_t>(cut), frame.end()));
    });
    const ReadResult r = read_once(plugin_, &block_, 5000);
    rest.join();
    EXPECT_EQ(r.count, static_cast<int32_t>(frame.size()));
    EXPECT_EQ(r.code, 200);
    ASSERT_EQ(r.data.size(), 4 + 3000u);
    EXPECT_EQ(r.data[4], 'r');
    EXPECT_EQ(r.data.back(), 'r');
    EXPECT_EQ(read_once(plugin_, &block_, 300).count, 0);
}

// A reply READ takes straight into a large area, arriving in pieces cut in
// its header, its body or its checksum: a look between the pieces finds no
// frame, and the whole one comes out intact with its CRC.
TEST_P(StreamTransport, ReplyInPiecesIsTakenWholeIntoALargeArea) {
    connect();
    const Bytes frame = encode(200, std::string(3000, 'p') + "end", SessionHeader{5, 6});
    const std::vector<std::vector<size_t>> cut_sets = {
        {5}, {12}, {16}, {100}, {frame.size() - 2}, {3, 700, 2500, frame.size() - 1}};
    for (const auto& cuts : cut_sets) {
        SCOPED_TRACE(::testing::PrintToString(cuts));
        size_t sent = 0;
        for (size_t cut : cuts) {
            peer_.send(Bytes(frame.begin() + static_cast<std::ptrdiff_t>(sent),
                             frame.begin() + static_cast<std::ptrdiff_t>(cut)));
            ASSERT_TRUE(peer_.delivered());
            sent = cut;
            ASSERT_EQ(read_once(plugin_, &block_, 0).count, 0) << "after " << cut << " bytes";
        }
        peer_.send(Bytes(frame.begin() + static_cast<std::ptrdiff_t>(sent), frame.end()));
        Bytes buffer(8192, 0xEE);
        int32_t code = 0, length = static_cast<int32_t>(buffer.size());
        uint32_t crc = 0;
        ASSERT_EQ(plugin_.read_crc(&block_, &code, buffer.data(), &length, 2000, &crc), int32_t(frame.size()));
        EXPECT_EQ(code, 200);
        ASSERT_EQ(length, 4 + 3003);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), (Bytes{5, 0, 6, 0}));
        EXPECT_EQ(std::string(buffer.begin() + 4 + 3000, buffer.begin() + length), "end");
        EXPECT_EQ(crc, static_cast<uint32_t>(::crc32(0, buffer.data(), static_cast<uInt>(length))));
        EXPECT_EQ(read_once(plugin_, &block_, 0).count, 0) << "nothing left behind";
    }
}

// Into a large area too, a frame longer than the area is cut and consumed
// whole, and a damaged one is dropped with the search going on one byte
// after its start, so a sound frame inside it is still found.
TEST_P(StreamTransport, LargeAreaStillCutsLongFramesAndDropsDamagedOnes) {
    connect();
    const std::string text(2000, 'q');
    const Bytes hidden = encode(203, "hidden");
    Bytes damaged = encode(202, std::string(hidden.begin(), hidden.end()) + text);
    damaged.back() ^= 0x01;
    // Each READ starts with nothing held, as a reply to a request does.
    peer_.send(encode(200, text, SessionHeader{1, 2}));
    ReadResult r = read_once(plugin_, &block_, 2000, 1500);
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.count, int32_t(vant::wire::frame_size(2000, true)));
    ASSERT_EQ(r.data.size(), 1500u) << "cut at the capacity";
    EXPECT_EQ(r.data[1499], 'q');
    Bytes rest = damaged;
    const Bytes sound = encode(201, text);
    rest.insert(rest.end(), sound.begin(), sound.end());
    peer_.send(rest);
    r = read_once(plugin_, &block_, 2000, 4096);
    EXPECT_EQ(r.code, 203) << "found inside the damaged frame";
    EXPECT_EQ(r.data, text_bytes("hidden"));
    r = read_once(plugin_, &block_, 2000, 4096);
    EXPECT_EQ(r.code, 201);
    EXPECT_EQ(r.data, text_bytes(text));
    EXPECT_EQ(read_once(plugin_, &block_, 0).count, 0);
}

TEST_P(StreamTransport, ReadExtReportsPeerAndInitByIpBindsLocalAddress) {
    handle_ = plugin_.init_by_ip(&block_, "127.0.0.1", peer_.port(), 0, "127.0.0.2");
    ASSERT_NE(handle_, nullptr) << plugin_.error(&block_);
    peer_.accept_one();
    EXPECT_EQ(peer_.client_address(), "127.0.0.2");
    peer_.send(encode(200, "hi"));
    int32_t code = 0;
    uint8_t buffer[8];
    int32_t length = sizeof buffer;
    char sender[PORTIX_SENDER_SIZE];
    std::memset(sender, 'z', sizeof sender);
    EXPECT_EQ(plugin_.read_ext(&block_, &code, buffer, &length, 2000, sender), 18);
    EXPECT_STREQ(sender, "127.0.0.1");
}

TEST_P(StreamTransport, UnknownBlocksAndHandlesAreRefusedSafely) {
    HandleComm stranger = make_block(1);
    const uint8_t b = 1;
    EXPECT_EQ(plugin_.send(&stranger, 1, &b, 1, nullptr), PORTIX_NO_RESPONSE);
    EXPECT_EQ(read_once(plugin_, &stranger, 0).count, PORTIX_NO_RESPONSE);
    EXPECT_EQ(plugin_.flush(&stranger), 0);
    plugin_.close(nullptr);
    plugin_.close(reinterpret_cast<void*>(0x1234));
    plugin_.terminal_read(nullptr);
    EXPECT_LT(plugin_.send(nullptr, 1, &b, 1, nullptr), 0);
    EXPECT_LT(plugin_.send(&stranger, 1, nullptr, 5, nullptr), 0) << "payload missing";

    connect();
    plugin_.close(handle_);
    plugin_.close(handle_);  // a second close of the same handle is ignored
    handle_ = nullptr;
    EXPECT_EQ(plugin_.send(&block_, 1, &b, 1, nullptr), PORTIX_NO_RESPONSE);
    EXPECT_TRUE(peer_.connection_closed_by_client());
}

TEST_P(StreamTransport, SecondInitOnABlockReplacesItsLink) {
    connect();
    void* first = handle_;
    StreamPeer second;
    handle_ = plugin_.init(&block_, "127.0.0.1", second.port(), 0);
    ASSERT_NE(handle_, nullptr);
    EXPECT_NE(handle_, first);
    second.accept_one();
    EXPECT_TRUE(peer_.connection_closed_by_client()) << "the replaced link is closed";
    plugin_.close(first);  // stale: ignored
    const uint8_t b = 7;
    EXPECT_GT(plugin_.send(&block_, 5, &b, 1, nullptr), 0);
    auto request = second.receive();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->code, 5);
}

// A direct reference does what SEND, READCRC and FLUSH do on the block; once
// its handle is replaced or closed it reads as a gone link, and the medium
// of a closed handle closes when the reference is let go of.
TEST_P(StreamTransport, DirectReferenceWorksAsTheBlockAndOutlivesItsHandleSafely) {
    EXPECT_EQ(plugin_.link(nullptr), nullptr);
    EXPECT_EQ(plugin_.link(reinterpret_cast<void*>(0x1234)), nullptr);
    connect();
    void* direct = plugin_.link(handle_);
    ASSERT_NE(direct, nullptr);

    const uint8_t session[4] = {0x01, 0x02, 0x03, 0x04};
    const Bytes payload = text_bytes("hello");
    EXPECT_EQ(plugin_.send_direct(direct, &block_, 11, payload.data(), 5, session),
              int32_t(vant::wire::frame_size(5, true)));
    auto request = peer_.receive();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->code, 11);
    EXPECT_EQ(request->payload, payload);

    peer_.send(encode(200, "world", SessionHeader{0x0605, 0x0807}));
    uint8_t buffer[64];
    int32_t code = 0, length = sizeof buffer;
    uint32_t crc = 0;
    EXPECT_EQ(plugin_.read_direct(direct, &block_, &code, buffer, &length, 2000, &crc), 25);
    EXPECT_EQ(code, 200);
    ASSERT_EQ(length, 9);
    EXPECT_EQ(Bytes(buffer, buffer + 9), (Bytes{0x05, 0x06, 0x07, 0x08, 'w', 'o', 'r', 'l', 'd'}));
    EXPECT_EQ(crc, uint32_t(::crc32(0, buffer, 9)));

    // A late frame is drained before a headerless exchange.
    peer_.send(encode(201, "late"));
    ASSERT_TRUE(peer_.delivered());
    EXPECT_EQ(plugin_.flush_direct(direct, &block_), 0);
    length = sizeof buffer;
    EXPECT_EQ(plugin_.read_direct(direct, &block_, &code, buffer, &length, 0, &crc), 0);
    EXPECT_EQ(length, 0);

    // A second INIT on the block: the old reference finds its link gone.
    StreamPeer second;
    void* first = handle_;
    handle_ = plugin_.init(&block_, "127.0.0.1", second.port(), 0);
    ASSERT_NE(handle_, nullptr);
    second.accept_one();
    const uint8_t b = 7;
    EXPECT_EQ(plugin_.send_direct(direct, &block_, 5, &b, 1, nullptr), PORTIX_NO_RESPONSE);
    length = sizeof buffer;
    EXPECT_EQ(plugin_.read_direct(direct, &block_, &code, buffer, &length, 0, nullptr), PORTIX_NO_RESPONSE);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(plugin_.flush_direct(direct, &block_), 0);
    plugin_.unlink(direct);
    EXPECT_TRUE(peer_.connection_closed_by_client());
    EXPECT_EQ(plugin_.link(first), nullptr) << "a replaced handle is unknown";

    // CLOSE with a reference held: calls through it fail, UNLINK closes the medium.
    direct = plugin_.link(handle_);
    ASSERT_NE(direct, nullptr);
    EXPECT_GT(plugin_.send_direct(direct, &block_, 5, &b, 1, nullptr), 0);
    ASSERT_TRUE(second.receive());
    plugin_.close(handle_);
    handle_ = nullptr;
    EXPECT_EQ(plugin_.send_direct(direct, &block_, 5, &b, 1, nullptr), PORTIX_NO_RESPONSE);
    EXPECT_LT(plugin_.send_direct(direct, nullptr, 5, &b, 1, nullptr), 0);
    plugin_.unlink(direct);
    plugin_.unlink(nullptr);
    EXPECT_TRUE(second.connection_closed_by_client());
}

TEST_P(StreamTransport, OversizedPayloadIsRefused) {
    connect();
    Bytes payload(vant::wire::kMaxPayload + 1);
    EXPECT_EQ(plugin_.send(&block_, 1, payload.data(), int32_t(payload.size()), nullptr), -10040);
    EXPECT_EQ(plugin_.send(&block_, 1, payload.data(), -1, nullptr), -10022);
    payload.pop_back();
    EXPECT_EQ(plugin_.send(&block_, 1, payload.data(), int32_t(payload.size()), nullptr),
              int32_t(vant::wire::frame_size(payload.size(), false)));
    auto request = peer_.receive();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->payload.size(), payload.size());
}

INSTANTIATE_TEST_SUITE_P(Stream, StreamTransport,
                         ::testing::Values(StreamParam{"ravixtcp", "TCP"}, StreamParam{"ravixusb", "USB"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
