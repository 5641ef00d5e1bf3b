// Stepping a gathered send or a scattered read past the bytes that went or
// came, for the plain clients of the bounds.
#pragma once
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace vant::bench {

// Drops the parts that are done and moves the first one left past its done bytes.
inline void step_parts(msghdr& message, size_t n) {
    while (message.msg_iovlen > 0 && n >= message.msg_iov[0].iov_len) {
        n -= message.msg_iov[0].iov_len;
        ++message.msg_iov;
        --message.msg_iovlen;
    }
    if (message.msg_iovlen > 0) {
        message.msg_iov[0].iov_base = static_cast<uint8_t*>(message.msg_iov[0].iov_base) + n;
        message.msg_iov[0].iov_len -= n;
    }
}

}  // namespace vant::bench
