/*
 * ravixutils.h - the security helper contract (libravixutils.so).
 *
 * Turns a communication password into a key text, signs and encrypts request
 * texts for secured panels, and opens the encrypted device information that
 * secured panels put into discovery replies. Every text is single-byte and
 * NUL-terminated; the caller fills every output buffer with zero bytes before
 * the call. Secrets (passwords, keys, nonces) never reach a trace or a log:
 * the library writes nothing anywhere but into the caller's buffers.
 *
 * The signature and the cipher use the site key, a setting: the environment
 * variable VANTSDK_SITE_KEY, 32 bytes written as 64 hex digits (either case,
 * nothing else around them). It is read at every call. There is no built-in
 * key: when the setting is missing or malformed, the functions that need it
 * fail with RAVIXUTIL_ERR_NO_SITE_KEY and leave their output empty.
 *
 * Formats (docs/security.md gives the same with worked layouts):
 *
 *   base64url   RFC 4648 section 5 alphabet (A-Z a-z 0-9 - _), no padding;
 *               the decoder accepts only canonical text (no other character,
 *               unused trailing bits zero). No text this library writes holds
 *               ',', '=' or white space, so each travels safely as the value
 *               of a "key=value" item.
 *
 *   comm key    PBKDF2-HMAC-SHA256 (RFC 8018) of the password bytes, salt
 *               RAVIXUTIL_KDF_SALT (ASCII, no NUL), RAVIXUTIL_KDF_ITERATIONS
 *               iterations, 32 bytes, as base64url: 43 characters.
 *
 *   subkeys     from the site key S (32 bytes): HKDF-Expand (RFC 5869,
 *               SHA-256) with S as the pseudo-random key, length 32, info
 *               RAVIXUTIL_LABEL_SIGNATURE, RAVIXUTIL_LABEL_REQUEST or
 *               RAVIXUTIL_LABEL_DISCOVERY. Each use has its own key.
 *
 *   signature   HMAC-SHA256 under the signature subkey over
 *                 be32(len nonce) nonce be32(len key) key be32(len request) request
 *               (be32: 4-byte big-endian byte count; texts without NUL),
 *               as 64 lower-case hex digits.
 *
 *   data        a request sealed with AES-256-GCM under the request subkey:
 *               base64url(iv[12] | cipher text | tag[16]), the IV random per
 *               call, the nonce text as associated data (a request sealed for
 *               one nonce does not open under another).
 *
 *   secured discovery reply
 *               a reply text holding exactly one item "secure=<base64url>"
 *               (at the start or after ','; running to the next ',' or the
 *               end of the text, a trailing CR/LF ignored; other items are
 *               ignored and never trusted). The
 *               base64url carries iv[12] | cipher text | tag[16] of AES-256-GCM
 *               under the discovery subkey, no associated data. The plain
 *               text, integers little-endian:
 *                 u8  version = 1
 *                 i32 value1, i32 value2, i32 value3, i32 pwd_change
 *                 u8  n, MAC[n]      1..31 bytes 0x21..0x7E except ',' '='
 *                 u8  n, nonce[n]    1..31 bytes, same characters
 *                 u8  n, IP[n]       1..63 bytes, same characters
 *                 u16 n, info[n]     1..1023 bytes, none of NUL, CR, LF
 *               and nothing after. Anything else does not open.
 */
#ifndef VANTSDK_RAVIXUTILS_H
#define VANTSDK_RAVIXUTILS_H

#include <stdint.h>

#ifndef RAVIXUTIL_EXPORT
#define RAVIXUTIL_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define RAVIXUTIL_OK 0
#define RAVIXUTIL_ERR_ARGUMENT (-1)     /* a null pointer, a size that is not usable, a field out of its limits */
#define RAVIXUTIL_ERR_NO_SITE_KEY (-2)  /* VANTSDK_SITE_KEY unset or not 64 hex digits */
#define RAVIXUTIL_ERR_TOO_SMALL (-3)    /* the output would not fit its buffer; output left empty */
#define RAVIXUTIL_ERR_CRYPTO (-4)       /* the crypto library failed, or memory ran out */
#define RAVIXUTIL_ERR_REJECTED (-5)     /* a signature or cipher text that does not verify (tampered,
                                           truncated, malformed, other nonce or other site key) */

