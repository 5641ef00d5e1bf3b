#include "events/rt_poll.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "protocol/bulk.h"
#include "vantsdk/talven.h"

namespace vant::events {
namespace {

// The command exchange hands the transport the caller's capacity for the
// whole frame, session header included, and a reply that does not fit is cut
// without an error. The read therefore goes to an area a few bytes larger
// than the buffer: a reply that fills it is one the buffer cannot hold.
constexpr int32_t kReadMargin = 5;

}  // namespace

RtRead read_rt_reply(protocol::Session& session, uint16_t command, uint8_t* buffer, int32_t buffer_size,
                     int32_t timeout_ms) {
    if (buffer_size > 0) std::memset(buffer, 0, static_cast<size_t>(buffer_size));
    RtRead read;
    std::vector<uint8_t> area;
    try {
        area.assign(static_cast<size_t>(buffer_size) + kReadMargin, 0);
    } catch (const std::bad_alloc&) {
        read.result = ERR_NO_BUFFER_MEMORY;
        return read;
    }
    const int64_t capacity = static_cast<int64_t>(buffer_size) + kReadMargin;
    int32_t length = capacity > INT32_MAX ? INT32_MAX : static_cast<int32_t>(capacity);
    read.result = protocol::read_command_data(session, command, area.data(), length, 0, timeout_ms);
    if (read.result < 0) return read;
    if (command != CMD_ACK_OK) {
        read.result = kErrRefusedReply;
        return read;
    }
    if (length < 0 || length > buffer_size) {
        read.result = ERR_BUFFER_TOO_SMALL;
        return read;
    }
    if (length > 0) std::memcpy(buffer, area.data(), static_cast<size_t>(length));
    read.length = length;
    return read;
}

}  // namespace vant::events
