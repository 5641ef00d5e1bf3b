// The device-list cache: what secured panels told the latest searches, keyed
// by their MAC text (exact bytes). Process-wide, with a lock of its own;
// filled by searches, emptied only by clear().
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vant::discovery {

struct CachedDevice {
    int32_t value1 = 0, value2 = 0, value3 = 0;  // kept as the panel gave them, never read
    int32_t password_change = 0;                 // 1: the panel takes a new password by broadcast
    std::string nonce;
    std::string ip;
    std::string mac;
};

// Stores an entry under its MAC, replacing an earlier one.
void cache_store(CachedDevice device);
// The entry for exactly this MAC text.
std::optional<CachedDevice> cache_find(std::string_view mac);
void cache_clear();
std::size_t cache_size();

}  // namespace vant::discovery
