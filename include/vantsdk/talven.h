/*
 * talven.h - the command-protocol layer of libvantsdk.so.
 *
 * Opens an authenticated session to one panel through a transport plug-in
 * (portix.h), exchanges numbered commands with retries and reply-identifier
 * checks, and moves large payloads in chunks with a CRC-32 check and LZO1X
 * compressed replies. A session is used by one thread at a time.
 */
#ifndef VANTSDK_TALVEN_H
#define VANTSDK_TALVEN_H

#include <stdint.h>

#include "vantsdk/result_codes.h"

#ifndef TALVEN_EXPORT
#define TALVEN_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Command codes. */
#define CMD_AUTH_COMMKEY 1         /* authenticate with the comm key text (no session support) */
#define CMD_END_SESSION 2
#define CMD_SET_PARAM 3
#define CMD_GET_PARAM 4
#define CMD_CONTROL 5
#define CMD_GET_DESCRIPTION 6      /* the panel's table schema text */
#define CMD_SET_DATA 7
#define CMD_GET_DATA 8
#define CMD_DELETE_DATA 9
#define CMD_GET_DATA_COUNT 10
#define CMD_GET_RTLOG 11           /* the real-time events since the last poll */
#define CMD_PREPARE_DATA 13        /* announce a bulk transfer; also a reply code */
#define CMD_DATA_CHUNK 14          /* fetch one chunk of prepared data */
#define CMD_FREE_DATA 15           /* end a bulk transfer */
#define CMD_PREPARE_RESUME 16      /* sent before 13 for an upload with a start offset */
#define CMD_UPLOAD_CHUNK 17
#define CMD_SET_FILE 22            /* write a named panel file */
#define CMD_GET_FILE 23            /* read a named panel file */
#define CMD_NEW_RECORD_DONE 25     /* after a "NewRecord" read: the rows reached the caller */
#define CMD_NEW_RECORD_FAILED 26   /* after a "NewRecord" read: they did not; report them again */
#define CMD_OPEN_SESSION 118
#define CMD_BIND_UPLOAD 119        /* names the command an uploaded payload belongs to */
#define CMD_GET_RTLOG_EXT 121      /* the real-time events in the extended layouts */
#define CMD_AUTH_COMMKEY_AREA 123  /* "commKey=%s,area=%c" */
#define CMD_AUTH_AREACODE 130      /* "commKey=%s,area=%s" */

/* Reply codes. */
#define CMD_ACK_OK 200
#define CMD_ACK_ERROR 201          /* the device's error number in the first data byte (signed) */
#define CMD_ACK_PASSWORD 205       /* to 118: password needed */
#define CMD_ACK_NOCRC 209          /* to 119: accepted without a checksum reply */
#define CMD_ACK_DERIVED_KEY 210    /* to 118: authenticate with a derived key */

/* Result codes of this layer: names of the one table's codes (result_codes.h),
 * which gives each its meaning. */
#define ERR_NO_RESPONSE VANT_E_NO_ANSWER
#define ERR_OUT_OF_MEMORY VANT_E_OUT_OF_MEMORY
#define ERR_DECOMPRESS VANT_E_DECOMPRESS
#define ERR_DATA_TOO_LONG VANT_E_DATA_TOO_LONG
#define ERR_CMD_DATA_CRC_ERROR VANT_E_CRC_MISMATCH
#define ERR_DEVICE_101 VANT_E_DEVICE_101
#define ERR_NO_BUFFER_MEMORY VANT_E_NOT_PARSABLE
#define ERR_BAD_CHUNK_OFFSET VANT_E_BAD_CHUNK_OFFSET
#define ERR_BUFFER_TOO_SMALL VANT_E_TOO_LONG
#define ERR_CHUNK_REFUSED VANT_E_CHUNK_REFUSED
#define ERR_BULK_MALFORMED VANT_E_BULK_MALFORMED
#define ERR_INVALID_ARGUMENT VANT_E_INVALID_ARGUMENT
#define ERR_INVALID_SESSION VANT_E_INVALID_SESSION
#define ERR_COMM_KEY VANT_E_COMM_KEY
#define ERR_LIBRARY_MISSING VANT_E_LIBRARY_MISSING
#define ERR_ENTRY_POINT_MISSING VANT_E_ENTRY_POINT_MISSING
#define ERR_TRANSPORT_INIT VANT_E_TRANSPORT_INIT

