// A minimal host for panel tests: keeps SessionID and ReplayID the way the
// protocol layer does (the request carries the session's ReplayID + 1; a
// reply with a lower ReplayID is stale and skipped; the reply to 118 keeps
// the sent SessionID, every other reply hands the session its header) and
// fetches announced replies. It speaks through a send/receive pair so the
// same logic drives a Session in-process or a panel over a socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <lzo/lzo1x.h>

#include "common/crc32.h"
#include "common/le.h"
#include "wire/frame.h"

namespace vant::test {

inline std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
inline std::string text_of(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class PanelHost {
public:
    // send: puts one request frame on the medium. receive: the next reply
    // frame, or nothing after the time-out.
    using SendFn = std::function<void(const wire::Frame&)>;
    using ReceiveFn = std::function<std::optional<wire::Frame>(std::chrono::milliseconds)>;

    PanelHost(SendFn send, ReceiveFn receive) : send_(std::move(send)), receive_(std::move(receive)) {}

    bool use_header = true;
    uint16_t session_id = 0;
    uint16_t replay_id = 0;
    uint8_t address = 1;
    std::chrono::milliseconds timeout{5000};
    int stale_seen = 0;  // stale replies skipped so far

    // Sends a request with the next header and returns its reply; throws when none comes.
    wire::Frame exchange(uint16_t code, std::span<const uint8_t> payload = {}) {
        wire::Frame request = make_request(code, payload);
        send_(request);
        return await_reply(request);
    }
    wire::Frame exchange(uint16_t code, std::string_view text) { return exchange(code, bytes_of(text)); }

    wire::Frame make_request(uint16_t code, std::span<const uint8_t> payload) const {
        wire::Frame f;
        f.code = code;
        f.address = address;
        f.payload.assign(payload.begin(), payload.end());
        if (use_header) f.session = wire::SessionHeader{session_id, static_cast<uint16_t>(replay_id + 1)};
        return f;
    }
    void send(const wire::Frame& f) { send_(f); }

    // Reads until the reply to `request` arrives (stale ones skipped) and
    // takes its header as the protocol layer does.
    wire::Frame await_reply(const wire::Frame& request) {
        for (;;) {
            auto reply = receive_(timeout);
            if (!reply) throw std::runtime_error("no reply to command " + std::to_string(request.code));
            if (request.session && reply->session &&
                static_cast<int16_t>(reply->session->replay_id - request.session->replay_id) < 0) {
                ++stale_seen;
                continue;
            }
            if (request.session) {
                replay_id = request.session->replay_id;
                if (request.code != 118 && reply->session) {
                    session_id = reply->session->session_id;
                    replay_id = reply->session->replay_id;
                }
            }
            return *reply;
        }
    }
    std::optional<wire::Frame> receive(std::chrono::milliseconds t) { return receive_(t); }

    // A read through the bulk path: a direct 200 reply, or an announced one
    // fetched in chunks, decompressed and CRC-checked. Fills `announcement`
    // when the reply was announced. Throws on any inconsistency.
    struct BulkResult {
        uint16_t code = 0;
        std::vector<uint8_t> data;
        bool announced = false;
        bool compressed = false;
        uint32_t chunk_size = 0;
        int chunks = 0;
        bool crc_ok = true;
        bool offset_ok = true;
    };
    BulkResult read_bulk(uint16_t code, std::span<const uint8_t> request) {
        BulkResult r;
        wire::Frame reply = exchange(code, request);
        r.code = reply.code;
        if (reply.code != 13) {
            r.data = reply.payload;
            return r;
        }
        r.announced = true;
        if (reply.payload.size() < 17) throw std::runtime_error("short announcement");
        const uint8_t* a = reply.payload.data();
        r.compressed = a[0] != 0;
        const uint32_t sent = le::get32(a + 1), plain = le::get32(a + 5), crc = le::get32(a + 9);
        r.chunk_size = le::get32(a + 13);
        std::vector<uint8_t> fetched;
        while (fetched.size() < sent) {
            uint8_t offset[4];
            le::put32(offset, static_cast<uint32_t>(fetched.size()));
            wire::Frame chunk = exchange(14, offset);
            ++r.chunks;
            if (chunk.code != 200 || chunk.payload.size() < 4) throw std::runtime_error("chunk refused");
            if (le::get32(chunk.payload.data()) != fetched.size()) {
                r.offset_ok = false;
                break;
            }
            if (chunk.payload.size() - 4 > r.chunk_size - 4) throw std::runtime_error("chunk larger than announced");
            fetched.insert(fetched.end(), chunk.payload.begin() + 4, chunk.payload.end());
        }
        exchange(15);
        if (!r.offset_ok) return r;
        if (fetched.size() != sent) throw std::runtime_error("fetched more than announced");
        if (r.compressed) {
            r.data.resize(plain);
            lzo_uint out = plain;
            if (lzo1x_decompress_safe(fetched.data(), fetched.size(), r.data.data(), &out, nullptr) != LZO_E_OK ||
                out != plain)
                throw std::runtime_error("LZO data do not decompress to the announced length");
        } else {
            r.data = std::move(fetched);
        }
        r.crc_ok = vant::crc32(r.data) == crc;
        r.code = 200;
        return r;
    }

    // An upload through the bulk path: 13, chunks of 17, 119 with the
    // command byte (and the CRC on the USB form), 15. Returns the reply to
    // 15, or to the step that failed.
    wire::Frame upload(uint16_t code, std::span<const uint8_t> data, uint32_t package_size, bool usb_form = false,
                       uint32_t* bind_crc = nullptr) {
        uint8_t announce[8];
        le::put32(announce, static_cast<uint32_t>(data.size()));
        le::put32(announce + 4, package_size);
        wire::Frame r = exchange(13, announce);
        if (r.code != 200) return r;
        const size_t step = package_size - 16;
        std::vector<uint8_t> chunk;
        for (size_t at = 0; at < data.size(); at += step) {
            const size_t n = std::min(step, data.size() - at);
            chunk.resize(4 + n);
            le::put32(chunk.data(), static_cast<uint32_t>(at));
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, chunk.begin() + 4);
            r = exchange(17, chunk);
            if (r.code != 200) return r;
        }
        const uint32_t crc = vant::crc32(data);
        std::vector<uint8_t> bind = {static_cast<uint8_t>(code)};
        if (usb_form) {
            bind.resize(5);
            le::put32(bind.data() + 1, crc);
        }
        r = exchange(119, bind);
        if (bind_crc) *bind_crc = r.payload.size() >= 4 ? le::get32(r.payload.data()) : 0;
        if (r.code == 201) return r;
        if (!usb_form && (r.code != 200 || r.payload.size() < 4 || le::get32(r.payload.data()) != crc)) return r;
        return exchange(15);
    }

private:
    SendFn send_;
    ReceiveFn receive_;
};

// A file request: the name's length, the name, then the data.
inline std::vector<uint8_t> file_request(std::string_view name, std::span<const uint8_t> data = {}) {
    std::vector<uint8_t> r(1 + name.size() + data.size());
    r[0] = static_cast<uint8_t>(name.size());
    std::copy(name.begin(), name.end(), r.begin() + 1);
    std::copy(data.begin(), data.end(), r.begin() + 1 + static_cast<std::ptrdiff_t>(name.size()));
    return r;
}

}  // namespace vant::test
