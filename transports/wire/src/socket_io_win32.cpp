// Winsock under the links. The socket codes passed up are Winsock's own
// (negated), with no mapping. Sockets stay non-blocking: Winsock has no
// per-call MSG_DONTWAIT, so the receive wait is WSAPoll and then a read.
// A serial terminal is a COM port handle set up by the serial transport so
// that ReadFile returns at once with what the driver holds.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <climits>
#include <mutex>

#include "wire/link.h"
#include "wire/socket_io.h"

namespace vant::wire {

int32_t winsock_code(int err) { return err > 0 ? -err : kLinkGone; }

namespace io {
namespace {

SOCKET socket_of(Handle handle) { return static_cast<SOCKET>(handle); }
HANDLE file_of(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

Transfer moved(int64_t n) { return Transfer{n, false, 0}; }
Transfer blocked() { return Transfer{0, true, 0}; }
Transfer failed_with(int err) { return Transfer{0, false, winsock_code(err)}; }
Transfer socket_failure() {
    const int err = WSAGetLastError();
    return err == WSAEWOULDBLOCK ? blocked() : failed_with(err);
}

int clamp_length(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

bool make_non_blocking(SOCKET s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

// A terminal's failure: the line went away (unplugged, or its end closed).
Transfer terminal_failure() {
    const DWORD err = GetLastError();
    return Transfer{0, false, err == ERROR_OPERATION_ABORTED ? kWsaTimedOut : kLinkGone};
}

}  // namespace

bool start(int32_t* code) {
    // Once per process; never undone, since other threads' sockets may outlive any caller.
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] {
        WSADATA data{};
        result = WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (result != 0 && code) *code = winsock_code(result);
    return result == 0;
}

void prepare_stream(Handle, Medium) {}

void close(Handle handle, Medium medium) {
    if (handle == kNone) return;
    if (medium == Medium::socket)
        closesocket(socket_of(handle));
    else
        CloseHandle(file_of(handle));
}

Transfer write_some(Handle handle, Medium medium, std::span<const uint8_t> bytes) {
    if (medium == Medium::socket) {
        const int n = ::send(socket_of(handle), reinterpret_cast<const char*>(bytes.data()),
                             clamp_length(bytes.size()), 0);
        if (n == SOCKET_ERROR) return socket_failure();
        return n == 0 ? blocked() : moved(n);
    }
    DWORD done = 0;
    const DWORD want = bytes.size() > 0x10000 ? 0x10000 : static_cast<DWORD>(bytes.size());
    if (!WriteFile(file_of(handle), bytes.data(), want, &done, nullptr)) return terminal_failure();
    return done == 0 ? blocked() : moved(done);
}

Transfer read_some(Handle handle, Medium medium, std::span<uint8_t> room) {
    if (medium == Medium::socket) {
        const int n = ::recv(socket_of(handle), reinterpret_cast<char*>(room.data()), clamp_length(room.size()), 0);
        if (n == SOCKET_ERROR) return socket_failure();
        return moved(n);
    }
    // The port's time-outs make ReadFile return at once; nothing read means
    // nothing there (a line that went away fails instead).
    DWORD done = 0;
    const DWORD want = room.size() > 0x10000 ? 0x10000 : static_cast<DWORD>(room.size());
    if (!ReadFile(file_of(handle), room.data(), want, &done, nullptr)) return terminal_failure();
    return done == 0 ? blocked() : moved(done);
}

int32_t wait_until_ready(Handle handle, Medium medium, bool for_write, int timeout_ms) {
    if (medium == Medium::socket) {
        WSAPOLLFD p{};
        p.fd = socket_of(handle);
        p.events = for_write ? POLLWRNORM : POLLRDNORM;
        const int r = WSAPoll(&p, 1, timeout_ms);
        if (r == SOCKET_ERROR) return winsock_code(WSAGetLastError());
        return r > 0 ? 1 : 0;
    }
    // A COM port has no readiness wait without overlapped I/O: its queue is
    // looked at every millisecond until bytes are there or the time is up.
    if (for_write) return 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(file_of(handle), &errors, &status)) return 1;  // the read tells what went wrong
        if (status.cbInQue > 0) return 1;
        if (std::chrono::steady_clock::now() >= deadline) return 0;
        Sleep(1);
    }
}

Transfer read_waiting(Handle, std::span<uint8_t>, int, int*) { return blocked(); }

// Not offered here: the stream link then reads every frame through its decoder.
bool split_reads() { return false; }
Transfer read_parts(Handle, std::span<const std::span<uint8_t>>, int, int*) { return blocked(); }

void flush_terminal_input(Handle handle) { PurgeComm(file_of(handle), PURGE_RXCLEAR); }

Handle connect_tcp(const char* address, uint16_t port, const char* local_ip, int32_t timeout_ms, int32_t* error) {
    int32_t dummy = 0;
    int32_t& err = error ? *error : dummy;
    if (!start(&err)) return kNone;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (!address || port == 0 || inet_pton(AF_INET, address, &to.sin_addr) != 1 || to.sin_addr.s_addr == INADDR_ANY) {
        err = kWsaAddressInvalid;
        return kNone;
    }
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        err = winsock_code(WSAGetLastError());
        return kNone;
    }
    auto fail = [&](int32_t code) {
        closesocket(s);
        err = code;
        return kNone;
    };
    // The handle is not inherited by child processes.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    if (!make_non_blocking(s)) return fail(winsock_code(WSAGetLastError()));
    const BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    if (local_ip && *local_ip) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (inet_pton(AF_INET, local_ip, &from.sin_addr) != 1) return fail(kWsaAddressInvalid);
        if (::bind(s, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0)
            return fail(winsock_code(WSAGetLastError()));
    }
    if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        const int started = WSAGetLastError();
        if (started != WSAEWOULDBLOCK) return fail(winsock_code(started));
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 3000);
        // A refused connect shows in the exception set, not as writable.
        fd_set writable, failed;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                                  .count();
            timeval tv{};
            tv.tv_sec = left > 0 ? static_cast<long>(left / 1000) : 0;
            tv.tv_usec = left > 0 ? static_cast<long>(left % 1000) * 1000 : 0;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            const int r = ::select(0, nullptr, &writable, &failed, &tv);
            if (r == SOCKET_ERROR) return fail(winsock_code(WSAGetLastError()));
            if (r == 0) return fail(kWsaTimedOut);
            break;
        }
        int so_error = 0;
        int len = sizeof so_error;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len) != 0)
            return fail(winsock_code(WSAGetLastError()));
        if (so_error != 0) return fail(winsock_code(so_error));
        if (!FD_ISSET(s, &writable)) return fail(winsock_code(WSAECONNREFUSED));
    }
    err = 0;
    return static_cast<Handle>(s);
}

