/*
 * Implements the crypto.h primitives on OpenSSL's libcrypto. Most functions are a single library
 * call. The AES-256-GCM pair uses one EVP cipher context held in a unique_ptr, so it is freed on
 * every return. Lengths the library takes as int are checked against INT_MAX before the casts.
 * Seal and open feed the associated data, then the body, then finish; the tag is read after the
 * final step on seal and set before it on open.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace vant::security::crypto {
namespace {

// Deleter that lets CipherContext free the context on every exit path, including early returns.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// OpenSSL takes these lengths as int, so any size above INT_MAX must be refused before the
// static_cast<int>.
bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

bool sha256(std::span<const std::uint8_t> data, std::span<std::uint8_t, kDigestSize> out) {
    unsigned int size = 0;
    // EVP_Digest takes a size_t length, so no int check is needed. Success also requires the
    // reported length to equal the 32-byte output.
    return EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr) == 1 && size == out.size();
}

bool hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                 std::span<std::uint8_t, kDigestSize> out) {
    // Only the key length is an int in HMAC(); the message length is size_t.
    if (!fits_int(key.size())) return false;
    unsigned int size = 0;
    return HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), out.data(),
                &size) != nullptr &&
           size == out.size();
}

bool pbkdf2_hmac_sha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                        std::uint32_t iterations, std::span<std::uint8_t> out) {
    // iterations is also cast to int, so counts above INT_MAX are refused along with zero.
    if (!fits_int(password.size()) || !fits_int(salt.size()) || !fits_int(out.size()) || iterations == 0 ||
        iterations > static_cast<std::uint32_t>(INT_MAX))
        return false;
    return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                             salt.data(), static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                             static_cast<int>(out.size()), out.data()) == 1;
}

bool random_bytes(std::span<std::uint8_t> out) {
    return fits_int(out.size()) && RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

bool gcm_seal(std::span<const std::uint8_t, kAesKeySize> key, std::span<const std::uint8_t, kGcmIvSize> iv,
              std::span<const std::uint8_t> associated, std::span<const std::uint8_t> plain, std::uint8_t* body,
              std::span<std::uint8_t, kGcmTagSize> tag) {
    if (!fits_int(associated.size()) || !fits_int(plain.size())) return false;
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    // The key and iv spans are fixed at 32 and 12 bytes, the AES-256 key size and the default GCM
    // IV length, so no IV-length ctrl call is needed.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), iv.data()) != 1) return false;
    // Associated data goes through an update with a null output and must come before the body.
    // Empty inputs skip their update call.
    if (!associated.empty() &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &n, associated.data(), static_cast<int>(associated.size())) != 1)
        return false;
    if (!plain.empty() && EVP_EncryptUpdate(ctx.get(), body, &n, plain.data(), static_cast<int>(plain.size())) != 1)
        return false;
    // In GCM the final step writes no bytes, so body + plain.size() is only a position. The tag
    // exists only after the final step, so GET_TAG must follow it.
    return EVP_EncryptFinal_ex(ctx.get(), body + plain.size(), &n) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), tag.data()) == 1;
}

bool gcm_open(std::span<const std::uint8_t, kAesKeySize> key, std::span<const std::uint8_t, kGcmIvSize> iv,
              std::span<const std::uint8_t> associated, std::span<const std::uint8_t> body,
              std::span<const std::uint8_t, kGcmTagSize> tag, std::uint8_t* plain) {
    if (!fits_int(associated.size()) || !fits_int(body.size())) return false;
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), iv.data()) != 1) return false;
    if (!associated.empty() &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &n, associated.data(), static_cast<int>(associated.size())) != 1)
        return false;
    // Plain bytes are written before the tag is checked; when the function returns false, the
    // caller must discard them.
    if (!body.empty() && EVP_DecryptUpdate(ctx.get(), plain, &n, body.data(), static_cast<int>(body.size())) != 1)
        return false;
    // OpenSSL takes the expected tag through a non-const pointer; it only reads it.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                            const_cast<std::uint8_t*>(tag.data())) != 1)
        return false;
    // The final step checks the tag set above and returns a value other than 1 on mismatch. In GCM
    // it emits no bytes; final_block only gives it a place to write.
    std::uint8_t final_block[16];
    return EVP_DecryptFinal_ex(ctx.get(), final_block, &n) == 1;
}

void cleanse(void* data, std::size_t size) {
    if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

// CRYPTO_memcmp returns zero for equal buffers and takes time independent of where they differ.
bool equal_constant_time(const void* a, const void* b, std::size_t size) { return CRYPTO_memcmp(a, b, size) == 0; }

}  // namespace vant::security::crypto
