// Held "NewRecord" reads and their settling, over the protocol layer's
// exchanges (see held_new_records.h).
#include "tables/held_new_records.h"

#include <cstring>
#include <vector>

#include "common/result_code.h"
#include "common/timeout.h"
#include "platform/debug.h"
#include "protocol/bulk.h"
#include "protocol/exchange.h"
#include "tables/read_request.h"
#include "tables/record_codec.h"
#include "tables/schema.h"
#include "vantsdk/talven.h"

namespace vant::tables {
namespace {

using protocol::Session;

// The area size passed to reply_value when it reads a follow-up's answer.
constexpr int32_t kFollowUpReplyArea = 256;

// One follow-up (25 or 26) carrying the table id. Returns 0, the exchange's
// negative code, or the refusal as a negative code.
int32_t follow_up(Session& session, uint16_t command, int32_t table_id, int32_t timeout_ms) {
    // The request is a single byte: the table id's low 8 bits.
    const uint8_t request[1] = {static_cast<uint8_t>(table_id)};
    protocol::ReplyView reply;
    int32_t result = protocol::exchange(session, command, request, timeout_ms, reply);
    if (result == 0) result = protocol::reply_value(reply, kFollowUpReplyArea);
    if (result < 0) return result;
    // An answer other than CMD_ACK_OK is a refusal: a positive value such as 7 becomes -7, and
    // zero becomes REFUSED, so a refusal never returns 0.
    if (reply.code != CMD_ACK_OK) return result > 0 ? -result : rc::REFUSED;
    return 0;
}

}  // namespace

int32_t read_new_records_held(Session& session, std::string_view schema_text, int32_t timeout_ms, char* buffer,
                              int32_t buffer_size, const char* table_name, const char* field_names,
                              const char* filter) {
    // The schema text is parsed again on each call; an unknown table_name gives MISSING_ARGUMENT
    // before anything is sent.
    Schema schema(schema_text);
    auto table = schema.table_by_name(table_name);
    if (!table) return rc::MISSING_ARGUMENT;
    std::vector<uint8_t> request;
    int32_t built = encode_read_request(*table, field_names ? field_names : "*", filter ? filter : "", true, request);
    if (built < 0) return built;
    // The request goes into the caller's buffer, which read_command_data then fills with the
    // reply; a negative size or a request that does not fit returns TOO_LONG without any exchange.
    if (buffer_size < 0 || request.size() > static_cast<size_t>(buffer_size)) return rc::TOO_LONG;
    std::memcpy(buffer, request.data(), request.size());
    uint16_t command = CMD_GET_DATA;
    // command and length are in-out: on return they hold the reply code and the reply's length.
    int32_t length = buffer_size;
    int32_t result = protocol::read_command_data(session, command, reinterpret_cast<uint8_t*>(buffer), length,
                                                 static_cast<int32_t>(request.size()),
                                                 scaled_timeout(static_cast<int64_t>(timeout_ms) * 30));
    platform::trace("held NewRecord read result=%d,cmd=%d,buflen=%d", result, command, length);
    int32_t converted = rc::REFUSED;
    if (command == CMD_ACK_OK && result >= 0) {
        // A length outside 0..buffer_size is refused; otherwise the text replaces the block in the
        // same buffer.
        converted = length >= 0 && length <= buffer_size
                        ? block_to_text_in_place(schema, reinterpret_cast<uint8_t*>(buffer),
                                                 static_cast<size_t>(length), static_cast<uint64_t>(buffer_size))
                        : rc::BAD_VALUE;
    } else {
        converted = result < 0 ? result : (result > 0 ? -result : rc::REFUSED);
    }
    // Rows the caller does not get as text must not stay pending: let them go now.
    if (converted < 0) follow_up(session, CMD_NEW_RECORD_FAILED, table->id, timeout_ms);
    return converted;
}

int32_t settle_new_records(Session& session, std::string_view schema_text, int32_t timeout_ms,
                           const char* table_name, bool delivered) {
    Schema schema(schema_text);
    auto table = schema.table_by_name(table_name);
    if (!table) return rc::MISSING_ARGUMENT;
    return follow_up(session, delivered ? CMD_NEW_RECORD_DONE : CMD_NEW_RECORD_FAILED, table->id, timeout_ms);
}

}  // namespace vant::tables
