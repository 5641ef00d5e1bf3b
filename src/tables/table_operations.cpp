// The four table operations: read, count, write and delete rows of a panel's
// tables over an open session, calling the protocol layer's exchanges.
#include "tables/table_operations.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_buffer.h"
#include "common/le.h"
#include "common/result_code.h"
#include "common/timeout.h"
#include "platform/debug.h"
#include "protocol/bulk.h"
#include "protocol/exchange.h"
#include "tables/read_request.h"
#include "tables/record_codec.h"
#include "tables/schema.h"
#include "tables/text_scan.h"
#include "vantsdk/talven.h"

namespace vant::tables {
namespace {

using protocol::Session;

constexpr uint32_t kSmallBlockArea = 32768;
constexpr uint32_t kWriteBlockArea = 2097152;
constexpr int32_t kReplyArea = 32768;
// Result codes of this layer.

// A reply other than 200 is never success: a refusal whose result is not
// negative becomes the negated device error, or -1 when that is 0.
int32_t refusal_checked(int32_t result, uint16_t reply) {
    if (result < 0 || reply == CMD_ACK_OK) return result;
    return result > 0 ? -result : rc::REFUSED;
}

std::optional<TableRef> find_table(const Schema& schema, const char* name) {
    auto table = schema.table_by_name(name);
    if (!table)
        platform::trace("tid=0, struct=%.*s\r\n", static_cast<int>(schema.text().size()), schema.text().data());
    return table;
}

// The reply block becomes result text in the caller's buffer, from the kept
// area when the read left it there, else from the buffer itself; on failure
// the block is in the buffer.
int32_t reply_to_text(const Schema& schema, char* buffer, int32_t length, int32_t buffer_size,
                      const protocol::UnpackArea& kept) {
    if (length < 0 || length > buffer_size) return rc::BAD_VALUE;
    auto* const area = reinterpret_cast<uint8_t*>(buffer);
    if (kept.reply.data() != nullptr && kept.reply.size() == static_cast<size_t>(length))
        return block_to_text_from(schema, kept.reply, area, static_cast<uint64_t>(buffer_size));
    return block_to_text_over(schema, area, static_cast<size_t>(length), static_cast<uint64_t>(buffer_size),
                              kept.area);
}

// Builds the record block of a table's lines; returns its length or a negative code.
int32_t build_block(const TableRef& table, std::string_view lines, ByteBuffer& block, uint64_t max_block,
                    TextValues text_values) {
    int32_t n = lines_to_block(table, lines, block, max_block, text_values);
    if (n < 0) return n;
    return static_cast<int32_t>(block.size());
}

// One write-side exchange (write, delete) of a record block, with the reply
// written over the block's area (which holds at least the reply area).
int32_t send_block(Session& session, uint16_t& command, ByteBuffer& block, int32_t timeout) {
    int32_t length = static_cast<int32_t>(block.size());
    if (block.capacity() < static_cast<uint32_t>(kReplyArea) && block.resize(kReplyArea) == 0)
        return rc::NOT_PARSABLE;
    return protocol::send_command_data(session, command, kReplyArea, block.data(), length, timeout);
}

// The common start of the write, count and delete operations: a working
// area, the table, the record block of the lines; then the exchange.
template <typename Exchange>
int32_t with_record_block(std::string_view schema_text, const char* table_name, std::string_view lines, uint32_t area,
                          uint64_t max_block, TextValues text_values, Exchange exchange) {
    auto block = ByteBuffer::create(area);
    if (!block) return rc::NOT_PARSABLE;
    Schema schema(schema_text);
    auto table = find_table(schema, table_name);
    if (!table) return rc::MISSING_ARGUMENT;
    int32_t length = build_block(*table, lines, *block, max_block, text_values);
    if (length < 0) return length;
    return exchange(*block, length);
}

}  // namespace

int32_t get_device_data(Session& session, std::string_view schema_text, int32_t timeout_ms, char* buffer,
                        int32_t buffer_size, const char* table_name, const char* field_names, const char* filter,
                        bool new_record, std::vector<uint8_t>& block_area) {
    Schema schema(schema_text);
    std::vector<uint8_t> request;
    request.reserve(256);
    uint16_t command = CMD_GET_DATA;
    int32_t length = buffer_size;
    int32_t converted = 0;
    auto table = find_table(schema, table_name);
    if (!table) return rc::MISSING_ARGUMENT;
    int32_t built = encode_read_request(*table, field_names ? field_names : "*", filter ? filter : "", new_record,
                                       request);
    if (built < 0) return built;
    if (buffer_size < 0 || request.size() > static_cast<size_t>(buffer_size)) return rc::TOO_LONG;
    std::memcpy(buffer, request.data(), request.size());
    // A compressed reply is unpacked into the handle's kept area and
    // converted from there: no area made per read, no copy of the block.
    protocol::UnpackArea kept{block_area, {}};
    int32_t result = protocol::read_command_data(session, command, reinterpret_cast<uint8_t*>(buffer), length,
                                                 static_cast<int32_t>(request.size()),
                                                 scaled_timeout(static_cast<int64_t>(timeout_ms) * 30), &kept);
    if (new_record) {
        // The panel marks the rows as reported on 25: send it only when the
        // caller gets them as text. A reply whose text does not fit the
        // buffer (or does not convert) lets them go with 26, so that the
        // next "NewRecord" read reports them again instead of losing them.
        bool delivered = false;
        if (command == CMD_ACK_OK && result >= 0) {
            converted = reply_to_text(schema, buffer, length, buffer_size, kept);
            delivered = converted >= 0;
        }
        const uint8_t table_id[1] = {static_cast<uint8_t>(table->id)};
        protocol::ReplyView reply;
        protocol::exchange(session, delivered ? CMD_NEW_RECORD_DONE : CMD_NEW_RECORD_FAILED, table_id, timeout_ms,
                           reply);
    }
    platform::trace("Process_GetDeviceData Result=%d,cmd=%d,buflen=%d", result, command, length);
    // A refused read is never a record count: its positive error byte becomes negative.
    if (command != CMD_ACK_OK || result < 0) return refusal_checked(result, command);
    if (new_record) return converted;
    return reply_to_text(schema, buffer, length, buffer_size, kept);
}

int32_t set_device_data(Session& session, std::string_view schema, int32_t timeout_ms, const char* table_name,
                        const char* data) {
    // The text's length is taken once: a write of many rows is tens of MiB.
    const std::string_view lines(data);
    uint32_t area = lines.size() <= kWriteBlockArea ? kWriteBlockArea : kMaxRecordBlock;
    // Rows are written only with texts that a read gives back whole.
    return with_record_block(schema, table_name, lines, area, kMaxRecordBlock, TextValues::kReadableBack,
                             [&](ByteBuffer& block, int32_t length) {
        platform::trace("Process_SetDeviceData, TALVEN_SENDCMDDATA Cmd=CMD_SET_DATA, buflen=%d,sendlen=%d",
                        kReplyArea, length);
        uint16_t command = CMD_SET_DATA;
        int32_t result = send_block(session, command, block, timeout_ms);
        platform::trace("Process_SetDeviceData, TALVEN_SENDCMDDATA result=%d,buflen=%d", result, kReplyArea);
        return refusal_checked(result, command);
    });
}

namespace {

// True when an item of a filter has "=" but no field name before it. The
// record codec skips such an item, so the count would cover every row where a
// read with the same filter is refused (-101).
bool has_nameless_item(std::string_view filter) {
    for (size_t i = 0; i < filter.size(); ++i)
        if (filter[i] == '=' && (i == 0 || filter[i - 1] == '\t' || filter[i - 1] == '\r' || filter[i - 1] == '\n'))
            return true;
    return false;
}

}  // namespace

int32_t get_device_data_count(Session& session, std::string_view schema, int32_t timeout_ms, const char* table_name,
                              const char* filter) {
    if (filter != nullptr && has_nameless_item(filter)) return rc::UNKNOWN_FIELD;
    return with_record_block(schema, table_name, filter, kSmallBlockArea, kMaxRecordBlock, TextValues::kAny,
                             [&](ByteBuffer& block, int32_t length) {
        // The count comes back over the request only when the request went as
        // one packet: a filter that needs a chunked upload is refused before sending.
        if (length >= session.block.package_size - 8) return rc::TOO_LONG;
        // The reply is looked at where it lies, as if taken into kReplyArea bytes.
        protocol::ReplyView reply;
        int32_t result = protocol::exchange(session, CMD_GET_DATA_COUNT,
                                            std::span<const uint8_t>(block.data(), static_cast<size_t>(length)),
                                            scaled_timeout(static_cast<int64_t>(timeout_ms) + length), reply);
        if (result == 0) result = protocol::reply_value(reply, kReplyArea);
        platform::trace("getdatacount error ret=%d\n", result);
        if (result < 0) return result;
        if (reply.code != CMD_ACK_OK) return refusal_checked(result, reply.code);
        if (reply.data.size() < 4) return rc::BAD_VALUE;  // a count needs four data bytes
        return static_cast<int32_t>(le::get32(reply.data.data()));
    });
}

int32_t delete_device_data(Session& session, std::string_view schema, int32_t timeout_ms, const char* table_name,
                           const char* data) {
    return with_record_block(schema, table_name, data, kSmallBlockArea, UINT32_MAX, TextValues::kAny,
                             [&](ByteBuffer& block, int32_t) {
        int64_t timeout = timeout_ms >= 60000 ? static_cast<int64_t>(timeout_ms) * 2 : 120000;
        uint16_t command = CMD_DELETE_DATA;
        int32_t result = send_block(session, command, block, scaled_timeout(timeout));
        return refusal_checked(result, command);
    });
}

}  // namespace vant::tables