/* Size the smallest caller gives to RavixUtil_MakeCommKey. */
#define RAVIXUTIL_COMMKEY_SIZE 64
#define RAVIXUTIL_SIGNATURE_SIZE 256
#define RAVIXUTIL_INFO_SIZE 1024
#define RAVIXUTIL_MAC_SIZE 32
#define RAVIXUTIL_NONCE_SIZE 32
#define RAVIXUTIL_IP_SIZE 64

/* Lengths of the texts written, without their NUL. */
#define RAVIXUTIL_COMMKEY_LENGTH 43
#define RAVIXUTIL_SIGNATURE_LENGTH 64
#define RAVIXUTIL_NONCE_LENGTH 22

/* Comm key derivation parameters (fixed: a panel derives the same key). */
#define RAVIXUTIL_KDF_SALT "vantsdk/commkey/v1"
#define RAVIXUTIL_KDF_ITERATIONS 4096

/* HKDF info labels of the three site subkeys. */
#define RAVIXUTIL_LABEL_SIGNATURE "vantsdk/signature/v1"
#define RAVIXUTIL_LABEL_REQUEST "vantsdk/request/v1"
#define RAVIXUTIL_LABEL_DISCOVERY "vantsdk/discovery/v1"

/* Item key of a secured discovery reply, and a buffer size that holds any
 * reply RavixUtil_SealDeviceInfo builds (with its NUL). */
#define RAVIXUTIL_SECURE_ITEM "secure="
#define RAVIXUTIL_SEALED_REPLY_SIZE 2048

/*
 * RavixUtil_MakeCommKey: derive the comm key text from a password.
 *   password  in; null counts as empty
 *   key       out; at least RAVIXUTIL_COMMKEY_SIZE bytes, zero-filled by the caller
 * Deterministic: the same password always gives the same key, so a panel can
 * derive it too. Writes RAVIXUTIL_COMMKEY_LENGTH base64url characters and a
 * NUL (44 bytes). Needs no site key. Returns RAVIXUTIL_OK,
 * RAVIXUTIL_ERR_ARGUMENT for a null key buffer, RAVIXUTIL_ERR_CRYPTO (key
 * left empty) when the derivation fails.
 */
RAVIXUTIL_EXPORT int32_t RavixUtil_MakeCommKey(const char* password, char* key);

/*
 * RavixUtil_MakeSignature: sign a request text for a secured panel.
 *   nonce, key, request  in (key from RavixUtil_MakeCommKey)
 *   signature            out; RAVIXUTIL_SIGNATURE_SIZE bytes
 * Writes RAVIXUTIL_SIGNATURE_LENGTH hex digits and a NUL; the caller appends
 * ",signature=%s" to the request. Needs the site key. Returns RAVIXUTIL_OK,
 * or a negative code with the signature left empty.
 */
RAVIXUTIL_EXPORT int32_t RavixUtil_MakeSignature(const char* nonce, const char* key, const char* request,
                                                 char* signature);

/*
 * RavixUtil_AESEncrypt: encrypt a request text for a secured panel with an
 * authenticated cipher.
 *   nonce            in; the nonce the panel gave in its discovery reply
 *   plain, length    in; plain may be null when length is 0
 *   out, out_size    out; the caller sizes it (length + 16) * 3 + 1024
 * The output is the "data" text above; the caller sends ",data=%s,nonce=%s".
 * Needs the site key. Returns RAVIXUTIL_OK, RAVIXUTIL_ERR_TOO_SMALL rather
 * than cut, or another negative code; on failure the output is left empty.
 */
RAVIXUTIL_EXPORT int32_t RavixUtil_AESEncrypt(const char* nonce, const char* plain, int32_t length, char* out,
                                              int32_t out_size);

