#include "events/rt_poll.h"

#include <cstring>

#include "protocol/bulk.h"
#include "vantsdk/talven.h"

namespace vant::events {

RtRead read_rt_reply(protocol::Session& session, uint16_t command, uint8_t* buffer, int32_t buffer_size,
                     int32_t timeout_ms) {
    std::memset(buffer, 0, static_cast<size_t>(buffer_size));
    RtRead read;
    int32_t length = buffer_size;
    read.result = protocol::read_command_data(session, command, buffer, length, 0, timeout_ms);
    if (read.result < 0) return read;
    if (command != CMD_ACK_OK) {
        read.result = kErrRefusedReply;
        return read;
    }
    // The read never reports more than its capacity; a length outside it is refused.
    if (length < 0 || length > buffer_size) {
        read.result = ERR_BUFFER_TOO_SMALL;
        return read;
    }
    read.length = length;
    return read;
}

}  // namespace vant::events
