#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>

#include "wire/link.h"

#include "common/crc32.h"

namespace vant::wire {
namespace {

// One pull reads at most this much before the decoder gets a look, which
// bounds what a fast sender can pile up in memory.
constexpr std::size_t kPullLimit = 4 * kMaxFrame;
// Room offered to each read: two of the largest frames, so that a whole
// reply, or several merged ones, arrive in one call.
constexpr std::size_t kReadWindow = 2 * kMaxFrame;
// A flush discards at most this much, so a peer that never stops sending
// cannot hold the caller in FLUSH.
constexpr std::size_t kDiscardLimit = 64 * kMaxFrame;

// Milliseconds until the deadline, rounded up, for poll(); 0 once it has passed.
int ms_until(Clock::time_point deadline) {
    const auto now = Clock::now();
    if (deadline <= now) return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// The receive time-out of a blocking read with `left_ms` milliseconds to the
// deadline, 0 when too little is left to use one. The kernel ends such a wait
// on its coarse timer, up to an eighth of the time plus a few ticks late, so
// the time-out ends well before the deadline and a poll waits out the rest.
// It is rounded down to a step of about a sixteenth, so that exchanges with
// the same time-out keep the socket's setting instead of changing it each time.
int blocking_timeout_ms(int left_ms) {
    const int64_t usable = (static_cast<int64_t>(left_ms) - 20) * 7 / 8;
    if (usable < 1) return 0;
    const int64_t step = static_cast<int64_t>(std::bit_floor(static_cast<uint64_t>(std::max<int64_t>(usable / 16, 1))));
    return static_cast<int>(usable - usable % step);
}

}  // namespace

StreamLink::StreamLink(int fd, Kind kind, AddressFilter filter, uint8_t address, std::string peer, uint32_t line_rate)
    : fd_(fd), kind_(kind), decoder_(filter), address_(address), peer_(std::move(peer)), line_rate_(line_rate) {
    // A socket waits for a reply in one blocking read; every other use
    // passes MSG_DONTWAIT. Should this fail, the read finds nothing at once
    // and the wait falls back to poll.
    if (kind_ == Kind::socket) {
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    }
}

StreamLink::~StreamLink() {
    if (fd_ >= 0) ::close(fd_);
}

int32_t StreamLink::send(std::span<const uint8_t> frame, Clock::time_point deadline) {
    if (gone_ != 0) return gone_;
    if (line_rate_ > 0) {
        // Ten bit times per byte on an 8N1 line.
        deadline += std::chrono::milliseconds(frame.size() * 10 * 1000 / line_rate_ + 1);
    }
    // Counted before it goes: even a frame cut short may be answered.
    ++unanswered_;
    std::size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t n = kind_ == Kind::socket
                              ? ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT)
                              : ::write(fd_, frame.data() + sent, frame.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p{fd_, POLLOUT, 0};
            const int r = ::poll(&p, 1, ms_until(deadline));
            if (r < 0 && errno != EINTR) return gone_ = winsock_code(errno);
            // A frame cut short leaves the peer's decoder to resynchronise.
            if (r == 0) return kWsaTimedOut;
            continue;
        }
        return gone_ = winsock_code(errno);
    }
    return static_cast<int32_t>(frame.size());
}

void StreamLink::pull() {
    std::size_t total = 0;
    while (total < kPullLimit) {
        const auto room = decoder_.prepare(kReadWindow);
        const ssize_t n = kind_ == Kind::socket ? ::recv(fd_, room.data(), room.size(), MSG_DONTWAIT)
                                                : ::read(fd_, room.data(), room.size());
        if (n > 0) {
            decoder_.commit(static_cast<std::size_t>(n));
            total += static_cast<std::size_t>(n);
            // A read that did not fill the room took all there was: let the
            // decoder look instead of asking again for an EAGAIN.
            if (static_cast<std::size_t>(n) < room.size()) return;
            continue;
        }
        if (n == 0) {
            // End of stream: the peer closed the socket, or the terminal hung
            // up (an empty terminal reads EAGAIN, see the serial transport).
            gone_ = kLinkGone;
            return;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) gone_ = winsock_code(errno);
        return;
    }
}

bool StreamLink::read_blocking(Clock::time_point deadline) {
    if (kind_ != Kind::socket) return false;
    const int timeout = blocking_timeout_ms(ms_until(deadline));
    if (timeout <= 0) return false;
    if (timeout != receive_timeout_ms_) {
        timeval tv{};
        tv.tv_sec = timeout / 1000;
        tv.tv_usec = static_cast<suseconds_t>(timeout % 1000) * 1000;
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return false;
        receive_timeout_ms_ = timeout;
    }
    const auto room = decoder_.prepare(kReadWindow);
    const ssize_t n = ::recv(fd_, room.data(), room.size(), 0);
    if (n > 0) {
        decoder_.commit(static_cast<std::size_t>(n));
        // A read that filled the room may have left more behind.
        if (static_cast<std::size_t>(n) == room.size()) pull();
        return true;
    }
    if (n == 0) {
        gone_ = kLinkGone;
        return true;
    }
    if (errno == EINTR) return true;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;  // its time-out passed
    gone_ = winsock_code(errno);
    return true;
}

void StreamLink::count_received() {
    if (unanswered_ > 0)
        --unanswered_;
    else
        unasked_frame_ = true;
}