std::string peer_text(Handle socket) {
    sockaddr_in peer{};
    int len = sizeof peer;
    if (getpeername(socket_of(socket), reinterpret_cast<sockaddr*>(&peer), &len) != 0) return {};
    return ipv4_text(peer.sin_addr.s_addr);
}

std::string ipv4_text(uint32_t network_order_address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = network_order_address;
    if (!inet_ntop(AF_INET, &a, text, sizeof text)) return {};
    return text;
}

bool parse_ipv4(const char* text, uint32_t* network_order_address) {
    in_addr a{};
    if (text == nullptr || inet_pton(AF_INET, text, &a) != 1) return false;
    *network_order_address = a.s_addr;
    return true;
}

Handle open_datagram(uint32_t local_address, int32_t* error) {
    if (!start(error)) return kNone;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = local_address;
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        *error = winsock_code(WSAGetLastError());
        return kNone;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    const BOOL one = TRUE;
    const int receive_buffer = 1 << 20;  // a burst of discovery answers
    // An ICMP port-unreachable would otherwise fail the next receive with
    // WSAECONNRESET; the Linux socket ignores it, and so does this one.
    BOOL no_reset = FALSE;
    DWORD returned = 0;
    WSAIoctl(s, _WSAIOW(IOC_VENDOR, 12), &no_reset, sizeof no_reset, nullptr, 0, &returned, nullptr, nullptr);
    if (!make_non_blocking(s) ||
        setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&one), sizeof one) != 0 ||
        ::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        *error = winsock_code(WSAGetLastError());
        closesocket(s);
        return kNone;
    }
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receive_buffer), sizeof receive_buffer);
    return static_cast<Handle>(s);
}

Transfer send_datagram(Handle handle, std::span<const uint8_t> bytes, const Endpoint& to) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = to.address;
    address.sin_port = htons(to.port);
    const int n = ::sendto(socket_of(handle), reinterpret_cast<const char*>(bytes.data()), clamp_length(bytes.size()),
                           0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (n == SOCKET_ERROR) return socket_failure();
    return moved(n);
}

Transfer receive_datagram(Handle handle, std::span<uint8_t> room, Endpoint* from, bool* truncated) {
    for (;;) {
        sockaddr_in sender{};
        int sender_len = sizeof sender;
        const int n = ::recvfrom(socket_of(handle), reinterpret_cast<char*>(room.data()), clamp_length(room.size()),
                                 0, reinterpret_cast<sockaddr*>(&sender), &sender_len);
        bool cut = false;
        if (n == SOCKET_ERROR) {
            const int err = WSAGetLastError();
            // A datagram longer than the room: its head was stored, its tail lost.
            if (err == WSAEMSGSIZE) {
                cut = true;
            } else if (err == WSAECONNRESET) {
                continue;  // an ICMP report about an earlier send, not a datagram
            } else {
                return err == WSAEWOULDBLOCK ? blocked() : failed_with(err);
            }
        }
        if (from) *from = Endpoint{sender.sin_addr.s_addr, ntohs(sender.sin_port)};
        if (truncated) *truncated = cut;
        return moved(cut ? static_cast<int64_t>(room.size()) : n);
    }
}

}  // namespace io
}  // namespace vant::wire
