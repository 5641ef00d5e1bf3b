#include "protocol/bulk.h"

#include <lzo/lzo1x.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "common/crc32.h"
#include "common/le.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "protocol/exchange.h"
#include "protocol/limits.h"
#include "vantsdk/talven.h"

namespace vant::protocol {

namespace {

constexpr char kInvalidChunkOffsetText[] = "==========Invalid data pos reply=======\r\n";
constexpr int32_t kUploadAnnouncementSize = 8;
constexpr int32_t kUploadReplyCapacity = 16;
constexpr int32_t kUploadChunkOverhead = 16;  // PackageSize - 16 payload bytes per chunk
constexpr int32_t kFreeReplyCapacity = 8;
constexpr int32_t kUsbBindTimeoutMs = 500;
constexpr int32_t kUsbFreeTimeoutMs = 300000;
constexpr int32_t kUsbUploadTimeoutMs = 100;
constexpr int32_t kChunkOffsetSize = 4;

// Tells the session's progress function, when it has one, how far a chunked
// transfer has come.
void tell_progress(const Session& s, int64_t done, int64_t total) {
    if (s.progress) s.progress(s.progress_context, done, total);
}

int32_t clamp32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

bool lzo_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = lzo_init() == LZO_E_OK; });
    return ready;
}

// Ending a bulk read: 15 with no payload, capacity 0, the caller's time-out;
// its result does not change the outcome.
void end_transfer(Session& s, int32_t timeout_ms) {
    ReplyView reply;
    exchange_unbuffered(s, CMD_FREE_DATA, {}, timeout_ms, 0, reply);
}

// The reply of the last exchange of an upload, for the bulk read that sent
// its request that way.
struct UploadReply {
    bool received = false;
    std::vector<uint8_t> data;
};

// The caller's buffer of a command: the request's sent bytes at its front,
// and room for capacity bytes of the reply, which is written over them.
struct CommandBuffer {
    uint8_t* data = nullptr;
    int32_t sent = 0;
    int32_t capacity = 0;
};

int32_t send_parts(Session& s, const RequestParts& bytes, int32_t start_offset, int32_t timeout_ms);

// The chunked upload of a request too large for one packet, then the bind
// to its command by the CRC and the closing exchange.
int32_t upload_large(Session& s, uint16_t& command, const RequestParts& data, int32_t timeout_ms,
                     UploadReply* last_reply) {
    const auto data_length = static_cast<int32_t>(data.size());
    const int32_t package_size = s.block.package_size;
    const uint32_t crc = data.crc();
    int64_t upload_timeout = static_cast<int64_t>(timeout_ms) + 2LL * data_length;
    if (s.kind == TransportKind::Rs232) upload_timeout = 2LL * package_size;
    upload_timeout = std::min<int64_t>(upload_timeout, 2LL * package_size);
    if (s.kind == TransportKind::Usb) upload_timeout = kUsbUploadTimeoutMs;

    const int32_t sent = send_parts(s, data, 0, clamp32(upload_timeout));
    if (sent < 0) {
        command = CMD_ACK_ERROR;
        return sent;
    }

    std::array<uint8_t, kAuthBufferSize> area{};
    // The closing exchange. Its reply is looked at where it lies; a bulk read
    // that sent its request this way keeps at most kFreeReplyCapacity bytes
    // of it, so an announcement there is refused as malformed, never fetched.
    auto free_transfer = [&](int32_t timeout) {
        command = CMD_FREE_DATA;
        ReplyView view;
        const int32_t result = exchange(s, CMD_FREE_DATA, {}, timeout, view);
        if (!view.received) return result;
        command = view.code;
        if (last_reply) {
            last_reply->received = true;
            const auto kept = std::min(view.data.size(), static_cast<size_t>(kFreeReplyCapacity));
            last_reply->data.assign(view.data.begin(), view.data.begin() + static_cast<std::ptrdiff_t>(kept));
        }
        if (view.code == CMD_ACK_OK) return 0;
        return view.data.empty() ? CMD_ACK_ERROR : static_cast<int32_t>(static_cast<int8_t>(view.data[0]));
    };

    // The bind request, its reply taken into the same area.
    ReplyView bind;
    int32_t length = 0;
    auto send_bind = [&](size_t request_length, int32_t timeout) {
        const int32_t result = exchange(s, CMD_BIND_UPLOAD, std::span(area).first(request_length), timeout, bind);
        return result < 0 ? result : copy_reply(bind, area, length);
    };
    area[0] = static_cast<uint8_t>(command & 0xFF);
    if (s.kind == TransportKind::Usb) {
        // USB: the panel checks the CRC itself and refuses with 201.
        le::put32(area.data() + 1, crc);
        platform::sleep_ms(30);
        const int32_t result = send_bind(5, kUsbBindTimeoutMs);
        if (bind.received && bind.code == CMD_ACK_ERROR) {
            command = CMD_ACK_ERROR;
            return ERR_CMD_DATA_CRC_ERROR;
        }
        if (result < 0) {
            // No answer to the bind: the upload is not confirmed.
            command = CMD_ACK_ERROR;
            return result;
        }
        platform::sleep_ms(20);
        return free_transfer(kUsbFreeTimeoutMs);
    }

    send_bind(1, clamp32(upload_timeout));
    const bool crc_confirmed = bind.received && bind.code == CMD_ACK_OK && length >= 4 && le::get32(area.data()) == crc;
    const bool accepted_without_crc = bind.received && bind.code == CMD_ACK_NOCRC;
    if (crc_confirmed || accepted_without_crc) return free_transfer(s.block.bulk_timeout_ms);
    command = CMD_ACK_ERROR;
    return ERR_CMD_DATA_CRC_ERROR;
}

