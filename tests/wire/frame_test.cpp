// The frame codec: known-answer frames, and a table of damaged streams that
// must decode to the same sound frames however the bytes are split.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

#include "wire/frame.h"

namespace {

using namespace vant::wire;
using Bytes = std::vector<uint8_t>;

// Builds one frame as wire bytes for the table and known-answer cases. An encoding failure is
// recorded as a test failure, but whatever bytes were written are still returned. The address
// defaults to 0.
Bytes frame(uint16_t code, std::string_view text, std::optional<SessionHeader> session = std::nullopt,
            uint8_t address = 0) {
    Bytes out;
    EXPECT_TRUE(encode_frame(out, code, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                             session, address));
    return out;
}

// Joins the parts in order into one stream. The damaged cases use it to put a sound frame after a
// broken one.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Recomputes the header check (low 16 bits of the CRC-32 of bytes 0-9, by
// zlib here) after a test has edited header bytes, so that the damage
// reaches the later checks.
void reseal_header(Bytes& f) {
    // The CRC covers only bytes 0-9, which include the edited flag, code and length bytes. Its low
    // byte is stored at byte 10 and the next byte at byte 11.
    const uLong crc = ::crc32(0L, f.data(), 10);
    f[10] = static_cast<uint8_t>(crc);
    f[11] = static_cast<uint8_t>(crc >> 8);
}

// The expected byte tables are compared as whole values. Each call also pins down the argument
// order of encode_frame: code, payload, optional session, then address.
TEST(FrameCodec, KnownAnswerFrames) {
    // Worked examples of docs/wire-format.md, computed with an independent CRC-32.
    const Bytes open = {0xA5, 0x5A, 0x00, 0x00, 0x76, 0x00, 0x00, 0x00, 0x00, 0x00, 0xD7, 0x8C, 0x03, 0x84, 0xD9, 0x41};
    const Bytes request = {0xA5, 0x5A, 0x01, 0x01, 0x0B, 0x00, 0x06, 0x00, 0x00, 0x00, 0x3E,
                           0xC6, 0x01, 0x00, 0x02, 0x00, 0x68, 0x69, 0x3C, 0xCF, 0xF4, 0x78};
    const Bytes reply = {0xA5, 0x5A, 0x01, 0x00, 0xC8, 0x00, 0x06, 0x00, 0x00, 0x00, 0x90,
                         0xA1, 0x34, 0x12, 0x07, 0x00, 0x4F, 0x4B, 0x86, 0xFF, 0x9E, 0xF8};
    EXPECT_EQ(frame(118, ""), open);
    EXPECT_EQ(frame(11, "hi", SessionHeader{1, 2}, 1), request);
    EXPECT_EQ(frame(200, "OK", SessionHeader{0x1234, 7}), reply);

    // Decoding the request datagram must give back every field that was put in, including its
    // exact size on the wire.
    auto f = decode_datagram(request);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->code, 11);
    EXPECT_EQ(f->address, 1);
    ASSERT_TRUE(f->session);
    EXPECT_EQ(*f->session, (SessionHeader{1, 2}));
    EXPECT_EQ(f->payload, (Bytes{'h', 'i'}));
    EXPECT_EQ(f->wire_size, request.size());
    // frame_size takes the payload length and whether a session header is present. It must agree
    // with the real encoded sizes, with and without a session header.
    EXPECT_EQ(frame_size(2, true), request.size());
    EXPECT_EQ(frame_size(0, false), open.size());
}

// With a session header, a payload of exactly kMaxPayload bytes fills a frame of exactly kMaxFrame
// bytes. That frame still decodes through the stream decoder.
TEST(FrameCodec, LargestPayloadRoundTripsAndOneMoreIsRefused) {
    Bytes payload(kMaxPayload);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
    Bytes out;
    ASSERT_TRUE(encode_frame(out, 14, payload, SessionHeader{9, 9}));
    EXPECT_EQ(out.size(), kMaxFrame);
    Decoder d;
    d.feed(out);
    auto f = d.next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->payload, payload);

    payload.push_back(0);
    // encode_frame appends to its output, so a refused frame must leave the bytes already there
    // unchanged.
    Bytes refused = {1, 2, 3};
    EXPECT_FALSE(encode_frame(refused, 14, payload));
    EXPECT_EQ(refused, (Bytes{1, 2, 3})) << "a refused frame leaves the output untouched";
}

