// The structured real-time log: the reply to command 121 read as a record
// block of the panel's "transaction" table, checked against the schema and
// converted to result text by the record codec.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vant::events {

// Whether the block header in reply (table id, n, n field ids) names the
// schema's "transaction" table: the first schema line whose first pair is
// named exactly "transaction" with the block's table id as its value, and
// every field id of the block among that line's field values (type letter,
// then id). Returns 1 when it does, 0 when not (an empty reply included),
// -105 when the reply is shorter than its header, -106 when the schema
// cannot be split.
int32_t struct_log_matches(std::string_view schema, std::span<const uint8_t> reply);

// GetStructRTLog's conversion of the reply in the first reply_length bytes of
// buffer: 0 with the block kept when it does not match the schema, else the
// record codec's result with a capacity of buffer_size (the record count; -112
// when the text is longer, buffer as it was; the codec's other codes).
int32_t struct_log_to_text(std::string_view schema, uint8_t* buffer, size_t reply_length, size_t buffer_size);

}  // namespace vant::events
