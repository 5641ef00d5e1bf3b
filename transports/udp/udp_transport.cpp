// libravixudp.so: the UDP transport. Each frame travels in one datagram.
// Sessions send to the panel's address and port and take replies only from
// there. Discovery opens the transport on port 65535 (the discovery port,
// VANTSDK_DISCOVERY_PORT when set), may send to a broadcast address, and
// takes an answer from any sender, whose address READEXT reports.
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "wire/portix_glue.h"

namespace {

using vant::wire::Clock;

constexpr uint16_t kDiscoveryPortArgument = 65535;
// Datagrams a flush discards at most, so a flood cannot hold the caller.
constexpr int kDiscardLimit = 4096;

uint16_t discovery_port() {
    const char* text = std::getenv("VANTSDK_DISCOVERY_PORT");
    if (text && *text) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (end && *end == '\0' && value > 0 && value <= 65535) return static_cast<uint16_t>(value);
    }
    return kDiscoveryPortArgument;
}

int ms_until(Clock::time_point deadline) {
    const auto now = Clock::now();
    if (deadline <= now) return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

namespace io = vant::wire::io;

class DatagramLink final : public vant::wire::Link {
public:
    DatagramLink(io::Handle fd, io::Endpoint to, bool any_sender, uint8_t address)
        : fd_(fd), to_(to), any_sender_(any_sender), address_(address), datagram_(vant::wire::kMaxDatagramFrame + 1) {}
    ~DatagramLink() override { io::close(fd_, io::Medium::socket); }
    DatagramLink(const DatagramLink&) = delete;
    DatagramLink& operator=(const DatagramLink&) = delete;

    int32_t send(std::span<const uint8_t> frame, Clock::time_point deadline) override {
        if (frame.size() > vant::wire::kMaxDatagramFrame) return vant::wire::kWsaMessageSize;
        for (;;) {
            const io::Transfer t = io::send_datagram(fd_, frame, to_);
            if (t.failed()) return t.code;
            if (!t.would_block) return static_cast<int32_t>(frame.size());
            const int32_t r = io::wait_until_ready(fd_, io::Medium::socket, true, ms_until(deadline));
            if (r < 0) return r;
            if (r == 0 && ms_until(deadline) == 0) return vant::wire::kWsaTimedOut;
        }
    }

    int32_t receive(vant::wire::Frame& out, std::string* sender, Clock::time_point deadline) override {
        bool looked = false;
        for (;;) {
            if (const int32_t r = take_queued(out, sender); r != 0) return r;
            const int wait = ms_until(deadline);
            if (wait == 0 && looked) return 0;
            looked = true;
            const int32_t r = io::wait_until_ready(fd_, io::Medium::socket, false, wait);
            if (r < 0) return r;
        }
    }

    void discard_input() override {
        for (int i = 0; i < kDiscardLimit; ++i) {
            const io::Transfer t = io::receive_datagram(fd_, datagram_, nullptr, nullptr);
            if (t.failed() || t.would_block) return;
        }
    }

    uint8_t frame_address() const override { return address_; }
    std::size_t max_frame() const override { return vant::wire::kMaxDatagramFrame; }

private:
    // Takes every datagram already queued until one is a frame from an
    // accepted sender: 1 with the frame, 0 when none is left, or the code.
    int32_t take_queued(vant::wire::Frame& out, std::string* sender) {
        for (;;) {
            io::Endpoint from;
            bool truncated = false;
            const io::Transfer t = io::receive_datagram(fd_, datagram_, &from, &truncated);
            if (t.failed()) return t.code;
            if (t.would_block) return 0;
            if (!accepts_sender(from)) continue;
            // A longer datagram was cut (or fills the room) and is dropped.
            if (truncated || static_cast<std::size_t>(t.count) > vant::wire::kMaxDatagramFrame) continue;
            auto frame = vant::wire::decode_datagram(
                std::span<const uint8_t>(datagram_.data(), static_cast<std::size_t>(t.count)));
            if (!frame) continue;
            out = std::move(*frame);
            if (sender) *sender = io::ipv4_text(from.address);
            return 1;
        }
    }

    // A session answers from the address and port it was sent to; discovery
    // hears whoever answers.
    bool accepts_sender(const io::Endpoint& from) const {
        return any_sender_ || (from.address == to_.address && from.port == to_.port);
    }

    io::Handle fd_;
    io::Endpoint to_;
    bool any_sender_;
    uint8_t address_;
    std::vector<uint8_t> datagram_;
};

std::unique_ptr<vant::wire::Link> open_datagram(uint8_t device_address, const char* address, uint16_t port,
                                                const char* local_ip, int32_t* error) {
    const bool discovery = port == kDiscoveryPortArgument;
    io::Endpoint to;
    to.port = discovery ? discovery_port() : port;
    if (!address || port == 0 || !io::parse_ipv4(address, &to.address) || to.address == 0) {
        *error = vant::wire::kWsaAddressInvalid;
        return nullptr;
    }
    uint32_t local = 0;
    if (local_ip && *local_ip && !io::parse_ipv4(local_ip, &local)) {
        *error = vant::wire::kWsaAddressInvalid;
        return nullptr;
    }
    const io::Handle fd = io::open_datagram(local, error);
    if (fd == io::kNone) return nullptr;
    try {
        return std::make_unique<DatagramLink>(fd, to, discovery, device_address);
    } catch (...) {
        io::close(fd, io::Medium::socket);
        throw;
    }
}

void* open_udp(HandleComm* block, const char* address, uint16_t port, int32_t, const char* local_ip) noexcept {
    if (!block) return nullptr;
    const uint8_t device_address = block->device_address;
    return vant::wire::portix::open(block, [&](int32_t* error) {
        return open_datagram(device_address, address, port, local_ip, error);
    });
}

}  // namespace

VANT_PORTIX_TRANSPORT("UDP", open_udp)