// A damaged stream, and the codes of the sound frames it must yield in order.
struct StreamCase {
    // Used in SCOPED_TRACE to say which case failed.
    const char* name;
    // A generator rather than stored bytes, so each case builds its stream with the codec under
    // test when the test runs.
    std::function<Bytes()> stream;
    // The codes expected in order. An empty list means nothing at all may come out.
    std::vector<uint16_t> codes;
    AddressFilter filter = AddressFilter::any();
    // This is only checked when set. Cases left false are not checked for zero drops.
    bool expect_drop = false;  // a frame start must have been dropped as bad
};

std::vector<StreamCase> stream_cases() {
    std::vector<StreamCase> cases;
    // The control case: one frame, passed through untouched.
    cases.push_back({"plain frame", [] { return frame(200, "data"); }, {200}});
    cases.push_back({"short: header cut", [] {
                         Bytes f = frame(200, "data");
                         // Too few bytes for even the header check, so the decoder must keep
                         // waiting and hand out nothing.
                         f.resize(7);
                         return f;
                     }, {}});
    cases.push_back({"short: body cut", [] {
                         Bytes f = frame(200, "data");
                         f.pop_back();
                         return f;
                     }, {}});
    // Bytes 6-9 carry the length. After resealing, the header still checks, so the limit test
    // itself must reject the frame.
    cases.push_back({"long: length over the limit, then a sound frame", [] {
                         Bytes f = frame(201, "x");
                         const uint32_t huge = kMaxPayload + 1;
                         std::memcpy(&f[6], &huge, 4);
                         reseal_header(f);
                         return cat({f, frame(200, "ok")});
                     }, {200}, AddressFilter::any(), true});
    cases.push_back({"lying length: shorter than the body", [] {
                         Bytes f = frame(201, "abcdef");
                         // The declared length is smaller than the real payload, so the checksum
                         // is looked for inside the payload and fails. The decoder must then find
                         // frame 200 behind it.
                         f[6] = 2;
                         reseal_header(f);
                         return cat({f, frame(200, "ok")});
                     }, {200}, AddressFilter::any(), true});
    cases.push_back({"lying length: longer, swallowing the next frame", [] {
                         Bytes f = frame(201, "abc");
                         // The declared length reaches past the next frame. Because the checksum
                         // fails, the decoder must resume searching just after the bad start
                         // instead of skipping 43 bytes. Otherwise frame 202 would be lost.
                         f[6] = 3 + 40;
                         reseal_header(f);
                         return cat({f, frame(202, "inside"), frame(200, "after")});
                     }, {202, 200}, AddressFilter::any(), true});
    cases.push_back({"bad checksum", [] {
                         Bytes f = frame(201, "payload");
                         // With "payload" as the payload, the flipped byte lies past the header
                         // check. Only the body checksum can catch it.
                         f[f.size() - 6] ^= 0x01;
                         return cat({f, frame(200, "ok")});
                     }, {200}, AddressFilter::any(), true});
    cases.push_back({"bad header check", [] {
                         Bytes f = frame(201, "payload");
                         // The header is not resealed, so the header check itself must catch the
                         // change.
                         f[4] ^= 0x40;  // the code changed in transit
                         return cat({f, frame(200, "ok")});
                     }, {200}, AddressFilter::any(), true});
    cases.push_back({"reserved flag bits set", [] {
                         Bytes f = frame(201, "payload");
                         // The header check is resealed, so only the reserved-bit rule can reject
                         // this frame.
                         f[2] |= 0x80;
                         reseal_header(f);
                         return cat({f, frame(200, "ok")});
                     }, {200}, AddressFilter::any(), true});
    cases.push_back({"session flag with a body too short for the header", [] {
                         // An empty payload with a session header. The length is then cut to 2,
                         // below what the session header alone needs.
                         Bytes f = frame(201, "", SessionHeader{1, 1});
                         f[6] = 2;
                         reseal_header(f);
                         return cat({f, frame(200, "ok")});
                     }, {200}, AddressFilter::any(), true});
    cases.push_back({"garbage and stray markers before a frame", [] {
                         // Stray bytes, some of them marker bytes, come before a sound frame. Each
                         // false start must be skipped without losing the real one.
                         return cat({Bytes{0x00, 0xA5, 0xA5, 0x13, 0xA5, 0x5A, 0x01, 0xFF, 0x5A, 0xA5},
                                     frame(200, "ok", SessionHeader{3, 4})});
                     }, {200}});
    cases.push_back({"two frames in one read", [] { return cat({frame(200, "one"), frame(201, "two")}); }, {200, 201}});
    // A host filter passes only frames addressed to its own number.
    cases.push_back({"wrong address ignored on a serial host", [] {
                         return cat({frame(201, "other", std::nullopt, 4), frame(200, "mine", std::nullopt, 3)});
                     }, {200}, AddressFilter::host(3)});
    // Going by this case and the next, a host filter of 0 or 255 passes frames of any address.
    cases.push_back({"searching host takes any address", [] {
                         return cat({frame(201, "a", std::nullopt, 4), frame(200, "b", std::nullopt, 9)});
                     }, {201, 200}, AddressFilter::host(0)});
    cases.push_back({"broadcasting host takes any address", [] { return frame(200, "b", std::nullopt, 9); }, {200},
                     AddressFilter::host(255)});
    // A panel filter passes its own address (7), 0 and 255, but not another panel's address (8).
    cases.push_back({"panel takes its own address, search and broadcast", [] {
                         return cat({frame(1, "", std::nullopt, 7), frame(2, "", std::nullopt, 8),
                                     frame(3, "", std::nullopt, 0), frame(4, "", std::nullopt, 255)});
                     }, {1, 3, 4}, AddressFilter::panel(7)});
    return cases;
}

