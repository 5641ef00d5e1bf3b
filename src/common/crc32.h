// The IEEE 802.3 CRC-32 of the bulk transfer and the frame checksum (reflected
// 0xEDB88320, initial 0xFFFFFFFF, result complemented): the value of zlib's
// crc32(), folded with carry-less multiplication where the processor has it.
#pragma once
#include <cstdint>
#include <span>

namespace vant {

uint32_t crc32(std::span<const uint8_t> bytes);
// Continues a CRC over more bytes: crc32_update(crc32(a), b) == crc32(a + b).
uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> bytes);

}  // namespace vant
