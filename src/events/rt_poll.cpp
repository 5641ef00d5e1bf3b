#include "events/rt_poll.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/result_code.h"
#include "protocol/bulk.h"
#include "vantsdk/talven.h"

namespace vant::events {

RtRead read_rt_reply(protocol::Session& session, uint16_t command, uint8_t* buffer, int32_t buffer_size,
                     int32_t timeout_ms) {
    RtRead read;
    // The bulk read gives -112 for a reply longer than the buffer, so the
    // reply goes straight into it; on any failure nothing of it stays there.
    auto failed = [&](int32_t code) {
        if (buffer_size > 0) std::memset(buffer, 0, static_cast<size_t>(buffer_size));
        read.result = code;
        return read;
    };
    int32_t length = std::max(buffer_size, 0);
    read.result = protocol::read_command_data(session, command, buffer, length, 0, timeout_ms);
    if (read.result < 0) return failed(read.result);
    // A reply other than 200 whose read result is 0 or more: never an entry count.
    if (command != CMD_ACK_OK) return failed(rc::CHUNK_REFUSED);
    if (length < 0 || length > buffer_size) return failed(rc::TOO_LONG);
    // Whatever the transfer left past the data is cleared, as before.
    if (buffer_size > length) std::memset(buffer + length, 0, static_cast<size_t>(buffer_size - length));
    read.length = length;
    return read;
}

}  // namespace vant::events
