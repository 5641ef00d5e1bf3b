// The exported offline conversions: argument checks around the record codec
// and the Base64 codec.
#include <algorithm>
#include <cstring>
#include <memory>

#include "common/base64.h"
#include "common/byte_buffer.h"
#include "common/result_code.h"
#include "tables/record_codec.h"
#include "tables/schema.h"
#include "vantsdk/vantsdk.h"

namespace {

using namespace vant::tables;
namespace rc = vant::rc;

// Checks run in a fixed order, each with its own code: a null schema gives MISSING_ARGUMENT, a
// null buffer gives NOT_PARSABLE, and a negative length gives BAD_VALUE. Any exception from
// parsing the schema or converting the block becomes NOT_PARSABLE, so nothing leaves this noexcept
// function.
int32_t convert_block(const char* schema, uint8_t* buffer, int32_t length, uint64_t capacity) noexcept {
    if (schema == nullptr) return rc::MISSING_ARGUMENT;
    if (buffer == nullptr) return rc::NOT_PARSABLE;
    if (length < 0) return rc::BAD_VALUE;
    try {
        Schema parsed(std::string_view(schema, std::strlen(schema)));
        // The conversion writes its text over the block in the same buffer, and capacity is the
        // most that text may take.
        return block_to_text_in_place(parsed, buffer, static_cast<size_t>(length), capacity);
    } catch (...) {
        return rc::NOT_PARSABLE;
    }
}

}  // namespace

extern "C" VANTSDK_EXPORT int32_t BufferToProtocolData(const char* schema, uint8_t* buffer, int32_t length) {
    // This entry point takes no capacity argument, so the text is bounded by kMaxResultText.
    return convert_block(schema, buffer, length, kMaxResultText);
}

extern "C" VANTSDK_EXPORT int32_t BufferToProtocolDataEx(const char* schema, uint8_t* buffer, int32_t length,
                                                         int32_t capacity) {
    // Clamping comes before the widening cast. Without it, -1 would become 2^64-1 as a uint64_t
    // capacity.
    if (capacity < 0) capacity = 0;
    return convert_block(schema, buffer, length, static_cast<uint64_t>(capacity));
}

extern "C" VANTSDK_EXPORT int32_t ProtocolDataToBuffer(uint8_t* out_buffer, const char* data, const char* schema,
                                                       const char* table_name) {
    if (data == nullptr || schema == nullptr || table_name == nullptr) return rc::MISSING_ARGUMENT;
    if (out_buffer == nullptr) return rc::NOT_PARSABLE;
    try {
        Schema parsed(std::string_view(schema, std::strlen(schema)));
        const size_t data_length = std::strlen(data);
        // The working block gets the text length plus 256 bytes, but never more than
        // kMaxRecordBlock. For example, 1000 bytes of data give a 1256-byte block unless the cap
        // is smaller.
        auto block = vant::ByteBuffer::create(
            static_cast<uint32_t>(std::min<size_t>(data_length + 256, kMaxRecordBlock)));
        // A block that cannot be created is reported as NOT_PARSABLE.
        if (!block) return rc::NOT_PARSABLE;
        const int32_t r = lines_to_block(parsed, table_name, std::string_view(data, data_length), *block);
        // A negative result returns before out_buffer is touched. Otherwise the whole block is
        // copied and the converter's own result is returned.
        if (r < 0) return r;
        std::memcpy(out_buffer, block->data(), block->size());
        return r;
    } catch (...) {
        return rc::NOT_PARSABLE;
    }
}

// The Base64 pair reports every failure as -1, as the codec below does.
extern "C" VANTSDK_EXPORT int32_t base64_encode(const uint8_t* src, uint32_t length, char* dst) {
    if (dst == nullptr) return rc::REFUSED;
    // A null source is encoded as empty input rather than refused.
    if (src == nullptr) length = 0;
    if (length > 0xBFFFFFFCu) return rc::REFUSED;  // the text length would not fit the result
    return vant::base64::encode({src, length}, dst);
}

extern "C" VANTSDK_EXPORT int32_t base64_decode(const char* src, uint8_t* dst) {
    if (src == nullptr || dst == nullptr) return rc::REFUSED;
    // The source is read as NUL-terminated text.
    return vant::base64::decode(std::string_view(src, std::strlen(src)), dst);
}
