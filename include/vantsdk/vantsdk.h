/*
 * vantsdk.h - the exported API of libvantsdk.so.
 *
 * Every function returns a signed 32-bit result: 0 or a count on success, a
 * negative code on failure (docs/error-codes.md lists them). No exception
 * crosses this boundary. Texts written into the caller's buffers are counted,
 * not terminated, unless a function says otherwise.
 */
#ifndef VANTSDK_VANTSDK_H
#define VANTSDK_VANTSDK_H

#include <stdint.h>

#ifndef VANTSDK_EXPORT
#define VANTSDK_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Base64 (standard alphabet, padded, no line breaks) ---- */

/* Encodes length bytes of src into dst and writes a terminating NUL.
 * dst needs 4 * ceil(length / 3) + 1 bytes. Returns the characters written,
 * terminator not counted. */
VANTSDK_EXPORT int32_t base64_encode(const uint8_t* src, uint32_t length, char* dst);

/* Decodes the NUL-terminated text src into dst (no terminator written).
 * Spaces, CR and LF are skipped. dst needs 3 bytes for every 4 significant
 * characters. Returns the bytes written, or -1 for a character outside the
 * alphabet or a "=" that is followed by more data. */
VANTSDK_EXPORT int32_t base64_decode(const char* src, uint8_t* dst);

#ifdef __cplusplus
}
#endif

#endif
