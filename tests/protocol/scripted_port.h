/*
 * The scripted transport: a plug-in library (libscriptedport.so) that exports
 * the PORTIX_ entry points and is driven by a test through the control API
 * below. Replies and failures are queued in advance (or produced by a
 * responder called at each send); every call is recorded with its command,
 * payload, session header, time-out and the HandleComm block at the time.
 * READ with nothing queued is a quiet time-out: it returns 0 at once.
 * PORTIX_INITByIP and PORTIX_READEXT (discovery) are recorded as INIT and READ
 * with their extra argument; SCRIPTED_OMIT_INITBYIP builds a variant without
 * PORTIX_INITByIP.
 */
#ifndef VANTSDK_TESTS_SCRIPTED_PORT_H
#define VANTSDK_TESTS_SCRIPTED_PORT_H

#include <stdint.h>

#include "vantsdk/portix.h"

#define SCRIPTED_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

enum ScriptedCallKind {
    SCRIPTED_INIT = 1,
    SCRIPTED_CLOSE,
    SCRIPTED_SEND,
    SCRIPTED_READ,
    SCRIPTED_TERMINALREAD,
    SCRIPTED_NAME,
    SCRIPTED_ERROR,
    SCRIPTED_FLUSH
};

/* How a queued reply carries a session header. */
enum ScriptedHeader {
    SCRIPTED_NO_HEADER = 0,
    SCRIPTED_HEADER = 1,       /* the given SessionID and ReplayID */
    SCRIPTED_ECHO_HEADER = 2   /* the header of the latest SEND; none when it had none */
};

typedef struct ScriptedCall {
    int32_t kind;
    uint16_t command;         /* SEND: command sent */
    int32_t length;           /* SEND: payload length; READ: capacity given */
    const uint8_t* payload;   /* SEND: copy of the payload, valid until scripted_reset */
    int32_t has_header;       /* SEND: a session header was given */
    uint16_t session_id;      /* SEND: the header's fields */
    uint16_t replay_id;
    int32_t timeout_ms;       /* READ: time-out argument */
    int32_t has_block;
    HandleComm block;         /* the block as the call saw it */
    void* handle;             /* INIT: handle returned; CLOSE, TERMINALREAD: handle given */
    char address[128];        /* INIT */
    uint16_t port;            /* INIT */
    int32_t extra;            /* INIT */
    int32_t result;           /* what the call returned */
    int64_t when_us;          /* steady clock at the call, microseconds */
    char local_ip[64];        /* INIT through PORTIX_INITByIP: the local address given; else empty */
    int32_t by_ip;            /* INIT: 1 when PORTIX_INITByIP was called */
    int32_t ext;              /* READ: 1 when PORTIX_READEXT was called */
    char sender[128];         /* READ through PORTIX_READEXT: the sender reported */
} ScriptedCall;

/* Called at every SEND that succeeds, after it is recorded; may queue replies. */
typedef void (*scripted_responder_fn)(void* context, uint16_t command, const uint8_t* payload, int32_t length,
                                      const uint8_t* session_header);

SCRIPTED_EXPORT void scripted_reset(void);
SCRIPTED_EXPORT void scripted_set_name(const char* name);
/* fail != 0: INIT returns null and ERROR returns error_code. */
SCRIPTED_EXPORT void scripted_set_init_failure(int32_t fail, int32_t error_code);
SCRIPTED_EXPORT void scripted_queue_reply(uint16_t code, const uint8_t* data, int32_t length, int32_t header_mode,
                                          uint16_t session_id, uint16_t replay_id);
/* A READ that stores nothing and returns result (0 quiet time-out, or an error). */
SCRIPTED_EXPORT void scripted_queue_read_result(int32_t result);
/* Full control: READ returns result and reports stored in *length, whatever it
 * wrote (it never writes past the capacity it was given). */
SCRIPTED_EXPORT void scripted_queue_raw(uint16_t code, const uint8_t* data, int32_t length, int32_t header_mode,
                                        uint16_t session_id, uint16_t replay_id, int32_t result, int32_t stored);
/* A reply that PORTIX_READEXT reports as coming from sender (PORTIX_READ
 * ignores the sender). */
SCRIPTED_EXPORT void scripted_queue_reply_from(uint16_t code, const uint8_t* data, int32_t length, const char* sender);
/* The next SEND returns result instead of sending. */
SCRIPTED_EXPORT void scripted_queue_send_result(int32_t result);
SCRIPTED_EXPORT void scripted_set_responder(scripted_responder_fn fn, void* context);
SCRIPTED_EXPORT int32_t scripted_pending_reads(void);
/* Forgets the recorded calls, keeping queues and settings. */
SCRIPTED_EXPORT void scripted_clear_calls(void);
SCRIPTED_EXPORT int32_t scripted_call_count(void);
SCRIPTED_EXPORT const ScriptedCall* scripted_call_at(int32_t index);
/* Handles returned by INIT and not yet closed. */
SCRIPTED_EXPORT int32_t scripted_open_handles(void);

#ifdef __cplusplus
}
#endif

#endif
