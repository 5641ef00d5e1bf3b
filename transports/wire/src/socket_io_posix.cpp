/*
 * Implements the I/O layer on POSIX descriptors, where a Handle is the file descriptor itself.
 * Stream calls serve TCP sockets through send/recv with per-call flags and any other descriptor,
 * such as a terminal, through plain write/read; datagram calls serve a broadcast-capable UDP
 * socket. Each call maps errno through winsock_code and reports a Transfer holding bytes moved,
 * nothing available yet, or a failure code. Interrupted calls are retried, except where a waiting
 * read must return so its caller can check the deadline. Waiting reads set SO_RCVTIMEO and
 * remember it in the caller's current_timeout_ms, so the option changes only when the time-out
 * does; they rely on the blocking mode that prepare_stream restores on a socket connect_tcp opened
 * non-blocking.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "wire/link.h"
#include "wire/socket_io.h"

namespace vant::wire::io {
namespace {

int fd_of(Handle handle) { return static_cast<int>(handle); }

// moved, blocked and failed build the three outcomes: a count, a mark that nothing could move for
// now, or an error code from winsock_code.
Transfer moved(ssize_t n) { return Transfer{static_cast<int64_t>(n), false, 0}; }
Transfer blocked() { return Transfer{0, true, 0}; }
Transfer failed(int err) { return Transfer{0, false, winsock_code(err)}; }

}  // namespace

// Nothing needs setting up here, so start always succeeds and leaves the error untouched.
bool start(int32_t*) { return true; }

void prepare_stream(Handle handle, Medium medium) {
    // A socket waits for a reply in one blocking read; every other use
    // passes MSG_DONTWAIT. Should this fail, the read finds nothing at once
    // and the wait falls back to poll.
    if (medium == Medium::socket) {
        const int flags = ::fcntl(fd_of(handle), F_GETFL);
        // Only O_NONBLOCK is cleared; the other status flags are kept.
        if (flags >= 0) ::fcntl(fd_of(handle), F_SETFL, flags & ~O_NONBLOCK);
    }
}

void close(Handle handle, Medium) {
    if (handle >= 0) ::close(fd_of(handle));
}

Transfer write_some(Handle handle, Medium medium, std::span<const uint8_t> bytes) {
    for (;;) {
        const ssize_t n = medium == Medium::socket
                              ? ::send(fd_of(handle), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                              : ::write(fd_of(handle), bytes.data(), bytes.size());
        if (n > 0) return moved(n);
        // A zero-byte write is treated like a full buffer, so the caller waits and tries again.
        if (n == 0) return blocked();
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return blocked();
        return failed(errno);
    }
}

Transfer read_some(Handle handle, Medium medium, std::span<uint8_t> room) {
    for (;;) {
        const ssize_t n = medium == Medium::socket ? ::recv(fd_of(handle), room.data(), room.size(), MSG_DONTWAIT)
                                                   : ::read(fd_of(handle), room.data(), room.size());
        // Zero is passed on as moved(0), distinct from blocked; on a socket with room it means the
        // peer closed the stream.
        if (n >= 0) return moved(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return blocked();
        return failed(errno);
    }
}

int32_t wait_until_ready(Handle handle, Medium, bool for_write, int timeout_ms) {
    pollfd p{fd_of(handle), static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
    const int r = ::poll(&p, 1, timeout_ms);
    // An interrupted poll counts as nothing ready, so the caller sees 0.
    if (r < 0) return errno == EINTR ? 0 : winsock_code(errno);
    // Ready also covers error and hang-up states, which poll reports without being asked, so the
    // next transfer finds them.
    return r > 0 ? 1 : 0;
}

Transfer read_waiting(Handle handle, std::span<uint8_t> room, int timeout_ms, int* current_timeout_ms) {
    // Without a time-out there is no waiting read; the caller gets blocked and falls back to its
    // own wait.
    if (timeout_ms <= 0) return blocked();
    if (timeout_ms != *current_timeout_ms) {
        timeval tv{};
        tv.tv_sec = timeout_ms / 1000;
        // Example: 2500 ms gives 2 s and 500000 µs.
        tv.tv_usec = static_cast<suseconds_t>(timeout_ms % 1000) * 1000;
        // If the time-out cannot be set, nothing is read and the cached value stays as it was, so
        // the next call tries to set it again.
        if (::setsockopt(fd_of(handle), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return blocked();
        *current_timeout_ms = timeout_ms;
    }
    // Flags 0 blocks for up to SO_RCVTIMEO, which requires prepare_stream to have cleared
    // O_NONBLOCK.
    const ssize_t n = ::recv(fd_of(handle), room.data(), room.size(), 0);
    if (n >= 0) return moved(n);
    // Interrupted: nothing read, and the caller looks again.
    if (errno == EINTR) return Transfer{0, true, 0};
    if (errno == EAGAIN || errno == EWOULDBLOCK) return blocked();  // its time-out passed
    return failed(errno);
}

bool split_reads() { return true; }

Transfer read_parts(Handle handle, std::span<const std::span<uint8_t>> parts, int timeout_ms,
                    int* current_timeout_ms) {
    constexpr std::size_t kMaxParts = 4;
    iovec iov[kMaxParts];
    std::size_t count = 0;
    for (const auto& part : parts)
        if (!part.empty() && count < kMaxParts) iov[count++] = iovec{part.data(), part.size()};
    msghdr message{};
    message.msg_iov = iov;
    message.msg_iovlen = count;
    int flags = MSG_DONTWAIT;
    if (timeout_ms > 0) {
        if (timeout_ms != *current_timeout_ms) {
            timeval tv{};
            tv.tv_sec = timeout_ms / 1000;
            tv.tv_usec = static_cast<suseconds_t>(timeout_ms % 1000) * 1000;
            if (::setsockopt(fd_of(handle), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return blocked();
            *current_timeout_ms = timeout_ms;
        }
        // With a time-out the read blocks for up to SO_RCVTIMEO; without one it returns at once.
        flags = 0;
    }
    for (;;) {
        const ssize_t n = ::recvmsg(fd_of(handle), &message, flags);
        if (n >= 0) return moved(n);
        if (errno == EINTR) {
            // A waiting read returns to its caller, which looks at the deadline.
            if (flags == 0) return blocked();
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) return blocked();
        return failed(errno);
    }
}

// Discards bytes the terminal received but that were not yet read; pending output is untouched.
void flush_terminal_input(Handle handle) { ::tcflush(fd_of(handle), TCIFLUSH); }

namespace {

// Binds the socket to a local address before it connects; 0 or the code.
int32_t bind_local(int fd, const char* local_ip) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // local_ip must be a dotted IPv4 literal; host names are not resolved.
    if (::inet_pton(AF_INET, local_ip, &from.sin_addr) != 1) return kWsaAddressInvalid;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) return winsock_code(errno);
    return 0;
}

// Waits for a connection in progress to complete within the time-out (3 s
// when none is given); 0, or the code of the failure.
int32_t finish_connect(int fd, int32_t timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 3000);
    for (;;) {
        // Rounds up, so a fraction of a millisecond left still waits 1 ms instead of polling with
        // 0; each retry after an interruption uses only the time still left.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return winsock_code(errno);
        if (r == 0) return kWsaTimedOut;
        break;
    }
    int so_error = 0;
    socklen_t len = sizeof so_error;
    // Writability only says the attempt ended; SO_ERROR tells whether it connected.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return winsock_code(errno);
    return so_error != 0 ? winsock_code(so_error) : 0;
}

}  // namespace

Handle connect_tcp(const char* address, uint16_t port, const char* local_ip, int32_t timeout_ms, int32_t* error) {
    int32_t dummy = 0;
    int32_t& err = error ? *error : dummy;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // Rejects a null address, port 0, anything but an IPv4 literal, and 0.0.0.0.
    if (!address || port == 0 || ::inet_pton(AF_INET, address, &to.sin_addr) != 1 || to.sin_addr.s_addr == INADDR_ANY) {
        err = kWsaAddressInvalid;
        return kNone;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = winsock_code(errno);
        return kNone;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int32_t code = local_ip && *local_ip ? bind_local(fd, local_ip) : 0;
    if (code == 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        code = errno == EINPROGRESS ? finish_connect(fd, timeout_ms) : winsock_code(errno);
    // error receives 0 on success; when error is null the code goes to a local instead.
    err = code;
    if (code == 0) return fd;
    ::close(fd);
    return kNone;
}

std::string peer_text(Handle socket) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    // An empty string means the peer address could not be read.
    if (::getpeername(fd_of(socket), reinterpret_cast<sockaddr*>(&peer), &len) != 0) return {};
    return ipv4_text(peer.sin_addr.s_addr);
}

std::string ipv4_text(uint32_t network_order_address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = network_order_address;
    if (!::inet_ntop(AF_INET, &a, text, sizeof text)) return {};
    return text;
}

bool parse_ipv4(const char* text, uint32_t* network_order_address) {
    in_addr a{};
    if (text == nullptr || ::inet_pton(AF_INET, text, &a) != 1) return false;
    *network_order_address = a.s_addr;
    return true;
}

Handle open_datagram(uint32_t local_address, int32_t* error) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The port stays 0, so the system picks the local port; local_address is taken in network
    // order.
    local.sin_addr.s_addr = local_address;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = winsock_code(errno);
        return kNone;
    }
    const int one = 1;
    const int receive_buffer = 1 << 20;  // a burst of discovery answers
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        *error = winsock_code(errno);
        ::close(fd);
        return kNone;
    }
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    return fd;
}

Transfer send_datagram(Handle handle, std::span<const uint8_t> bytes, const Endpoint& to) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = to.address;
    address.sin_port = htons(to.port);
    for (;;) {
        // The socket was created non-blocking, so a full send buffer gives blocked rather than a
        // wait.
        const ssize_t n = ::sendto(fd_of(handle), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&address), sizeof address);
        if (n >= 0) return moved(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return blocked();
        return failed(errno);
    }
}

Transfer receive_datagram(Handle handle, std::span<uint8_t> room, Endpoint* from, bool* truncated) {
    for (;;) {
        sockaddr_in sender{};
        socklen_t sender_len = sizeof sender;
        // MSG_TRUNC reports the datagram's real size.
        const ssize_t n = ::recvfrom(fd_of(handle), room.data(), room.size(), MSG_DONTWAIT | MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&sender), &sender_len);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return blocked();
            return failed(errno);
        }
        if (from) *from = Endpoint{sender.sin_addr.s_addr, ntohs(sender.sin_port)};
        // Example: a 1500-byte datagram received into 1024 bytes of room reports 1500, sets
        // truncated and returns 1024; the rest of that datagram is lost.
        if (truncated) *truncated = static_cast<std::size_t>(n) > room.size();
        return moved(static_cast<std::size_t>(n) > room.size() ? static_cast<ssize_t>(room.size()) : n);
    }
}

}  // namespace vant::wire::io