/* TALVEN_SETPARAM ids. */
#define TALVEN_PARAM_WIFI 1          /* PackageSize 2048 */
#define TALVEN_PARAM_PACKAGE_SIZE 2  /* PackageSize = value; values below 64 or above 65536 are ignored */
#define TALVEN_PARAM_BULK_TIMEOUT 3  /* bulk-transfer time-out in ms */

/*
 * TALVEN_NEWOPTIONS: an option list of key=value items parsed from text at
 * separator (null or empty: ","); a null text gives an empty list. Returns
 * null when memory runs out. Free it with TALVEN_FREEOPTIONS (null and
 * lists already freed are ignored).
 */
TALVEN_EXPORT void* TALVEN_NEWOPTIONS(const char* text, const char* separator);
TALVEN_EXPORT void TALVEN_FREEOPTIONS(void* options);

/*
 * TALVEN_INITExt: open an authenticated session to one panel.
 *   library   transport plug-in: a path, or a name such as "ravixtcp.dll"
 *             looked up as libravixtcp.so in VANTSDK_PLUGIN_PATH, then beside
 *             libvantsdk.so
 *   address   IP address or serial device path (null counts as empty)
 *   port      TCP/UDP/USB port; for serial the device id. Its low byte is the
 *             device address of every frame.
 *   baud      serial speed; 0 for the network transports
 *   reserved  stored, not used
 *   options   option list (TALVEN_NEWOPTIONS), read only during the open:
 *               timeout=N    session time-out in ms (default 3000)
 *               sendpause=N  pause in ms after each send, 0 allowed (default:
 *                            20 on network transports, 16/40 on USB, none on serial)
 *             null means all defaults; a list already freed, or not
 *             made by TALVEN_NEWOPTIONS, fails the open with ERR_INVALID_ARGUMENT
 *   password  communication password, at most 255 characters (null counts as empty)
 *   error     out (may be null): 0, or the failure code
 * Returns the session, or null. Failure codes, also kept as TALVEN_LASTERROR:
 * -3 out of memory; -106 password longer than 255 characters or no memory
 * for the receive buffer; -201 plug-in or area-code library not loadable;
 * -202 an entry point missing (INIT, CLOSE, SEND, READ, NAME, ERROR, FLUSH,
 * Create_AreaCode_String); PORTIX_ERROR's code when the transport would not
 * open (-203 when it gives none); -2 no response; -97 device error 101;
 * another negative device error when authentication is refused; socket errors.
 */
TALVEN_EXPORT void* TALVEN_INITExt(const char* library, const char* address, uint16_t port, int32_t baud,
                                   int32_t reserved, void* options, const char* password, int32_t* error);
/* TALVEN_INIT: TALVEN_INITExt without the error out-parameter. */
TALVEN_EXPORT void* TALVEN_INIT(const char* library, const char* address, uint16_t port, int32_t baud,
                                int32_t reserved, void* options, const char* password);
/* TALVEN_CLOSE: send command 2 (1000 ms, outcome ignored), close the transport,
 * free the session. Null and unknown sessions are ignored. */
TALVEN_EXPORT void TALVEN_CLOSE(void* session);
/*
 * TALVEN_SENDCMD: one command exchange.
 *   command        in: command code; out: reply code when a reply arrived
 *   buffer         in: send_length payload bytes (null when send_length is 0);
 *                  out: the reply data (session header removed)
 *   buffer_length  in: reply capacity of buffer; out: reply data length
 *   timeout_ms     per read; 0 makes one attempt
 * Returns 0 for reply 200 (CMD_ACK_OK); the first reply byte, signed, for any
 * other reply (201 when there is no buffer or no reply byte); -2 no usable
 * reply within the attempts; socket errors -11004..-10004 unchanged;
 * ERR_BUFFER_TOO_SMALL when the reply data do not fit the capacity (length 0,
 * nothing copied); -3 out of memory; ERR_INVALID_SESSION; ERR_INVALID_ARGUMENT.
 */
