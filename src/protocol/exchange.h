// The command exchange: one numbered command sent through the session's
// transport with retries, reply-identifier checks and session headers. The
// request goes out as a span of bytes; the reply is viewed where the
// transport stored it. The C form with in/out references is TALVEN_SENDCMD's
// alone (talven_api.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "protocol/session.h"

namespace vant::protocol {

// A reply as it lies where the transport stored it: in the session's receive
// area until the session's next exchange, or in the caller's own area.
struct ReplyView {
    bool received = false;
    uint16_t code = 0;
    std::span<const uint8_t> data;  // session header removed (kept for 118)
    // Where the reply's own data start in data: 4 for the reply to 118,
    // which keeps its session header in front.
    int32_t data_offset = 0;
    // A session header was taken off the front: the session sends headers
    // and the command was not 118.
    bool header_removed = false;
    // The transport stored as much as the area holds: the reply may be longer.
    bool maybe_cut = false;
    // Everything the transport stored, session header included (data lies
    // at its end), and its CRC-32 when the transport tells it.
    std::span<const uint8_t> stored;
    std::optional<uint32_t> stored_crc;
};

// One exchange, the reply taken into the session's receive area. Returns 0
// when a reply was taken (reply filled); -2 when no reply of this request came
// within the attempts (replies with an older ReplayID are dropped on every
// read) or the link is gone; socket errors (-11004..-10004) unchanged; a
// negative stored length as it is; -3 out of memory.
int32_t exchange(Session& session, uint16_t command, std::span<const uint8_t> request, int32_t timeout_ms,
                 ReplyView& reply);

// The same, with the reply stored into the caller's `area` (its session
// header, when the reply has one, first; at most kReplyAreaSize bytes of it
// are used) instead of the session's own area, so that data can land where
// they belong without a copy. The reply's view then lies in `area`; whatever
// the reads stored there, stale replies included, stays behind.
int32_t exchange(Session& session, uint16_t command, std::span<const uint8_t> request, int32_t timeout_ms,
                 std::span<uint8_t> area, ReplyView& reply);

// An exchange whose reply data nobody takes: the transport may store the
// reply's session header and at most `capacity` bytes of its data, within
// kInternalReplyArea. Returns exchange()'s negative code, else 0 for reply
// 200 and 201 for any other.
int32_t exchange_unbuffered(Session& session, uint16_t command, std::span<const uint8_t> request,
                            int32_t timeout_ms, int32_t capacity, ReplyView& reply);

// What a received reply gives a caller with room for `capacity` bytes of its
// data: -112 (ERR_BUFFER_TOO_SMALL) when they do not fit or may have been
// cut; else 0 for reply 200, and for another reply its first own data byte,
// signed (201 when it has none).
int32_t reply_value(const ReplyView& reply, size_t capacity);

// A received reply's data copied to the front of buffer, the rest of the
// buffer zeroed when a session header was removed. Returns reply_value for
// the buffer's size; length is the count copied (0 and nothing copied on -112).
int32_t copy_reply(const ReplyView& reply, std::span<uint8_t> buffer, int32_t& length);

// True when a reply identifier is older than the one sent, in 16-bit serial
// arithmetic, so that a late reply is recognised across the wrap at 65535.
constexpr bool replay_id_is_stale(uint16_t reply_id, uint16_t sent_id) {
    return static_cast<int16_t>(static_cast<uint16_t>(reply_id - sent_id)) < 0;
}

}  // namespace vant::protocol
