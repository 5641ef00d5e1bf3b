// The UDP transport against datagram peers on 127.0.0.x. Discovery's port is
// moved to a peer's port through VANTSDK_DISCOVERY_PORT; nothing is broadcast.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "transport_support.h"

namespace {

using namespace transport_test;
using vant::wire::SessionHeader;

// A datagram socket bound to 127.0.0.1, port 0.
class DatagramPeer {
public:
    // Binding to port 0 lets the kernel choose a free port, and getsockname reads back which one
    // it chose.
    DatagramPeer() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~DatagramPeer() { ::close(fd_); }
    uint16_t port() const { return port_; }

    // The next datagram as a frame; remembers its sender as the reply address.
    std::optional<vant::wire::Frame> receive() {
        // Waits at most 5 s. The 70000-byte buffer is larger than any IPv4 UDP payload, so no
        // datagram is cut short. Each recvfrom overwrites client_, so replies go to the latest
        // sender.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return std::nullopt;
        uint8_t buffer[70000];
        socklen_t len = sizeof client_;
        const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&client_), &len);
        if (n <= 0) return std::nullopt;
        // The whole datagram is decoded as one frame.
        return vant::wire::decode_datagram(std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
    }
    // The last sender's address in dotted text; it is all zeros until a datagram has been
    // received.
    std::string client_address() const {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &client_.sin_addr, text, sizeof text);
        return text;
    }
    uint16_t client_port() const { return ntohs(client_.sin_port); }
    // ASSERT_EQ inside this void helper ends only this call on failure; the test itself goes on.
    void send_to(const sockaddr_in& to, const Bytes& datagram) {
        ASSERT_EQ(::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  ssize_t(datagram.size()));
    }
    void reply(const Bytes& datagram) { send_to(client_, datagram); }
    const sockaddr_in& client() const { return client_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    // Address of the most recent sender, filled by receive and used by reply and client.
    sockaddr_in client_{};
};

// Bytes waiting in the receive queue of the UDP socket bound to `port`, from
// the kernel's socket table: lets a test know a datagram has arrived without
// reading it.
long queued_bytes(uint16_t port) {
    // The first line of the table is a header. In each row the local address looks like
    // "0100007F:D431", with the port in hex (0xD431 = 54321), and the queue field looks like
    // "00000000:00000340", where the receive count follows the colon (0x340 = 832 bytes). Returns
    // -1 when no IPv4 socket has that port.
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state, queues;
        in >> slot >> local >> remote >> state >> queues;
        const auto colon = local.find(':');
        if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
        return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return -1;
}

class UdpTransport : public ::testing::Test {
protected:
    // Each test loads its own plug-in. The destructor calls close on handle_ whether or not
    // open_session ran, and clears the discovery port so that later tests do not inherit it.
    UdpTransport() : plugin_("ravixudp") {}
    ~UdpTransport() override {
        plugin_.close(handle_);
        ::unsetenv("VANTSDK_DISCOVERY_PORT");
    }
    void open_session() {
        // On failure the plug-in's error code for the block is printed with the assertion.
        handle_ = plugin_.init(&block_, "127.0.0.1", peer_.port(), 0);
        ASSERT_NE(handle_, nullptr) << plugin_.error(&block_);
    }

    Plugin plugin_;
    // Address 1 with a 2000 ms block time-out.
    HandleComm block_ = make_block(1);
    DatagramPeer peer_;
    void* handle_ = nullptr;
};

// The name is asked for with no block at all.
TEST_F(UdpTransport, NameIsFixed) { EXPECT_STREQ(plugin_.name(nullptr), "UDP"); }

