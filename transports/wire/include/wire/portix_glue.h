// The bodies of the PORTIX_ entry points, shared by every transport. A plug-in
// supplies only how to open its medium; this file keeps the registry from a
// caller's HandleComm block (which stays put from INIT to CLOSE) to the Link
// opened for it, turns calls into frames and back, and keeps the contract's
// rules (portix.h): READ's counts and time-outs, FLUSH, ERROR after INIT.
//
// Every function here is noexcept and returns the contract's codes.
#pragma once

#include <functional>
#include <memory>

#include "vantsdk/portix.h"
#include "wire/link.h"

namespace vant::wire::portix {

// Opens the medium; returns the link, or null with *error set to a negative code.
using Opener = std::function<std::unique_ptr<Link>(int32_t* error)>;

// INIT / INITByIP. Registers the link under the block and returns its handle,
// a token never reused within the process. A block that already had a link
// gets the new one; the old link is closed and its handle becomes unknown.
void* open(HandleComm* block, const Opener& opener) noexcept;
// CLOSE. Unknown and null handles are ignored.
void close(void* handle) noexcept;
int32_t send(HandleComm* block, uint16_t command, const uint8_t* payload, int32_t length,
             const uint8_t* session_header) noexcept;
// READ (sender and stored_crc null), READEXT (sender filled with the peer's
// address text) and READCRC (stored_crc set to the CRC-32 of what was stored).
int32_t read(HandleComm* block, int32_t* reply_command, uint8_t* buffer, int32_t* length, int32_t timeout_ms,
             char* sender, uint32_t* stored_crc = nullptr) noexcept;
void terminal_read(void* handle) noexcept;
int32_t last_error(HandleComm* block) noexcept;
int32_t flush(HandleComm* block) noexcept;

// LINK, UNLINK and the calls through a direct reference (SENDL, READL,
// FLUSHL): the same bodies as SEND, READCRC and FLUSH without the registry
// look-up. The reference holds the link until UNLINK; after CLOSE it reads
// as gone.
void* link(void* handle) noexcept;
void unlink(void* link) noexcept;
int32_t send_direct(void* link, HandleComm* block, uint16_t command, const uint8_t* payload, int32_t length,
                    const uint8_t* session_header) noexcept;
int32_t read_direct(void* link, HandleComm* block, int32_t* reply_command, uint8_t* buffer, int32_t* length,
                    int32_t timeout_ms, uint32_t* stored_crc) noexcept;
int32_t flush_direct(void* link, HandleComm* block) noexcept;

// INIT / INITByIP of the stream transports over TCP (TCP and the USB link).
void* open_tcp(HandleComm* block, const char* address, uint16_t port, int32_t extra, const char* local_ip) noexcept;

// Time a SEND may take to hand its frame to the medium when the block gives none.
inline constexpr int32_t kDefaultSendTimeoutMs = 3000;

}  // namespace vant::wire::portix

// Defines the sixteen PORTIX_ entry points of one transport: NAME_TEXT is what
// PORTIX_NAME returns, OPEN_FN opens the medium with the signature of
// open_tcp above (local_ip null for PORTIX_INIT). Everything else is shared.
#define VANT_PORTIX_TRANSPORT(NAME_TEXT, OPEN_FN)                                                              \
    extern "C" {                                                                                               \
    void* PORTIX_INIT(HandleComm* block, const char* address, uint16_t port, int32_t extra) {                  \
        return OPEN_FN(block, address, port, extra, nullptr);                                                  \
    }                                                                                                          \
    void* PORTIX_INITByIP(HandleComm* block, const char* address, uint16_t port, int32_t extra,                \
                          const char* local_ip) {                                                              \
        return OPEN_FN(block, address, port, extra, local_ip);                                                 \
    }                                                                                                          \
    void PORTIX_CLOSE(void* handle) { vant::wire::portix::close(handle); }                                     \
    int32_t PORTIX_SEND(HandleComm* block, uint16_t command, const uint8_t* payload, int32_t length,           \
                        const uint8_t* session_header) {                                                       \
        return vant::wire::portix::send(block, command, payload, length, session_header);                      \
    }                                                                                                          \
    int32_t PORTIX_READ(HandleComm* block, int32_t* reply_command, uint8_t* buffer, int32_t* length,          \
                        int32_t timeout_ms) {                                                                  \
        return vant::wire::portix::read(block, reply_command, buffer, length, timeout_ms, nullptr);            \
    }                                                                                                          \
    int32_t PORTIX_READEXT(HandleComm* block, int32_t* reply_command, uint8_t* buffer, int32_t* length,       \
                           int32_t timeout_ms, char* sender) {                                                 \
        return vant::wire::portix::read(block, reply_command, buffer, length, timeout_ms, sender);             \
    }                                                                                                          \
    int32_t PORTIX_READCRC(HandleComm* block, int32_t* reply_command, uint8_t* buffer, int32_t* length,       \
                           int32_t timeout_ms, uint32_t* stored_crc) {                                         \
        return vant::wire::portix::read(block, reply_command, buffer, length, timeout_ms, nullptr, stored_crc); \
    }                                                                                                          \
    void PORTIX_TERMINALREAD(void* handle) { vant::wire::portix::terminal_read(handle); }                      \
    const char* PORTIX_NAME(void*) { return NAME_TEXT; }                                                       \
    int32_t PORTIX_ERROR(HandleComm* block) { return vant::wire::portix::last_error(block); }                  \
    int32_t PORTIX_FLUSH(HandleComm* block) { return vant::wire::portix::flush(block); }                       \
    void* PORTIX_LINK(void* handle) { return vant::wire::portix::link(handle); }                               \
    void PORTIX_UNLINK(void* link) { vant::wire::portix::unlink(link); }                                       \
    int32_t PORTIX_SENDL(void* link, HandleComm* block, uint16_t command, const uint8_t* payload,              \
                         int32_t length, const uint8_t* session_header) {                                      \
        return vant::wire::portix::send_direct(link, block, command, payload, length, session_header);         \
    }                                                                                                          \
    int32_t PORTIX_READL(void* link, HandleComm* block, int32_t* reply_command, uint8_t* buffer,               \
                         int32_t* length, int32_t timeout_ms, uint32_t* stored_crc) {                          \
        return vant::wire::portix::read_direct(link, block, reply_command, buffer, length, timeout_ms,         \
                                               stored_crc);                                                    \
    }                                                                                                          \
    int32_t PORTIX_FLUSHL(void* link, HandleComm* block) { return vant::wire::portix::flush_direct(link, block); } \
    }
