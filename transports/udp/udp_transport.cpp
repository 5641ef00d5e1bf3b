// libravixudp.so: the UDP transport. Each frame travels in one datagram.
// Sessions send to the panel's address and port and take replies only from
// there. Discovery opens the transport on port 65535 (the discovery port,
// VANTSDK_DISCOVERY_PORT when set), may send to a broadcast address, and
// takes an answer from any sender, whose address READEXT reports.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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

class DatagramLink final : public vant::wire::Link {
public:
    DatagramLink(int fd, sockaddr_in to, bool any_sender, uint8_t address)
        : fd_(fd), to_(to), any_sender_(any_sender), address_(address), datagram_(vant::wire::kMaxDatagramFrame + 1) {}
    ~DatagramLink() override { ::close(fd_); }
    DatagramLink(const DatagramLink&) = delete;
    DatagramLink& operator=(const DatagramLink&) = delete;

    int32_t send(std::span<const uint8_t> frame, Clock::time_point deadline) override {
        if (frame.size() > vant::wire::kMaxDatagramFrame) return vant::wire::kWsaMessageSize;
        for (;;) {
            const ssize_t n = ::sendto(fd_, frame.data(), frame.size(), MSG_NOSIGNAL,
                                       reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
            if (n >= 0) return static_cast<int32_t>(frame.size());
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return vant::wire::winsock_code(errno);
            pollfd p{fd_, POLLOUT, 0};
            const int r = ::poll(&p, 1, ms_until(deadline));
            if (r == 0) return vant::wire::kWsaTimedOut;
            if (r < 0 && errno != EINTR) return vant::wire::winsock_code(errno);
        }
    }

    int32_t receive(vant::wire::Frame& out, std::string* sender, Clock::time_point deadline) override {
        bool looked = false;
        for (;;) {
            // Take every datagram already queued before waiting again.
            for (;;) {
                sockaddr_in from{};
                socklen_t from_len = sizeof from;
                const ssize_t n = ::recvfrom(fd_, datagram_.data(), datagram_.size(), MSG_DONTWAIT | MSG_TRUNC,
                                             reinterpret_cast<sockaddr*>(&from), &from_len);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                    return vant::wire::winsock_code(errno);
                }
                if (!accepts_sender(from)) continue;
                // MSG_TRUNC reports the datagram's real size: a longer one was cut and is dropped.
                if (static_cast<std::size_t>(n) > vant::wire::kMaxDatagramFrame) continue;
                auto frame = vant::wire::decode_datagram(
                    std::span<const uint8_t>(datagram_.data(), static_cast<std::size_t>(n)));
                if (!frame) continue;
                out = std::move(*frame);
                if (sender) *sender = vant::wire::ipv4_text(from.sin_addr.s_addr);
                return 1;
            }
            const int wait = ms_until(deadline);
            if (wait == 0 && looked) return 0;
            looked = true;
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, wait);
            if (r < 0 && errno != EINTR) return vant::wire::winsock_code(errno);
        }
    }

    void discard_input() override {
        for (int i = 0; i < kDiscardLimit; ++i) {
            const ssize_t n = ::recv(fd_, datagram_.data(), datagram_.size(), MSG_DONTWAIT | MSG_TRUNC);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return;
        }
    }

    uint8_t frame_address() const override { return address_; }
    std::size_t max_frame() const override { return vant::wire::kMaxDatagramFrame; }

private:
    // A session answers from the address and port it was sent to; discovery
    // hears whoever answers.
    bool accepts_sender(const sockaddr_in& from) const {
        return any_sender_ || (from.sin_addr.s_addr == to_.sin_addr.s_addr && from.sin_port == to_.sin_port);
    }

    int fd_;
    sockaddr_in to_;
    bool any_sender_;
    uint8_t address_;
    std::vector<uint8_t> datagram_;
};

std::unique_ptr<vant::wire::Link> open_datagram(uint8_t device_address, const char* address, uint16_t port,
                                                const char* local_ip, int32_t* error) {
    const bool discovery = port == kDiscoveryPortArgument;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(discovery ? discovery_port() : port);
    if (!address || port == 0 || ::inet_pton(AF_INET, address, &to.sin_addr) != 1 ||
        to.sin_addr.s_addr == INADDR_ANY) {
        *error = vant::wire::kWsaAddressInvalid;
        return nullptr;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (local_ip && *local_ip && ::inet_pton(AF_INET, local_ip, &local.sin_addr) != 1) {
        *error = vant::wire::kWsaAddressInvalid;
        return nullptr;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = vant::wire::winsock_code(errno);
        return nullptr;
    }
    const int one = 1;
    const int receive_buffer = 1 << 20;  // a burst of discovery answers
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        *error = vant::wire::winsock_code(errno);
        ::close(fd);
        return nullptr;
    }
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    try {
        return std::make_unique<DatagramLink>(fd, to, discovery, device_address);
    } catch (...) {
        ::close(fd);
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
