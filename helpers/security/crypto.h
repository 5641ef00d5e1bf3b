// The cryptographic primitives the helpers are built on: OpenSSL's libcrypto
// on Linux (crypto_openssl.cpp), CNG on Windows (crypto_cng.cpp). Every call
// returns false when the system library fails; outputs are then unspecified.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vant::security::crypto {

inline constexpr std::size_t kDigestSize = 32;
inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kGcmIvSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

bool sha256(std::span<const std::uint8_t> data, std::span<std::uint8_t, kDigestSize> out);
bool hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                 std::span<std::uint8_t, kDigestSize> out);
bool pbkdf2_hmac_sha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                        std::uint32_t iterations, std::span<std::uint8_t> out);
bool random_bytes(std::span<std::uint8_t> out);

// AES-256-GCM. seal writes body (plain.size() bytes) and the tag; open writes
// plain (body.size() bytes) and is true only when the tag verifies.
bool gcm_seal(std::span<const std::uint8_t, kAesKeySize> key, std::span<const std::uint8_t, kGcmIvSize> iv,
              std::span<const std::uint8_t> associated, std::span<const std::uint8_t> plain, std::uint8_t* body,
              std::span<std::uint8_t, kGcmTagSize> tag);
bool gcm_open(std::span<const std::uint8_t, kAesKeySize> key, std::span<const std::uint8_t, kGcmIvSize> iv,
              std::span<const std::uint8_t> associated, std::span<const std::uint8_t> body,
              std::span<const std::uint8_t, kGcmTagSize> tag, std::uint8_t* plain);

// Overwrites memory in a way the compiler keeps.
void cleanse(void* data, std::size_t size);
// Compares without an early exit, so the time taken tells nothing of where they differ.
bool equal_constant_time(const void* a, const void* b, std::size_t size);

}  // namespace vant::security::crypto