/*
 * RavixUtil_DecryptDeviceInfo: open the device information of a secured
 * discovery reply.
 *   reply       in; the reply text as received
 *   info        out, RAVIXUTIL_INFO_SIZE bytes: the device-information text
 *   mac         out, RAVIXUTIL_MAC_SIZE bytes
 *   nonce       out, RAVIXUTIL_NONCE_SIZE bytes
 *   out1..out3  out; the panel's value1..value3, kept by the caller, never read
 *   pwd_change  out; the panel's password-change flag
 *   ip          out, RAVIXUTIL_IP_SIZE bytes
 * Returns 1 when the reply was secured and opened; 0 for anything it cannot
 * open (not secured, tampered, truncated, malformed, wrong or missing site
 * key, a null argument), with the texts left empty and the ints 0. Never
 * reads or writes past the sizes above.
 */
RAVIXUTIL_EXPORT int32_t RavixUtil_DecryptDeviceInfo(const char* reply, char* info, char* mac, char* nonce,
                                                     int32_t* out1, int32_t* out2, int32_t* out3,
                                                     int32_t* pwd_change, char* ip);

/*
 * Extensions: the panel's side of the same formats, so that a panel (and the
 * panel emulator) opens what the functions above produce with this library.
 */

/*
 * RavixUtil_VerifySignature: check a signature made by RavixUtil_MakeSignature.
 * Returns RAVIXUTIL_OK when it matches (hex digits of either case),
 * RAVIXUTIL_ERR_REJECTED when not, RAVIXUTIL_ERR_NO_SITE_KEY or
 * RAVIXUTIL_ERR_ARGUMENT. The comparison takes the same time wherever the
 * first difference stands.
 */
RAVIXUTIL_EXPORT int32_t RavixUtil_VerifySignature(const char* nonce, const char* key, const char* request,
                                                   const char* signature);

/*
 * RavixUtil_AESDecrypt: open a "data" text made by RavixUtil_AESEncrypt.
 *   nonce             in; the nonce it was sealed with
 *   data              in
 *   plain, plain_size out; the plain text and a NUL
 * Returns the plain length (>= 0), or a negative code with the output left
 * empty: RAVIXUTIL_ERR_REJECTED (tampered, truncated, malformed, other nonce,
 * other site key), RAVIXUTIL_ERR_TOO_SMALL, RAVIXUTIL_ERR_NO_SITE_KEY,
 * RAVIXUTIL_ERR_ARGUMENT. No byte of an unverified plain text is released.
 */
RAVIXUTIL_EXPORT int32_t RavixUtil_AESDecrypt(const char* nonce, const char* data, char* plain, int32_t plain_size);

/*
 * RavixUtil_SealDeviceInfo: build a secured discovery reply, the text
 * "secure=<base64url>" described above, that RavixUtil_DecryptDeviceInfo
 * opens. The fields must keep the limits of the layout (else
 * RAVIXUTIL_ERR_ARGUMENT). reply_size of RAVIXUTIL_SEALED_REPLY_SIZE always
 * suffices. Returns the reply's length, or a negative code with the reply
 * left empty.
 */
RAVIXUTIL_EXPORT int32_t RavixUtil_SealDeviceInfo(const char* info, const char* mac, const char* nonce,
                                                  int32_t value1, int32_t value2, int32_t value3,
                                                  int32_t pwd_change, const char* ip, char* reply,
                                                  int32_t reply_size);

/*
 * RavixUtil_MakeNonce: a fresh random nonce text for a panel to announce:
 * 16 random bytes as RAVIXUTIL_NONCE_LENGTH base64url characters and a NUL.
 * Returns the length, RAVIXUTIL_ERR_TOO_SMALL, RAVIXUTIL_ERR_ARGUMENT or
 * RAVIXUTIL_ERR_CRYPTO (output left empty).
 */
RAVIXUTIL_EXPORT int32_t RavixUtil_MakeNonce(char* nonce, int32_t nonce_size);

#ifdef __cplusplus
}
#endif

#endif
