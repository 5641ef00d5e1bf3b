// The frame codec: the one layout of bytes that every transport and the panel
// emulator put on the medium. docs/wire-format.md describes every byte.
//
//   offset  size  field
//   0       2     start marker 0xA5 0x5A
//   2       1     flags: bit 0 = a session header leads the body; bits 1-7 zero
//   3       1     device address (serial addressing; network links carry it too)
//   4       2     command or reply code, little-endian
//   6       4     body length, little-endian: session header (0 or 4) + payload
//   10      2     header check: low 16 bits of the CRC-32 of bytes 0-9
//   12      4     session header (SessionID, ReplayID), when flag bit 0 is set
//   ..      n     payload
//   end-4   4     CRC-32 of every byte before it, little-endian
//
// Use: encode_frame() appends a frame to a byte vector; a Decoder takes bytes
// as they arrive on a stream (split or merged reads), fed or read straight
// into its buffer, and hands out whole, checked frames, as values or viewed in
// place; decode_datagram() checks a datagram that must hold exactly one
// frame. Nothing here touches a socket.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

namespace vant::wire {

inline constexpr uint8_t kMarker0 = 0xA5;
inline constexpr uint8_t kMarker1 = 0x5A;
inline constexpr uint8_t kFlagSession = 0x01;

inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kSessionHeaderSize = 4;
inline constexpr std::size_t kChecksumSize = 4;
// Bytes a frame adds around its payload, without and with a session header.
inline constexpr std::size_t kOverhead = kHeaderSize + kChecksumSize;
inline constexpr std::size_t kSessionOverhead = kOverhead + kSessionHeaderSize;

// Largest payload a frame carries: the TCP session's whole receive buffer.
// The protocol layer keeps PackageSize at or below it, so every packet and
// upload chunk it sends fits one frame.
inline constexpr std::size_t kMaxPayload = 65536;
// Largest frame on any stream medium (TCP, USB link, serial).
inline constexpr std::size_t kMaxFrame = kSessionOverhead + kMaxPayload;
// Largest frame a UDP datagram carries (IPv4's datagram payload limit).
inline constexpr std::size_t kMaxDatagramFrame = 65507;

// SessionID and ReplayID, each little-endian on the wire.
struct SessionHeader {
    uint16_t session_id = 0;
    uint16_t replay_id = 0;

    std::array<uint8_t, kSessionHeaderSize> bytes() const;
    static SessionHeader from_bytes(std::span<const uint8_t, kSessionHeaderSize> bytes);
    friend bool operator==(const SessionHeader&, const SessionHeader&) = default;
};

// One whole, checked frame.
struct Frame {
    uint16_t code = 0;
    uint8_t address = 0;
    std::optional<SessionHeader> session;
    std::vector<uint8_t> payload;
    std::size_t wire_size = 0;  // bytes the frame took on the medium, header and checksum included
    // CRC-32 of the body (session header, then payload), derived from the
    // frame's checksum: a reader that checks what it received need not pass
    // over the bytes again.
    uint32_t body_check = 0;
};

// One whole, checked frame seen where it lies (in a decoder's buffer or a
// datagram); the payload is valid as long as those bytes are.
struct FrameView {
    uint16_t code = 0;
    uint8_t address = 0;
    std::optional<SessionHeader> session;
    std::span<const uint8_t> payload;
    std::size_t wire_size = 0;
    uint32_t body_check = 0;  // as Frame::body_check

    Frame to_frame() const;
};

// Size of the frame that carries `payload_size` bytes.
constexpr std::size_t frame_size(std::size_t payload_size, bool with_session) {
    return (with_session ? kSessionOverhead : kOverhead) + payload_size;
}

// Appends one frame to `out`. Returns false, leaving `out` unchanged, when the
// payload is longer than kMaxPayload.
bool encode_frame(std::vector<uint8_t>& out, uint16_t code, std::span<const uint8_t> payload,
                  const std::optional<SessionHeader>& session = std::nullopt, uint8_t address = 0);
std::vector<uint8_t> encode_frame(const Frame& frame);  // empty when the payload is too long

// Which device addresses a reader takes; frames for others are consumed and ignored.
class AddressFilter {
public:
    // Every address (network links).
    static AddressFilter any() { return AddressFilter(Mode::any, 0); }
    // A host reading replies on a serial line: only the block's device
    // address, except that 0 (search) and 255 (broadcast) take any reply.
    static AddressFilter host(uint8_t block_address);
    // A panel reading requests on a serial line: its own address, 0 and 255.
    static AddressFilter panel(uint8_t own_address) { return AddressFilter(Mode::panel, own_address); }

