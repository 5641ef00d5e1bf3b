#include "protocol/exchange.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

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

// The session's receive area, made at its first use; null when out of memory.
uint8_t* receive_area(Session& s) {
    if (!s.reply_area) s.reply_area.reset(new (std::nothrow) uint8_t[kReplyAreaSize]);
    return s.reply_area.get();
}

// One exchange in progress: what was sent and what the reads found.
class Exchange {
public:
    Exchange(Session& s, uint16_t command, std::span<const uint8_t> request, int32_t timeout_ms, uint8_t* area,
             int32_t area_capacity)
        : s_(s),
          command_(command),
          request_(request),
          timeout_ms_(timeout_ms),
          area_(area),
          area_capacity_(area_capacity),
          with_header_(s.block.session_flag == 1),
          sent_session_id_(s.block.session_id),
          sent_replay_id_(static_cast<uint16_t>(s.block.replay_id + 1)) {
        le::put16(header_.data(), sent_session_id_);
        le::put16(header_.data() + 2, sent_replay_id_);
    }

    int32_t run(ReplyView& reply) {
        const int attempts = attempt_limit(command_, timeout_ms_);
        if (s_.direct)
            s_.entry.flush_direct(s_.direct, &s_.block);
        else if (s_.entry.flush)
            s_.entry.flush(&s_.block);  // sessions always have it; a bare binding may not
        platform::sleep_ms(pre_exchange_pause(s_.kind));
        for (int attempt = 0; attempt < attempts; ++attempt) {
            const int32_t sent = send_request();
            if (sent == PORTIX_NO_RESPONSE) return give_up(ERR_NO_RESPONSE);
            if (is_socket_error(sent)) return give_up(sent);  // -10053 among them
            if (sent <= 0) continue;
            sent_any_ = true;
            platform::sleep_ms(post_send_pause(s_, command_));

            if (!read_fresh_reply()) continue;
            if (count_ == PORTIX_NO_RESPONSE) return give_up(ERR_NO_RESPONSE);
            if (is_socket_error(count_)) return give_up(count_);
            if (count_ <= 0) continue;
            return take_reply(reply);
        }
        return give_up(ERR_NO_RESPONSE);
    }

private:
    int32_t send_request() {
        const uint8_t* data = request_.empty() ? nullptr : request_.data();
        const auto size = static_cast<int32_t>(request_.size());
        const uint8_t* header = with_header_ ? header_.data() : nullptr;
        if (s_.direct) return s_.entry.send_direct(s_.direct, &s_.block, command_, data, size, header);
        return s_.entry.send(&s_.block, command_, data, size, header);
    }

    // Reads until a reply that is not stale. A stale reply answers an earlier
    // request and is dropped on every read, the last one too; after three
    // reads in all, attempts only send. False when no read was left.
    bool read_fresh_reply() {
        while (reads_ < kMaxReads) {
            ++reads_;
            stored_ = area_capacity_;
            reply_code_ = command_;
            if (s_.direct)
                count_ = s_.entry.read_direct(s_.direct, &s_.block, &reply_code_, area_, &stored_, timeout_ms_,
                                              &stored_crc_);
            else if (s_.entry.read_crc)
                count_ = s_.entry.read_crc(&s_.block, &reply_code_, area_, &stored_, timeout_ms_, &stored_crc_);
            else
                count_ = s_.entry.read(&s_.block, &reply_code_, area_, &stored_, timeout_ms_);
            // A reply code is a 16-bit number: anything else is no frame of this protocol.
            if (count_ > 0 && !is_reply_code(reply_code_)) continue;
            if (count_ >= kMinHeaderedFrame && with_header_ && stored_ >= kSessionHeaderSize &&
                replay_id_is_stale(le::get16(area_ + 2), sent_replay_id_))
                continue;
            return true;
        }
        return false;
    }