int32_t StreamLink::wait_frame(std::optional<FrameView>& view, std::string* sender, Clock::time_point deadline) {
    bool looked = false;
    for (;;) {
        view = decoder_.next_view();
        if (view) {
            count_received();
            if (sender) *sender = peer_;
            return 1;
        }
        // Frames that arrived before the link failed are handed out first.
        if (gone_ != 0) return gone_;
        if (ms_until(deadline) == 0 && looked) return 0;
        looked = true;
        // Read first: a reply usually comes within the blocking read, which
        // costs one call where a poll and a read cost two.
        if (read_blocking(deadline)) continue;
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, ms_until(deadline));
        if (r < 0) {
            if (errno == EINTR) continue;
            return gone_ = winsock_code(errno);
        }
        if (r == 0) continue;
        // Readable, hung up or failed: the read tells which.
        pull();
    }
}

int32_t StreamLink::receive(Frame& out, std::string* sender, Clock::time_point deadline) {
    std::optional<FrameView> view;
    const int32_t result = wait_frame(view, sender, deadline);
    if (result == 1) out = view->to_frame();
    return result;
}

int32_t StreamLink::receive_into(std::span<uint8_t> area, Stored& info, std::string* sender,
                                 Clock::time_point deadline) {
    std::optional<FrameView> view;
    const int32_t result = wait_frame(view, sender, deadline);
    if (result == 1)
        info = store_frame(area, view->code, view->session, view->payload, view->wire_size, view->body_check);
    return result;
}

void StreamLink::discard_stale_input() {
    // Every frame sent has had its answer and nothing else came or is held:
    // no late reply can be waiting, so the socket is not asked. A terminal's
    // line may carry noise and is always drained.
    if (kind_ == Kind::socket && unanswered_ == 0 && !unasked_frame_ && decoder_.held() == 0) return;
    discard_input();
}

void StreamLink::discard_input() {
    decoder_.reset();
    unanswered_ = 0;
    unasked_frame_ = false;
    if (gone_ != 0) return;
    if (kind_ == Kind::terminal) ::tcflush(fd_, TCIFLUSH);
    std::array<uint8_t, 16384> chunk;
    std::size_t total = 0;
    while (total < kDiscardLimit) {
        const ssize_t n = kind_ == Kind::socket ? ::recv(fd_, chunk.data(), chunk.size(), MSG_DONTWAIT)
                                                : ::read(fd_, chunk.data(), chunk.size());
        if (n > 0) {
            total += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) {
            gone_ = kLinkGone;
            return;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) gone_ = winsock_code(errno);
        return;
    }
}

int32_t Link::receive_into(std::span<uint8_t> area, Stored& info, std::string* sender, Clock::time_point deadline) {
    Frame frame;
    const int32_t result = receive(frame, sender, deadline);
    if (result == 1)
        info = store_frame(area, frame.code, frame.session, frame.payload, frame.wire_size, frame.body_check);
    return result;
}

Link::Stored store_frame(std::span<uint8_t> area, uint16_t code, const std::optional<SessionHeader>& session,
                         std::span<const uint8_t> payload, std::size_t wire_size, uint32_t body_check) {
    std::size_t stored = 0;
    auto put = [&](std::span<const uint8_t> bytes) {
        const std::size_t n = std::min(bytes.size(), area.size() - stored);
        if (n > 0) std::memcpy(area.data() + stored, bytes.data(), n);
        stored += n;
    };
    if (session) {
        const auto header = session->bytes();
        put(header);
    }
    put(payload);
    const std::size_t body = (session ? kSessionHeaderSize : 0) + payload.size();
    const uint32_t crc = stored == body ? body_check : vant::crc32(area.first(stored));
    return Link::Stored{code, stored, wire_size, crc, session.has_value()};
}

std::string ipv4_text(uint32_t network_order_address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = network_order_address;
    if (!::inet_ntop(AF_INET, &a, text, sizeof text)) return {};
    return text;
}

int connect_tcp(const char* address, uint16_t port, const char* local_ip, int32_t timeout_ms, int32_t* error) {
    int32_t dummy = 0;
    int32_t& err = error ? *error : dummy;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (!address || port == 0 || ::inet_pton(AF_INET, address, &to.sin_addr) != 1 || to.sin_addr.s_addr == INADDR_ANY) {
        err = kWsaAddressInvalid;
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = winsock_code(errno);
        return -1;
    }
    auto fail = [&](int32_t code) {
        ::close(fd);
        err = code;
        return -1;
    };
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (local_ip && *local_ip) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (::inet_pton(AF_INET, local_ip, &from.sin_addr) != 1) return fail(kWsaAddressInvalid);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) return fail(winsock_code(errno));
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS) return fail(winsock_code(errno));
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 3000);
        for (;;) {
            pollfd p{fd, POLLOUT, 0};
            const int r = ::poll(&p, 1, ms_until(deadline));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return fail(winsock_code(errno));
            if (r == 0) return fail(kWsaTimedOut);
            break;
        }
        int so_error = 0;
        socklen_t len = sizeof so_error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return fail(winsock_code(errno));
        if (so_error != 0) return fail(winsock_code(so_error));
    }
    err = 0;
    return fd;
}

std::unique_ptr<Link> open_tcp_link(uint8_t device_address, const char* address, uint16_t port, const char* local_ip,
                                    int32_t timeout_ms, int32_t* error) {
    const int fd = connect_tcp(address, port, local_ip, timeout_ms, error);
    if (fd < 0) return nullptr;
    try {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        std::string peer_text = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0
                                    ? ipv4_text(peer.sin_addr.s_addr)
                                    : std::string(address);
        return std::make_unique<StreamLink>(fd, StreamLink::Kind::socket, AddressFilter::any(), device_address,
                                            std::move(peer_text));
    } catch (...) {
        ::close(fd);
        throw;
    }
}

}  // namespace vant::wire