// How bytes reach the decoder: copied in by feed(), or written by a reader
// straight into prepared room larger than the piece (the rest of the room
// scribbled with marker bytes that must never count) and committed.
enum class Intake { feed, read_in_place };

// Hands the stream over in pieces of `piece` bytes (0: all at once), taking
// frames after each piece, as values or as views.
std::vector<uint16_t> decode_in_pieces(const StreamCase& c, const Bytes& stream, size_t piece, Intake intake,
                                       bool views, DecoderStats* stats) {
    // Each run gets a fresh decoder with the case's filter, so no state carries over between
    // splits or intakes.
    Decoder d(c.filter);
    std::vector<uint16_t> codes;
    // A piece of 0 means the whole stream in one step. The max keeps the step above zero.
    const size_t step = piece == 0 ? std::max<size_t>(stream.size(), 1) : piece;
    for (size_t at = 0; at < stream.size(); at += step) {
        const auto bytes = std::span(stream).subspan(at, std::min(step, stream.size() - at));
        if (intake == Intake::feed) {
            d.feed(bytes);
        } else {
            // The room is 37 bytes larger than the piece and filled alternately with kMarker0 and
            // kMarker1. Only the real bytes are committed, so any marker the decoder reads past
            // the commit would turn into a spurious frame start.
            const auto room = d.prepare(bytes.size() + 37);
            for (size_t i = 0; i < room.size(); ++i) room[i] = i % 2 ? kMarker1 : kMarker0;
            std::memcpy(room.data(), bytes.data(), bytes.size());
            d.commit(bytes.size());
        }
        if (views) {
            // All ready frames are drained after every piece. This is how the test shows that
            // frames split across pieces appear only once they are whole.
            while (auto f = d.next_view()) {
                // The view re-encodes to a frame of the same size.
                EXPECT_EQ(encode_frame(f->to_frame()).size(), f->wire_size);
                codes.push_back(f->code);
            }
        } else {
            while (auto f = d.next()) codes.push_back(f->code);
        }
    }
    *stats = d.stats();
    return codes;
}

TEST(FrameCodec, DamagedStreamsYieldOnlySoundFramesHoweverSplit) {
    for (const auto& c : stream_cases()) {
        const Bytes stream = c.stream();
        // Pieces of 1 byte split every field. Pieces of 5 and 13 cut headers and bodies at
        // shifting offsets. Piece 0 is the unsplit reference.
        for (size_t piece : {size_t{0}, size_t{1}, size_t{5}, size_t{13}}) {
            for (const Intake intake : {Intake::feed, Intake::read_in_place}) {
                for (const bool views : {false, true}) {
                    SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece) +
                                 (intake == Intake::feed ? ", fed" : ", read in place") + (views ? ", viewed" : ""));
                    DecoderStats stats;
                    EXPECT_EQ(decode_in_pieces(c, stream, piece, intake, views, &stats), c.codes);
                    if (c.expect_drop) {
                        EXPECT_GT(stats.dropped, 0u);
                    }
                }
            }
        }
    }
}