int32_t upload_command_data(Session& s, uint16_t& command, const CommandBuffer& buffer, int32_t timeout_ms,
                            UploadReply* last_reply) {
    uint8_t* const data = buffer.data;
    const int32_t data_length = buffer.sent;
    const int32_t capacity = buffer.capacity;
    s.block.upload_position = 0;
    if (data_length < 0 || (!data && data_length > 0)) return ERR_INVALID_ARGUMENT;
    if (data_length < s.block.package_size - 8) {
        // Small payload: one exchange, its reply written over the data.
        const int32_t timeout = clamp32(static_cast<int64_t>(timeout_ms) + data_length);
        ReplyView reply;
        if (!data) {
            // Nothing to send and nowhere to put the reply: only its code counts.
            const int32_t result = exchange_unbuffered(s, command, {}, timeout, capacity, reply);
            if (reply.received) command = reply.code;
            return result;
        }
        int32_t result =
            exchange(s, command, std::span<const uint8_t>(data, static_cast<size_t>(data_length)), timeout, reply);
        if (result < 0) return result;
        command = reply.code;
        int32_t length = 0;
        result = copy_reply(reply, std::span<uint8_t>(data, static_cast<size_t>(std::max(capacity, 0))), length);
        if (last_reply) {
            last_reply->received = true;
            last_reply->data.assign(data, data + length);
        }
        return result;
    }
    return upload_large(s, command, RequestParts{{}, {data, static_cast<size_t>(data_length)}}, timeout_ms,
                       last_reply);
}

// The CRC-32 of a chunk reply's data behind its offset, taken from the CRC
// the transport gave of everything it stored (session header and offset in
// front of the data), so the data are not passed over again. Nothing when
// the transport gave none or the reply is too short to hold an offset.
std::optional<uint32_t> chunk_check(const ReplyView& reply) {
    if (!reply.received || !reply.stored_crc || reply.data.size() < static_cast<size_t>(kChunkOffsetSize))
        return std::nullopt;
    const auto front = static_cast<size_t>(reply.data.data() - reply.stored.data()) + kChunkOffsetSize;
    if (front > reply.stored.size()) return std::nullopt;
    return vant::crc32_remove_prefix(*reply.stored_crc, vant::crc32(reply.stored.first(front)),
                                     reply.stored.size() - front);
}

// One chunk's reply, with what had to be taken from it while its bytes still
// lay where the transport stored them: whether it names the offset asked
// for, and the check of its data when the transport gave one.
struct ChunkReply {
    ReplyView reply;
    int32_t result = 0;
    bool offset_ok = false;
    std::optional<uint32_t> crc;
};