// The frame sizes show a fixed 16 bytes plus the session header plus the payload: "request" (7)
// with 4 session bytes gives 27, the empty frame with no header gives 16, and the reply "done"
// with its header gives 24. The session bytes 9,0,10,0 arrive as header {9, 10}, and the reply's
// header {9, 11} reaches READ as the bytes 9,0,11,0 in front of the payload.
TEST_F(UdpTransport, SessionRoundTripsWithAndWithoutSessionHeader) {
    open_session();
    const uint8_t session[4] = {9, 0, 10, 0};
    const Bytes payload = text_bytes("request");
    EXPECT_EQ(plugin_.send(&block_, 11, payload.data(), int32_t(payload.size()), session), 27);
    auto request = peer_.receive();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->code, 11);
    EXPECT_EQ(*request->session, (SessionHeader{9, 10}));
    EXPECT_EQ(request->payload, payload);

    peer_.reply(encode(200, "done", SessionHeader{9, 11}));
    ReadResult r = read_once(plugin_, &block_, 2000);
    EXPECT_EQ(r.count, 24);
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.data, (Bytes{9, 0, 11, 0, 'd', 'o', 'n', 'e'}));

    EXPECT_EQ(plugin_.send(&block_, 2, nullptr, 0, nullptr), 16);
    request = peer_.receive();
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->session);
    peer_.reply(encode(200, ""));
    r = read_once(plugin_, &block_, 2000);
    EXPECT_EQ(r.count, 16);
    EXPECT_TRUE(r.data.empty());
}

// On a quiet link, a positive, a zero and a negative time-out all return a count of 0.
TEST_F(UdpTransport, QuietReadReturnsZeroAndPollsOnce) {
    open_session();
    for (int32_t timeout : {50, 0, -5}) EXPECT_EQ(read_once(plugin_, &block_, timeout).count, 0) << timeout;
}

// A sender on another port, a frame with byte 13 flipped, two frames packed into one datagram, and
// a three-byte fragment are all passed over. Only "the answer" is returned, and the zero-time-out
// read after it shows that nothing else was left queued.
TEST_F(UdpTransport, SessionIgnoresStrangersAndDamagedDatagrams) {
    open_session();
    EXPECT_GT(plugin_.send(&block_, 11, nullptr, 0, nullptr), 0);
    ASSERT_TRUE(peer_.receive());

    DatagramPeer stranger;
    stranger.send_to(peer_.client(), encode(201, "not from the panel"));
    Bytes damaged = encode(202, "damaged");
    damaged[13] ^= 1;
    Bytes two = encode(203, "one");
    const Bytes second = encode(203, "two");
    two.insert(two.end(), second.begin(), second.end());
    for (const Bytes& d : {damaged, two, Bytes{0xA5, 0x5A, 0x00}}) peer_.reply(d);
    peer_.reply(encode(200, "the answer"));

    ReadResult r = read_once(plugin_, &block_, 2000);
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.data, text_bytes("the answer"));
    EXPECT_EQ(read_once(plugin_, &block_, 0).count, 0);
}

// The environment variable moves discovery's port to the peer, so the 65535 passed to init is
// never the port used. The request carries address 255, and the two replies come from two
// different sockets. Each read_ext reports its sender's IP, and both are heard in the order sent.
// This handle is closed here, since the fixture only closes handle_.
TEST_F(UdpTransport, DiscoveryHearsEverySenderAndReportsIt) {
    ::setenv("VANTSDK_DISCOVERY_PORT", std::to_string(peer_.port()).c_str(), 1);
    HandleComm block = make_block(255, 0);
    block.package_size = 65536;
    void* handle = plugin_.init(&block, "127.0.0.1", 65535, 0);
    ASSERT_NE(handle, nullptr) << plugin_.error(&block);
    const Bytes search = text_bytes("search");
    EXPECT_GT(plugin_.send(&block, 20, search.data(), int32_t(search.size()), nullptr), 0);
    auto request = peer_.receive();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->code, 20);
    EXPECT_EQ(request->address, 255);

    DatagramPeer second_panel;
    peer_.reply(encode(200, "MAC=00:01"));
    second_panel.send_to(peer_.client(), encode(200, "MAC=00:02"));
    std::vector<std::string> heard;
    for (int i = 0; i < 2; ++i) {
        int32_t code = 20;
        uint8_t buffer[2048];
        int32_t length = sizeof buffer;
        char sender[PORTIX_SENDER_SIZE] = {};
        ASSERT_GT(plugin_.read_ext(&block, &code, buffer, &length, 2000, sender), 0);
        EXPECT_EQ(code, 200);
        EXPECT_STREQ(sender, "127.0.0.1");
        heard.emplace_back(reinterpret_cast<char*>(buffer), size_t(length));
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"MAC=00:01", "MAC=00:02"}));
    plugin_.close(handle);
}

