#include "protocol/exchange.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "common/le.h"
#include "platform/clock.h"
#include "protocol/limits.h"
#include "vantsdk/talven.h"

namespace vant::protocol {

namespace {

// Replies read in one exchange, over all attempts.
constexpr int kMaxReads = 3;

int attempt_limit(uint16_t command, int32_t timeout_ms) {
    if (timeout_ms == 0) return 1;
    if (command == CMD_AUTH_COMMKEY || command == CMD_OPEN_SESSION || command == CMD_AUTH_COMMKEY_AREA) return 2;
    return 4;
}

// Pause before the first send of an exchange.
int32_t pre_exchange_pause(TransportKind kind) {
    switch (kind) {
        case TransportKind::Rs232: return 100;
        case TransportKind::Usb: return 5;
        default: return 0;
    }
}

// Pause after each send: the "sendpause" option when given, else by transport.
int32_t post_send_pause(const Session& s, uint16_t command) {
    if (s.send_pause_ms >= 0) return s.send_pause_ms;
    switch (s.kind) {
        case TransportKind::Rs232: return 0;
        case TransportKind::Usb: return command == CMD_UPLOAD_CHUNK ? 16 : 40;
        default: return 20;
    }
}

}  // namespace

int32_t exchange(Session& s, uint16_t& command, uint8_t* buffer, int32_t& length, int32_t send_length,
                 int32_t timeout_ms, ReplyInfo* info) {
    if (info) *info = ReplyInfo{};
    if (send_length < 0) return ERR_INVALID_ARGUMENT;
    HandleComm& block = s.block;
    const uint16_t sent_command = command;

    // The transport gets a private copy: the reply may land in the same buffer.
    std::vector<uint8_t> payload;
    if (buffer)
        payload.assign(buffer, buffer + send_length);
    else
        payload.assign(static_cast<size_t>(send_length), 0);

    const bool with_header = block.session_flag == 1;
    const int32_t capacity = std::max(length, 0);

    // Without a reply buffer the reply lands in an internal area. It gets 4
    // more bytes for the session header, never more than it holds.
    std::vector<uint8_t> internal;
    uint8_t* rx = buffer;
    int32_t rx_capacity = capacity;
    if (!buffer) {
        internal.assign(kInternalReplyArea, 0);
        rx = internal.data();
        const int64_t wanted = static_cast<int64_t>(capacity) + (with_header ? kSessionHeaderSize : 0);
        rx_capacity = static_cast<int32_t>(std::min<int64_t>(wanted, kInternalReplyArea));
    }

    const uint16_t sent_session_id = block.session_id;
    const uint16_t sent_replay_id = static_cast<uint16_t>(block.replay_id + 1);
    std::array<uint8_t, kSessionHeaderSize> header{};
    le::put16(header.data(), sent_session_id);
    le::put16(header.data() + 2, sent_replay_id);

    const int attempts = attempt_limit(sent_command, timeout_ms);
    if (s.entry.flush) s.entry.flush(&block);  // sessions always have it; a bare binding may not
    platform::sleep_ms(pre_exchange_pause(s.kind));

    // An exchange that sent its request and got no usable reply still uses up
    // its ReplayID: a reply that arrives late then carries an identifier below
    // the next request's and is dropped as stale, never taken as its answer.
    bool sent_any = false;
    auto give_up = [&](int32_t result) {
        if (sent_any && with_header) block.replay_id = sent_replay_id;
        return result;
    };

    // A stale reply read into the caller's buffer is wiped when the exchange
    // fails, so that nothing of another request reaches the caller.
    bool stale_in_buffer = false;
    auto no_reply = [&](int32_t result) {
        if (stale_in_buffer) std::memset(rx, 0, static_cast<size_t>(rx_capacity));
        length = 0;
        return give_up(result);
    };

    int reads = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const int32_t sent = s.entry.send(&block, sent_command, payload.empty() ? nullptr : payload.data(),
                                          send_length, with_header ? header.data() : nullptr);
        if (sent == PORTIX_NO_RESPONSE) return no_reply(ERR_NO_RESPONSE);
        if (is_socket_error(sent)) return no_reply(sent);  // -10053 among them
        if (sent <= 0) continue;
        sent_any = true;
        platform::sleep_ms(post_send_pause(s, sent_command));

        // Read until a reply that is not stale. A stale reply answers an
        // earlier request and is dropped on every read, the last one too;
        // after three reads in all, attempts only send.
        bool have_read = false;
        int32_t count = 0;
        int32_t stored = 0;
        uint16_t reply = sent_command;
        while (reads < kMaxReads) {
            ++reads;
            stored = rx_capacity;
            reply = sent_command;
            count = s.entry.read(&block, &reply, rx, &stored, timeout_ms);
            if (count >= kMinHeaderedFrame && with_header && stored >= kSessionHeaderSize &&
                replay_id_is_stale(le::get16(rx + 2), sent_replay_id)) {
                stale_in_buffer = stale_in_buffer || rx == buffer;
                continue;
            }
            have_read = true;
            break;
        }
        if (!have_read) continue;
        if (count == PORTIX_NO_RESPONSE) return no_reply(ERR_NO_RESPONSE);
        if (is_socket_error(count)) return no_reply(count);
        if (count <= 0) continue;

        if (with_header && count >= kMinHeaderedFrame) {
            block.session_id = sent_session_id;
            block.replay_id = sent_replay_id;
        }
        if (stored < 0) return stored;
        // Never trust the transport to have kept within the capacity it was given.
        stored = std::min(stored, rx_capacity);
        command = reply;

        int32_t data_offset = 0;
        int32_t data_length = stored;
        if (with_header && sent_command != CMD_OPEN_SESSION) {
            if (stored >= kSessionHeaderSize) {
                block.session_id = le::get16(rx);
                block.replay_id = le::get16(rx + 2);
                data_length = stored - kSessionHeaderSize;
                std::memmove(rx, rx + kSessionHeaderSize, static_cast<size_t>(data_length));
            } else {
                data_length = 0;
            }
            std::memset(rx + data_length, 0, static_cast<size_t>(rx_capacity - data_length));
        } else if (with_header && stored >= kSessionHeaderSize) {
            // The reply to 118 keeps its session header in front of its data.
            data_offset = kSessionHeaderSize;
        }
        length = data_length;
        if (info) {
            info->received = true;
            info->data_offset = data_offset;
        }
        if (reply == CMD_ACK_OK) return 0;
        if (!buffer || data_offset >= data_length) return CMD_ACK_ERROR;
        return static_cast<int8_t>(rx[data_offset]);
    }
    return no_reply(ERR_NO_RESPONSE);
}

}  // namespace vant::protocol
