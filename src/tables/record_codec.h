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
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/byte_buffer.h"
#include "tables/schema.h"
#include "tables/text_scan.h"

namespace vant::tables {

inline constexpr uint32_t kMaxResultText = 33554432;  // 32 MiB
inline constexpr uint32_t kMaxRecordBlock = 33554432;

// Value-level access to record blocks, for a peer that keeps values rather
// than text (the panel emulator). The text conversions below are built on
// the same header reader and value reader and writer, so the block layout
// lives here only.

// One value as a block carries it: the number of an i or L/l value, the
// bytes of a B, b, S or s value (a view into the block it was read from).
struct RawValue {
    uint64_t number = 0;
    std::span<const uint8_t> bytes;
};

// The header of a record block: table id, field count, field ids, with the
// schema's description of each field. Views point into the schema text.
class BlockHeader {
public:
    BlockHeader() = default;
    BlockHeader(const BlockHeader&) = delete;  // fields() points into the header's own field list
    BlockHeader& operator=(const BlockHeader&) = delete;

    // Reads the header. Returns 0, or -105 (shorter than its header), -113
    // (table id not in the schema), -114 (a field count that reads as
    // negative), -115 (a field id not in the table). A count of 0 is read as
    // such: a filter or selection without fields.
    int32_t read(const Schema& schema, std::span<const uint8_t> block);

