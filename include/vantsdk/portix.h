/*
 * portix.h - the transport plug-in contract.
 *
 * A transport is a shared library (libravixtcp.so, libravixudp.so,
 * libravixrs.so, libravixusb.so) that the protocol layer loads by file name
 * at run time and binds by the names below. Whoever writes a transport for a
 * new medium implements these entry points and keeps the rules written here:
 * the protocol layer's retry and stale-reply logic depends on them.
 *
 * All integers are fixed width; texts are NUL-terminated single-byte texts.
 * A transport never prints; it reports through its results and PORTIX_ERROR.
 * The bytes on the medium are the frames of docs/wire-format.md.
 */
#ifndef VANTSDK_PORTIX_H
#define VANTSDK_PORTIX_H

#include <stdint.h>

#ifndef PORTIX_EXPORT
#define PORTIX_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The block every call except CLOSE, TERMINALREAD and NAME receives. It is
 * owned by the caller (the protocol layer's session record, or a discovery
 * record) and must stay at the same address from PORTIX_INIT until
 * PORTIX_CLOSE: a transport finds its open connection from the block's
 * address. Fields are little-endian; offsets are fixed.
 */
typedef struct HandleComm {
    uint8_t mark_aa;          /* 0:  0xAA */
    uint8_t device_address;   /* 1:  low byte of INIT's port argument; 255 broadcast, 0 serial search */
    uint8_t mark_55;          /* 2:  0x55 */
    uint8_t reserved3;        /* 3 */
    int32_t timeout_ms;       /* 4:  session time-out */
    int32_t package_size;     /* 8:  largest payload chunk + headers the session puts in one frame */
    int32_t reserved12;       /* 12 */
    int32_t reserved16;       /* 16 */
    int32_t upload_position;  /* 20: bytes acknowledged before a refused upload chunk */
    int32_t session_flag;     /* 24: 1 = session headers travel with every frame */
    uint16_t session_id;      /* 28 */
    uint16_t replay_id;       /* 30 */
    int32_t bulk_timeout_ms;  /* 32: time-out of the end of a bulk upload */
} HandleComm;

#ifdef __cplusplus
static_assert(sizeof(HandleComm) == 36, "HandleComm layout is fixed");
#endif

/* Result codes shared by the entry points. */
#define PORTIX_NO_RESPONSE (-9999)      /* the link is gone */
#define PORTIX_ECONNABORTED (-10053)
#define PORTIX_ECONNRESET (-10054)
#define PORTIX_ETIMEDOUT (-10060)
#define PORTIX_ECONNREFUSED (-10061)
#define PORTIX_EHOSTUNREACH (-10065)

/* Size of the sender text PORTIX_READEXT fills, terminator included. */
#define PORTIX_SENDER_SIZE 128

/*
 * PORTIX_INIT: open the medium.
 *   block    caller's HandleComm; the transport reads device_address,
 *            timeout_ms and package_size from it.
 *   address  IPv4 address text (TCP, UDP, USB) or device path (serial);
 *            null counts as empty.
 *   port     TCP/UDP/USB port; for serial the device address. For UDP, 65535
 *            means the discovery port (VANTSDK_DISCOVERY_PORT when set).
 *   extra    baud rate for serial; 0 otherwise (100 on the retry after -10053).
 * Returns an opaque transport handle, or null on failure; PORTIX_ERROR then
 * tells why (a negative Winsock-numbered code such as -10061). The handle is
 * the transport's until PORTIX_CLOSE. A second INIT on a block that is still
 * open replaces its connection: the earlier one is closed and its handle
 * becomes unknown (a later CLOSE of it does nothing). Handles are never reused.
 * TCP and USB connect within the block's timeout_ms (3000 when it is 0 or
 * less). A UDP session (any port but 65535) takes replies only from the
 * address and port it sends to; on port 65535 it takes them from anyone.
 */
PORTIX_EXPORT void* PORTIX_INIT(HandleComm* block, const char* address, uint16_t port, int32_t extra);

/* PORTIX_INITByIP: as PORTIX_INIT, with the socket bound to local_ip (an IPv4
 * text) before use. Used by discovery; UDP only in practice. */
PORTIX_EXPORT void* PORTIX_INITByIP(HandleComm* block, const char* address, uint16_t port, int32_t extra,
                                    const char* local_ip);

