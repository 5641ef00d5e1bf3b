#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>

#include "wire/link.h"
#include "wire/socket_io.h"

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

StreamLink::StreamLink(intptr_t fd, Kind kind, AddressFilter filter, uint8_t address, std::string peer,
                       uint32_t line_rate)
    : fd_(fd), kind_(kind), decoder_(filter), address_(address), peer_(std::move(peer)), line_rate_(line_rate) {
    io::prepare_stream(fd_, medium());
}

StreamLink::~StreamLink() {
    if (fd_ != io::kNone) io::close(fd_, medium());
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
        const io::Transfer t = io::write_some(fd_, medium(), frame.subspan(sent));
        if (t.failed()) return gone_ = t.code;
        if (!t.would_block) {
            sent += static_cast<std::size_t>(t.count);
            continue;
        }
        const int32_t r = io::wait_until_ready(fd_, medium(), true, ms_until(deadline));
        if (r < 0) return gone_ = r;
        // A frame cut short leaves the peer's decoder to resynchronise.
        if (r == 0 && ms_until(deadline) == 0) return kWsaTimedOut;
    }
    return static_cast<int32_t>(frame.size());
}

void StreamLink::pull() {
    std::size_t total = 0;
    while (total < kPullLimit) {
        const auto room = decoder_.prepare(kReadWindow);
        const io::Transfer t = io::read_some(fd_, medium(), room);
        if (t.failed()) {
            gone_ = t.code;
            return;
        }
        if (t.would_block) return;
        if (t.count == 0) {
            // End of stream: the peer closed the socket, or the terminal hung
            // up (an empty terminal reads as would-block, see the serial transport).
            gone_ = kLinkGone;
            return;
        }
        const auto n = static_cast<std::size_t>(t.count);
        decoder_.commit(n);
        total += n;
        // A read that did not fill the room took all there was: let the
        // decoder look instead of asking again for an EAGAIN.
        if (n < room.size()) return;
    }
}

