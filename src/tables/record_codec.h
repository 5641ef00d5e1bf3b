// The record codec: converts between a panel's binary record blocks and the
// text the host reads and writes, driven by the table schema. It is the one
// codec for table reads and writes, the structured real-time log and the
// exported conversions.
//
// Record block: table id, n, n field ids (one byte each, read as signed), then
// records back to back, each the n values in header order:
//   B, S  2-byte little-endian length, then the bytes / characters (<= 65535)
//   b, s  1-byte length, then the bytes / characters (<= 255)
//   i     1-byte length 0..4, then that many little-endian bytes (0 bytes = 0)
//   L, l  1-byte length 0..8, likewise
//   other letters carry nothing.
//
// Result text: the field names joined by ",", then one line per record with
// the values joined by ","; every line ends in "\r\n". B/b values show as
// Base64, S/s as their characters up to the first NUL, i as unsigned decimal,
// L/l as unsigned 64-bit decimal. Values are neither quoted nor escaped.
//
// Record lines: one record per line, tab-separated name=value items; the
// first line fixes the fields and their order (names as the schema spells
// them), later lines name the same fields in the same order (without regard
// to case). Items without "=" or without a name are skipped but counted.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "common/byte_buffer.h"
#include "tables/schema.h"

namespace vant::tables {

// Result codes of the codec and the schema lookups behind it.
namespace codec_error {
inline constexpr int32_t kNoTable = -100;         // table name not in the schema
inline constexpr int32_t kNoField = -101;         // a record-line name is not a field of the table
inline constexpr int32_t kItemCount = -102;       // a line has another item count than the first
inline constexpr int32_t kItemName = -103;        // a line names another field than the first at that place
inline constexpr int32_t kBadValue = -105;        // a length runs past the block, or a value past its type's limit
inline constexpr int32_t kNoMemory = -106;        // memory exhausted, text not parsable, block over its limit
inline constexpr int32_t kTextTooLong = -112;     // result text over the capacity
inline constexpr int32_t kUnknownTableId = -113;  // table id of the block not in the schema
inline constexpr int32_t kNoFieldCount = -114;    // field count below 1
inline constexpr int32_t kUnknownFieldId = -115;  // a field id of the block not in the table
}  // namespace codec_error

inline constexpr uint32_t kMaxResultText = 33554432;  // 32 MiB
inline constexpr uint32_t kMaxRecordBlock = 33554432;

// Appends the result text of a record block to out and returns the number of
// records (0 or more), or a negative code: -105, -106, -113, -114, -115, and
// -112 when the text would pass max_text bytes (or out is an external buffer
// that cannot hold it). On failure out may hold part of the text after its
// previous content: discard it. Never throws.
//
// A block that ends between two fields of a record gives a last line that
// stops after the "," of its last complete field, and that record counts.
// When no field of the block carries bytes, the text is the header line alone.
int32_t block_to_text(const Schema& schema, std::span<const uint8_t> block, ByteBuffer& out,
                      uint64_t max_text = kMaxResultText) noexcept;

// The conversion the exported BufferToProtocolData(Ex), GetDeviceData and the
// structured real-time log perform: the record block in the first
// block_length bytes of buffer becomes result text, copied over the start of
// buffer without a terminator when it is at most capacity bytes (and at most
// 32 MiB); bytes after it keep their contents. Returns the record count or a
// negative code; on every failure (-112 included) buffer is left as it was.
// The caller guarantees that buffer holds max(block_length, capacity) bytes.
int32_t block_to_text_in_place(const Schema& schema, uint8_t* buffer, size_t block_length,
                               uint64_t capacity) noexcept;

// Appends the record block of the record lines for a table to out and returns
// the block's length, or a negative code: -101, -102, -103, -105 (an S/B value
// over 65535 bytes, an s/b value over 255), -106 (memory, a B/b value that is
// not whole Base64, more than 127 fields, or a block over max_block bytes).
// No line text gives a block of the table id and a field count of 0. On
// failure out may hold part of the block: discard it. Never throws.
int32_t lines_to_block(const TableRef& table, std::string_view lines, ByteBuffer& out,
                       uint64_t max_block = kMaxRecordBlock) noexcept;

// As above, finding the table by name first: -100 when it is not in the schema.
int32_t lines_to_block(const Schema& schema, std::string_view table_name, std::string_view lines,
                       ByteBuffer& out, uint64_t max_block = kMaxRecordBlock) noexcept;

}  // namespace vant::tables