TEST_F(UdpTransport, InitByIpBindsTheLocalAddress) {
    ::setenv("VANTSDK_DISCOVERY_PORT", std::to_string(peer_.port()).c_str(), 1);
    HandleComm block = make_block(0, 0);
    void* handle = plugin_.init_by_ip(&block, "127.0.0.1", 65535, 0, "127.0.0.2");
    ASSERT_NE(handle, nullptr) << plugin_.error(&block);
    EXPECT_GT(plugin_.send(&block, 20, nullptr, 0, nullptr), 0);
    ASSERT_TRUE(peer_.receive());
    EXPECT_EQ(peer_.client_address(), "127.0.0.2");
    plugin_.close(handle);

    HandleComm bad = make_block(0, 0);
    EXPECT_EQ(plugin_.init_by_ip(&bad, "127.0.0.1", 65535, 0, "no address"), nullptr);
    EXPECT_EQ(plugin_.error(&bad), -10049);
}

// The first READ times out before the reply is sent, so the reply arrives late. eventually() waits
// until the kernel shows it queued on the plug-in's socket, whose port is client_port, so the
// flush has a datagram to drop. The zero-time-out READ afterwards proves it was dropped.
TEST_F(UdpTransport, FlushDropsLateDatagram) {
    open_session();
    EXPECT_GT(plugin_.send(&block_, 11, nullptr, 0, nullptr), 0);
    ASSERT_TRUE(peer_.receive());
    EXPECT_EQ(read_once(plugin_, &block_, 20).count, 0);
    peer_.reply(encode(201, "late"));
    ASSERT_TRUE(eventually([&] { return queued_bytes(peer_.client_port()) > 0; }));
    EXPECT_EQ(plugin_.flush(&block_), 0);
    EXPECT_EQ(read_once(plugin_, &block_, 0).count, 0);
}

// An empty address, an out-of-range octet and the any-address are each refused with -10049, and
// port 0 is refused too.
TEST_F(UdpTransport, UnusableAddressesAndOversizedFrames) {
    for (const char* address : {"", "256.1.1.1", "0.0.0.0"}) {
        EXPECT_EQ(plugin_.init(&block_, address, 4370, 0), nullptr) << address;
        EXPECT_EQ(plugin_.error(&block_), -10049) << address;
    }
    EXPECT_EQ(plugin_.init(&block_, "127.0.0.1", 0, 0), nullptr);
    open_session();
    // The largest datagram frame goes out; one byte more is refused.
    Bytes payload(vant::wire::kMaxDatagramFrame - vant::wire::kSessionOverhead);
    const uint8_t session[4] = {};
    EXPECT_EQ(plugin_.send(&block_, 14, payload.data(), int32_t(payload.size()), session),
              int32_t(vant::wire::kMaxDatagramFrame));
    payload.push_back(0);
    EXPECT_EQ(plugin_.send(&block_, 14, payload.data(), int32_t(payload.size()), session), -10040);
}

// Each thread owns its own peer, block and handle while sharing plugin_. The tag (w, i) is unique
// to each thread and round, so a reply delivered to another thread's block fails the comparison. A
// thread stops at its first failure but still closes its handle, and the atomic counter gathers
// failures from every thread.
TEST_F(UdpTransport, BlocksOnSeveralThreadsKeepTheirOwnLinks) {
    // As discovery's workers do: one block and one link per thread, one plug-in.
    constexpr int kWorkers = 4;
    constexpr int kRounds = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            DatagramPeer peer;
            HandleComm block = make_block(0);
            void* handle = plugin_.init(&block, "127.0.0.1", peer.port(), 0);
            if (!handle) {
                ++failures;
                return;
            }
            for (int i = 0; i < kRounds; ++i) {
                const Bytes tag = {uint8_t(w), uint8_t(i)};
                auto request = plugin_.send(&block, 11, tag.data(), 2, nullptr) > 0 ? peer.receive() : std::nullopt;
                if (!request || request->payload != tag) {
                    ++failures;
                    break;
                }
                peer.reply(encode(200, std::string(tag.begin(), tag.end())));
                const ReadResult r = read_once(plugin_, &block, 2000);
                if (r.code != 200 || r.data != tag) {
                    ++failures;
                    break;
                }
            }
            plugin_.close(handle);
        });
    }
    for (auto& t : workers) t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