TALVEN_EXPORT int32_t TALVEN_SENDCMD(void* session, uint16_t* command, uint8_t* buffer, int32_t* buffer_length,
                                     int32_t send_length, int32_t timeout_ms);
/* TALVEN_LASTERROR: the code of the latest session open (or discovery call). */
TALVEN_EXPORT int32_t TALVEN_LASTERROR(void);
/* TALVEN_SETPARAM: see the TALVEN_PARAM_ ids; null and unknown sessions are ignored. */
TALVEN_EXPORT void TALVEN_SETPARAM(void* session, int32_t id, int32_t value);

/*
 * TALVEN_SENDDATA: upload data in chunks (13 announcement, 17 chunks of at
 * most PackageSize - 16 bytes). A non-zero start_offset (0..length) resumes:
 * 16 is sent first and, when the panel accepts it, the chunks start at that
 * offset. Returns the result of the last exchange.
 */
TALVEN_EXPORT int32_t TALVEN_SENDDATA(void* session, const uint8_t* data, int32_t length, int32_t start_offset,
                                      int32_t timeout_ms);
/*
 * TALVEN_SENDCMDDATA: send a command with a payload of any size. Below
 * PackageSize - 8 bytes it is one exchange whose reply is written over data
 * (data must then have room for *buffer_length bytes); otherwise an upload
 * bound to the command by its CRC-32 (119) and closed with 15. The buffer
 * argument is ignored; *buffer_length is read, never written. Returns 0 with
 * the reply code of the last exchange in *command, or a negative code with
 * *command 201: -9 checksum refused, the bind's failure, exchange results.
 */
TALVEN_EXPORT int32_t TALVEN_SENDCMDDATA(void* session, uint16_t* command, uint8_t* ignored, int32_t* buffer_length,
                                         uint8_t* data, int32_t data_length, int32_t timeout_ms);
/*
 * TALVEN_READCMDDATA: send a command (send_length request bytes in buffer) and
 * collect its reply however many packets it spans. Out: *command 200 and the
 * reply in buffer, *buffer_length its length. Returns the exchange's result
 * for a direct reply, the number of bytes fetched for an announced one, or
 * -4, -5, -9, -106, -109, -112, -116, ERR_BULK_MALFORMED, exchange results.
 * Every outcome after an announcement sends CMD_FREE_DATA.
 */
TALVEN_EXPORT int32_t TALVEN_READCMDDATA(void* session, uint16_t* command, uint8_t* buffer, int32_t* buffer_length,
                                         int32_t send_length, int32_t timeout_ms);

/*
 * Discovery: panels found and reconfigured by broadcast, without a session.
 * Each call loads its plug-in by itself (PORTIX_INIT, CLOSE, SEND and READ
 * required; INITByIP too where it is used; READEXT used when exported). The
 * command is passed by pointer; its low 16 bits are sent. A plug-in that
 * cannot be used leaves -201 (not loadable), -202 (entry point missing), -106
 * (no memory) or -203 (transport not opened) in TALVEN_LASTERROR.
 * Null required arguments give -100 and nothing is sent. Each read waits
 * 500 ms (VANTSDK_DISCOVERY_READ_MS overrides it, 1..60000); UDP sends go to
 * the discovery port (VANTSDK_DISCOVERY_PORT overrides it).
 */
#define CMD_SEARCH 20            /* every panel that hears it answers with its description */
#define CMD_CHANGE_NETWORK 21    /* change a panel's network settings or password */
#define CMD_SEARCH_EX 124        /* extended search */
#define ERR_REQUEST_REFUSED_COMPWD VANT_E_DERIVED_KEY_REQUIRED
#define ERR_PASSWORD_MISSING VANT_E_PASSWORD_MISSING
#define ERR_DISCOVERY_SECURITY VANT_E_DISCOVERY_SECURITY

