// The bound of a transfer over loopback TCP: a plain socket client doing a
// given list of request/reply round trips of the given sizes against a
// plain in-process server, with no protocol work on either side.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "message_parts.h"

namespace vant::bench {

// The plain server: reads a request whose first 8 bytes give its own length
// and the reply length wanted, then writes that many bytes.
class SizedServer {
public:
    // With `own_process` the server runs in a process of its own, as the
    // panel emulator does, instead of a thread: the client then pays the same
    // switches between processes as a client of the emulator. The process is
    // this program started afresh (no pages shared with the client, unlike a
    // fork), which serves the listening socket it inherits and ends.
    explicit SizedServer(bool own_process = false) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_fd_, 1);
        socklen_t len = sizeof a;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (own_process) {
            std::vector<std::string> env_text;
            for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
            env_text.push_back(std::string(kListenerVariable) + "=" + std::to_string(listen_fd_));
            std::vector<char*> env;
            for (auto& e : env_text) env.push_back(e.data());
            env.push_back(nullptr);
            char self[] = "/proc/self/exe";
            char* argv[] = {self, nullptr};
            if (::posix_spawn(&child_, self, nullptr, nullptr, argv, env.data()) != 0) child_ = -1;
        } else {
            thread_ = std::thread([this] { serve_listener(listen_fd_); });
        }
        client_ = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(client_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        const int one = 1;
        ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~SizedServer() {
        ::shutdown(client_, SHUT_RDWR);
        ::close(client_);
        if (thread_.joinable()) thread_.join();
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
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
    // The same, with the reply's last `kept` bytes read straight to `dest`
    // (the rest to the scratch area): a client that lands the data it
    // fetches at their place in a caller's buffer, as a bulk read must.
    void round_trip_into(uint32_t request, uint32_t reply, uint8_t* dest, uint32_t kept) {
        std::vector<uint8_t>& out = scratch_;
        out.assign(std::max<uint32_t>(request, 8), 0x5A);
        std::memcpy(out.data(), &request, 4);
        std::memcpy(out.data() + 4, &reply, 4);
        write_all(client_, out.data(), out.size());
        kept = std::min(kept, reply);
        read_exact(client_, reply - kept);
        size_t got = 0;
        while (got < kept) {
            const ssize_t r = ::recv(client_, dest + got, kept - got, 0);
            if (r <= 0) return;
            got += static_cast<size_t>(r);
        }
    }

    // The same, with the request's bytes after its 8-byte head sent from
    // `source` (one gathered send, no copy): a client that sends a caller's
    // data from where they lie, as an upload must.
    void round_trip_from(uint32_t request, uint32_t reply, const uint8_t* source) {
        uint32_t head[2] = {std::max<uint32_t>(request, 8), reply};
        iovec parts[2] = {{head, sizeof head}, {const_cast<uint8_t*>(source), head[0] - 8}};
        size_t left = head[0];
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        while (left > 0) {
            const ssize_t w = ::sendmsg(client_, &message, MSG_NOSIGNAL);
            if (w <= 0) return;
            left -= static_cast<size_t>(w);
            step_parts(message, static_cast<size_t>(w));
        }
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
public:
    static constexpr const char* kListenerVariable = "VANT_BENCH_BOUND_LISTENER";
    // Accepts one client on the listening socket and answers it until it leaves.
    static void serve_listener(int listen_fd) {
        const int fd = ::accept(listen_fd, nullptr, nullptr);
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

private:
    int listen_fd_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    pid_t child_ = -1;
    std::vector<uint8_t> scratch_, in_;
};

// A program that includes this header and is started by SizedServer(true)
// serves the listening socket named in its environment, then ends before main.
inline const bool g_sized_server_process = [] {
    if (const char* fd = std::getenv(SizedServer::kListenerVariable)) {
        SizedServer::serve_listener(std::atoi(fd));
        std::_Exit(0);
    }
    return false;
}();

}  // namespace vant::bench
