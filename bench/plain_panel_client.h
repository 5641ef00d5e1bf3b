// A plain client of the panel emulator: its own socket, each request frame
// laid out by hand with its CRC-32 (the fastest there is here, the SDK's
// own), each reply read whole by its length and not checked further. Against the same emulator process as the SDK, it
// is the bound of an exchange, a file read or a file write with everything on the
// server's side (its wake-up, its work, what it leaves in the shared caches)
// the same.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/crc32.h"
#include "message_parts.h"

namespace vant::bench {

class PlainPanelClient {
public:
    PlainPanelClient(const std::string& host, uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        if (fd_ < 0 || ::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return;
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The session open: no payload, the session's identifier in the reply's header.
        if (!round_trip(kOpenSession, {}) || in_.size() < kHeader + 2) return;
        session_ = static_cast<uint16_t>(in_[kHeader] | in_[kHeader + 1] << 8);
        open_ = true;
    }
    ~PlainPanelClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    PlainPanelClient(const PlainPanelClient&) = delete;
    PlainPanelClient& operator=(const PlainPanelClient&) = delete;

    bool open() const { return open_; }

    // One parameter read: the names out, the reply back whole.
    bool get_param(std::string_view names) { return round_trip(kGetParam, names); }

    // A file read as the panel serves it: the request, its announcement, one
    // exchange per chunk with the chunk's data read straight to its place in
    // dest, the closing exchange. Returns the bytes read, or -1.
    long read_file(std::string_view name, uint8_t* dest, size_t capacity) {
        std::string request(1, static_cast<char>(name.size()));
        request.append(name);
        if (!round_trip(kGetFile, request) || code() != kPrepareData || in_.size() < kHeader + 4 + 17 + 4) return -1;
        const uint8_t* announcement = in_.data() + kHeader + 4;
        const uint32_t total = get32(announcement + 1);
        const uint32_t chunk = get32(announcement + 13) - 4;
        if (total > capacity || chunk == 0) return -1;
        for (uint32_t at = 0; at < total;) {
            const uint32_t n = std::min(chunk, total - at);
            uint8_t offset[4];
            put(offset, at, 4);
            if (!send_frame(kDataChunk, std::string_view(reinterpret_cast<char*>(offset), 4)) ||
                !receive_chunk(dest + at, n))
                return -1;
            at += n;
        }
        if (!round_trip(kFreeData, {})) return -1;
        return static_cast<long>(total);
    }

    // A file write as the panel takes it: the announcement, one exchange per
    // chunk of package - 16 bytes sent from where the caller's bytes lie
    // (one gathered send of frame head, name or data, checksum), the bind
    // to the file command, the closing exchange.
    bool write_file(std::string_view name, const uint8_t* data, size_t size, uint32_t package = 5120) {
        std::string head(1, static_cast<char>(name.size()));
        head.append(name);
        const size_t total = head.size() + size;
        uint8_t announcement[8];
        put(announcement, static_cast<uint32_t>(total), 4);
        put(announcement + 4, package, 4);
        if (!round_trip(kPrepareData, std::string_view(reinterpret_cast<char*>(announcement), 8)) || code() != kAckOk)
            return false;
        const size_t per_chunk = package - 16;
        for (size_t at = 0; at < total; at += per_chunk) {
            const size_t n = std::min(per_chunk, total - at);
            // The chunk's bytes: what is left of the name part, then data.
            const size_t from_head = at < head.size() ? std::min(n, head.size() - at) : 0;
            const uint8_t* head_part = reinterpret_cast<const uint8_t*>(head.data()) + std::min(at, head.size());
            const uint8_t* data_part = data + (at + from_head - head.size());
            if (!send_chunk(static_cast<uint32_t>(at), {head_part, from_head}, {data_part, n - from_head}) ||
                !receive_whole() || code() != kAckOk)
                return false;
        }
        const char bind = static_cast<char>(kSetFile & 0xFF);
        if (!round_trip(kBindUpload, std::string_view(&bind, 1)) || code() != kAckOk) return false;
        return round_trip(kFreeData, {}) && code() == kAckOk;
    }

private:
    static constexpr uint16_t kOpenSession = 118;
    static constexpr uint16_t kGetParam = 4;
    static constexpr uint16_t kGetFile = 23;
    static constexpr uint16_t kPrepareData = 13;
    static constexpr uint16_t kDataChunk = 14;
    static constexpr uint16_t kFreeData = 15;
    static constexpr uint16_t kUploadChunk = 17;
    static constexpr uint16_t kSetFile = 22;
    static constexpr uint16_t kBindUpload = 119;
    static constexpr uint16_t kAckOk = 200;

    struct Bytes {
        const uint8_t* data;
        size_t size;
    };

    // One upload chunk: offset, then the two parts, sent in one gathered
    // call with the checksum taken over them where they lie.
    bool send_chunk(uint32_t offset, Bytes first, Bytes second) {
        ++replay_;
        uint8_t head[kHeader + 8], check[4];
        const uint32_t body = static_cast<uint32_t>(8 + first.size + second.size);
        lay_header(head, kUploadChunk, body);
        put(head + kHeader + 4, offset, 4);
        uint32_t crc = vant::crc32(std::span<const uint8_t>(head, sizeof head));
        crc = vant::crc32_update(crc, std::span<const uint8_t>(first.data, first.size));
        crc = vant::crc32_update(crc, std::span<const uint8_t>(second.data, second.size));
        put(check, crc, 4);
        iovec parts[4] = {{head, sizeof head},
                          {const_cast<uint8_t*>(first.data), first.size},
                          {const_cast<uint8_t*>(second.data), second.size},
                          {check, sizeof check}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = 4;
        size_t left = sizeof head + body - 8 + sizeof check;
        while (left > 0) {
            const ssize_t w = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
            if (w <= 0) return false;
            left -= static_cast<size_t>(w);
            step_parts(message, static_cast<size_t>(w));
        }
        return true;
    }

    // Frame header and session header of a request whose body is `body` bytes.
    void lay_header(uint8_t* p, uint16_t code, uint32_t body) const {
        p[0] = 0xA5;
        p[1] = 0x5A;
        p[2] = 1;  // a session header leads the body
        p[3] = 1;
        put(p + 4, code, 2);
        put(p + 6, body, 4);
        put(p + 10, vant::crc32(std::span<const uint8_t>(p, 10)) & 0xFFFF, 2);
        put(p + 12, session_, 2);
        put(p + 14, replay_, 2);
    }
    static constexpr size_t kHeader = 12;

    uint16_t code() const { return static_cast<uint16_t>(in_[4] | in_[5] << 8); }
    static uint32_t get32(const uint8_t* p) {
        return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
    }

    // A chunk's reply: header, session header and offset to a small area,
    // the n data bytes to dest, the checksum behind them; read until whole.
    bool receive_chunk(uint8_t* dest, size_t n) {
        uint8_t head[kHeader + 8], check[4];
        iovec parts[3] = {{head, sizeof head}, {dest, n}, {check, sizeof check}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = 3;
        size_t left = sizeof head + n + sizeof check;
        while (left > 0) {
            const ssize_t r = ::recvmsg(fd_, &message, 0);
            if (r <= 0) return false;
            left -= static_cast<size_t>(r);
            step_parts(message, static_cast<size_t>(r));
        }
        // A reply of another length (a refusal) is no chunk.
        return get32(head + 6) == 8 + n;
    }

    bool round_trip(uint16_t code, std::string_view payload) {
        if (!send_frame(code, payload)) return false;
        return receive_whole();
    }

    bool send_frame(uint16_t code, std::string_view payload) {
        ++replay_;
        const uint32_t body = static_cast<uint32_t>(4 + payload.size());
        out_.resize(kHeader + body + 4);
        uint8_t* p = out_.data();
        lay_header(p, code, body);
        std::memcpy(p + 16, payload.data(), payload.size());
        put(p + kHeader + body, vant::crc32(std::span<const uint8_t>(p, kHeader + body)), 4);
        return ::send(fd_, p, out_.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out_.size());
    }

    // A reply read whole into in_: its header says how much follows.
    bool receive_whole() {
        in_.resize(kReplyArea);
        size_t got = 0, want = kHeader;
        while (got < want) {
            const ssize_t r = ::recv(fd_, in_.data() + got, in_.size() - got, 0);
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
            if (want == kHeader && got >= kHeader) {
                uint32_t length = 0;
                std::memcpy(&length, in_.data() + 6, 4);
                if (length > kReplyArea - kHeader - 4) return false;
                want = kHeader + length + 4;
            }
        }
        in_.resize(got);
        return true;
    }
    static void put(uint8_t* p, uint32_t v, int n) {  // little-endian
        for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    }

    static constexpr size_t kReplyArea = 65536;
    int fd_ = -1;
    bool open_ = false;
    uint16_t session_ = 0, replay_ = 0;
    std::vector<uint8_t> out_, in_;
};

}  // namespace vant::bench
