// Transport plumbing the PORTIX_ plug-ins share: the Link a plug-in opens for
// one HandleComm block, the byte-stream link over a socket or a terminal, the
// TCP connect, and the mapping of system errors to Winsock-numbered codes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "wire/frame.h"
#include "wire/socket_io.h"

namespace vant::wire {

using Clock = std::chrono::steady_clock;

// Result codes of the plug-in contract (portix.h), as C++ constants.
inline constexpr int32_t kLinkGone = -9999;
inline constexpr int32_t kWsaFault = -10014;         // a null pointer where one is needed
inline constexpr int32_t kWsaInvalid = -10022;       // an argument out of range
inline constexpr int32_t kWsaMessageSize = -10040;   // a frame too long for the medium
inline constexpr int32_t kWsaAddressInvalid = -10049;
inline constexpr int32_t kWsaNoBuffers = -10055;     // out of memory
inline constexpr int32_t kWsaTimedOut = -10060;
inline constexpr int32_t kWsaHostNotFound = -11001;  // no such device path / host

// The negative Winsock-numbered code of a system error (errno value). Errors
// with no socket meaning (EIO on a hung-up terminal, ...) map to kLinkGone.
int32_t winsock_code(int err);

// One open medium, owned by the plug-in registry from INIT to CLOSE.
class Link {
public:
    virtual ~Link() = default;
    // Sends one encoded frame. Returns its size, or a negative code.
    virtual int32_t send(std::span<const uint8_t> frame, Clock::time_point deadline) = 0;
    // Waits until the deadline for one whole frame this link accepts; when the
    // deadline has already passed, looks once at what has arrived. Returns 1
    // with *out (and *sender when given) filled, 0 when nothing whole arrived,
    // or a negative code (kLinkGone once the peer has gone and every frame
    // received before that was handed out).
    virtual int32_t receive(Frame& out, std::string* sender, Clock::time_point deadline) = 0;
    // The same wait, with the frame stored straight into `area` as READ
    // stores it: the session header first (when the frame has one), then the
    // payload, both cut at the area's end; the frame is consumed whole either
    // way. On 1, *info tells the code, the bytes stored and the frame's size.
    // Links that can store without a copy of the frame override it.
    struct Stored {
        uint16_t code = 0;
        std::size_t stored = 0;
        std::size_t wire_size = 0;
        uint32_t stored_crc = 0;  // CRC-32 of the bytes stored
        bool with_session = false;  // the frame carried a session header
    };
    virtual int32_t receive_into(std::span<uint8_t> area, Stored& info, std::string* sender,
                                 Clock::time_point deadline);
    // Drops what arrived and was not read.
    virtual void discard_input() = 0;
    // Drops what may have arrived for an earlier request before a new one is
    // sent (FLUSH). Links that can tell nothing is waiting skip the medium.
    virtual void discard_stale_input() { discard_input(); }
    // Device address written into every frame sent.
    virtual uint8_t frame_address() const = 0;
    // Largest frame the medium carries.
    virtual std::size_t max_frame() const { return kMaxFrame; }
};

// A byte stream (TCP socket, USB link, serial terminal) carrying frames.
class StreamLink : public Link {
public:
    enum class Kind { socket, terminal };
    // Takes ownership of fd (a socket or a terminal), which must be
    // non-blocking; io::prepare_stream fits a socket for its receive waits
    // (see socket_io.h). line_rate (bits per second, 0 for none) lengthens the
    // send deadline by the frame's time on the line.
    StreamLink(intptr_t fd, Kind kind, AddressFilter filter, uint8_t address, std::string peer,
               uint32_t line_rate = 0);
    ~StreamLink() override;
    StreamLink(const StreamLink&) = delete;
    StreamLink& operator=(const StreamLink&) = delete;