/*
 * TALVEN_BROADCAST: one broadcast of length request bytes from buffer to
 * destination; the answers (one "\r\n"-ended line each, a secured panel as
 * its opened device information) are written from buffer's start, without a
 * terminator. Idle time-out timeout × 100 ms; ends after 10 quiet reads.
 * Returns the line count, -2 for none, -1 when the datagram did not go out, 0
 * when the plug-in cannot be used. Command 21: 0 accepted, the refusal's
 * error byte, -2, or the last-error code when the plug-in cannot be used.
 */
TALVEN_EXPORT int32_t TALVEN_BROADCAST(const char* library, const char* destination, int32_t* command, char* buffer,
                                       int32_t length, int32_t timeout);
/*
 * TALVEN_BROADCASTByIP: the request text in buffer (NUL-terminated, at most
 * 1023 characters, else -112) sent from every local IPv4 address in parallel
 * (one worker each, 250 ms apart, all joined); destination at most 19
 * characters (else -112). Commands 20 and 124: the merged lines written to
 * buffer NUL-terminated and their count returned, -2 when none (buffer left
 * as it was). Command 21: 0 when a panel accepted, else -2. Other commands: 0.
 * length is not used; timeout is the idle time-out in seconds. Calls must not
 * overlap.
 */
TALVEN_EXPORT int32_t TALVEN_BROADCASTByIP(const char* library, const char* destination, int32_t* command,
                                           char* buffer, int32_t length, int32_t timeout);
/*
 * TALVEN_COMSEARCH: TALVEN_BROADCAST over a serial plug-in opened on port; the
 * lines follow the length request bytes in buffer. Idle time-out 200 s; the
 * sixth argument is not used.
 */
TALVEN_EXPORT int32_t TALVEN_COMSEARCH(const char* library, const char* port, int32_t* command, char* buffer,
                                       int32_t length, int32_t unused);
/* TALVEN_ClearDeviceListCache: forget every secured panel searches listed. Returns 0. */
TALVEN_EXPORT int32_t TALVEN_ClearDeviceListCache(void);
/*
 * TALVEN_BROADCASTTRAVERSALIP: send request (at most 2047 characters, else
 * -112) with command to destination from the chosen local adapter, once per
 * local address, until a panel accepts. timeout is the idle time-out in ms.
 * Returns 0 accepted; the refusal's error byte (signed; only a refusal whose
 * MAC is the request's "MAC=" value counts); -2 nothing heard; -1 not sent;
 * the last-error code when the plug-in or its transport cannot be used.
 * An answer from another address than "SRCIPAddress=" (or the cached IP) is
 * ignored.
 */
TALVEN_EXPORT int32_t TALVEN_BROADCASTTRAVERSALIP(const char* library, const char* destination, int32_t* command,
                                                  const char* request, int32_t length, int32_t timeout);
/*
 * TALVEN_BROADCASTTRAVERSALIPEX: as TALVEN_BROADCASTTRAVERSALIP, from each
 * local address in turn, with password (null: none): a panel the device-list
 * cache holds gets the signed and sealed request (-14 without a password,
 * -13 when the request holds "ComPwd="); another gets "ComPwd=<password>"
 * after its MAC item with "Reboot=1" moved to the end. A final -101 is -97.
 */
TALVEN_EXPORT int32_t TALVEN_BROADCASTTRAVERSALIPEX(const char* library, const char* destination, int32_t* command,
                                                    const char* request, int32_t length, const char* password,
                                                    int32_t timeout);
/*
 * TALVEN_BROADCASTTRAVERSALIPModifyPassword: change the password of the
 * secured panel mac (as the latest search listed it, with its
 * password-change flag; else -13 and nothing sent): the new derived key,
 * signed with the current one, sealed with the panel's nonce.
 */
TALVEN_EXPORT int32_t TALVEN_BROADCASTTRAVERSALIPModifyPassword(const char* library, const char* destination,
                                                                int32_t* command, const char* mac,
                                                                const char* current_password,
                                                                const char* new_password, int32_t timeout);

#ifdef __cplusplus
}
#endif

#endif