    const TableRef& table() const { return table_; }
    // The field of each id of the header, in header order.
    std::span<const FieldDesc* const> fields() const { return columns_; }
    // Offset of the first record: 2 + the field count.
    size_t body_offset() const { return 2 + columns_.size(); }

private:
    TableRef table_;
    std::optional<TableFields> all_;
    std::vector<const FieldDesc*> columns_;
};

// Traces a value length that does not fit ("BufferToProtocol error
// steplen=...") and returns -105.
int32_t value_length_fault(long long length) noexcept;

// Reads one value of a kind from the start of rest. Returns the bytes it
// takes (0 for a kind without bytes), or -105 when its length runs past rest
// or past the kind's limit (4 bytes for i, 8 for L/l).
inline int32_t read_value(ValueKind kind, std::span<const uint8_t> rest, RawValue& out) noexcept {
    const size_t left = rest.size();
    const uint8_t* p = rest.data();
    switch (kind) {
        case ValueKind::Bytes16:
        case ValueKind::Text16: {
            if (left < 2) return value_length_fault(static_cast<long long>(left));
            const size_t k = static_cast<size_t>(p[0]) | static_cast<size_t>(p[1]) << 8;
            if (k > left - 2) return value_length_fault(static_cast<long long>(k));
            out.bytes = rest.subspan(2, k);
            return static_cast<int32_t>(2 + k);
        }
        case ValueKind::Bytes8:
        case ValueKind::Text8: {
            if (left < 1) return value_length_fault(0);
            const size_t k = p[0];
            if (k > left - 1) return value_length_fault(static_cast<long long>(k));
            out.bytes = rest.subspan(1, k);
            return static_cast<int32_t>(1 + k);
        }
        case ValueKind::Int32:
        case ValueKind::Int64: {
            if (left < 1) return value_length_fault(0);
            const size_t k = p[0];
            if (k > (kind == ValueKind::Int32 ? 4u : 8u) || k > left - 1)
                return value_length_fault(static_cast<int8_t>(p[0]));
            uint64_t x = 0;
            for (size_t j = 0; j < k; ++j) x |= static_cast<uint64_t>(p[1 + j]) << (8 * j);
            out.number = x;
            return static_cast<int32_t>(1 + k);
        }
        case ValueKind::None:
            return 0;
    }
    return 0;
}

// Bytes a value of a kind takes in a block (0 for a kind without bytes). An
// i value keeps its low 32 bits; zero numbers take the length byte alone.
inline size_t value_size(ValueKind kind, const RawValue& v) noexcept {
    switch (kind) {
        case ValueKind::Bytes16:
        case ValueKind::Text16: return 2 + v.bytes.size();
        case ValueKind::Bytes8:
        case ValueKind::Text8: return 1 + v.bytes.size();
        case ValueKind::Int32: return 1 + significant_bytes(v.number & 0xFFFFFFFFu);
        case ValueKind::Int64: return 1 + significant_bytes(v.number);
        case ValueKind::None: return 0;
    }
    return 0;
}

// Whether the value's bytes fit the length field of its kind (65535 for B and
// S, 255 for b and s).
inline bool value_fits(ValueKind kind, const RawValue& v) noexcept {
    switch (kind) {
        case ValueKind::Bytes16:
        case ValueKind::Text16: return v.bytes.size() <= 65535;
        case ValueKind::Bytes8:
        case ValueKind::Text8: return v.bytes.size() <= 255;
        default: return true;
    }
}

// Writes a value that fits (value_fits) at d, which holds value_size bytes.
inline void write_value(ValueKind kind, const RawValue& v, uint8_t* d) noexcept {
    switch (kind) {
        case ValueKind::Bytes16:
        case ValueKind::Text16:
        case ValueKind::Bytes8:
        case ValueKind::Text8: {
            const bool wide = kind == ValueKind::Bytes16 || kind == ValueKind::Text16;
            const size_t k = v.bytes.size();
            d[0] = static_cast<uint8_t>(k);
            if (wide) d[1] = static_cast<uint8_t>(k >> 8);
            if (k) std::memcpy(d + (wide ? 2 : 1), v.bytes.data(), k);
            return;
        }
        case ValueKind::Int32:
        case ValueKind::Int64: {
            const uint64_t x = kind == ValueKind::Int32 ? (v.number & 0xFFFFFFFFu) : v.number;
            const unsigned k = significant_bytes(x);
            d[0] = static_cast<uint8_t>(k);
            for (unsigned j = 0; j < k; ++j) d[1 + j] = static_cast<uint8_t>(x >> (8 * j));
            return;
        }
        case ValueKind::None:
            return;
    }
}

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

// The same conversion with the text written straight into buffer, for a
// caller that converts again and again: the block is first copied to
// block_area, which the caller keeps and which grows only when a block is
// larger than any before, so no text area is made, grown and copied back on
// every call. On failure the block is put back at the start of buffer; the
// bytes behind it may then hold part of the text. Never throws.
int32_t block_to_text_over(const Schema& schema, uint8_t* buffer, size_t block_length, uint64_t capacity,
                           std::vector<uint8_t>& block_area) noexcept;

// The same conversion for a block that lies in an area of its own (not
// overlapping buffer): the text is written straight into buffer, and buffer
// ends as if the block had been at its start and converted there: on
// success the block's bytes past the text's end follow the text, on failure
// the block is at the start of buffer. buffer holds max(block size,
// capacity) bytes. Never throws.
int32_t block_to_text_from(const Schema& schema, std::span<const uint8_t> block, uint8_t* buffer,
                           uint64_t capacity) noexcept;

// Which text values lines_to_block takes: any, or (for rows written to a
// panel) only those that its result text can carry back whole, without ","
// and line breaks, so that a table never becomes unreadable by its own writes.
enum class TextValues { kAny, kReadableBack };

// Appends the record block of the record lines for a table to out and returns
// the block's length, or a negative code: -101, -102, -103, -105 (an S/B value
// over 65535 bytes, an s/b value over 255, an i/L/l value without a digit or
// beyond its type: more than 4294967295 for i, 18446744073709551615 for L/l;
// with kReadableBack an S/s value holding "," or a line break), -106 (memory,
// a B/b value that is not whole Base64, more than 127 fields, or a block over
// max_block bytes). A refused value is traced with its field name. No line
// text gives a block of the table id and a field count of 0. On failure out
// may hold part of the block: discard it. Never throws.
int32_t lines_to_block(const TableRef& table, std::string_view lines, ByteBuffer& out,
                       uint64_t max_block = kMaxRecordBlock, TextValues text_values = TextValues::kAny) noexcept;

// As above, finding the table by name first: -100 when it is not in the schema.
int32_t lines_to_block(const Schema& schema, std::string_view table_name, std::string_view lines,
                       ByteBuffer& out, uint64_t max_block = kMaxRecordBlock) noexcept;

}  // namespace vant::tables