/* PORTIX_CLOSE: close the medium and release the handle. A null handle is ignored. */
PORTIX_EXPORT void PORTIX_CLOSE(void* handle);

/*
 * PORTIX_SEND: send one frame.
 *   command         16-bit command code
 *   payload         length bytes (may be null when length is 0); borrowed
 *   session_header  4 bytes (SessionID, ReplayID, little-endian) when the
 *                   session flag is 1, else null; borrowed
 * Returns > 0 (the frame's size) when the frame went out; -9999 when the
 * link is gone; -10053 when the connection was aborted; other -11004..-10004
 * socket errors (-10040 for a payload longer than the medium's largest frame,
 * -10060 when the frame could not be handed to the medium within the block's
 * timeout_ms); any other value <= 0 for a failure the caller may retry.
 */
PORTIX_EXPORT int32_t PORTIX_SEND(HandleComm* block, uint16_t command, const uint8_t* payload, int32_t length,
                                  const uint8_t* session_header);

/*
 * PORTIX_READ: wait for one whole frame.
 *   reply_command  out: the frame's reply code, stored as a whole int32_t
 *                  (the caller's variable is 32 bits wide); the code itself
 *                  is a 16-bit number, 0 to 65535
 *   buffer         out: the session header (4 bytes, when the frame carries
 *                  one) followed by the frame's data
 *   length         in: the buffer's capacity; out: the bytes stored
 *   timeout_ms     how long to wait for a whole frame
 *
 * Rules the protocol layer relies on:
 *   - When the time-out passes without a whole frame, READ returns 0: never a
 *     socket code, never -9999. A silent panel is then retried.
 *   - A time-out of 0 or less polls once and returns; READ never waits forever.
 *   - The result is the size of the whole frame received, header and checksum
 *     included, so a reply that carries a session header always counts 12 or
 *     more; *length is the number of bytes stored in the buffer.
 *   - A frame longer than the capacity is stored up to the capacity and
 *     consumed whole: the next READ starts at the next frame.
 *   - A frame that fails its length or checksum checks is dropped, never
 *     half-used; reading resumes at the next frame start.
 *   - While the block's session_flag is 1, a frame without a session header
 *     answers no request of the session and is dropped the same way: the
 *     caller would take its first 4 data bytes for SessionID and ReplayID.
 *   - -9999 means the link is gone (the peer closed, the line hung up); it
 *     comes after every frame received before that has been read.
 *     -11004..-10004 are socket errors.
 *   - Without a frame (result 0 or less) *length is set to 0 and
 *     *reply_command is left as it was.
 */
PORTIX_EXPORT int32_t PORTIX_READ(HandleComm* block, int32_t* reply_command, uint8_t* buffer, int32_t* length,
                                  int32_t timeout_ms);

/* PORTIX_READEXT: as PORTIX_READ, and writes the sender's address text
 * (at most PORTIX_SENDER_SIZE bytes with its NUL) into sender: the IPv4
 * address for UDP, TCP and USB, the device path for serial; an empty text
 * when no frame was read. Discovery only. */
PORTIX_EXPORT int32_t PORTIX_READEXT(HandleComm* block, int32_t* reply_command, uint8_t* buffer, int32_t* length,
                                     int32_t timeout_ms, char* sender);

/* PORTIX_READCRC: optional; as PORTIX_READ, and when a frame was read
 * (result > 0) writes into *stored_crc the CRC-32 (reflected 0xEDB88320, the
 * value of zlib's crc32()) of the *length bytes stored in buffer. A transport
 * derives it from the check it made over the frame, so that a caller that
 * checks the data it receives need not pass over them a second time. Left as
 * it was without a frame; stored_crc may be null. */
PORTIX_EXPORT int32_t PORTIX_READCRC(HandleComm* block, int32_t* reply_command, uint8_t* buffer, int32_t* length,
                                     int32_t timeout_ms, uint32_t* stored_crc);

/* PORTIX_TERMINALREAD: optional; called at session close before CLOSE to
 * drain what the medium still holds. Never blocks longer than a poll. */
PORTIX_EXPORT void PORTIX_TERMINALREAD(void* handle);

/* PORTIX_NAME: the transport's name, a static text: "TCP", "UDP", "USB", or
 * "RS232" for both serial protocols. The argument (the caller's session
 * record) is not used. */
PORTIX_EXPORT const char* PORTIX_NAME(void* session);

