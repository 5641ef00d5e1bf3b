// The read request of a table read (command 8), encoded by the SDK and
// decoded by the panel emulator: the table id, the count and ids of the
// fields to report, the options (0, or 1,1 for "NewRecord"), the count and
// ids of the conditions, then each condition's value in the request's own
// value encoding (which differs from the record encoding: B values stay
// Base64 text, zero integers take one byte, I travels as i).
#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tables/record_codec.h"
#include "tables/schema.h"

namespace vant::tables {

namespace read_request {
// Conditions every table accepts, whether its schema lists them or not: a
// range over the table's Time_second field, first and last second included.
inline constexpr int32_t kStartSecondId = 8;
inline constexpr int32_t kEndSecondId = 9;
inline constexpr std::string_view kStartSecondName = "Start_second";
inline constexpr std::string_view kEndSecondName = "End_second";
inline constexpr std::string_view kTimeField = "Time_second";

inline constexpr size_t kMaxConditionValue = 63;
inline constexpr size_t kMaxListEntries = 255;  // counts travel in one byte
}  // namespace read_request

// How a condition on a field of this type letter carries its value: B and S
// as text with a 2-byte length, s with a 1-byte length, I and i, L and l as a
// 1-byte length and little-endian bytes; b and other letters carry none.
ValueKind condition_kind(char type);

// Encodes the read request of table. field_names is "*" for every field, or
// names separated by tabs (an unknown name is skipped, an empty one ends the
// list); filter is name=value items separated by tabs (an item without "=" or
// with a name over 63 characters is skipped). Returns 0, -101 for a condition
// on an unknown field, -105 for a number that is not one or beyond its type,
// -106 for more than 255 fields or conditions, -112 for a condition value
// over 63 characters.
int32_t encode_read_request(const TableRef& table, std::string_view field_names, std::string_view filter,
                            bool new_record, std::vector<uint8_t>& request);

// Takes a read request apart, condition by condition, so that the reader
// checks each condition before its value is read.
class ReadRequestDecoder {
public:
    // Reads the table and the requested fields. Returns 0 or a
    // BlockHeader::read code.
    int32_t start(const Schema& schema, std::span<const uint8_t> request);
    // Then reads the options and the condition ids. Returns 0, or -105 with
    // why() set for options other than 0 and 1,1 or condition ids cut short.
    int32_t read_options();
    const BlockHeader& header() const { return header_; }
    bool new_record() const { return new_record_; }
    std::span<const uint8_t> condition_ids() const { return condition_ids_; }

    // The value of the next condition, read in kind. Returns 0, or -105 when
    // it runs past the request.
    int32_t next_value(ValueKind kind, RawValue& out);
    // True when every byte of the request has been read.
    bool finished() const { return at_ == request_.size(); }
    // Why read_options() refused the request.
    const char* why() const { return why_; }

private:
    BlockHeader header_;
    std::span<const uint8_t> request_;
    std::span<const uint8_t> condition_ids_;
    size_t at_ = 0;
    bool new_record_ = false;
    const char* why_ = "";
};

}  // namespace vant::tables
