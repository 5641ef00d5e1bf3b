// Feeds arbitrary panel replies through TALVEN_READCMDDATA. The transport is
// in-process: its READ hands out the replies the input describes, in order,
// and answers with a quiet time-out when they run out.
//
// Input:
//   byte 0  bit 0: session headers in use; bits 1-2: reply capacity
//           (17, 64, 512, 4096); bit 3: a request long enough to go up in chunks;
//           bit 4: the transport tells the CRC-32 of what it stored (READCRC,
//           the path the TCP transport takes)
//   byte 1  PackageSize = 64 + 16 x byte
//   then replies, each: code (2 bytes LE), length (2 bytes LE), mode, data
//           mode bit 0: a quiet time-out instead of a reply; bit 1: a session
//           header echoed from the last send goes in front of the data
//           (without it, with headers in use, the data's first 4 bytes are
//           taken as the header); bit 2: READCRC tells a CRC-32 off by one bit
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/crc32.h"
#include "common/le.h"
#include "protocol/session.h"
#include "vantsdk/talven.h"

namespace {

struct Script {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    uint8_t last_header[4] = {};
};
Script g_script;
int g_handle = 0;

void* fake_init(HandleComm*, const char*, uint16_t, int32_t) { return &g_handle; }
void fake_close(void*) {}
int32_t fake_send(HandleComm*, uint16_t, const uint8_t*, int32_t length, const uint8_t* header) {
    if (header) std::memcpy(g_script.last_header, header, 4);
    return length + 8;
}
int32_t fake_read_crc(HandleComm*, int32_t* reply, uint8_t* buffer, int32_t* length, int32_t, uint32_t* crc);
int32_t fake_read(HandleComm* block, int32_t* reply, uint8_t* buffer, int32_t* length, int32_t timeout) {
    return fake_read_crc(block, reply, buffer, length, timeout, nullptr);
}
int32_t fake_read_crc(HandleComm*, int32_t* reply, uint8_t* buffer, int32_t* length, int32_t, uint32_t* crc) {
    Script& s = g_script;
    if (s.size - s.pos < 5) return 0;
    const uint16_t code = vant::le::get16(s.data + s.pos);
    size_t n = vant::le::get16(s.data + s.pos + 2);
    const uint8_t mode = s.data[s.pos + 4];
    s.pos += 5;
    n = std::min(n, s.size - s.pos);
    const uint8_t* body = s.data + s.pos;
    s.pos += n;
    if (mode & 1) return 0;

    std::vector<uint8_t> frame;
    if (mode & 2) frame.insert(frame.end(), s.last_header, s.last_header + 4);
    frame.insert(frame.end(), body, body + n);
    const int32_t capacity = std::max(*length, 0);
    const int32_t stored = std::min<int32_t>(capacity, static_cast<int32_t>(frame.size()));
    if (stored > 0) std::memcpy(buffer, frame.data(), static_cast<size_t>(stored));
    *length = stored;
    *reply = code;
    if (crc) *crc = vant::crc32(std::span<const uint8_t>(buffer, static_cast<size_t>(stored))) ^ ((mode & 4) ? 1u : 0u);
    return static_cast<int32_t>(frame.size()) + 8;
}
void fake_terminal_read(void*) {}
const char* fake_name(void*) { return "TCP"; }
int32_t fake_error(HandleComm*) { return 0; }
int32_t fake_flush(HandleComm*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vant::protocol;
    if (size < 2) return 0;
    const uint8_t flags = data[0];
    g_script = Script{data, size, 2, {}};

    auto session = std::make_unique<Session>();
    prepare_session(*session, TransportKind::Tcp, 1, 100);
    session->entry.init = fake_init;
    session->entry.close = fake_close;
    session->entry.send = fake_send;
    session->entry.read = fake_read;
    session->entry.read_crc = (flags & 16) ? fake_read_crc : nullptr;
    session->entry.terminal_read = fake_terminal_read;
    session->entry.name = fake_name;
    session->entry.error = fake_error;
    session->entry.flush = fake_flush;
    session->send_pause_ms = 0;
    session->transport = &g_handle;
    session->block.session_flag = flags & 1;
    session->block.package_size = 64 + 16 * data[1];
    Session* raw = session.release();
    void* token = register_session(raw);

    static const int32_t kCapacities[] = {17, 64, 512, 4096};
    const int32_t capacity = kCapacities[(flags >> 1) & 3];
    const int32_t request = (flags & 8) ? raw->block.package_size : 3;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::max(capacity, request)), 0x5A);
    uint16_t command = CMD_GET_DATA;
    int32_t length = capacity;
    const int32_t result = TALVEN_READCMDDATA(token, &command, buffer.data(), &length, request, 10);
    // What a caller reads back must lie inside its buffer.
    if (result >= 0 && command == CMD_ACK_OK && (length < 0 || length > capacity)) __builtin_trap();
    TALVEN_CLOSE(token);
    return 0;
}
