// The system calls under the stream and datagram links: sockets, and the
// serial terminal a stream link may carry. Each system has its own source
// (socket_io_posix.cpp, socket_io_win32.cpp); the links above are shared.
// Failures come back as the negative Winsock-numbered codes of the plug-in
// contract: on Windows Winsock's own, elsewhere through winsock_code().
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vant::wire::io {

// A socket, or an open terminal; kNone for neither.
using Handle = intptr_t;
inline constexpr Handle kNone = -1;

enum class Medium { socket, terminal };

// The outcome of one read or write: a count of bytes (0 from a read: the
// peer has gone), or nothing moved for now (would_block), or a failure code.
struct Transfer {
    int64_t count = 0;
    bool would_block = false;
    int32_t code = 0;  // negative when the call failed
    bool failed() const { return code < 0; }
};

// Makes the socket layer ready (once per process on Windows); false with
// *code when it cannot be used.
bool start(int32_t* code);

// The stream calls. None of them waits, except wait_until_ready and read_waiting.
void prepare_stream(Handle handle, Medium medium);
void close(Handle handle, Medium medium);
Transfer write_some(Handle handle, Medium medium, std::span<const uint8_t> bytes);
Transfer read_some(Handle handle, Medium medium, std::span<uint8_t> room);
// Waits up to timeout_ms for the handle to be readable (or writable): 1 when
// it is (or when the peer hung up or failed, which the next call tells), 0
// when the time passed (it may return 0 sooner; the caller asks again), or a
// negative code.
int32_t wait_until_ready(Handle handle, Medium medium, bool for_write, int timeout_ms);
// One blocking socket read bounded by a receive time-out, where the system
// offers it (see StreamLink::read_blocking). *current_timeout_ms holds the
// socket's time-out as last set. would_block when it cannot be used or its
// time-out passed.
Transfer read_waiting(Handle handle, std::span<uint8_t> room, int timeout_ms, int* current_timeout_ms);
// One socket read scattered over parts in turn (each filled before the next
// gets a byte), so that a frame's body lands in its reader's area while its
// header and what follows go elsewhere. timeout_ms > 0: a blocking read
// bounded as read_waiting's; otherwise no wait. would_block when nothing
// came (or, on a system without such reads, always: see split_reads()).
Transfer read_parts(Handle handle, std::span<const std::span<uint8_t>> parts, int timeout_ms,
                    int* current_timeout_ms);
// Whether read_parts is offered.
bool split_reads();
// Drops what the terminal's driver holds unread.
void flush_terminal_input(Handle handle);

// A TCP connection to address:port (bound first to local_ip when non-empty)
// within timeout_ms. Returns the socket, or kNone with *error set.
Handle connect_tcp(const char* address, uint16_t port, const char* local_ip, int32_t timeout_ms, int32_t* error);
// The peer's dotted address; empty when it cannot be told.
std::string peer_text(Handle socket);
// "a.b.c.d" of an IPv4 address in network byte order.
std::string ipv4_text(uint32_t network_order_address);
// Parses a dotted IPv4 address into network byte order; false when it is not one.
bool parse_ipv4(const char* text, uint32_t* network_order_address);

// The datagram calls.
struct Endpoint {
    uint32_t address = 0;  // network byte order
    uint16_t port = 0;     // host byte order
};
// A UDP socket bound to local_address (0 for any), broadcast allowed, with a
// large receive buffer. kNone with *error set on failure.
Handle open_datagram(uint32_t local_address, int32_t* error);
Transfer send_datagram(Handle handle, std::span<const uint8_t> bytes, const Endpoint& to);
// Takes one queued datagram without waiting. *truncated tells that it was
// longer than room (its tail is lost).
Transfer receive_datagram(Handle handle, std::span<uint8_t> room, Endpoint* from, bool* truncated);

}  // namespace vant::wire::io
