// Drives the byte-stream link of the transports (TCP, the USB link, serial
// lines) with arbitrary bytes from its peer, over a socket pair. Every frame
// the link hands out lies inside the area it was given and comes with the
// CRC-32 of exactly the bytes it stored; once the peer's bytes run out and it
// has closed, the link reports itself gone.
//
// Input:
//   byte 0  bits 0-1: area capacity (0, 7, 64, 4096); bit 2: drop stale
//           input (FLUSH) after the first frame; bit 3: a serial host's
//           address filter (device 3) instead of any address
//   then    the bytes the peer sends before it closes
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "wire/link.h"

using namespace vant::wire;

static void check(bool ok) {
    if (!ok) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t control = data[0];
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    // What the socket buffer takes is what the peer sent.
    size_t sent = 0;
    while (sent + 1 < size) {
        const ssize_t n = ::send(fds[1], data + 1 + sent, size - 1 - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    ::close(fds[1]);

    static const size_t kCapacities[] = {0, 7, 64, 4096};
    std::vector<uint8_t> area(kCapacities[control & 3] + 1, 0xEE);
    const std::span<uint8_t> given(area.data(), area.size() - 1);
    const AddressFilter filter = (control & 8) ? AddressFilter::host(3) : AddressFilter::any();
    StreamLink link(fds[0], StreamLink::Kind::socket, filter, 0, "peer");

    int frames = 0;
    // Every frame is at least 16 bytes: more reads than that find the end.
    for (size_t reads = 0; reads <= sent / 16 + 4; ++reads) {
        Link::Stored info;
        const int32_t result = link.receive_into(given, info, nullptr, Clock::now());
        if (result < 0) break;
        if (result == 0) continue;
        check(result == 1);
        check(info.stored <= given.size());
        check(area.back() == 0xEE);  // nothing past the area
        check(info.wire_size >= 16 && info.wire_size <= sent);
        check(info.stored_crc == vant::crc32(given.first(info.stored)));
        if (++frames == 1 && (control & 4)) link.discard_stale_input();
    }
    return 0;
}