/* PORTIX_ERROR: the code of the last failure of PORTIX_INIT on this block
 * (negative, Winsock-numbered), or 0; a successful INIT clears it. */
PORTIX_EXPORT int32_t PORTIX_ERROR(HandleComm* block);

/* PORTIX_FLUSH: discard input that arrived and was not read, so that a late
 * reply is never taken as the answer to the next request. Returns 0. */
PORTIX_EXPORT int32_t PORTIX_FLUSH(HandleComm* block);

/*
 * Direct entry points, optional (a transport has all five or none).
 * PORTIX_LINK gives a reference to the connection INIT opened under handle;
 * SENDL, READL and FLUSHL through it do what SEND, READCRC and FLUSH do on
 * the block, without finding the connection from the block's address on
 * every call. block is the block INIT received; its session_flag and
 * timeout_ms are read as by the calls on the block alone.
 *   - LINK returns null for a null or unknown handle.
 *   - The reference stays valid until PORTIX_UNLINK, whatever CLOSE or a
 *     later INIT on the block do; once the handle is closed or replaced,
 *     SENDL and READL through it return -9999 and FLUSHL does nothing.
 *   - The medium closes at the later of CLOSE and UNLINK: a caller lets go
 *     of its reference before CLOSE so that the medium closes there.
 */
PORTIX_EXPORT void* PORTIX_LINK(void* handle);
PORTIX_EXPORT void PORTIX_UNLINK(void* link);
PORTIX_EXPORT int32_t PORTIX_SENDL(void* link, HandleComm* block, uint16_t command, const uint8_t* payload,
                                   int32_t length, const uint8_t* session_header);
PORTIX_EXPORT int32_t PORTIX_READL(void* link, HandleComm* block, int32_t* reply_command, uint8_t* buffer,
                                   int32_t* length, int32_t timeout_ms, uint32_t* stored_crc);
PORTIX_EXPORT int32_t PORTIX_FLUSHL(void* link, HandleComm* block);

/* Function pointer types, as the protocol layer binds them. */
typedef void* (*PORTIX_INIT_FN)(HandleComm*, const char*, uint16_t, int32_t);
typedef void* (*PORTIX_INITByIP_FN)(HandleComm*, const char*, uint16_t, int32_t, const char*);
typedef void (*PORTIX_CLOSE_FN)(void*);
typedef int32_t (*PORTIX_SEND_FN)(HandleComm*, uint16_t, const uint8_t*, int32_t, const uint8_t*);
typedef int32_t (*PORTIX_READ_FN)(HandleComm*, int32_t*, uint8_t*, int32_t*, int32_t);
typedef int32_t (*PORTIX_READEXT_FN)(HandleComm*, int32_t*, uint8_t*, int32_t*, int32_t, char*);
typedef int32_t (*PORTIX_READCRC_FN)(HandleComm*, int32_t*, uint8_t*, int32_t*, int32_t, uint32_t*);
typedef void (*PORTIX_TERMINALREAD_FN)(void*);
typedef const char* (*PORTIX_NAME_FN)(void*);
typedef int32_t (*PORTIX_ERROR_FN)(HandleComm*);
typedef int32_t (*PORTIX_FLUSH_FN)(HandleComm*);
typedef void* (*PORTIX_LINK_FN)(void*);
typedef void (*PORTIX_UNLINK_FN)(void*);
typedef int32_t (*PORTIX_SENDL_FN)(void*, HandleComm*, uint16_t, const uint8_t*, int32_t, const uint8_t*);
typedef int32_t (*PORTIX_READL_FN)(void*, HandleComm*, int32_t*, uint8_t*, int32_t*, int32_t, uint32_t*);
typedef int32_t (*PORTIX_FLUSHL_FN)(void*, HandleComm*);

/* The area-code library (libravixzone.so), loaded at every session open:
 * the panel's area text in (the reply bytes from the area start, up to the
 * reply's end, NUL-terminated), a NUL-terminated text of at most 63
 * characters out, in the caller's zero-filled 64-byte area. Returns 0 on
 * success, a negative value when the area text cannot be used (out is then
 * left empty). */
PORTIX_EXPORT int Create_AreaCode_String(const char* area_text, char* out);
typedef int (*CREATE_AREACODE_FN)(const char*, char*);

#ifdef __cplusplus
}
#endif

#endif
