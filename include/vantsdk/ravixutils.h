/*
 * ravixutils.h - the security helper contract (libravixutils.so).
 *
 * Turns a communication password into a key text, signs and encrypts request
 * texts for secured panels, and opens the encrypted device information that
 * secured panels put into discovery replies. Every text is single-byte and
 * NUL-terminated; the caller fills every output buffer with zero bytes before
 * the call. Secrets (passwords, keys, nonces) never reach a trace or a log.
 *
 * The signature and the cipher use the site key, a setting: the environment
 * variable VANTSDK_SITE_KEY, 32 bytes written as 64 hex digits. There is no
 * built-in key: when the setting is missing or malformed, the functions that
 * need it fail with RAVIXUTIL_ERR_NO_SITE_KEY and leave their output empty.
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
#define RAVIXUTIL_ERR_ARGUMENT (-1)     /* a null pointer, or a size that is not usable */
#define RAVIXUTIL_ERR_NO_SITE_KEY (-2)  /* VANTSDK_SITE_KEY unset or not 64 hex digits */
#define RAVIXUTIL_ERR_TOO_SMALL (-3)    /* the output would not fit its buffer; output left empty */
#define RAVIXUTIL_ERR_CRYPTO (-4)       /* the crypto library failed */

/* Size the smallest caller gives to RavixUtil_MakeCommKey. */
#define RAVIXUTIL_COMMKEY_SIZE 64
#define RAVIXUTIL_SIGNATURE_SIZE 256
#define RAVIXUTIL_INFO_SIZE 1024
#define RAVIXUTIL_MAC_SIZE 32
#define RAVIXUTIL_NONCE_SIZE 32
#define RAVIXUTIL_IP_SIZE 64

/*
 * RavixUtil_MakeCommKey: derive the comm key text from a password.
 *   password  in; null counts as empty
 *   key       out; at least RAVIXUTIL_COMMKEY_SIZE bytes, zero-filled by the caller
 * Deterministic: the same password always gives the same key, so a panel can
 * derive it too. The key is printable and shorter than 64 characters with its
 * NUL. Returns RAVIXUTIL_OK, or RAVIXUTIL_ERR_ARGUMENT for a null key buffer.
 */
RAVIXUTIL_EXPORT int32_t RavixUtil_MakeCommKey(const char* password, char* key);

/*
 * RavixUtil_MakeSignature: sign a request text for a secured panel.
 *   nonce, key, request  in (key from RavixUtil_MakeCommKey)
 *   signature            out; RAVIXUTIL_SIGNATURE_SIZE bytes
 * The caller appends ",signature=%s" to the request. Needs the site key.
 */
RAVIXUTIL_EXPORT int32_t RavixUtil_MakeSignature(const char* nonce, const char* key, const char* request,
                                                 char* signature);

/*
 * RavixUtil_AESEncrypt: encrypt a request text for a secured panel with an
 * authenticated cipher.
 *   nonce            in; the nonce the panel gave in its discovery reply
 *   plain, length    in
 *   out, out_size    out; the caller sizes it (length + 16) * 3 + 1024
 * The output is a printable text; the caller sends ",data=%s,nonce=%s".
 * Needs the site key. Returns RAVIXUTIL_ERR_TOO_SMALL rather than cut.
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
 *   out1..out3  out; kept by the caller, never read
 *   pwd_change  out; 1 when the panel accepts a password change by broadcast
 *   ip          out, RAVIXUTIL_IP_SIZE bytes
 * Returns non-zero when the reply was secured and opened; 0 for anything it
 * cannot open (not secured, tampered, truncated, wrong site key), with the
 * outputs left empty. Never reads or writes past the sizes above.
 */
RAVIXUTIL_EXPORT int32_t RavixUtil_DecryptDeviceInfo(const char* reply, char* info, char* mac, char* nonce,
                                                     int32_t* out1, int32_t* out2, int32_t* out3,
                                                     int32_t* pwd_change, char* ip);

#ifdef __cplusplus
}
#endif

#endif
