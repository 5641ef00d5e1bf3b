// The command exchange: one numbered command sent through the session's
// transport with retries, reply-identifier checks and session headers.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "protocol/session.h"

namespace vant::protocol {

// What the exchange learned about the reply, for callers that read its bytes.
struct ReplyInfo {
    bool received = false;   // a reply frame was taken
    int32_t data_offset = 0; // where the reply's own data start in the buffer:
                             // 4 for the reply to 118, which keeps its session header
};

// One exchange, as TALVEN_SENDCMD.
//   command   in: the command code; out: the reply code when a reply arrived
//   buffer    in: send_length payload bytes (null allowed: zero bytes are sent);
//             out: the reply data, session header removed (kept for 118), the
//             rest up to the capacity zeroed when a header was removed
//   length    in: reply capacity of buffer; out: reply data length
// Returns 0 for reply 200; the first reply data byte, signed, for another reply
// (201 when there is no buffer or no data byte); -2 when no reply of this
// request came within the attempts (replies with an older ReplayID are
// dropped on every read) or the link is gone, with length 0 and the command
// as sent; socket errors (-11004..-10004) unchanged; a negative stored length
// as it is; -112 (ERR_BUFFER_TOO_SMALL) when the reply's data do not fit the
// capacity (length 0, nothing copied into buffer); -3 out of memory;
// ERR_INVALID_ARGUMENT for a negative send length. Without a buffer the reply
// is taken into the session's own area and its length reported up to the
// capacity (nothing reaches the caller, so nothing is lost to it).
int32_t exchange(Session& session, uint16_t& command, uint8_t* buffer, int32_t& length, int32_t send_length,
                 int32_t timeout_ms, ReplyInfo* info = nullptr);

// A reply as it lies in the session's receive area, valid until the session's
// next exchange.
struct ReplyView {
    bool received = false;
    uint16_t code = 0;
    std::span<const uint8_t> data;  // session header removed (kept for 118)
    // The transport stored as much as the area holds: the reply may be longer.
    bool maybe_cut = false;
    // Everything the transport stored, session header included (data lies
    // at its end), and its CRC-32 when the transport tells it.
    std::span<const uint8_t> stored;
    std::optional<uint32_t> stored_crc;
};

// The exchange without a copy: request bytes out, the reply viewed where the
// transport stored it. Returns 0 when a reply was taken (reply filled) and the
// negative codes of exchange() otherwise. max_stored limits what the
// transport may store (negative: the whole area).
int32_t exchange_view(Session& session, uint16_t command, std::span<const uint8_t> request, int32_t timeout_ms,
                      ReplyView& reply, int32_t max_stored = -1);

// The same, with the reply stored into the caller's `area` (its session
// header, when the reply has one, first) instead of the session's own area.
// The reply's view then lies in `area`; whatever the reads stored there,
// stale replies included, stays behind.
int32_t exchange_into(Session& session, uint16_t command, std::span<const uint8_t> request, int32_t timeout_ms,
                      std::span<uint8_t> area, ReplyView& reply);

// True when a reply identifier is older than the one sent, in 16-bit serial
// arithmetic, so that a late reply is recognised across the wrap at 65535.
constexpr bool replay_id_is_stale(uint16_t reply_id, uint16_t sent_id) {
    return static_cast<int16_t>(static_cast<uint16_t>(reply_id - sent_id)) < 0;
}

}  // namespace vant::protocol
