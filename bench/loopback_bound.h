// The bound of a transfer over loopback TCP: a plain socket client doing a
// given list of request/reply round trips of the given sizes against a
// plain in-process server, with no protocol work on either side.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace vant::bench {

// The plain server: reads a request whose first 8 bytes give its own length
// and the reply length wanted, then writes that many bytes.
class SizedServer {
public:
    SizedServer() {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_fd_, 1);
        socklen_t len = sizeof a;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
        client_ = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(client_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        const int one = 1;
        ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~SizedServer() {
        ::shutdown(client_, SHUT_RDWR);
        ::close(client_);
        thread_.join();
        ::close(listen_fd_);
    }
    // One round trip: a request of `request` bytes, a reply of `reply` bytes.
    void round_trip(uint32_t request, uint32_t reply) {
        std::vector<uint8_t>& out = scratch_;
        out.assign(std::max<uint32_t>(request, 8), 0x5A);
        std::memcpy(out.data(), &request, 4);
        std::memcpy(out.data() + 4, &reply, 4);
        write_all(client_, out.data(), out.size());
        read_exact(client_, reply);
    }

private:
    static bool write_all(int fd, const uint8_t* p, size_t n) {
        while (n) {
            const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }
    bool read_exact(int fd, size_t n) {
        in_.resize(std::max<size_t>(n, 8));
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::recv(fd, in_.data() + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }
    void serve() {
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<uint8_t> head(8), reply;
        for (;;) {
            size_t got = 0;
            while (got < 8) {
                const ssize_t r = ::recv(fd, head.data() + got, 8 - got, 0);
                if (r <= 0) {
                    ::close(fd);
                    return;
                }
                got += static_cast<size_t>(r);
            }
            uint32_t request = 0, size = 0;
            std::memcpy(&request, head.data(), 4);
            std::memcpy(&size, head.data() + 4, 4);
            std::vector<uint8_t> rest(request > 8 ? request - 8 : 0);
            got = 0;
            while (got < rest.size()) {
                const ssize_t r = ::recv(fd, rest.data() + got, rest.size() - got, 0);
                if (r <= 0) {
                    ::close(fd);
                    return;
                }
                got += static_cast<size_t>(r);
            }
            reply.assign(size, 0xA5);
            write_all(fd, reply.data(), reply.size());
        }
    }

    int listen_fd_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::vector<uint8_t> scratch_, in_;
};

}  // namespace vant::bench