    int32_t send(std::span<const uint8_t> frame, Clock::time_point deadline) override;
    int32_t receive(Frame& out, std::string* sender, Clock::time_point deadline) override;
    int32_t receive_into(std::span<uint8_t> area, Stored& info, std::string* sender,
                         Clock::time_point deadline) override;
    void discard_input() override;
    void discard_stale_input() override;
    uint8_t frame_address() const override { return address_; }

private:
    // Waits for the next whole frame, viewed in the decoder (valid until the
    // decoder is used again). Returns 1, 0 or a negative code as receive().
    int32_t wait_frame(std::optional<FrameView>& view, std::string* sender, Clock::time_point deadline);
    // Reads what the descriptor holds straight into the decoder; records the end of the link.
    void pull();
    // A socket's wait for bytes as one blocking read, bounded by a receive
    // time-out that ends before the deadline. False when it cannot be used
    // (too little time left) or its time-out passed: the caller then polls
    // for the rest, so the deadline is kept to the millisecond.
    bool read_blocking(Clock::time_point deadline);
    // Counts a frame handed out against the requests sent.
    void count_received();
    // receive_into's way for a socket whose decoder holds nothing: the next
    // frame's body read straight into the area (header and what follows the
    // body into the decoder) with its CRC taken piece by piece as it lands,
    // still in the cache. Returns 1, 0 or a negative code as receive(), or
    // kNotDirect with everything read put back into the decoder in order
    // (no frame start, a frame longer than the area, a bad checksum).
    int32_t receive_direct(std::span<uint8_t> area, Stored& info, Clock::time_point deadline);
    static constexpr int32_t kNotDirect = 2;
    // One read scattered over parts, waiting until the deadline as
    // wait_frame does (a blocking read, then polls): bytes, would_block when
    // the deadline passed with none, or a failure.
    io::Transfer read_parts_until(std::span<const std::span<uint8_t>> parts, Clock::time_point deadline);
    // One read of a frame taken directly: 1 with the byte count when bytes
    // came, 0 when none came in time, or the code of the link gone.
    int32_t read_more(std::span<const std::span<uint8_t>> parts, Clock::time_point deadline, std::size_t& count);

    io::Medium medium() const { return kind_ == Kind::socket ? io::Medium::socket : io::Medium::terminal; }

    intptr_t fd_;  // a socket or a terminal (see socket_io.h)
    Kind kind_;
    Decoder decoder_;
    uint8_t address_;
    std::string peer_;
    uint32_t line_rate_;
    int32_t gone_ = 0;  // kLinkGone or a socket code once the link has failed
    // Frames sent since the last discard that no frame has answered yet, and
    // whether a frame came that no request asked for: while both are nil and
    // the decoder is empty, nothing late can wait and FLUSH skips the read.
    uint32_t unanswered_ = 0;
    bool unasked_frame_ = false;
    int receive_timeout_ms_ = 0;  // the socket's SO_RCVTIMEO as last set (0: none)
};

// Stores a frame as READ hands it out: the session header, then the payload,
// both cut at the area's end. Returns the code, the count stored, the
// frame's size and the CRC-32 of what was stored: the body's check when the
// body went whole, a pass over the stored bytes only when it was cut.
Link::Stored store_frame(std::span<uint8_t> area, uint16_t code, const std::optional<SessionHeader>& session,
                         std::span<const uint8_t> payload, std::size_t wire_size, uint32_t body_check);

// Connects a non-blocking TCP socket to address:port within timeout_ms,
// bound first to local_ip when that is non-empty. Returns the descriptor, or
// -1 (io::kNone) with *error set to a negative Winsock-numbered code.
intptr_t connect_tcp(const char* address, uint16_t port, const char* local_ip, int32_t timeout_ms, int32_t* error);

// Opens a StreamLink to address:port over TCP (the TCP and USB transports).
std::unique_ptr<Link> open_tcp_link(uint8_t device_address, const char* address, uint16_t port, const char* local_ip,
                                    int32_t timeout_ms, int32_t* error);

// "a.b.c.d" of an IPv4 socket address, for READEXT's sender text.
std::string ipv4_text(uint32_t network_order_address);

}  // namespace vant::wire