// Many large frames read in place in pieces that never line up with them,
// as a socket delivers them: every payload arrives intact, and what the
// decoder holds stays below a frame plus the last piece.
TEST(FrameCodec, LargeFramesReadInPlaceArriveIntact) {
    std::vector<Bytes> payloads;
    Bytes stream;
    for (size_t i = 0; i < 12; ++i) {
        // Payloads run from 20000 to 20000 + 11·4099 = 65089 bytes. encode_frame appends each
        // frame to the one stream.
        Bytes p(20000 + i * 4099);
        for (size_t j = 0; j < p.size(); ++j) p[j] = static_cast<uint8_t>(j * 31 + i);
        ASSERT_TRUE(encode_frame(stream, 14, p, SessionHeader{1, static_cast<uint16_t>(i)}));
        payloads.push_back(std::move(p));
    }
    Decoder d;
    size_t taken = 0;
    // 16411 is not a divisor of any frame size here, so frame edges fall at varying points inside
    // the pieces.
    const size_t piece = 16411;
    for (size_t at = 0; at < stream.size(); at += piece) {
        const size_t n = std::min(piece, stream.size() - at);
        // The room asked for is far larger than each piece. Only n bytes are committed, as a
        // socket read that returns short would do.
        const auto room = d.prepare(2 * kMaxFrame);
        std::memcpy(room.data(), stream.data() + at, n);
        d.commit(n);
        while (auto f = d.next_view()) {
            ASSERT_LT(taken, payloads.size());
            // The frames were encoded with replay_id equal to their index, so this checks both
            // order and that no frame was skipped.
            EXPECT_EQ(f->session->replay_id, taken);
            EXPECT_TRUE(std::equal(f->payload.begin(), f->payload.end(), payloads[taken].begin(), payloads[taken].end()))
                << "frame " << taken;
            ++taken;
        }
        // Bounds what the decoder keeps: at most one unfinished frame plus the piece just
        // committed.
        EXPECT_LE(d.held(), kMaxFrame + piece);
    }
    EXPECT_EQ(taken, payloads.size());
    // The last piece ends exactly on a frame edge, so nothing may remain held.
    EXPECT_EQ(d.held(), 0u);
}

// Each frame handed out carries the CRC-32 of its body (session header,
// then payload) as zlib computes it, derived from the frame's checksum, by
// the stream decoder and the datagram check alike.
TEST(FrameCodec, BodyCheckIsTheCrcOfSessionHeaderAndPayload) {
    auto zlib_crc = [](const Bytes& b) { return static_cast<uint32_t>(::crc32(0, b.data(), static_cast<uInt>(b.size()))); };
    // Sizes run from empty, through one byte, to a payload spanning many CRC blocks.
    for (size_t size : {0u, 1u, 17u, 4096u, 65528u}) {
        Bytes payload(size);
        for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(i * 31 + size);
        for (bool with_session : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (with_session ? " with session" : ""));
            std::optional<SessionHeader> session;
            Bytes body;
            if (with_session) {
                session = SessionHeader{0x1234, 0xBEEF};
                // The session header's wire bytes come first in the body, ahead of the payload.
                const auto h = session->bytes();
                body.assign(h.begin(), h.end());
            }
            body.insert(body.end(), payload.begin(), payload.end());
            Bytes wire;
            // Address 3 is outside the checked body, so it must not change the CRC.
            ASSERT_TRUE(encode_frame(wire, 200, payload, session, 3));
            Decoder decoder;
            decoder.feed(wire);
            const auto view = decoder.next_view();
            ASSERT_TRUE(view);
            // The view, its copy, and the datagram path must each report the same CRC for the same
            // body.
            EXPECT_EQ(view->body_check, zlib_crc(body));
            EXPECT_EQ(view->to_frame().body_check, zlib_crc(body));
            const auto datagram = decode_datagram(wire);
            ASSERT_TRUE(datagram);
            EXPECT_EQ(datagram->body_check, zlib_crc(body));
        }
    }
}