    // The reply of this request: session identifiers taken, header dropped
    // (kept for 118) by viewing the data behind it, never by moving them.
    int32_t take_reply(ReplyView& reply) {
        if (with_header_ && count_ >= kMinHeaderedFrame) {
            s_.block.session_id = sent_session_id_;
            s_.block.replay_id = sent_replay_id_;
        }
        if (stored_ < 0) return stored_;
        // Never trust the transport to have kept within the capacity it was given.
        const int32_t stored = std::min(stored_, area_capacity_);
        int32_t offset = 0;
        int32_t size = stored;
        if (with_header_ && command_ != CMD_OPEN_SESSION) {
            if (stored >= kSessionHeaderSize) {
                s_.block.session_id = le::get16(area_);
                s_.block.replay_id = le::get16(area_ + 2);
                offset = kSessionHeaderSize;
                size = stored - kSessionHeaderSize;
            } else {
                size = 0;
            }
        }
        reply.received = true;
        reply.code = static_cast<uint16_t>(reply_code_);
        reply.data = std::span<const uint8_t>(area_ + offset, static_cast<size_t>(size));
        reply.header_removed = with_header_ && command_ != CMD_OPEN_SESSION;
        reply.data_offset = with_header_ && command_ == CMD_OPEN_SESSION && size >= kSessionHeaderSize
                                ? kSessionHeaderSize
                                : 0;
        reply.maybe_cut = stored >= area_capacity_;
        reply.stored = std::span<const uint8_t>(area_, static_cast<size_t>(stored));
        // Only a count the transport kept within the area is covered by its CRC.
        if ((s_.direct || s_.entry.read_crc) && stored == stored_) reply.stored_crc = stored_crc_;
        return 0;
    }

    // An exchange that sent its request and got no usable reply still uses up
    // its ReplayID: a reply that arrives late then carries an identifier below
    // the next request's and is dropped as stale, never taken as its answer.
    int32_t give_up(int32_t result) {
        if (sent_any_ && with_header_) s_.block.replay_id = sent_replay_id_;
        return result;
    }

    Session& s_;
    const uint16_t command_;
    const std::span<const uint8_t> request_;
    const int32_t timeout_ms_;
    uint8_t* const area_;
    const int32_t area_capacity_;
    const bool with_header_;
    const uint16_t sent_session_id_;
    const uint16_t sent_replay_id_;
    std::array<uint8_t, kSessionHeaderSize> header_{};
    bool sent_any_ = false;
    int reads_ = 0;
    int32_t count_ = 0;
    int32_t stored_ = 0;
    uint32_t stored_crc_ = 0;
    int32_t reply_code_ = 0;  // the plug-in stores a whole int32_t here
};

}  // namespace

int32_t exchange(Session& s, uint16_t command, std::span<const uint8_t> request, int32_t timeout_ms,
                 ReplyView& reply) {
    reply = ReplyView{};
    uint8_t* area = receive_area(s);
    if (!area) return ERR_OUT_OF_MEMORY;
    Exchange exchange(s, command, request, timeout_ms, area, kReplyAreaSize);
    return exchange.run(reply);
}

int32_t exchange(Session& s, uint16_t command, std::span<const uint8_t> request, int32_t timeout_ms,
                 std::span<uint8_t> area, ReplyView& reply) {
    reply = ReplyView{};
    const auto capacity = static_cast<int32_t>(std::min<size_t>(area.size(), static_cast<size_t>(kReplyAreaSize)));
    Exchange exchange(s, command, request, timeout_ms, area.data(), capacity);
    return exchange.run(reply);
}

int32_t exchange_unbuffered(Session& s, uint16_t command, std::span<const uint8_t> request, int32_t timeout_ms,
                            int32_t capacity, ReplyView& reply) {
    reply = ReplyView{};
    uint8_t* area = receive_area(s);
    if (!area) return ERR_OUT_OF_MEMORY;
    const int64_t wanted =
        static_cast<int64_t>(std::max(capacity, 0)) + (s.block.session_flag == 1 ? kSessionHeaderSize : 0);
    const auto limit = static_cast<int32_t>(std::min<int64_t>(wanted, kInternalReplyArea));
    Exchange exchange(s, command, request, timeout_ms, area, limit);
    const int32_t result = exchange.run(reply);
    if (result < 0) return result;
    return reply.code == CMD_ACK_OK ? 0 : CMD_ACK_ERROR;
}

int32_t reply_value(const ReplyView& reply, size_t capacity) {
    // Data that do not fit are never cut and called a success.
    if (reply.maybe_cut || reply.data.size() > capacity) return ERR_BUFFER_TOO_SMALL;
    if (reply.code == CMD_ACK_OK) return 0;
    const auto at = static_cast<size_t>(reply.data_offset);
    return at < reply.data.size() ? static_cast<int8_t>(reply.data[at]) : CMD_ACK_ERROR;
}

int32_t copy_reply(const ReplyView& reply, std::span<uint8_t> buffer, int32_t& length) {
    length = 0;
    const int32_t value = reply_value(reply, buffer.size());
    if (value == ERR_BUFFER_TOO_SMALL) return value;
    const size_t size = reply.data.size();
    if (size > 0) std::memcpy(buffer.data(), reply.data.data(), size);
    if (reply.header_removed && buffer.size() > size) std::memset(buffer.data() + size, 0, buffer.size() - size);
    length = static_cast<int32_t>(size);
    return value;
}

}  // namespace vant::protocol
