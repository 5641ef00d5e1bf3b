// Byte containers for key material: wiped when they go out of scope, so no
// key or plain text lingers in freed memory.
#pragma once

#include "crypto.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vant::security {

// Size of every SecretKey; site_key.cpp asserts it equals the SHA-256 digest size.
inline constexpr std::size_t kKeySize = 32;

// A fixed 32-byte key, zero-initialised. With copying deleted it also has no move, so one object
// holds the bytes and callers pass it by reference.
class SecretKey {
public:
    SecretKey() = default;
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    // Wipes all 32 bytes, whether or not they were ever written.
    ~SecretKey() { crypto::cleanse(bytes_.data(), bytes_.size()); }

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    static constexpr std::size_t size() { return kKeySize; }

private:
    std::array<std::uint8_t, kKeySize> bytes_{};
};

// A variable-length secret that can be moved but never copied; the destructor wipes whatever the
// vector holds at that time.
class SecretBytes {
public:
    explicit SecretBytes(std::size_t n = 0) : bytes_(n) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&&) = default;
    SecretBytes& operator=(SecretBytes&&) = default;
    ~SecretBytes() { wipe(); }

    std::vector<std::uint8_t>& bytes() { return bytes_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    void wipe()
    {
        // An empty vector may have no storage to wipe, so the call is skipped.
        if (!bytes_.empty())
            crypto::cleanse(bytes_.data(), bytes_.size());
    }
    std::vector<std::uint8_t> bytes_;
};

}  // namespace vant::security