    bool accepts(uint8_t frame_address) const;

private:
    enum class Mode { any, exact, panel };
    AddressFilter(Mode mode, uint8_t address) : mode_(mode), address_(address) {}
    Mode mode_;
    uint8_t address_;
};

// Why a run of bytes is not (yet) a frame.
enum class FrameCheck {
    ok,
    incomplete,       // a frame may follow once more bytes arrive
    bad_marker,       // the bytes do not start with the marker
    bad_header,       // reserved flag bits set, lengths that disagree, or a header check mismatch
    too_long,         // the body length exceeds the limit
    bad_checksum,     // the CRC-32 does not match the bytes held
    trailing_bytes,   // a datagram holds more than one frame
    foreign_address,  // a whole, sound frame for another device address
};

struct DecoderStats {
    uint64_t frames = 0;         // frames handed out
    uint64_t dropped = 0;        // frame starts dropped as bad
    uint64_t foreign = 0;        // sound frames for another address, ignored
    uint64_t skipped_bytes = 0;  // bytes discarded while looking for a frame start
};

// Streaming decoder for TCP, the USB link and serial lines: feed bytes as they
// arrive, take frames out with next(). A frame start whose header check,
// lengths or checksum fail is dropped and the search resumes one byte after
// it, so frames held behind a damaged one are still found.
class Decoder {
public:
    explicit Decoder(AddressFilter filter = AddressFilter::any(), std::size_t max_payload = kMaxPayload);

    void feed(std::span<const uint8_t> bytes);
    // For a reader that writes straight into the decoder: room for `want`
    // bytes after those held, then commit() of the count actually written
    // (at most `want`). Nothing written there counts until it is committed.
    std::span<uint8_t> prepare(std::size_t want);
    void commit(std::size_t written);
    // The next whole frame the filter accepts, or nothing until more bytes arrive.
    std::optional<Frame> next();
    // The same, viewed in the decoder's buffer without a copy: valid until the
    // decoder is next fed, prepared, read or reset.
    std::optional<FrameView> next_view();
    // Drops every byte held (a flush).
    void reset();
    // For a reader that takes a frame's body past the decoder (straight into
    // its own area): puts bytes back in front of those held, in the order
    // given, when that frame is not taken after all; drops n held bytes from
    // the front (its checksum); counts a frame it took.
    void put_back(std::initializer_list<std::span<const uint8_t>> parts);
    void consume(std::size_t n);
    void count_frame() { ++stats_.frames; }
    std::span<const uint8_t> held_bytes() const { return {storage_.data() + start_, end_ - start_}; }
    bool accepts(uint8_t address) const { return filter_.accepts(address); }
    std::size_t max_payload() const { return max_payload_; }

    std::size_t held() const { return end_ - start_; }
    const DecoderStats& stats() const { return stats_; }
    void set_filter(AddressFilter filter) { filter_ = filter; }

private:
    // Bytes [start_, end_) of storage_ are held; storage_ only grows, so
    // prepared room is never filled with zeros again.
    std::vector<uint8_t> storage_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    AddressFilter filter_;
    std::size_t max_payload_;
    DecoderStats stats_;
};

// Checks a datagram that must hold exactly one frame. On success returns the
// frame; otherwise nothing, with the reason in *why when given.
std::optional<Frame> decode_datagram(std::span<const uint8_t> datagram, AddressFilter filter = AddressFilter::any(),
                                     FrameCheck* why = nullptr, std::size_t max_payload = kMaxPayload);

// Checks the header that starts a frame (marker, flags, header check,
// lengths). On ok *body is the body's length (session header and payload),
// *session whether a session header leads it, and *header_crc (when asked)
// the CRC-32 of the whole header, from which the frame's checksum goes on.
FrameCheck check_header(std::span<const uint8_t, kHeaderSize> header, std::size_t max_payload, std::size_t* body,
                        bool* session, uint32_t* header_crc = nullptr);
// The code and device address of a header that passed check_header.
uint16_t header_code(std::span<const uint8_t, kHeaderSize> header);
uint8_t header_address(std::span<const uint8_t, kHeaderSize> header);

// Checks the frame that starts at bytes[0] without consuming anything. On ok
// (and on foreign_address) *size is the frame's length.
FrameCheck check_frame(std::span<const uint8_t> bytes, std::size_t max_payload, std::size_t* size);

}  // namespace vant::wire
