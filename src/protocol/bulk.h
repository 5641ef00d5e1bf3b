// Bulk transfer: chunked uploads bound to their command by a CRC-32, and
// announced replies fetched in chunks, LZO1X-decompressed and CRC-checked.
#pragma once
#include <cstdint>
#include <span>

#include "protocol/session.h"

namespace vant::protocol {

// TALVEN_SENDCMDDATA. capacity is the reply capacity for a small payload,
// whose reply is written over data.
int32_t send_command_data(Session& session, uint16_t& command, int32_t capacity, uint8_t* data, int32_t data_length,
                          int32_t timeout_ms);

// TALVEN_SENDDATA.
int32_t send_data(Session& session, const uint8_t* data, int32_t length, int32_t start_offset, int32_t timeout_ms);

// TALVEN_READCMDDATA. length: in the capacity of buffer, out the reply length.
int32_t read_command_data(Session& session, uint16_t& command, uint8_t* buffer, int32_t& length,
                          int32_t send_length, int32_t timeout_ms);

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
