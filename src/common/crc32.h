// The IEEE 802.3 CRC-32 of the bulk transfer and the frame checksum (reflected
// 0xEDB88320, initial 0xFFFFFFFF, result complemented): the value of zlib's
// crc32(), folded with carry-less multiplication where the processor has it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace vant {

uint32_t crc32(std::span<const uint8_t> bytes);
// Continues a CRC over more bytes: crc32_update(crc32(a), b) == crc32(a + b).
uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> bytes);

// Arithmetic on CRC-32s that never passes over the bytes again (len_b is the
// length of b; the cost is that of one small multiplication once the length's
// factor is known, and the last length's factor is kept per thread):
//   crc32_join(crc32(a), crc32(b), |b|)             == crc32(a + b)
//   crc32_remove_prefix(crc32(a + b), crc32(a), |b|) == crc32(b)
uint32_t crc32_join(uint32_t crc_a, uint32_t crc_b, std::size_t len_b);
uint32_t crc32_remove_prefix(uint32_t crc_ab, uint32_t crc_a, std::size_t len_b);
// crc32(b) where b ends a run whose CRC is known (crc_ab == crc32(a + b),
// crc_a == crc32(a)): short tails are taken from their bytes, long ones by
// the arithmetic above.
uint32_t crc32_of_tail(uint32_t crc_ab, uint32_t crc_a, std::span<const uint8_t> b);

}  // namespace vant
