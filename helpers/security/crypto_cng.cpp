/*
 * Implements the crypto.h primitives on Windows CNG (bcrypt). Provider and GcmKey own the
 * algorithm and key handles opened for one call, so nothing is cached between calls and every
 * handle is released on each return path. SHA-256 and HMAC share digest, which picks the HMAC
 * provider flag from its keyed argument. The GCM pair builds a fresh GcmKey and an
 * authenticated-mode block from mode_info. Every size is first checked against ULONG, because CNG
 * takes 32-bit lengths while spans carry size_t.
 */
#include "crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <climits>

namespace vant::security::crypto {
namespace {

// Follows the NT_SUCCESS convention: success and informational statuses are non-negative, while
// warnings and errors have the high bit set and are negative.
bool ok(NTSTATUS status) { return status >= 0; }
// ULONG is 32 bits on Windows, so a larger span must be refused here rather than truncated by the
// static_cast<ULONG> each caller applies afterwards.
bool fits_ulong(std::size_t n) { return n <= ULONG_MAX; }
// Lets const input spans be passed to parameters that CNG declares as non-const PUCHAR.
PUCHAR bytes(const std::uint8_t* p) { return const_cast<PUCHAR>(p); }

// An algorithm provider, closed when it goes.
class Provider {
public:
    // On failure the handle is forced back to null, which is the only failure signal; callers must
    // test get() before using the provider.
    Provider(LPCWSTR algorithm, ULONG flags) {
        if (!ok(BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, flags))) handle_ = nullptr;
    }
    ~Provider() {
        // Closes only a handle that actually opened.
        if (handle_ != nullptr) BCryptCloseAlgorithmProvider(handle_, 0);
    }
    // A copy would close the same handle twice.
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
    BCRYPT_ALG_HANDLE get() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// Shared by sha256 and hmac_sha256. keyed selects an HMAC provider and passes key as the secret;
// when keyed is false, key is ignored. Once BCryptCreateHash succeeds, the hash object is
// destroyed on both outcomes; if it fails, there is nothing to destroy.
bool digest(std::span<const std::uint8_t> key, bool keyed, std::span<const std::uint8_t> data,
            std::span<std::uint8_t, kDigestSize> out) {
    if (!fits_ulong(key.size()) || !fits_ulong(data.size())) return false;
    Provider provider(BCRYPT_SHA256_ALGORITHM, keyed ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0);
    if (provider.get() == nullptr) return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!ok(BCryptCreateHash(provider.get(), &hash, nullptr, 0, keyed ? bytes(key.data()) : nullptr,
                             keyed ? static_cast<ULONG>(key.size()) : 0, 0)))
        return false;
    // && skips FinishHash after a failed HashData. out always has 32 bytes, the SHA-256 digest
    // size that FinishHash requires.
    const bool done = ok(BCryptHashData(hash, bytes(data.data()), static_cast<ULONG>(data.size()), 0)) &&
                      ok(BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0));
    BCryptDestroyHash(hash);
    return done;
}

// An AES-256 key in GCM chaining, destroyed when it goes.
class GcmKey {
public:
    // provider_ is constructed first because it is declared before key_. Any failed step leaves
    // key_ null, which is the single error signal callers check.
    explicit GcmKey(std::span<const std::uint8_t, kAesKeySize> key) : provider_(BCRYPT_AES_ALGORITHM, 0) {
        if (provider_.get() == nullptr) return;
        // sizeof on the wide literal counts its terminating NUL, so the property value is passed
        // as a complete null-terminated string.
        if (!ok(BCryptSetProperty(provider_.get(), BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                                  sizeof(BCRYPT_CHAIN_MODE_GCM), 0)))
            return;
        if (!ok(BCryptGenerateSymmetricKey(provider_.get(), &key_, nullptr, 0, bytes(key.data()),
                                           static_cast<ULONG>(key.size()), 0)))
            key_ = nullptr;
    }
    // The body runs before members are destroyed, so the key is released while provider_ is still
    // open.
    ~GcmKey() {
        if (key_ != nullptr) BCryptDestroyKey(key_);
    }
    GcmKey(const GcmKey&) = delete;
    GcmKey& operator=(const GcmKey&) = delete;
    BCRYPT_KEY_HANDLE get() const { return key_; }

private:
    // Declaration order matters: provider_ must be built before key_ and outlive it.
    Provider provider_;
    BCRYPT_KEY_HANDLE key_ = nullptr;
};

