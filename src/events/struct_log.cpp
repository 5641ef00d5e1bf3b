/*
 * Checks the block header of a command 121 reply against the schema's "transaction" line and, on a
 * match, has the record codec convert the block to text in place. struct_log_to_text splits the
 * schema twice: once inside struct_log_matches and once for the codec.
 */
#include "events/struct_log.h"

#include <new>

#include "common/result_code.h"
#include "tables/record_codec.h"
#include "tables/schema.h"
#include "tables/text_scan.h"

namespace vant::events {
namespace {

constexpr std::string_view kEventTable = "transaction";

// Whether a value "<type letter><id>" of the line's later pairs names the id.
bool line_has_field(std::string_view line, int32_t id) {
    // The first item is skipped as the table pair; the first character of each later value is the
    // type letter, so "i7" names id 7.
    ItemReader items(line, ',');
    std::string_view item;
    items.next(item);  // the table pair
    while (items.next(item)) {
        const KeyValue kv = split_key_value(item);
        if (!kv.has_key || kv.value.empty()) continue;
        if (tables::parse_leading_int32(kv.value.substr(1)) == id) return true;
    }
    return false;
}

}  // namespace

int32_t struct_log_matches(std::string_view schema, std::span<const uint8_t> reply) {
    if (reply.empty()) return 0;
    if (reply.size() < 2) return rc::BAD_VALUE;
    // The table id and the field ids are read as signed bytes, so a byte of 200 compares as -56.
    const int32_t table_id = static_cast<int8_t>(reply[0]);
    const size_t n = reply[1];
    if (reply.size() < 2 + n) return rc::BAD_VALUE;
    try {
        const tables::Schema lines(up_to_nul(schema));
        for (std::string_view line : lines.lines()) {
            const KeyValue first = split_key_value(first_item(line, ','));
            if (!first.has_key || first.key != kEventTable) continue;
            if (tables::parse_leading_int32(first.value) != table_id) continue;
            for (size_t k = 0; k < n; ++k)
                if (!line_has_field(line, static_cast<int8_t>(reply[2 + k]))) return 0;
            // Only the first line naming the table id decides; a later line with the same id is
            // never tried.
            return 1;
        }
    } catch (const std::bad_alloc&) {
        return rc::NOT_PARSABLE;
    }
    return 0;
}

int32_t struct_log_to_text(std::string_view schema, uint8_t* buffer, size_t reply_length, size_t buffer_size) {
    const int32_t match = struct_log_matches(schema, std::span<const uint8_t>(buffer, reply_length));
    // A non-match or an error returns before anything is written, so the block stays in buffer.
    if (match <= 0) return match;
    try {
        const tables::Schema parsed(up_to_nul(schema));
        return tables::block_to_text_in_place(parsed, buffer, reply_length, buffer_size);
    } catch (const std::bad_alloc&) {
        return rc::NOT_PARSABLE;
    }
}

}  // namespace vant::events