bool names_offset(const ReplyView& reply, int32_t offset) {
    return reply.received && reply.data.size() >= static_cast<size_t>(kChunkOffsetSize) &&
           le::get32(reply.data.data()) == static_cast<uint32_t>(offset);
}

// Fetches total bytes of prepared data into dest in chunks. Each chunk is
// copied at most once, from where the transport stored it to its final
// offset in dest. When crc is given it ends as the CRC-32 of the bytes
// fetched: joined from each chunk's check as the transport derived it from
// its frame check, or, from a transport that tells none, carried over the
// chunk while it is still in the cache. Either way one CRC pass per byte
// received.
class ChunkReader {
public:
    ChunkReader(Session& s, uint8_t* dest, int32_t total, int32_t chunk_size, int32_t timeout_ms, uint32_t* crc)
        : s_(s),
          dest_(dest),
          total_(total),
          // A chunk never exceeds the largest frame; a larger announced size
          // only changes how many requests are allowed.
          chunk_size_(std::min(chunk_size, kMaxPackageSize)),
          allowed_(total / (chunk_size_ - kChunkOffsetSize) + 1),
          timeout_ms_(timeout_ms),
          crc_(crc),
          // What a reply stores before the chunk's data: its session header,
          // when the session has one, and the chunk's offset.
          lead_((s.block.session_flag == 1 ? kSessionHeaderSize : 0) + kChunkOffsetSize) {}

    // The count fetched (possibly short of total), or a negative code.
    int32_t run() {
        for (int64_t i = 0; i < allowed_; ++i) {
            ChunkReply got;
            fetch_next(got);
            std::span<const uint8_t> chunk;
            const int32_t result = take(got, chunk);
            if (result < 0) return result;
            received_ += static_cast<int32_t>(chunk.size());
            tell_progress(s_, received_, total_);
            // A chunk that brings nothing can only end short; stop asking.
            if (received_ == total_ || chunk.empty()) break;
        }
        return received_;
    }

private:
    // While more is due than a chunk carries, the reply is stored straight at
    // its final place. A chunk that reaches the end of what is due could not
    // be told from a longer one cut at the end, so the last goes through the
    // session's area.
    void fetch_next(ChunkReply& got) {
        le::put32(request_.data(), static_cast<uint32_t>(received_));
        const int32_t due = total_ - received_;
        if (received_ >= lead_ && due > chunk_size_ - kChunkOffsetSize)
            fetch_in_place(got, due);
        else
            fetch_through_area(got);
    }

    // The reply's lead lands over the last bytes fetched, which are kept
    // aside and put back; the offset and the chunk's check are taken before.
    void fetch_in_place(ChunkReply& got, int32_t due) {
        uint8_t* const at = dest_ + received_ - lead_;
        std::array<uint8_t, kSessionHeaderSize + kChunkOffsetSize> kept{};
        std::memcpy(kept.data(), at, static_cast<size_t>(lead_));
        got.result = exchange(s_, CMD_DATA_CHUNK, request_, timeout_ms_,
                              std::span<uint8_t>(at, static_cast<size_t>(lead_ + due)), got.reply);
        take_checks(got);
        std::memcpy(at, kept.data(), static_cast<size_t>(lead_));
    }

    void fetch_through_area(ChunkReply& got) {
        got.result = exchange(s_, CMD_DATA_CHUNK, request_, timeout_ms_, got.reply);
        take_checks(got);
    }

    void take_checks(ChunkReply& got) const {
        got.offset_ok = names_offset(got.reply, received_);
        if (crc_) got.crc = chunk_check(got.reply);
    }

