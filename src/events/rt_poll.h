// One poll of a panel's real-time log over a protocol session: the bulk read
// of command 11 (binary records) or 121 (text lines, or a "transaction" record
// block), and the conversion of its reply into the caller's buffer. The
// caller holds the device handle's lock.
#pragma once
#include <cstdint>
#include <string_view>

#include "events/rt_records.h"
#include "protocol/session.h"
#include "vantsdk/talven.h"

namespace vant::events {

inline constexpr uint16_t kCmdGetRtLog = CMD_GET_RTLOG;
inline constexpr uint16_t kCmdGetRtLogExt = CMD_GET_RTLOG_EXT;

struct RtRead {
    int32_t result = 0;  // the bulk read's result (-116 for a refusal that is not negative)
    int32_t length = 0;  // reply bytes at the start of the buffer when good
    bool good() const { return result >= 0; }
};

// Clears buffer_size bytes of buffer and reads the command's reply into it
// (capacity buffer_size, no request data). buffer_size must be 0 or more.
RtRead read_rt_reply(protocol::Session& session, uint16_t command, uint8_t* buffer, int32_t buffer_size,
                     int32_t timeout_ms);

}  // namespace vant::events
