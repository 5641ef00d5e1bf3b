/*
 * Seals and opens AES-256-GCM values laid out as iv, cipher text and tag in one byte vector.
 * Sealing allocates the whole output at once, fills the IV with fresh random bytes and has
 * gcm_seal write cipher text and tag in place. Opening splits its input at the same offsets and
 * returns the plain text only when gcm_open verifies the tag. Both refuse inputs whose sizes pass
 * INT_MAX.
 */
#include "aead.h"

#include <climits>

#include "crypto.h"

namespace vant::security {
namespace {

// Keeps the sealed total, plain size plus 28 bytes of overhead, within INT_MAX.
constexpr std::size_t kMaxChunk = INT_MAX - kSealOverhead;

}  // namespace

std::optional<std::vector<std::uint8_t>> aead_seal(const SecretKey& key, std::span<const std::uint8_t> plain,
                                                   std::span<const std::uint8_t> associated)
{
    if (plain.size() > kMaxChunk || associated.size() > INT_MAX)
        return std::nullopt;
    std::vector<std::uint8_t> sealed(kSealOverhead + plain.size());
    std::uint8_t* iv = sealed.data();
    std::uint8_t* body = iv + kIvSize;
    std::uint8_t* tag = body + plain.size();
    // A new random IV for each seal; if no random bytes come, nothing is returned.
    if (!crypto::random_bytes({iv, kIvSize}))
        return std::nullopt;
    if (!crypto::gcm_seal(std::span<const std::uint8_t, kKeySize>(key.data(), kKeySize),
                          std::span<const std::uint8_t, kIvSize>(iv, kIvSize), associated, plain, body,
                          std::span<std::uint8_t, kTagSize>(tag, kTagSize)))
        return std::nullopt;
    return sealed;
}

std::optional<SecretBytes> aead_open(const SecretKey& key, std::span<const std::uint8_t> sealed,
                                     std::span<const std::uint8_t> associated)
{
    // Fewer than 28 bytes cannot hold an IV and a tag; exactly 28 opens to an empty plain text.
    if (sealed.size() < kSealOverhead || sealed.size() > INT_MAX || associated.size() > INT_MAX)
        return std::nullopt;
    const std::size_t body_size = sealed.size() - kSealOverhead;
    const std::uint8_t* iv = sealed.data();
    const std::uint8_t* body = iv + kIvSize;
    const std::uint8_t* tag = body + body_size;

    SecretBytes plain(body_size);
    // A tag mismatch leaves the unverified bytes in `plain`, wiped as it goes.
    if (!crypto::gcm_open(std::span<const std::uint8_t, kKeySize>(key.data(), kKeySize),
                          std::span<const std::uint8_t, kIvSize>(iv, kIvSize), associated, {body, body_size},
                          std::span<const std::uint8_t, kTagSize>(tag, kTagSize), plain.bytes().data()))
        return std::nullopt;
    return plain;
}

}  // namespace vant::security