    // The chunk of an accepted reply put at its place in dest and carried
    // into the CRC; a negative code for a reply that is refused, malformed,
    // at another offset or longer than what is due.
    int32_t take(const ChunkReply& got, std::span<const uint8_t>& chunk) {
        const ReplyView& reply = got.reply;
        if (!reply.received || reply.code != CMD_ACK_OK) return got.result < 0 ? got.result : ERR_CHUNK_REFUSED;
        if (reply.data.size() < static_cast<size_t>(kChunkOffsetSize)) return ERR_BULK_MALFORMED;
        if (!got.offset_ok) {
            platform::debug_output(kInvalidChunkOffsetText);
            return ERR_BAD_CHUNK_OFFSET;
        }
        chunk = reply.data.subspan(kChunkOffsetSize);
        if (reply.maybe_cut || chunk.size() > static_cast<size_t>(total_ - received_)) return ERR_DATA_TOO_LONG;
        uint8_t* const place = dest_ + received_;
        if (chunk.data() != place) std::memcpy(place, chunk.data(), chunk.size());
        if (crc_) *crc_ = got.crc ? vant::crc32_join(*crc_, *got.crc, chunk.size()) : vant::crc32_update(*crc_, chunk);
        return 0;
    }

    Session& s_;
    uint8_t* const dest_;
    const int32_t total_;
    const int32_t chunk_size_;
    const int64_t allowed_;
    const int32_t timeout_ms_;
    uint32_t* const crc_;
    const int32_t lead_;
    std::array<uint8_t, kChunkOffsetSize> request_{};
    int32_t received_ = 0;
};

int32_t read_chunks(Session& s, uint8_t* dest, int32_t total, int32_t chunk_size, int32_t timeout_ms,
                    uint32_t* crc) {
    ChunkReader reader(s, dest, total, chunk_size, timeout_ms, crc);
    return reader.run();
}

// The request of a bulk read sent in one exchange. The reply is looked at
// where it lies: an announcement is read whole whatever the caller's
// capacity; direct data are copied to the caller when they fit (the rest of
// the capacity zeroed) and give -112 when they do not. reply_data views the
// reply until the next exchange; length is the reply length (0 without one).
int32_t request_reply(Session& s, uint16_t& reply, const CommandBuffer& caller, int32_t& length, int32_t timeout_ms,
                      std::span<const uint8_t>& reply_data) {
    uint8_t* const buffer = caller.data;
    const int32_t capacity = caller.capacity;
    ReplyView view;
    const auto request = buffer ? std::span<const uint8_t>(buffer, static_cast<size_t>(caller.sent))
                                : std::span<const uint8_t>();
    const int32_t result = exchange(s, reply, request, timeout_ms, view);
    length = 0;
    if (!view.received) return result;
    reply = view.code;
    reply_data = view.data;
    if (view.code == CMD_PREPARE_DATA) {
        // Only the announcement's own bytes are kept for the caller; the
        // announced data follow in chunks.
        if (view.maybe_cut) return ERR_BULK_MALFORMED;
        return 0;
    }
    if (view.maybe_cut || view.data.size() > static_cast<size_t>(capacity)) return ERR_BUFFER_TOO_SMALL;
    const auto size = static_cast<int32_t>(view.data.size());
    if (size > 0) std::memcpy(buffer, view.data.data(), view.data.size());
    if (capacity > size) std::memset(buffer + size, 0, static_cast<size_t>(capacity - size));
    length = size;
    if (view.code == CMD_ACK_OK) return 0;
    return size > 0 ? static_cast<int8_t>(view.data[0]) : CMD_ACK_ERROR;
}

}  // namespace

bool parse_announcement(std::span<const uint8_t> bytes, Announcement& out) {
    if (bytes.size() < static_cast<size_t>(kAnnouncementSize)) return false;
    out.compressed = bytes[0] != 0;
    out.data_length = static_cast<int32_t>(le::get32(&bytes[1]));
    out.uncompressed_length = static_cast<int32_t>(le::get32(&bytes[5]));
    out.crc = le::get32(&bytes[9]);
    out.chunk_size = static_cast<int32_t>(le::get32(&bytes[13]));
    return true;
}

int32_t send_command_data(Session& s, uint16_t& command, int32_t capacity, uint8_t* data, int32_t data_length,
                          int32_t timeout_ms) {
    return upload_command_data(s, command, CommandBuffer{data, data_length, capacity}, timeout_ms, nullptr);
}

