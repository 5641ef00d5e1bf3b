// The serial transport over a pseudo-terminal: the transport opens the
// terminal side, the test plays the panel on the controlling side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <cstdlib>

#include "transport_support.h"

namespace {

using namespace transport_test;
using vant::wire::SessionHeader;

// Owns a pseudo-terminal pair: the transport under test opens the terminal side by path(), and the
// test reads and writes frames on the controlling descriptor.
class Pty {
public:
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // The terminal side cannot be opened by path until grantpt and unlockpt have succeeded on
        // the controlling descriptor.
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        char name[128];
        if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname");
        path_ = name;
    }
    // Hanging up first means a transport still holding the terminal side sees the line drop before
    // the watcher goes.
    ~Pty() {
        hang_up();
        if (watcher_ >= 0) ::close(watcher_);
    }
    const std::string& path() const { return path_; }

    std::optional<vant::wire::Frame> receive() { return read_frame(master_, decoder_); }
    void send(const Bytes& bytes) { write_all(master_, bytes); }
    void hang_up() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    // A second descriptor on the terminal side: to see that input has reached
    // the line (without reading it) and to read back the line settings.
    int watcher() {
        // Opened on first use and then kept, so repeated calls reuse one descriptor; O_NONBLOCK
        // keeps polling and setting reads from waiting on the line.
        if (watcher_ < 0) watcher_ = ::open(path_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        return watcher_;
    }
    bool input_waiting() {
        return eventually([&] {
            // A zero timeout makes each check return at once instead of waiting.
            pollfd p{watcher(), POLLIN, 0};
            return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
        });
    }

private:
    int master_ = -1;
    int watcher_ = -1;
    std::string path_;
    vant::wire::Decoder decoder_;
};

class SerialTransport : public ::testing::Test {
protected:
    SerialTransport() : plugin_("ravixrs") {}
    // handle_ is still nullptr when a test never calls open, so close must accept a null handle.
    ~SerialTransport() override { plugin_.close(handle_); }
    void open(uint8_t address, int32_t baud = 115200) {
        block_ = make_block(address);
        // Arguments are the block, the device path, the device address and the baud rate.
        handle_ = plugin_.init(&block_, pty_.path().c_str(), address, baud);
        ASSERT_NE(handle_, nullptr) << plugin_.error(&block_);
    }

    Plugin plugin_;
    Pty pty_;
    // Starts at address 1; open replaces it with a block for the requested address.
    HandleComm block_ = make_block(1);
    void* handle_ = nullptr;
};

TEST_F(SerialTransport, NameIsRs232) { EXPECT_STREQ(plugin_.name(nullptr), "RS232"); }

TEST_F(SerialTransport, RoundTripCarriesTheDeviceAddress) {
    open(3);
    // Session fields are little-endian 16-bit values: bytes 1,0 give 1 and bytes 2,0 give 2, hence
    // SessionHeader{1, 2} below.
    const uint8_t session[4] = {1, 0, 2, 0};
    const Bytes payload = text_bytes("serial request");
    EXPECT_EQ(plugin_.send(&block_, 118, payload.data(), int32_t(payload.size()), session),
              int32_t(vant::wire::frame_size(payload.size(), true)));
    auto request = pty_.receive();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->address, 3);
    EXPECT_EQ(request->code, 118);
    EXPECT_EQ(*request->session, (SessionHeader{1, 2}));
    EXPECT_EQ(request->payload, payload);

    pty_.send(encode(200, "ok", SessionHeader{1, 3}, 3));
    ReadResult r = read_once(plugin_, &block_, 2000);
    // The count is the whole frame: 16 bytes of framing, 4 of session header and 2 of payload make
    // 22.
    EXPECT_EQ(r.count, 22);
    EXPECT_EQ(r.code, 200);
    // The stored data is the session header bytes followed by the payload.
    EXPECT_EQ(r.data, (Bytes{1, 0, 3, 0, 'o', 'k'}));

    // With no payload and no session only the 16 framing bytes go out, and the frame carries no
    // session header.
    EXPECT_EQ(plugin_.send(&block_, 2, nullptr, 0, nullptr), 16);
    request = pty_.receive();
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->session);
}

