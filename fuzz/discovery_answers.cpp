// Feeds arbitrary answers through the broadcast exchange: a search collecting
// lines, or an address change judging answers by sender and MAC. The
// transport is in-process: its READEXT hands out the datagrams the input
// describes, then quiet time-outs. The collected lines then go through the
// worker merge and the request-text readers.
//
// Input:
//   byte 0  bit 0: address change (21) instead of search (20); bit 1: the
//           request names an expected sender; bit 2: the named MAC is cached;
//           bit 3: the plug-in has no READEXT (READ is used)
//   then datagrams, each: code (2 bytes LE), length (2 bytes LE), sender
//           length (1 byte), sender, data
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/le.h"
#include "discovery/broadcast.h"
#include "discovery/device_cache.h"
#include "discovery/exchange.h"
#include "discovery/request_text.h"
#include "protocol/session.h"

namespace {

struct Script {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
};
Script g_script;
int g_handle = 0;

int32_t fake_send(HandleComm*, uint16_t, const uint8_t*, int32_t length, const uint8_t*) { return length + 8; }

int32_t next_datagram(int32_t* reply, uint8_t* buffer, int32_t* length, char* sender) {
    Script& s = g_script;
    if (s.size - s.pos < 5) {
        *length = 0;
        return 0;
    }
    const uint16_t code = vant::le::get16(s.data + s.pos);
    size_t n = vant::le::get16(s.data + s.pos + 2);
    size_t sender_length = s.data[s.pos + 4];
    s.pos += 5;
    sender_length = std::min(sender_length, s.size - s.pos);
    if (sender) {
        const size_t kept = std::min<size_t>(sender_length, PORTIX_SENDER_SIZE - 1);
        std::memcpy(sender, s.data + s.pos, kept);
        sender[kept] = '\0';
    }
    s.pos += sender_length;
    n = std::min(n, s.size - s.pos);
    // A transport stores at most the capacity it was given.
    const int32_t stored = std::min<int32_t>(std::max(*length, 0), static_cast<int32_t>(n));
    if (stored > 0) std::memcpy(buffer, s.data + s.pos, static_cast<size_t>(stored));
    s.pos += n;
    *length = stored;
    *reply = code;
    return static_cast<int32_t>(n) + 8;
}

int32_t fake_read(HandleComm*, int32_t* reply, uint8_t* buffer, int32_t* length, int32_t) {
    return next_datagram(reply, buffer, length, nullptr);
}
int32_t fake_read_ext(HandleComm*, int32_t* reply, uint8_t* buffer, int32_t* length, int32_t, char* sender) {
    return next_datagram(reply, buffer, length, sender);
}
void fake_close(void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vant;
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    g_script = Script{data, size, 1};
    setenv("VANTSDK_DISCOVERY_READ_MS", "1", 1);

    protocol::Session link;
    link.entry.send = fake_send;
    link.entry.read = fake_read;
    link.entry.read_ext = (flags & 8) ? nullptr : fake_read_ext;
    link.entry.close = fake_close;
    link.transport = &g_handle;

    const discovery::ExchangeLimits limits{60000, 3, 0};
    discovery::cache_clear();
    if (flags & 4) discovery::cache_store({0, 0, 0, 1, "n", "127.0.0.9", "02:56:50:00:00:01"});
    const std::string request = std::string("MAC=02:56:50:00:00:01,IP=127.0.0.50") +
                                ((flags & 2) ? ",SRCIPAddress=127.0.0.9" : "");
    discovery::LineArea area(1 << 16);
    const int32_t result =
        discovery::broadcast_exchange(link, (flags & 1) ? 21 : 20, request, area, limits);

    if (!(flags & 1)) {
        // Every listed line is whole and ends the way the host reads it.
        if ((result > 0) != (area.lines() > 0) || (result > 0 && result != area.lines())) __builtin_trap();
        const std::string& text = area.text();
        if (!text.empty() && text.compare(text.size() - 2, 2, "\r\n") != 0) __builtin_trap();
        std::string merged;
        discovery::merge_batch(merged, 4096, text);
        if (merged.size() > 4096) __builtin_trap();
        const int32_t again = discovery::merge_batch(merged, 4096, text);
        (void)again;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find("\r\n", at);
            if (end == std::string::npos) __builtin_trap();
            const std::string_view line(text.data() + at, end - at);
            (void)discovery::item_value(line, "IP=");
            (void)discovery::plain_request(line, "pw");
            at = end + 2;
        }
    } else if (result > 0) {
        __builtin_trap();  // an address change never reports a count
    }
    discovery::cache_clear();
    return 0;
}