void RequestParts::copy(size_t offset, size_t count, uint8_t* dest) const {
    if (count == 0) return;
    if (offset < head.size()) {
        const size_t n = std::min(count, head.size() - offset);
        std::memcpy(dest, head.data() + offset, n);
        dest += n;
        count -= n;
        offset = 0;
    } else {
        offset -= head.size();
    }
    if (count > 0) std::memcpy(dest, body.data() + offset, count);
}

uint32_t RequestParts::crc() const { return vant::crc32_update(vant::crc32(head), body); }

int32_t send_command_parts(Session& s, uint16_t& command, RequestParts request, int32_t reply_capacity,
                           int32_t timeout_ms) {
    s.block.upload_position = 0;
    if (request.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()) || reply_capacity < 0)
        return ERR_INVALID_ARGUMENT;
    const auto length = static_cast<int32_t>(request.size());
    if (length >= s.block.package_size - 8)
        return upload_large(s, command, request, timeout_ms, nullptr);
    // One packet: joined in a small area that also takes the reply.
    std::vector<uint8_t> joined;
    try {
        joined.assign(std::max<size_t>(request.size(), static_cast<size_t>(reply_capacity)), 0);
    } catch (const std::bad_alloc&) {
        return ERR_NO_BUFFER_MEMORY;
    }
    request.copy(0, request.size(), joined.data());
    return upload_command_data(s, command, CommandBuffer{joined.data(), length, static_cast<int32_t>(joined.size())},
                               timeout_ms, nullptr);
}

int32_t send_data(Session& s, const uint8_t* data, int32_t length, int32_t start_offset, int32_t timeout_ms) {
    if (length < 0 || start_offset < 0 || start_offset > length || (!data && length > 0)) return ERR_INVALID_ARGUMENT;
    return send_parts(s, RequestParts{{}, {data, static_cast<size_t>(length)}}, start_offset, timeout_ms);
}

