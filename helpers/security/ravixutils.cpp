// Exported entry points of the security helper. Each one validates its
// arguments, works on owned copies, writes the caller's buffer only once the
// whole result is known to fit, and never lets an exception out.
#include "vantsdk/ravixutils.h"

#include "aead.h"
#include "base64url.h"
#include "device_info.h"
#include "secret.h"
#include "site_key.h"

#include "crypto.h"

#include <climits>
#include <cstring>
#include <string>
#include <string_view>

namespace vs = vant::security;

// The largest sealed reply is the item prefix (sizeof minus the literal's NUL) plus the padded
// base64 length of the largest plain text with the seal overhead. The strict < leaves room for the
// NUL that write_text adds.
static_assert(sizeof(RAVIXUTIL_SECURE_ITEM) - 1 +
                      (vs::kDeviceInfoMaxSize + vs::kSealOverhead + 2) / 3 * 4 < RAVIXUTIL_SEALED_REPLY_SIZE,
              "RAVIXUTIL_SEALED_REPLY_SIZE holds every sealed reply");

namespace {

std::span<const std::uint8_t> as_bytes(std::string_view s)
{
    // Reinterprets the characters as bytes without copying; the view lives only as long as s.
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Copies text and its NUL into out[0..size) when it fits; else leaves out empty.
std::int32_t write_text(std::string_view text, char* out, std::size_t size)
{
    // size must exceed text.size() to leave room for the NUL. "abc" fits a 4-byte buffer and
    // returns 3; a 3-byte buffer instead gets an empty string and RAVIXUTIL_ERR_TOO_SMALL.
    if (text.size() >= size) {
        if (size > 0)
            out[0] = '\0';
        return RAVIXUTIL_ERR_TOO_SMALL;
    }
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return static_cast<std::int32_t>(text.size());
}

void clear_text(char* out, std::size_t size)
{
    if (out != nullptr && size > 0)
        out[0] = '\0';
}

void put_be32(std::string& out, std::size_t n)
{
    // Big-endian, most significant byte first: 258 is written as 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((n >> shift) & 0xFF));
}

// The signed message: each text prefixed by its 4-byte big-endian length, so
// that no two (nonce, key, request) triples give the same bytes.
bool signed_message(std::string_view nonce, std::string_view key, std::string_view request, std::string& out)
{
    // For example, nonce "ab", key "" and request "x" give 00000002 'a' 'b' 00000000 00000001 'x'.
    // Without the lengths, splitting the same characters differently between parts would give
    // identical bytes.
    for (std::string_view part : {nonce, key, request}) {
        if (part.size() > UINT32_MAX)
            return false;
        put_be32(out, part.size());
        out.append(part);
    }
    return true;
}

// HMAC-SHA256 of the signed message under the signature subkey.
std::int32_t compute_signature(const char* nonce, const char* key, const char* request, unsigned char (&mac)[32])
{
    vs::SecretKey subkey;
    // The signature subkey comes from its own label, so a signature never uses the key that seals
    // requests or discovery replies.
    if (const std::int32_t rc = vs::site_subkey(RAVIXUTIL_LABEL_SIGNATURE, subkey); rc != RAVIXUTIL_OK)
        return rc;
    std::string message;
    if (!signed_message(nonce, key, request, message))
        return RAVIXUTIL_ERR_ARGUMENT;
    // The caller's mac array is exactly 32 bytes, which matches the fixed-extent span hmac_sha256
    // requires.
    const bool ok = vs::crypto::hmac_sha256({subkey.data(), subkey.size()}, as_bytes(message),
                                            std::span<std::uint8_t, 32>(mac, sizeof mac));
    // message contains the key text, so it is wiped before the string releases its memory.
    vs::crypto::cleanse(message.data(), message.size());
    return ok ? RAVIXUTIL_OK : RAVIXUTIL_ERR_CRYPTO;
}

}  // namespace

extern "C" {

RAVIXUTIL_EXPORT int32_t RavixUtil_MakeCommKey(const char* password, char* key)
{
    if (key == nullptr)
        return RAVIXUTIL_ERR_ARGUMENT;
    try {
        // A null password is treated as the empty string.
        const char* pw = password != nullptr ? password : "";
        const std::size_t pw_size = std::strlen(pw);
        // Lengths above INT_MAX cannot be passed to the OpenSSL backend, so they are refused
        // before deriving.
        if (pw_size > INT_MAX) {
            key[0] = '\0';
            return RAVIXUTIL_ERR_ARGUMENT;
        }
        constexpr std::string_view salt = RAVIXUTIL_KDF_SALT;
        vs::SecretKey derived;
        // The salt and iteration count are fixed, so the same password always yields the same key.
        if (!vs::crypto::pbkdf2_hmac_sha256(as_bytes({pw, pw_size}), as_bytes(salt), RAVIXUTIL_KDF_ITERATIONS,
                                            {derived.data(), derived.size()})) {
            key[0] = '\0';
            return RAVIXUTIL_ERR_CRYPTO;
        }
        std::string text = vs::base64url_encode({derived.data(), derived.size()});
        const std::int32_t rc = write_text(text, key, RAVIXUTIL_COMMKEY_SIZE);
        // The encoded text is the key itself, so it is wiped once copied out.
        vs::crypto::cleanse(text.data(), text.size());
        // Success reports RAVIXUTIL_OK rather than the text length.
        return rc < 0 ? rc : RAVIXUTIL_OK;
    } catch (...) {
        key[0] = '\0';
        return RAVIXUTIL_ERR_CRYPTO;
    }
}

RAVIXUTIL_EXPORT int32_t RavixUtil_MakeSignature(const char* nonce, const char* key, const char* request,
                                                 char* signature)
{
    if (signature == nullptr)
        return RAVIXUTIL_ERR_ARGUMENT;
    // Cleared first, so every later error return leaves an empty string.
    signature[0] = '\0';
    if (nonce == nullptr || key == nullptr || request == nullptr)
        return RAVIXUTIL_ERR_ARGUMENT;
    try {
        unsigned char mac[32];
        if (const std::int32_t rc = compute_signature(nonce, key, request, mac); rc != RAVIXUTIL_OK)
            return rc;
        static constexpr char kHex[] = "0123456789abcdef";
        char text[RAVIXUTIL_SIGNATURE_LENGTH];
        for (std::size_t i = 0; i < sizeof mac; ++i) {
            // High nibble, then low nibble, in lowercase: the byte 0xA7 becomes "a7".
            text[2 * i] = kHex[mac[i] >> 4];
            text[2 * i + 1] = kHex[mac[i] & 15];
        }
        // text has no NUL, so it is passed with its explicit length, and write_text adds the
        // terminator.
        const std::int32_t rc = write_text({text, sizeof text}, signature, RAVIXUTIL_SIGNATURE_SIZE);
        return rc < 0 ? rc : RAVIXUTIL_OK;
    } catch (...) {
        signature[0] = '\0';
        return RAVIXUTIL_ERR_CRYPTO;
    }
}

RAVIXUTIL_EXPORT int32_t RavixUtil_VerifySignature(const char* nonce, const char* key, const char* request,
                                                   const char* signature)
{
    if (nonce == nullptr || key == nullptr || request == nullptr || signature == nullptr)
        return RAVIXUTIL_ERR_ARGUMENT;
    try {
        unsigned char expected[32];
        // The expected value is computed first, so a subkey or crypto failure is reported as such,
        // even when the signature is malformed.
        if (const std::int32_t rc = compute_signature(nonce, key, request, expected); rc != RAVIXUTIL_OK)
            return rc;
        // Bounded read: one character past the expected length tells "too long".
        if (strnlen(signature, RAVIXUTIL_SIGNATURE_LENGTH + 1) != RAVIXUTIL_SIGNATURE_LENGTH)
            return RAVIXUTIL_ERR_REJECTED;
        unsigned char given[32];
        for (std::size_t i = 0; i < sizeof given; ++i) {
            const int hi = vs::hex_value(signature[2 * i]);
            const int lo = vs::hex_value(signature[2 * i + 1]);
            // hex_value is negative for a character that is not a hex digit, and the signature is
            // then refused.
            if (hi < 0 || lo < 0)
                return RAVIXUTIL_ERR_REJECTED;
            given[i] = static_cast<unsigned char>(hi << 4 | lo);
        }
        // The comparison is on the decoded bytes and in constant time, so its timing does not show
        // how many bytes match.
        return vs::crypto::equal_constant_time(expected, given, sizeof given) ? RAVIXUTIL_OK : RAVIXUTIL_ERR_REJECTED;
    } catch (...) {
        return RAVIXUTIL_ERR_CRYPTO;
    }
}

RAVIXUTIL_EXPORT int32_t RavixUtil_AESEncrypt(const char* nonce, const char* plain, int32_t length, char* out,
                                              int32_t out_size)
{
    if (out == nullptr || out_size <= 0)
        return RAVIXUTIL_ERR_ARGUMENT;
    // Cleared first, so every later error leaves out empty.
    out[0] = '\0';
    // A null plain is accepted only when length is zero.
    if (nonce == nullptr || length < 0 || (plain == nullptr && length > 0))
        return RAVIXUTIL_ERR_ARGUMENT;
    try {
        const auto plain_size = static_cast<std::size_t>(length);
        // Refuse before any work when the text cannot fit (sizes in size_t: no wrap).
        if (vs::base64url_length(plain_size + vs::kSealOverhead) >= static_cast<std::size_t>(out_size))
            return RAVIXUTIL_ERR_TOO_SMALL;
        vs::SecretKey subkey;
        if (const std::int32_t rc = vs::site_subkey(RAVIXUTIL_LABEL_REQUEST, subkey); rc != RAVIXUTIL_OK)
            return rc;
        // The nonce is bound as associated data, so decryption needs the same nonce string or
        // aead_open fails.
        const auto sealed = vs::aead_seal(
            subkey, {reinterpret_cast<const std::uint8_t*>(plain), plain_size}, as_bytes(nonce));
        if (!sealed)
            return RAVIXUTIL_ERR_CRYPTO;
        const std::int32_t rc = write_text(vs::base64url_encode(*sealed), out, static_cast<std::size_t>(out_size));
        // Success reports RAVIXUTIL_OK, not the length written.
        return rc < 0 ? rc : RAVIXUTIL_OK;
    } catch (...) {
        out[0] = '\0';
        return RAVIXUTIL_ERR_CRYPTO;
    }
}

RAVIXUTIL_EXPORT int32_t RavixUtil_AESDecrypt(const char* nonce, const char* data, char* plain, int32_t plain_size)
{
    if (plain == nullptr || plain_size <= 0)
        return RAVIXUTIL_ERR_ARGUMENT;
    plain[0] = '\0';
    if (nonce == nullptr || data == nullptr)
        return RAVIXUTIL_ERR_ARGUMENT;
    try {
        const auto sealed = vs::base64url_decode(data);
        // A sealed value shorter than the overhead cannot hold a body and is refused before any
        // key work.
        if (!sealed || sealed->size() < vs::kSealOverhead)
            return RAVIXUTIL_ERR_REJECTED;
        // The body length is the sealed size minus the overhead, and plain_size must exceed it by
        // one to hold the NUL.
        if (sealed->size() - vs::kSealOverhead >= static_cast<std::size_t>(plain_size))
            return RAVIXUTIL_ERR_TOO_SMALL;
        vs::SecretKey subkey;
        if (const std::int32_t rc = vs::site_subkey(RAVIXUTIL_LABEL_REQUEST, subkey); rc != RAVIXUTIL_OK)
            return rc;
        const auto opened = vs::aead_open(subkey, *sealed, as_bytes(nonce));
        if (!opened)
            return RAVIXUTIL_ERR_REJECTED;
        // The returned count covers the whole plain text, which may itself contain NUL bytes, so
        // callers should rely on it rather than on strlen.
        const auto& bytes = opened->bytes();
        if (!bytes.empty())
            std::memcpy(plain, bytes.data(), bytes.size());
        plain[bytes.size()] = '\0';
        return static_cast<std::int32_t>(bytes.size());
    } catch (...) {
        plain[0] = '\0';
        return RAVIXUTIL_ERR_CRYPTO;
    }
}

RAVIXUTIL_EXPORT int32_t RavixUtil_DecryptDeviceInfo(const char* reply, char* info, char* mac, char* nonce,
                                                     int32_t* out1, int32_t* out2, int32_t* out3,
                                                     int32_t* pwd_change, char* ip)
{
    if (info == nullptr || mac == nullptr || nonce == nullptr || ip == nullptr || out1 == nullptr ||
        out2 == nullptr || out3 == nullptr || pwd_change == nullptr)
        return 0;
    // Every output is cleared before any other check, so each 0 return leaves them empty or zero.
    info[0] = mac[0] = nonce[0] = ip[0] = '\0';
    *out1 = *out2 = *out3 = *pwd_change = 0;
    if (reply == nullptr)
        return 0;
    try {
        const auto item = vs::find_secure_item(reply);
        // A value longer than the largest sealed layout cannot open: refuse it unread.
        if (!item || item->size() > vs::base64url_length(vs::kDeviceInfoMaxSize + vs::kSealOverhead))
            return 0;
        // Decoding happens only after the length cap above.
        const auto sealed = vs::base64url_decode(*item);
        if (!sealed || sealed->size() < vs::kSealOverhead)
            return 0;
        vs::SecretKey subkey;
        if (vs::site_subkey(RAVIXUTIL_LABEL_DISCOVERY, subkey) != RAVIXUTIL_OK)
            return 0;
        // No associated data is used, matching the sealing side below.
        const auto opened = vs::aead_open(subkey, *sealed, {});
        if (!opened)
            return 0;
        const auto d = vs::decode_device_info(opened->bytes());
        if (!d)
            return 0;
        // Every field was checked against its buffer by decode_device_info.
        write_text(d->info, info, RAVIXUTIL_INFO_SIZE);
        write_text(d->mac, mac, RAVIXUTIL_MAC_SIZE);
        write_text(d->nonce, nonce, RAVIXUTIL_NONCE_SIZE);
        write_text(d->ip, ip, RAVIXUTIL_IP_SIZE);
        *out1 = d->value1;
        *out2 = d->value2;
        *out3 = d->value3;
        *pwd_change = d->pwd_change;
        return 1;
    } catch (...) {
        // write_text may already have filled some buffers before an exception, so all of them are
        // cleared again.
        clear_text(info, RAVIXUTIL_INFO_SIZE);
        clear_text(mac, RAVIXUTIL_MAC_SIZE);
        clear_text(nonce, RAVIXUTIL_NONCE_SIZE);
        clear_text(ip, RAVIXUTIL_IP_SIZE);
        *out1 = *out2 = *out3 = *pwd_change = 0;
        return 0;
    }
}

RAVIXUTIL_EXPORT int32_t RavixUtil_SealDeviceInfo(const char* info, const char* mac, const char* nonce,
                                                  int32_t value1, int32_t value2, int32_t value3,
                                                  int32_t pwd_change, const char* ip, char* reply,
                                                  int32_t reply_size)
{
    if (reply == nullptr || reply_size <= 0)
        return RAVIXUTIL_ERR_ARGUMENT;
    reply[0] = '\0';
    if (info == nullptr || mac == nullptr || nonce == nullptr || ip == nullptr)
        return RAVIXUTIL_ERR_ARGUMENT;
    try {
        // Bounded reads: a field one byte over its limit is already refused.
        vs::DeviceInfo d;
        // strnlen never reads beyond the buffer size. A field holding SIZE characters with no NUL
        // gets length SIZE, one over its limit, and device_info_valid refuses it.
        d.info.assign(info, strnlen(info, RAVIXUTIL_INFO_SIZE));
        d.mac.assign(mac, strnlen(mac, RAVIXUTIL_MAC_SIZE));
        d.nonce.assign(nonce, strnlen(nonce, RAVIXUTIL_NONCE_SIZE));
        d.ip.assign(ip, strnlen(ip, RAVIXUTIL_IP_SIZE));
        d.value1 = value1;
        d.value2 = value2;
        d.value3 = value3;
        d.pwd_change = pwd_change;
        if (!vs::device_info_valid(d))
            return RAVIXUTIL_ERR_ARGUMENT;
        // d has been validated just above, as encode_device_info requires.
        const auto content = vs::encode_device_info(d);
        constexpr std::string_view item = RAVIXUTIL_SECURE_ITEM;
        // The fit is checked before any key is derived or anything is sealed, so a buffer that is
        // too small costs no crypto work.
        if (item.size() + vs::base64url_length(content.size() + vs::kSealOverhead) >=
            static_cast<std::size_t>(reply_size))
            return RAVIXUTIL_ERR_TOO_SMALL;
        vs::SecretKey subkey;
        if (const std::int32_t rc = vs::site_subkey(RAVIXUTIL_LABEL_DISCOVERY, subkey); rc != RAVIXUTIL_OK)
            return rc;
        const auto sealed = vs::aead_seal(subkey, content, {});
        if (!sealed)
            return RAVIXUTIL_ERR_CRYPTO;
        // Unlike the other entry points, success returns the reply's length from write_text, not
        // RAVIXUTIL_OK.
        return write_text(std::string(item) + vs::base64url_encode(*sealed), reply,
                          static_cast<std::size_t>(reply_size));
    } catch (...) {
        reply[0] = '\0';
        return RAVIXUTIL_ERR_CRYPTO;
    }
}

RAVIXUTIL_EXPORT int32_t RavixUtil_MakeNonce(char* nonce, int32_t nonce_size)
{
    if (nonce == nullptr || nonce_size <= 0)
        return RAVIXUTIL_ERR_ARGUMENT;
    nonce[0] = '\0';
    // The buffer needs RAVIXUTIL_NONCE_LENGTH + 1 bytes to hold the NUL.
    if (nonce_size <= RAVIXUTIL_NONCE_LENGTH)
        return RAVIXUTIL_ERR_TOO_SMALL;
    try {
        unsigned char random[16];
        // 16 bytes come from the system generator and are then encoded as base64url.
        if (!vs::crypto::random_bytes(random))
            return RAVIXUTIL_ERR_CRYPTO;
        // Success returns the length of the nonce text.
        return write_text(vs::base64url_encode(random), nonce, static_cast<std::size_t>(nonce_size));
    } catch (...) {
        nonce[0] = '\0';
        return RAVIXUTIL_ERR_CRYPTO;
    }
}

}  // extern "C"