TEST(FrameCodec, SplitFrameIsHandedOutOnlyWhenWhole) {
    const Bytes f = frame(200, "split over many reads", SessionHeader{5, 6});
    Decoder d;
    // Feeds every byte but the last, one at a time. The decoder must hand out nothing until the
    // final byte completes the frame.
    for (size_t i = 0; i + 1 < f.size(); ++i) {
        d.feed(std::span(&f[i], 1));
        ASSERT_FALSE(d.next()) << "after byte " << i;
    }
    d.feed(std::span(&f.back(), 1));
    auto got = d.next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->wire_size, f.size());
    // Once the frame is handed out, the decoder keeps none of its bytes.
    EXPECT_EQ(d.held(), 0u);
}

TEST(FrameCodec, ResetDropsHeldPartialFrame) {
    const Bytes f = frame(201, "late");
    Decoder d;
    // Nine bytes is less than the header plus its check. Without reset, these bytes would be read
    // as the start of the next frame, mixed with the fresh one.
    d.feed(std::span(f).first(9));
    d.reset();
    d.feed(frame(200, "fresh"));
    auto got = d.next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->code, 200);
    // The discarded partial frame must not surface later either.
    EXPECT_FALSE(d.next());
}

TEST(FrameCodec, GarbageIsNotHeldWithoutBound) {
    Decoder d;
    // One MiB of a single repeated byte. The decoder must skip every byte rather than buffer it.
    Bytes noise(1 << 20, 0x33);
    d.feed(noise);
    EXPECT_FALSE(d.next());
    EXPECT_EQ(d.held(), 0u);
    // Every noise byte is counted as skipped, none dropped as a frame.
    EXPECT_EQ(d.stats().skipped_bytes, noise.size());
}

TEST(FrameCodec, DatagramMustHoldExactlyOneFrame) {
    struct Case {
        const char* name;
        Bytes datagram;
        AddressFilter filter;
        FrameCheck expected;
    };
    Bytes cut = frame(200, "abc");
    cut.pop_back();
    Bytes bad = frame(200, "abc");
    // Byte 13 lies in the payload past the header check. The header is still valid, so the result
    // is bad_checksum, not a header failure.
    bad[13] ^= 0xFF;
    // Unlike the stream decoder, a datagram must start with its frame and end with it. Leading
    // garbage gives bad_marker and extra bytes give trailing_bytes. An empty datagram counts as
    // incomplete.
    const Case cases[] = {
        {"one frame", frame(200, "abc"), AddressFilter::any(), FrameCheck::ok},
        {"two frames", cat({frame(200, "a"), frame(200, "b")}), AddressFilter::any(), FrameCheck::trailing_bytes},
        {"trailing byte", cat({frame(200, "a"), Bytes{0}}), AddressFilter::any(), FrameCheck::trailing_bytes},
        {"cut", cut, AddressFilter::any(), FrameCheck::incomplete},
        {"bad checksum", bad, AddressFilter::any(), FrameCheck::bad_checksum},
        {"empty", Bytes{}, AddressFilter::any(), FrameCheck::incomplete},
        {"garbage first", cat({Bytes{1}, frame(200, "a")}), AddressFilter::any(), FrameCheck::bad_marker},
        {"other address", frame(200, "a", std::nullopt, 2), AddressFilter::host(1), FrameCheck::foreign_address},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameCheck why = FrameCheck::ok;
        // why reports the reason even when no frame is returned. The test checks the frame exists
        // exactly when why is ok.
        auto f = decode_datagram(c.datagram, c.filter, &why);
        EXPECT_EQ(why, c.expected);
        EXPECT_EQ(f.has_value(), c.expected == FrameCheck::ok);
    }
}

TEST(FrameCodec, PayloadLimitOfAReaderIsEnforced) {
    // A reader-side payload limit of 16. A 17-byte payload is dropped, and exactly 16 is still
    // accepted, so the limit is inclusive.
    Decoder d(AddressFilter::any(), 16);
    d.feed(cat({frame(201, std::string(17, 'x')), frame(200, std::string(16, 'y'))}));
    auto f = d.next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->code, 200);
    EXPECT_EQ(d.stats().dropped, 1u);
}

}  // namespace