namespace {

int32_t send_parts(Session& s, const RequestParts& bytes, int32_t start_offset, int32_t timeout_ms) {
    const auto length = static_cast<int32_t>(bytes.size());
    const int32_t package_size = s.block.package_size;
    if (package_size < kMinPackageSize) return ERR_INVALID_ARGUMENT;

    std::array<uint8_t, kUploadReplyCapacity> announcement{};
    auto announce = [&](uint16_t code, ReplyView& reply) {
        announcement.fill(0);
        le::put32(announcement.data(), static_cast<uint32_t>(length));
        le::put32(announcement.data() + 4, static_cast<uint32_t>(package_size));
        const int32_t result =
            exchange(s, code, std::span(announcement).first(kUploadAnnouncementSize), timeout_ms, reply);
        return result < 0 ? result : reply_value(reply, kUploadReplyCapacity);
    };

    int32_t offset = 0;
    ReplyView reply;
    if (start_offset != 0) {
        // Resume: when the panel takes the offset, the chunks start there.
        announce(CMD_PREPARE_RESUME, reply);
        if (reply.received && reply.code == CMD_ACK_OK) offset = start_offset;
    }
    int32_t result = announce(CMD_PREPARE_DATA, reply);
    if (!reply.received || reply.code != CMD_ACK_OK) return result;

    std::vector<uint8_t> chunk;
    try {
        chunk.assign(static_cast<size_t>(package_size), 0);
    } catch (const std::bad_alloc&) {
        return ERR_NO_BUFFER_MEMORY;
    }
    const int32_t chunk_payload = package_size - kUploadChunkOverhead;
    while (offset < length) {
        const int32_t n = std::min(chunk_payload, length - offset);
        le::put32(chunk.data(), static_cast<uint32_t>(offset));
        bytes.copy(static_cast<size_t>(offset), static_cast<size_t>(n), chunk.data() + kChunkOffsetSize);
        // Only the reply's code and value count: it is looked at where it lies.
        result = exchange(s, CMD_UPLOAD_CHUNK, std::span(chunk).first(static_cast<size_t>(n + kChunkOffsetSize)),
                          timeout_ms, reply);
        if (result == 0) result = reply_value(reply, kUploadReplyCapacity);
        if (!reply.received || reply.code != CMD_ACK_OK) {
            s.block.upload_position = offset;
            break;
        }
        offset += n;
        tell_progress(s, offset, length);
    }
    return result;
}

// A fault of an announcement of data to come, found before the first
// request: ERR_BULK_MALFORMED for a chunk size that carries nothing or would
// need more requests than any panel's reply needs; 0 when it can be fetched.
int32_t chunking_fault(const Announcement& a) {
    if (a.chunk_size <= kChunkOffsetSize) return ERR_BULK_MALFORMED;
    const int64_t per_chunk = std::min(a.chunk_size, kMaxPackageSize) - kChunkOffsetSize;
    if ((int64_t{a.data_length} + per_chunk - 1) / per_chunk > kMaxChunkRequests) return ERR_BULK_MALFORMED;
    return 0;
}

// The fetched data made into the reply in the caller's buffer.
struct Unpacked {
    int32_t result = 0;   // 0, or the code the read ends with
    int32_t length = 0;   // bytes of the buffer the announced CRC covers
    bool checked = true;  // false: the read ends with result, nothing to check
};

// Plain data lie in the buffer already; compressed data are decompressed
// there from their own area.
Unpacked unpack(const Announcement& a, const uint8_t* compressed, uint8_t* buffer, int32_t capacity) {
    if (!a.compressed) return {0, a.data_length, true};
    if (!lzo_ready()) return {ERR_DECOMPRESS, 0, false};
    auto out_length = static_cast<lzo_uint>(capacity);
    const int rc =
        lzo1x_decompress_safe(compressed, static_cast<lzo_uint>(a.data_length), buffer, &out_length, nullptr);
    if (rc == LZO_E_OUTPUT_OVERRUN) return {ERR_BUFFER_TOO_SMALL, 0, false};
    if (rc == LZO_E_OK && out_length == static_cast<lzo_uint>(static_cast<uint32_t>(a.uncompressed_length)) &&
        a.uncompressed_length >= 0)
        return {0, a.uncompressed_length, true};
    // Checked over the whole buffer, as nothing tells how much is valid.
    return {ERR_DECOMPRESS, capacity, true};
}

// Whether the compressed data unpack to exactly the announced length at out
// (which holds that many bytes) and match the announced CRC.
bool unpacks_whole(const Announcement& a, const uint8_t* compressed, uint8_t* out) {
    if (!lzo_ready()) return false;
    auto out_length = static_cast<lzo_uint>(a.uncompressed_length);
    const int rc = lzo1x_decompress_safe(compressed, static_cast<lzo_uint>(a.data_length), out, &out_length, nullptr);
    return rc == LZO_E_OK && out_length == static_cast<lzo_uint>(a.uncompressed_length) &&
           vant::crc32(std::span<const uint8_t>(out, out_length)) == a.crc;
}

// The announced data fetched in chunks into the caller's buffer (through one
// area of the compressed size when compressed), decompressed and checked.
// With a kept area, compressed data no longer than the data they unpack to
// are fetched into the buffer (whose room up to that length the unpacked
// data would take anyway) and unpacked into the area. Returns the count
// fetched or a negative code; the transfer is not ended.
int32_t read_announced(Session& s, const Announcement& a, uint16_t& command, const CommandBuffer& caller,
                       int32_t& length, int32_t timeout_ms, UnpackArea* kept) {
    uint8_t* const buffer = caller.data;
    const bool unpack_in_kept = kept != nullptr && a.compressed && a.uncompressed_length > 0 &&
                                a.uncompressed_length <= caller.capacity && a.data_length <= a.uncompressed_length;
    // The decompressor never reads and writes the same area: compressed data
    // go to one area of their own size, left unfilled as the chunks fill it whole.
    std::unique_ptr<uint8_t[]> compressed;
    uint8_t* fetch_area = buffer;
    if (a.compressed && !unpack_in_kept) {
        compressed.reset(new (std::nothrow) uint8_t[static_cast<size_t>(a.data_length)]);
        if (!compressed) return ERR_NO_BUFFER_MEMORY;
        fetch_area = compressed.get();
    }
    // Plain data are checked as they arrive; decompressed data once whole.
    uint32_t plain_crc = 0;
    const int32_t fetched =
        read_chunks(s, fetch_area, a.data_length, a.chunk_size, timeout_ms, a.compressed ? nullptr : &plain_crc);
    if (fetched < 0) return fetched;
    if (fetched < a.data_length) return ERR_BULK_MALFORMED;

    if (unpack_in_kept) {
        bool whole = false;
        try {
            const auto size = static_cast<size_t>(a.uncompressed_length);
            if (kept->area.size() < size) kept->area.resize(size);
            whole = unpacks_whole(a, buffer, kept->area.data());
        } catch (const std::bad_alloc&) {
            whole = false;
        }
        if (whole) {
            command = CMD_ACK_OK;
            length = a.uncompressed_length;
            kept->reply = {kept->area.data(), static_cast<size_t>(a.uncompressed_length)};
            return fetched;
        }
        // Anything else is unpacked into the buffer the usual way, from a copy
        // of the compressed data, so that the code is what it is without the area.
        compressed.reset(new (std::nothrow) uint8_t[static_cast<size_t>(a.data_length)]);
        if (!compressed) return ERR_NO_BUFFER_MEMORY;
        std::memcpy(compressed.get(), buffer, static_cast<size_t>(a.data_length));
        fetch_area = compressed.get();
    }
    const Unpacked unpacked = unpack(a, fetch_area, buffer, caller.capacity);
    if (!unpacked.checked) return unpacked.result;
    int32_t result = unpacked.result < 0 ? unpacked.result : fetched;
    if (result >= 0) command = CMD_ACK_OK;
    const uint32_t crc =
        a.compressed ? vant::crc32(std::span<const uint8_t>(buffer, static_cast<size_t>(unpacked.length))) : plain_crc;
    if (crc != a.crc) {
        command = CMD_ACK_ERROR;
        result = ERR_CMD_DATA_CRC_ERROR;
    }
    if (result >= 0) length = unpacked.length;
    return result;
}

// An announced reply: its announcement checked, its data read, and whatever
// happens, the transfer ended.
int32_t fetch_announced(Session& s, std::span<const uint8_t> announcement, uint16_t& command,
                        const CommandBuffer& caller, int32_t& length, int32_t timeout_ms, UnpackArea* kept) {
    Announcement a;
    int32_t result = 0;
    if (!parse_announcement(announcement, a) || a.data_length < 0) {
        result = ERR_BULK_MALFORMED;
    } else if (a.data_length > caller.capacity) {
        result = ERR_BUFFER_TOO_SMALL;
    } else if (a.data_length == 0) {
        command = CMD_ACK_OK;
        length = 0;
    } else if (const int32_t fault = chunking_fault(a); fault < 0) {
        result = fault;
    } else {
        result = read_announced(s, a, command, caller, length, timeout_ms, kept);
    }
    end_transfer(s, timeout_ms);
    if (result < 0) length = 0;
    return result;
}

}  // namespace

