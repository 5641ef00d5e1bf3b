// Bulk transfer: chunked uploads bound to their command by a CRC-32, and
// announced replies fetched in chunks, LZO1X-decompressed and CRC-checked.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/session.h"

namespace vant::protocol {

// TALVEN_SENDCMDDATA. capacity is the reply capacity for a small payload,
// whose reply is written over data.
int32_t send_command_data(Session& session, uint16_t& command, int32_t capacity, uint8_t* data, int32_t data_length,
                          int32_t timeout_ms);

// A request in two parts sent as one: a short head (a file's name, say) and
// the caller's data behind it, so that a large upload goes out chunk by
// chunk from where the data lie instead of from a whole copy.
struct RequestParts {
    std::span<const uint8_t> head;
    std::span<const uint8_t> body;
    size_t size() const { return head.size() + body.size(); }
    // Copies count bytes from offset of the joined request to dest.
    void copy(size_t offset, size_t count, uint8_t* dest) const;
    uint32_t crc() const;
};

// TALVEN_SENDCMDDATA over a two-part request. A request that goes as one
// packet is joined in an area of max(size, reply_capacity) bytes, where its
// reply lands (-106 when that area cannot be had); a larger one is uploaded
// in chunks from the parts themselves.
int32_t send_command_parts(Session& session, uint16_t& command, RequestParts request, int32_t reply_capacity,
                           int32_t timeout_ms);

// TALVEN_SENDDATA.
int32_t send_data(Session& session, const uint8_t* data, int32_t length, int32_t start_offset, int32_t timeout_ms);

// For a caller that reads large compressed replies again and again and
// converts them into other bytes in its buffer: an area it keeps between
// reads (grown here as needed) into which a compressed reply is unpacked, so
// that no area is made on each read and the reply need not pass through the
// buffer. The compressed data are then fetched into the buffer itself, no
// further than the unpacked length. When a reply unpacked and checked whole,
// reply views it in the area (length bytes) and the buffer holds the
// compressed data instead; every other reply and every failure ends with the
// code it has without the area, a failed one with the buffer's bytes up to
// the compressed length undefined.
struct UnpackArea {
    std::vector<uint8_t>& area;
    std::span<const uint8_t> reply;
};

// TALVEN_READCMDDATA. length: in the capacity of buffer, out the reply length.
int32_t read_command_data(Session& session, uint16_t& command, uint8_t* buffer, int32_t& length,
                          int32_t send_length, int32_t timeout_ms, UnpackArea* kept = nullptr);

// The fields of a reply announcement (the data of a reply 13).
struct Announcement {
    bool compressed = false;
    int32_t data_length = 0;          // as sent: the compressed length when compressed
    int32_t uncompressed_length = 0;
    uint32_t crc = 0;                 // of the uncompressed data
    int32_t chunk_size = 0;
};
inline constexpr int32_t kAnnouncementSize = 17;
// Empty when fewer than 17 bytes are given.
bool parse_announcement(std::span<const uint8_t> bytes, Announcement& out);

}  // namespace vant::protocol