// Fills the authenticated-mode block for one call. tag is the output for BCryptEncrypt and the
// expected value for BCryptDecrypt. BCRYPT_INIT_AUTH_MODE_INFO zeroes the block and sets its size
// and version fields.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO mode_info(std::span<const std::uint8_t, kGcmIvSize> iv,
                                                std::span<const std::uint8_t> associated, std::uint8_t* tag) {
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = bytes(iv.data());
    info.cbNonce = static_cast<ULONG>(iv.size());
    // With no associated data, null is passed with length zero.
    info.pbAuthData = associated.empty() ? nullptr : bytes(associated.data());
    info.cbAuthData = static_cast<ULONG>(associated.size());
    info.pbTag = tag;
    info.cbTag = static_cast<ULONG>(kGcmTagSize);
    return info;
}

}  // namespace

bool sha256(std::span<const std::uint8_t> data, std::span<std::uint8_t, kDigestSize> out) {
    // An empty key with keyed false gives a plain SHA-256 provider.
    return digest({}, false, data, out);
}

bool hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                 std::span<std::uint8_t, kDigestSize> out) {
    // An empty HMAC key is valid; CNG wants a non-null pointer for it.
    static const std::uint8_t kNoKey[1] = {0};
    return digest(key.empty() ? std::span<const std::uint8_t>(kNoKey, 0) : key, true, message, out);
}

bool pbkdf2_hmac_sha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                        std::uint32_t iterations, std::span<std::uint8_t> out) {
    // Zero iterations is refused. The count goes to CNG as a 64-bit value, so no upper bound is
    // checked here.
    if (!fits_ulong(password.size()) || !fits_ulong(salt.size()) || !fits_ulong(out.size()) || iterations == 0)
        return false;
    // CNG's PBKDF2 takes its PRF as an HMAC-capable provider, hence the HMAC flag on SHA-256.
    Provider provider(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    if (provider.get() == nullptr) return false;
    return ok(BCryptDeriveKeyPBKDF2(provider.get(), bytes(password.data()), static_cast<ULONG>(password.size()),
                                    bytes(salt.data()), static_cast<ULONG>(salt.size()), iterations, out.data(),
                                    static_cast<ULONG>(out.size()), 0));
}

bool random_bytes(std::span<std::uint8_t> out) {
    // A null algorithm handle combined with BCRYPT_USE_SYSTEM_PREFERRED_RNG uses the system's
    // default generator, so no provider is opened.
    return fits_ulong(out.size()) && ok(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool gcm_seal(std::span<const std::uint8_t, kAesKeySize> key, std::span<const std::uint8_t, kGcmIvSize> iv,
              std::span<const std::uint8_t> associated, std::span<const std::uint8_t> plain, std::uint8_t* body,
              std::span<std::uint8_t, kGcmTagSize> tag) {
    if (!fits_ulong(associated.size()) || !fits_ulong(plain.size())) return false;
    GcmKey handle(key);
    if (handle.get() == nullptr) return false;
    auto info = mode_info(iv, associated, tag.data());
    ULONG done = 0;
    // GCM gives exactly one body byte per plain byte and takes no padding flag. The done check
    // turns any short output into failure.
    return ok(BCryptEncrypt(handle.get(), bytes(plain.data()), static_cast<ULONG>(plain.size()), &info, nullptr, 0,
                            body, static_cast<ULONG>(plain.size()), &done, 0)) &&
           done == plain.size();
}

bool gcm_open(std::span<const std::uint8_t, kAesKeySize> key, std::span<const std::uint8_t, kGcmIvSize> iv,
              std::span<const std::uint8_t> associated, std::span<const std::uint8_t> body,
              std::span<const std::uint8_t, kGcmTagSize> tag, std::uint8_t* plain) {
    if (!fits_ulong(associated.size()) || !fits_ulong(body.size())) return false;
    GcmKey handle(key);
    if (handle.get() == nullptr) return false;
    // bytes drops const only because the mode-info field is non-const.
    auto info = mode_info(iv, associated, bytes(tag.data()));
    ULONG done = 0;
    // A tag that does not verify fails the call (STATUS_AUTH_TAG_MISMATCH).
    return ok(BCryptDecrypt(handle.get(), bytes(body.data()), static_cast<ULONG>(body.size()), &info, nullptr, 0,
                            plain, static_cast<ULONG>(body.size()), &done, 0)) &&
           done == body.size();
}

void cleanse(void* data, std::size_t size) {
    // Null or empty input is skipped, so callers may pass an empty buffer as it is.
    if (data != nullptr && size > 0) SecureZeroMemory(data, size);
}

bool equal_constant_time(const void* a, const void* b, std::size_t size) {
    // Reads through volatile pointers force a load of every byte, so the loop cannot be turned
    // into an early-exit compare. Differences are OR-accumulated: 0x5A against 0x5B sets diff to
    // 0x01, and that bit stays set to the end.
    const auto* x = static_cast<const volatile std::uint8_t*>(a);
    const auto* y = static_cast<const volatile std::uint8_t*>(b);
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < size; ++i) diff |= static_cast<std::uint8_t>(x[i] ^ y[i]);
    return diff == 0;
}

}  // namespace vant::security::crypto
