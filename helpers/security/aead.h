// AES-256-GCM with a random 96-bit IV carried in front of the cipher text:
// sealed = iv[12] | cipher text | tag[16].
#pragma once

#include "secret.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vant::security {

inline constexpr std::size_t kIvSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kSealOverhead = kIvSize + kTagSize;

// Nothing when the crypto library fails (no random bytes, no memory).
std::optional<std::vector<std::uint8_t>> aead_seal(const SecretKey& key, std::span<const std::uint8_t> plain,
                                                   std::span<const std::uint8_t> associated);

// The plain text only when the tag verifies; nothing otherwise. The plain text
// of a sealed value that fails is never returned, even in part.
std::optional<SecretBytes> aead_open(const SecretKey& key, std::span<const std::uint8_t> sealed,
                                     std::span<const std::uint8_t> associated);

}  // namespace vant::security