bool StreamLink::read_blocking(Clock::time_point deadline) {
    if (kind_ != Kind::socket) return false;
    const int timeout = blocking_timeout_ms(ms_until(deadline));
    if (timeout <= 0) return false;
    const auto room = decoder_.prepare(kReadWindow);
    const io::Transfer t = io::read_waiting(fd_, room, timeout, &receive_timeout_ms_);
    if (t.failed()) {
        gone_ = t.code;
        return true;
    }
    if (t.would_block) return false;  // not offered here, or its time-out passed
    if (t.count == 0) {
        gone_ = kLinkGone;
        return true;
    }
    const auto n = static_cast<std::size_t>(t.count);
    decoder_.commit(n);
    // A read that filled the room may have left more behind.
    if (n == room.size()) pull();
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
        const int32_t r = io::wait_until_ready(fd_, medium(), false, ms_until(deadline));
        if (r < 0) return gone_ = r;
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

namespace {
// Areas smaller than this take frames through the decoder: most replies
// would not fit them and be put back.
constexpr std::size_t kMinDirectArea = 1024;
}  // namespace

io::Transfer StreamLink::read_parts_until(std::span<const std::span<uint8_t>> parts, Clock::time_point deadline) {
    for (;;) {
        // Read first: a reply usually comes within the blocking read; once
        // the deadline has passed this read is the last look.
        const int left = ms_until(deadline);
        const io::Transfer t = io::read_parts(fd_, parts, blocking_timeout_ms(left), &receive_timeout_ms_);
        if (!t.would_block || left == 0) return t;
        const int32_t r = io::wait_until_ready(fd_, io::Medium::socket, false, ms_until(deadline));
        if (r < 0) return io::Transfer{0, false, r};
    }
}

int32_t StreamLink::read_more(std::span<const std::span<uint8_t>> parts, Clock::time_point deadline,
                              std::size_t& count) {
    const io::Transfer t = read_parts_until(parts, deadline);
    if (t.failed()) return gone_ = t.code;
    if (t.would_block) return 0;
    if (t.count == 0) return gone_ = kLinkGone;
    count = static_cast<std::size_t>(t.count);
    return 1;
}

int32_t StreamLink::receive_direct(std::span<uint8_t> area, Stored& info, Clock::time_point deadline) {
    std::array<uint8_t, kHeaderSize> header{};
    // The header, then the area, then the decoder for what follows.
    const std::span<uint8_t> first[] = {header, area, decoder_.prepare(kReadWindow)};
    std::size_t n = 0;
    if (const int32_t r = read_more(first, deadline, n); r != 1) return r;
    const std::size_t in_header = std::min(n, header.size());
    std::size_t in_area = std::min(n - in_header, area.size());
    decoder_.commit(n - in_header - in_area);

    std::size_t body = 0;
    bool session = false;
    uint32_t header_crc = 0;
    const bool takes = in_header == header.size() &&
                       check_header(header, decoder_.max_payload(), &body, &session, &header_crc) == FrameCheck::ok &&
                       body <= area.size() && decoder_.accepts(header_address(header));
    if (!takes) {
        decoder_.put_back({std::span<const uint8_t>(header).first(in_header), area.first(in_area)});
        return kNotDirect;
    }
    // The checksum usually lands in the area right behind the body: it is
    // taken from there. Anything after it (frames merged behind the reply)
    // goes to the decoder, ahead of what the decoder took.
    std::array<uint8_t, kChecksumSize> check_in_area{};
    bool checked_in_area = false;
    if (in_area >= body + kChecksumSize) {
        std::memcpy(check_in_area.data(), area.data() + body, kChecksumSize);
        checked_in_area = true;
        decoder_.put_back({area.subspan(body + kChecksumSize, in_area - body - kChecksumSize)});
        in_area = body;
    } else if (in_area > body) {
        decoder_.put_back({area.subspan(body, in_area - body)});
        in_area = body;
    }
    uint32_t crc = vant::crc32_update(header_crc, area.first(in_area));
    auto give_back = [&] { decoder_.put_back({header, area.first(in_area)}); };

    while (in_area < body) {
        const std::span<uint8_t> rest[] = {area.subspan(in_area, body - in_area), decoder_.prepare(kReadWindow)};
        if (const int32_t r = read_more(rest, deadline, n); r != 1) {
            give_back();
            return r;
        }
        const std::size_t landed = std::min(n, body - in_area);
        crc = vant::crc32_update(crc, area.subspan(in_area, landed));
        in_area += landed;
        decoder_.commit(n - landed);
    }
    while (!checked_in_area && decoder_.held() < kChecksumSize) {
        const std::span<uint8_t> more[] = {decoder_.prepare(kReadWindow)};
        if (const int32_t r = read_more(more, deadline, n); r != 1) {
            give_back();
            return r;
        }
        decoder_.commit(n);
    }
    const std::span<const uint8_t> check = checked_in_area ? std::span<const uint8_t>(check_in_area)
                                                            : decoder_.held_bytes().first(kChecksumSize);
    const uint32_t sent_crc = static_cast<uint32_t>(check[0]) | static_cast<uint32_t>(check[1]) << 8 |
                              static_cast<uint32_t>(check[2]) << 16 | static_cast<uint32_t>(check[3]) << 24;
    if (sent_crc != crc) {
        // A damaged frame start: the search resumes one byte after it, as in the decoder.
        decoder_.put_back({std::span<const uint8_t>(header).subspan(1), area.first(in_area),
                           checked_in_area ? check : std::span<const uint8_t>()});
        return kNotDirect;
    }
    if (!checked_in_area) decoder_.consume(kChecksumSize);
    decoder_.count_frame();
    count_received();
    info = Stored{header_code(header), body, kHeaderSize + body + kChecksumSize,
                  vant::crc32_of_tail(crc, header_crc, area.first(body)), session};
    return 1;
}

int32_t StreamLink::receive_into(std::span<uint8_t> area, Stored& info, std::string* sender,
                                 Clock::time_point deadline) {
    if (kind_ == Kind::socket && gone_ == 0 && decoder_.held() == 0 && area.size() >= kMinDirectArea &&
        io::split_reads()) {
        const int32_t result = receive_direct(area, info, deadline);
        if (result != kNotDirect) {
            if (result == 1 && sender) *sender = peer_;
            return result;
        }
    }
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
    if (kind_ == Kind::terminal) io::flush_terminal_input(fd_);
    std::array<uint8_t, 16384> chunk;
    std::size_t total = 0;
    while (total < kDiscardLimit) {
        const io::Transfer t = io::read_some(fd_, medium(), chunk);
        if (t.failed()) {
            gone_ = t.code;
            return;
        }
        if (t.would_block) return;
        if (t.count == 0) {
            gone_ = kLinkGone;
            return;
        }
        total += static_cast<std::size_t>(t.count);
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

std::string ipv4_text(uint32_t network_order_address) { return io::ipv4_text(network_order_address); }

intptr_t connect_tcp(const char* address, uint16_t port, const char* local_ip, int32_t timeout_ms,
                     int32_t* error) {
    return io::connect_tcp(address, port, local_ip, timeout_ms, error);
}

std::unique_ptr<Link> open_tcp_link(uint8_t device_address, const char* address, uint16_t port, const char* local_ip,
                                    int32_t timeout_ms, int32_t* error) {
    const intptr_t fd = io::connect_tcp(address, port, local_ip, timeout_ms, error);
    if (fd == io::kNone) return nullptr;
    try {
        std::string peer_text = io::peer_text(fd);
        if (peer_text.empty()) peer_text = address;
        return std::make_unique<StreamLink>(fd, StreamLink::Kind::socket, AddressFilter::any(), device_address,
                                            std::move(peer_text));
    } catch (...) {
        io::close(fd, io::Medium::socket);
        throw;
    }
}

}  // namespace vant::wire
