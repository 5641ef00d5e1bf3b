/*
 * Builds and parses the wire frame, all little-endian. The frame is two marker bytes, a flags
 * byte, an address byte, a 16-bit code, a 32-bit body length and a 16-bit header check, followed
 * by a body (an optional session header plus the payload) and a 32-bit CRC over header and body.
 * encode_frame appends frames to a buffer. check_header and check_frame validate in stages, so a
 * partial buffer reports incomplete rather than an error, and view_frame reads the fields of a
 * frame that passed. Decoder holds a growable buffer with a read index start_ and a write index
 * end_, filled through feed or prepare/commit; next_view resynchronises past junk and damage,
 * drops frames its AddressFilter refuses, and counts each outcome in stats_. decode_datagram
 * applies the same checks to a buffer that must hold exactly one frame.
 */
#include "wire/frame.h"

#include <algorithm>
#include <cstring>

#include "common/crc32.h"
#include "common/le.h"

namespace vant::wire {
namespace {

// Byte offsets inside the header: the markers sit at 0 and 1, and the header ends after the two
// check bytes at 10 and 11.
constexpr std::size_t kOffFlags = 2;
constexpr std::size_t kOffAddress = 3;
constexpr std::size_t kOffCode = 4;
constexpr std::size_t kOffLength = 6;
constexpr std::size_t kOffHeaderCheck = 10;

}  // namespace

// Packs both identifiers little-endian with session_id first; from_bytes reads them back in the
// same order.
std::array<uint8_t, kSessionHeaderSize> SessionHeader::bytes() const {
    std::array<uint8_t, kSessionHeaderSize> out{};
    le::put16(out.data(), session_id);
    le::put16(out.data() + 2, replay_id);
    return out;
}

SessionHeader SessionHeader::from_bytes(std::span<const uint8_t, kSessionHeaderSize> bytes) {
    return SessionHeader{le::get16(bytes.data()), le::get16(bytes.data() + 2)};
}

bool encode_frame(std::vector<uint8_t>& out, uint16_t code, std::span<const uint8_t> payload,
                  const std::optional<SessionHeader>& session, uint8_t address) {
    // An oversized payload is refused before out is touched, so out keeps its earlier contents.
    if (payload.size() > kMaxPayload) return false;
    // The length field counts the session header too: 5 payload bytes with a session give body 9
    // and, with the 12-byte header and 4-byte checksum, a 25-byte frame.
    const std::size_t body = (session ? kSessionHeaderSize : 0) + payload.size();
    // Appends after any bytes already in out, so several frames can be built into one buffer.
    const std::size_t first = out.size();
    out.resize(first + kHeaderSize + body + kChecksumSize);
    uint8_t* p = out.data() + first;
    p[0] = kMarker0;
    p[1] = kMarker1;
    p[kOffFlags] = session ? kFlagSession : 0;
    p[kOffAddress] = address;
    le::put16(p + kOffCode, code);
    le::put32(p + kOffLength, static_cast<uint32_t>(body));
    // The header check's CRC is the start of the frame's: it goes on from there.
    const uint32_t head_crc = vant::crc32(std::span<const uint8_t>(p, kOffHeaderCheck));
    // Only the low 16 bits of the CRC over bytes 0 to 9 are stored; check_header compares the same
    // bits.
    le::put16(p + kOffHeaderCheck, static_cast<uint16_t>(head_crc & 0xFFFF));
    uint8_t* q = p + kHeaderSize;
    if (session) {
        const auto sh = session->bytes();
        std::memcpy(q, sh.data(), sh.size());
        q += sh.size();
    }
    if (!payload.empty()) std::memcpy(q, payload.data(), payload.size());
    q += payload.size();
    // Continuing head_crc over the check bytes, session header and payload gives the CRC of
    // everything before the trailer, which is exactly what check_frame recomputes in one pass.
    le::put32(q, vant::crc32_update(head_crc, std::span<const uint8_t>(p + kOffHeaderCheck, q)));
    return true;
}

// Returns an empty vector when the payload exceeds kMaxPayload, because the failed call leaves out
// empty.
std::vector<uint8_t> encode_frame(const Frame& frame) {
    std::vector<uint8_t> out;
    encode_frame(out, frame.code, frame.payload, frame.session, frame.address);
    return out;
}

// Block addresses 0 and 255 turn the filter into one that takes frames of every address.
AddressFilter AddressFilter::host(uint8_t block_address) {
    if (block_address == 0 || block_address == 255) return any();
    return AddressFilter(Mode::exact, block_address);
}

bool AddressFilter::accepts(uint8_t frame_address) const {
    switch (mode_) {
    case Mode::any:
        return true;
    case Mode::exact:
        return frame_address == address_;
    // A panel takes frames sent to 0 or 255 as well as those sent to its own address.
    case Mode::panel:
        return frame_address == address_ || frame_address == 0 || frame_address == 255;
    }
    // Reached only for a mode_ outside the three listed cases.
    return false;
}

// Checks run cheapest first. Each output pointer may be null, and outputs are written only on ok.
FrameCheck check_header(std::span<const uint8_t, kHeaderSize> header, std::size_t max_payload, std::size_t* body,
                        bool* session, uint32_t* header_crc) {
    const uint8_t* p = header.data();
    if (p[0] != kMarker0 || p[1] != kMarker1) return FrameCheck::bad_marker;
    const uint8_t flags = p[kOffFlags];
    // Any flag bit other than the session bit makes the header invalid.
    if ((flags & ~kFlagSession) != 0) return FrameCheck::bad_header;
    const uint32_t head_crc = vant::crc32(header.first<kOffHeaderCheck>());
    if (le::get16(p + kOffHeaderCheck) != static_cast<uint16_t>(head_crc & 0xFFFF)) return FrameCheck::bad_header;
    const std::size_t session_size = (flags & kFlagSession) ? kSessionHeaderSize : 0;
    const uint32_t length = le::get32(p + kOffLength);
    // A length shorter than the session header it announces cannot be split into session header
    // and payload.
    if (length < session_size) return FrameCheck::bad_header;
    // The payload limit is the smaller of the caller's limit and kMaxPayload, so a large
    // max_payload cannot widen it.
    if (length - session_size > std::min(max_payload, kMaxPayload)) return FrameCheck::too_long;
    if (body) *body = length;
    if (session) *session = session_size != 0;
    // Extends the header CRC over the two check bytes to give the CRC of the whole header, so a
    // caller can continue it over the body as that arrives.
    if (header_crc) *header_crc = vant::crc32_update(head_crc, header.subspan<kOffHeaderCheck>());
    return FrameCheck::ok;
}

uint16_t header_code(std::span<const uint8_t, kHeaderSize> header) { return le::get16(header.data() + kOffCode); }
uint8_t header_address(std::span<const uint8_t, kHeaderSize> header) { return header[kOffAddress]; }

// Tests the markers byte by byte before any length check: a buffer holding only a correct first
// byte reports incomplete, while a wrong byte is rejected at once.
FrameCheck check_frame(std::span<const uint8_t> bytes, std::size_t max_payload, std::size_t* size) {
    if (bytes.empty()) return FrameCheck::incomplete;
    if (bytes[0] != kMarker0) return FrameCheck::bad_marker;
    if (bytes.size() < 2) return FrameCheck::incomplete;
    if (bytes[1] != kMarker1) return FrameCheck::bad_marker;
    if (bytes.size() < kHeaderSize) return FrameCheck::incomplete;

    const uint8_t* p = bytes.data();
    std::size_t body = 0;
    if (const FrameCheck header = check_header(bytes.first<kHeaderSize>(), max_payload, &body, nullptr);
        header != FrameCheck::ok)
        return header;

    // Example: body 9 gives total 12 + 9 + 4 = 25; holding fewer bytes than that means incomplete,
    // not an error.
    const std::size_t total = kHeaderSize + body + kChecksumSize;
    if (bytes.size() < total) return FrameCheck::incomplete;
    const uint32_t crc = le::get32(p + kHeaderSize + body);
    // The stored CRC covers header and body but not itself.
    if (crc != vant::crc32(bytes.first(kHeaderSize + body))) return FrameCheck::bad_checksum;
    // size is the frame's full length on the wire, which callers use to step past it.
    if (size) *size = total;
    return FrameCheck::ok;
}

namespace {

// Views the frame in bytes that passed check_frame.
FrameView view_frame(std::span<const uint8_t> bytes) {
    // payload points into bytes, so the view is usable only while those bytes stay in place.
    FrameView f;
    const uint8_t* p = bytes.data();
    f.address = p[kOffAddress];
    f.code = le::get16(p + kOffCode);
    std::size_t body = le::get32(p + kOffLength);
    const uint8_t* q = p + kHeaderSize;
    if (p[kOffFlags] & kFlagSession) {
        f.session = SessionHeader::from_bytes(std::span<const uint8_t, kSessionHeaderSize>(q, kSessionHeaderSize));
        q += kSessionHeaderSize;
        // The length field included the session header; what remains is the payload.
        body -= kSessionHeaderSize;
    }
    f.payload = std::span<const uint8_t>(q, body);
    f.wire_size = bytes.size();
    // The checksum covers header and body; taking the header's share off
    // leaves the body's, for the cost of a CRC over the 12 header bytes.
    const std::size_t body_size = bytes.size() - kOverhead;
    f.body_check = vant::crc32_of_tail(le::get32(p + kHeaderSize + body_size),
                                       vant::crc32(std::span<const uint8_t>(p, kHeaderSize)),
                                       std::span<const uint8_t>(p + kHeaderSize, body_size));
    return f;
}

}  // namespace

// Copies the payload out of the decoder's storage, so the Frame outlives later feeds.
Frame FrameView::to_frame() const {
    Frame f;
    f.code = code;
    f.address = address;
    f.session = session;
    f.payload.assign(payload.begin(), payload.end());
    f.wire_size = wire_size;
    f.body_check = body_check;
    return f;
}

// Clamps max_payload once, so every check_frame call sees the effective limit.
Decoder::Decoder(AddressFilter filter, std::size_t max_payload)
    : filter_(filter), max_payload_(std::min(max_payload, kMaxPayload)) {}

// Returns room for want bytes after the held ones. It may move or reallocate storage_, so spans
// from earlier views or prepares must not be used afterwards.
std::span<uint8_t> Decoder::prepare(std::size_t want) {
    // With nothing held, writing restarts at the front at no cost.
    if (start_ == end_) {
        start_ = end_ = 0;
    } else if (storage_.size() - end_ < want && start_ >= end_ - start_) {
        // Move the held bytes (usually a partial frame) to the front; only
        // when the consumed front is at least as long, so that byte-by-byte
        // feeding never moves the same bytes over and over.
        std::memmove(storage_.data(), storage_.data() + start_, end_ - start_);
        // Example: size 100, start_ 60, end_ 80, want 30. The 20 free bytes are too few and 60
        // consumed bytes outnumber the 20 held, so those 20 move to the front and 80 bytes become
        // free without growing.
        end_ -= start_;
        start_ = 0;
    }
    // Otherwise storage grows to exactly end_ + want.
    if (storage_.size() - end_ < want) storage_.resize(end_ + want);
    return std::span<uint8_t>(storage_.data() + end_, want);
}

void Decoder::commit(std::size_t written) {
    // Clamps to the room that exists, so an over-reported count cannot push end_ past the storage.
    end_ += std::min(written, storage_.size() - end_);
}

// Empty input returns before any room is reserved.
void Decoder::feed(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    const auto room = prepare(bytes.size());
    std::memcpy(room.data(), bytes.data(), bytes.size());
    commit(bytes.size());
}

std::optional<Frame> Decoder::next() {
    if (auto view = next_view()) return view->to_frame();
    return std::nullopt;
}

// Returns a view into storage_, valid until the next feed, prepare or put_back; returns nullopt
// when the held bytes run out or end in an incomplete frame.
std::optional<FrameView> Decoder::next_view() {
    for (;;) {
        std::span<const uint8_t> held_bytes(storage_.data() + start_, end_ - start_);
        if (held_bytes.empty()) return std::nullopt;

        // Skip to the next byte that may begin a marker.
        if (held_bytes[0] != kMarker0) {
            // When no marker byte is held at all, every held byte is skipped.
            const void* hit = std::memchr(held_bytes.data(), kMarker0, held_bytes.size());
            const std::size_t skip =
                hit ? static_cast<std::size_t>(static_cast<const uint8_t*>(hit) - held_bytes.data()) : held_bytes.size();
            start_ += skip;
            stats_.skipped_bytes += skip;
            continue;
        }

        std::size_t size = 0;
        switch (check_frame(held_bytes, max_payload_, &size)) {
        case FrameCheck::incomplete:
            // The partial frame stays held until more bytes arrive.
            return std::nullopt;
        case FrameCheck::ok: {
            const auto bytes = held_bytes.first(size);
            start_ += size;
            // A refused frame is still consumed, so the search continues after it.
            if (!filter_.accepts(bytes[kOffAddress])) {
                ++stats_.foreign;
                continue;
            }
            ++stats_.frames;
            return view_frame(bytes);
        }
        // Only the second marker byte can fail here, since the first was matched above.
        case FrameCheck::bad_marker:
            // A lone first marker byte: not a frame start.
            ++start_;
            ++stats_.skipped_bytes;
            continue;
        default:
            // A damaged frame start: resume the search one byte later, so a
            // sound frame hidden behind a lying length is still found.
            ++start_;
            ++stats_.dropped;
            continue;
        }
    }
}

// Drops the held bytes but keeps storage_ allocated.
void Decoder::reset() {
    start_ = 0;
    end_ = 0;
}

// Prepends the parts in the order given, ahead of any unread bytes, so next_view sees them first.
void Decoder::put_back(std::initializer_list<std::span<const uint8_t>> parts) {
    std::size_t front = 0;
    for (const auto& part : parts) front += part.size();
    if (front == 0) return;
    // Example: start_ 2 with 5 bytes to put back. The held bytes move up to start at offset 5,
    // then start_ steps back to 0.
    if (start_ < front) {
        // Move the held bytes up to make room in front of them.
        const std::size_t count = held();
        if (storage_.size() < front + count) storage_.resize(front + count);
        std::memmove(storage_.data() + front, storage_.data() + start_, count);
        start_ = front;
        end_ = front + count;
    }
    start_ -= front;
    std::size_t at = start_;
    for (const auto& part : parts) {
        if (!part.empty()) std::memcpy(storage_.data() + at, part.data(), part.size());
        at += part.size();
    }
}

// Skips at most held() bytes, never past end_.
void Decoder::consume(std::size_t n) { start_ += std::min(n, held()); }

std::optional<Frame> decode_datagram(std::span<const uint8_t> datagram, AddressFilter filter, FrameCheck* why,
                                     std::size_t max_payload) {
    std::size_t size = 0;
    FrameCheck result = check_frame(datagram, max_payload, &size);
    // A datagram must carry exactly one frame; any bytes after it reject the whole datagram.
    if (result == FrameCheck::ok && size != datagram.size()) result = FrameCheck::trailing_bytes;
    if (result == FrameCheck::ok && !filter.accepts(datagram[kOffAddress])) result = FrameCheck::foreign_address;
    // why receives the outcome even on success, where it is ok.
    if (why) *why = result;
    if (result != FrameCheck::ok) return std::nullopt;
    return view_frame(datagram).to_frame();
}

}  // namespace vant::wire
