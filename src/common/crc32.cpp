#include "common/crc32.h"

#include <zlib.h>

#include <climits>

namespace vant {

uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> bytes) {
    uLong value = crc;
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    // zlib takes 32-bit lengths; feed larger spans in pieces.
    while (left > 0) {
        uInt n = left > UINT_MAX ? UINT_MAX : static_cast<uInt>(left);
        value = ::crc32(value, p, n);
        p += n;
        left -= n;
    }
    return static_cast<uint32_t>(value);
}

uint32_t crc32(std::span<const uint8_t> bytes) { return crc32_update(0, bytes); }

}  // namespace vant
