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
#define CMD_PREPARE_DATA 13        /* announce a bulk transfer; also a reply code */
#define CMD_DATA_CHUNK 14          /* fetch one chunk of prepared data */
#define CMD_FREE_DATA 15           /* end a bulk transfer */
#define CMD_PREPARE_RESUME 16      /* sent before 13 for an upload with a start offset */
#define CMD_UPLOAD_CHUNK 17
#define CMD_OPEN_SESSION 118
#define CMD_BIND_UPLOAD 119        /* names the command an uploaded payload belongs to */
#define CMD_AUTH_COMMKEY_AREA 123  /* "commKey=%s,area=%c" */
#define CMD_AUTH_AREACODE 130      /* "commKey=%s,area=%s" */

/* Reply codes. */
#define CMD_ACK_OK 200
#define CMD_ACK_ERROR 201          /* the device's error number in the first data byte (signed) */
#define CMD_ACK_PASSWORD 205       /* to 118: password needed */
#define CMD_ACK_NOCRC 209          /* to 119: accepted without a checksum reply */
#define CMD_ACK_DERIVED_KEY 210    /* to 118: authenticate with a derived key */

/* Result codes of this layer. */
#define ERR_NO_RESPONSE (-2)
#define ERR_OUT_OF_MEMORY (-3)
#define ERR_DECOMPRESS (-4)
#define ERR_DATA_TOO_LONG (-5)
#define ERR_CMD_DATA_CRC_ERROR (-9)
#define ERR_DEVICE_101 (-97)
#define ERR_NO_BUFFER_MEMORY (-106)
#define ERR_BAD_CHUNK_OFFSET (-109)
#define ERR_BUFFER_TOO_SMALL (-112)
#define ERR_CHUNK_REFUSED (-116)
#define ERR_LIBRARY_MISSING (-201)
#define ERR_ENTRY_POINT_MISSING (-202)
#define ERR_TRANSPORT_INIT (-203)

/* Options: a list of key=value items (see TALVEN_NEWOPTIONS). */
TALVEN_EXPORT void* TALVEN_NEWOPTIONS(const char* text, const char* separator);
TALVEN_EXPORT void TALVEN_FREEOPTIONS(void* options);

TALVEN_EXPORT void* TALVEN_INITExt(const char* library, const char* address, uint16_t port, int32_t baud,
                                   int32_t reserved, void* options, const char* password, int32_t* error);
TALVEN_EXPORT void* TALVEN_INIT(const char* library, const char* address, uint16_t port, int32_t baud,
                                int32_t reserved, void* options, const char* password);
TALVEN_EXPORT void TALVEN_CLOSE(void* session);
TALVEN_EXPORT int32_t TALVEN_SENDCMD(void* session, uint16_t* command, uint8_t* buffer, int32_t* buffer_length,
                                     int32_t send_length, int32_t timeout_ms);
TALVEN_EXPORT int32_t TALVEN_LASTERROR(void);
TALVEN_EXPORT void TALVEN_SETPARAM(void* session, int32_t id, int32_t value);

TALVEN_EXPORT int32_t TALVEN_SENDDATA(void* session, const uint8_t* data, int32_t length, int32_t start_offset,
                                      int32_t timeout_ms);
TALVEN_EXPORT int32_t TALVEN_SENDCMDDATA(void* session, uint16_t* command, uint8_t* ignored, int32_t* buffer_length,
                                         uint8_t* data, int32_t data_length, int32_t timeout_ms);
TALVEN_EXPORT int32_t TALVEN_READCMDDATA(void* session, uint16_t* command, uint8_t* buffer, int32_t* buffer_length,
                                         int32_t send_length, int32_t timeout_ms);

#ifdef __cplusplus
}
#endif

#endif