TEST_F(SerialTransport, RepliesForOtherAddressesAreIgnoredUnlessSearching) {
    struct Case {
        uint8_t block_address;
        std::vector<uint8_t> reply_addresses;  // each reply's code is 200 + its index
        std::vector<uint16_t> codes_read;
    };
    // Block 3 takes only the reply addressed 3, at index 1, so code 201; blocks 0 and 255 take
    // replies whatever their address.
    const Case cases[] = {
        {3, {4, 3, 0, 255}, {201}},
        {0, {9, 3}, {200, 201}},
        {255, {9}, {200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.block_address));
        Pty pty;
        HandleComm block = make_block(c.block_address);
        void* handle = plugin_.init(&block, pty.path().c_str(), c.block_address, 9600);
        ASSERT_NE(handle, nullptr);
        Bytes line;
        for (size_t i = 0; i < c.reply_addresses.size(); ++i) {
            const Bytes f = encode(uint16_t(200 + i), "reply", std::nullopt, c.reply_addresses[i]);
            line.insert(line.end(), f.begin(), f.end());
        }
        pty.send(line);
        for (uint16_t code : c.codes_read) EXPECT_EQ(read_once(plugin_, &block, 2000).code, code);
        // A short read afterwards must find nothing, so the skipped replies were consumed and not
        // held back.
        EXPECT_EQ(read_once(plugin_, &block, 50).count, 0) << "nothing else is taken";
        plugin_.close(handle);
    }
}

TEST_F(SerialTransport, BaudRateIsAppliedAndUnknownRatesKeepTheDefault) {
    // Only the five listed rates are applied; zero, negative and non-standard values all leave the
    // line at B115200.
    const std::pair<int32_t, speed_t> cases[] = {
        {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
        {0, B115200},  {-1, B115200},   {100, B115200},  {12345, B115200},
    };
    for (const auto& [baud, expected] : cases) {
        SCOPED_TRACE(baud);
        Pty pty;
        HandleComm block = make_block(1);
        void* handle = plugin_.init(&block, pty.path().c_str(), 1, baud);
        ASSERT_NE(handle, nullptr);
        termios tio{};
        // Line settings belong to the terminal, so the watcher descriptor reads back what the
        // transport set on its own descriptor.
        ASSERT_EQ(::tcgetattr(pty.watcher(), &tio), 0);
        EXPECT_EQ(::cfgetospeed(&tio), expected);
        // Both canonical mode and echo must be off, so bytes pass through unchanged.
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u) << "raw line";
        plugin_.close(handle);
    }
}

TEST_F(SerialTransport, QuietReadReturnsZeroAndPollsOnce) {
    open(1);
    // Each timeout, including 0 and -1, must return 0 on a quiet line instead of blocking.
    for (int32_t timeout : {30, 0, -1}) EXPECT_EQ(read_once(plugin_, &block_, timeout).count, 0) << timeout;
    pty_.send(encode(200, "x", std::nullopt, 1));
    // Waiting until the bytes reach the line keeps the zero-timeout read from racing the write.
    ASSERT_TRUE(pty_.input_waiting());
    EXPECT_EQ(read_once(plugin_, &block_, 0).code, 200);
}

TEST_F(SerialTransport, FlushDropsLateFrame) {
    open(1);
    pty_.send(encode(201, "late", std::nullopt, 1));
    ASSERT_TRUE(pty_.input_waiting());
    // The frame already on the line is discarded, so the zero-timeout read after it finds nothing.
    EXPECT_EQ(plugin_.flush(&block_), 0);
    EXPECT_EQ(read_once(plugin_, &block_, 0).count, 0);
    pty_.send(encode(200, "fresh", std::nullopt, 1));
    EXPECT_EQ(read_once(plugin_, &block_, 2000).code, 200);
}

TEST_F(SerialTransport, HungUpLineIsReportedNeverAsQuiet) {
    open(1);
    pty_.send(encode(200, "last", std::nullopt, 1));
    ASSERT_TRUE(pty_.input_waiting());
    EXPECT_EQ(read_once(plugin_, &block_, 2000).code, 200);
    // Closing the controlling side hangs up the line; the read must then report
    // PORTIX_NO_RESPONSE, not 0.
    pty_.hang_up();
    EXPECT_EQ(read_once(plugin_, &block_, 2000).count, PORTIX_NO_RESPONSE);
}

TEST_F(SerialTransport, DevicesThatAreNotTerminalsAreRefused) {
    // Empty and missing paths fail with one code; /dev/null opens but is not a terminal and gets
    // another.
    const std::pair<const char*, int32_t> cases[] = {
        {"", -11001},
        {"/nonexistent/ttyS99", -11001},
        {"/dev/null", -10022},
    };
    for (const auto& [path, code] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(plugin_.init(&block_, path, 1, 9600), nullptr);
        EXPECT_EQ(plugin_.error(&block_), code);
    }
    // A null path fails with the same code as an empty one.
    EXPECT_EQ(plugin_.init(&block_, nullptr, 1, 9600), nullptr);
    EXPECT_EQ(plugin_.error(&block_), -11001);
}

}  // namespace