int32_t read_command_data(Session& s, uint16_t& command, uint8_t* buffer, int32_t& length, int32_t send_length,
                          int32_t timeout_ms, UnpackArea* kept) {
    s.block.upload_position = 0;
    if (kept != nullptr) kept->reply = {};
    if (send_length < 0) return ERR_INVALID_ARGUMENT;
    if (!buffer && (send_length > 0 || length > 0)) return ERR_INVALID_ARGUMENT;
    const CommandBuffer caller{buffer, send_length, std::max(length, 0)};

    uint16_t reply = command;
    int32_t result = 0;
    std::span<const uint8_t> reply_data;
    UploadReply upload_reply;
    if (send_length < s.block.package_size - 8) {
        result = request_reply(s, reply, caller, length, timeout_ms, reply_data);
    } else {
        // A request too large for one packet goes up as a bulk upload; its
        // reply is that of the closing exchange.
        result = upload_command_data(s, reply, caller, timeout_ms, &upload_reply);
        reply_data = upload_reply.data;
    }
    if (result < 0) {
        command = reply;
        return result;
    }
    if (reply == CMD_ACK_OK) {
        command = CMD_ACK_OK;
        return result;
    }
    if (reply != CMD_PREPARE_DATA) return result;

    return fetch_announced(s, reply_data, command, caller, length, timeout_ms, kept);
}

}  // namespace vant::protocol
