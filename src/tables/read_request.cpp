/*
 * Builds the byte request of a table read from field names and a tab-separated filter, and takes
 * such a request apart again. encode_read_request resolves names against the table's fields,
 * collects conditions, then writes the header, the options, every condition id and finally each
 * value through encode_condition. ReadRequestDecoder must be driven in order: start for the
 * header, read_options for the options and condition ids, then next_value once per condition id
 * with the kind condition_kind gives, and finished to confirm nothing is left over.
 */
#include "tables/read_request.h"

#include "common/le.h"
#include "common/result_code.h"
#include "platform/debug.h"
#include "tables/text_scan.h"

namespace vant::tables {
namespace {

// One filter item bound to a field id and type letter; name and value view the caller's filter
// text, so a Condition must not outlive it.
struct Condition {
    int32_t id;
    char type;
    std::string_view name;
    std::string_view value;
};

// One filter value in the read request's encoding, which differs from the
// record encoding: B values stay text, zero integers take one byte, I counts
// as i. A number that is not one, or is beyond its type, gives -105.
int32_t encode_condition(const Condition& c, std::vector<uint8_t>& out) {
    // Traces the field and the reason, then yields BAD_VALUE (-105) for the switch to return.
    auto refuse = [&](const char* reason) {
        platform::trace("filter refused: field %.*s: %s\r\n", static_cast<int>(c.name.size()), c.name.data(), reason);
        return rc::BAD_VALUE;
    };
    switch (c.type) {
        case 'B':
        case 'S': {
            uint8_t len[2];
            // A two-byte little-endian length, then the text bytes exactly as written in the
            // filter, with no conversion.
            le::put16(len, static_cast<uint16_t>(c.value.size()));
            out.insert(out.end(), len, len + 2);
            out.insert(out.end(), c.value.begin(), c.value.end());
            break;
        }
        case 's':
            // A one-byte length; filter_conditions caps a value at 63 characters, so the count
            // always fits.
            out.push_back(static_cast<uint8_t>(c.value.size()));
            out.insert(out.end(), c.value.begin(), c.value.end());
            break;
        case 'I':
        case 'i': {
            const auto parsed = parse_i_value(c.value);
            if (!parsed) return refuse("not a number of at most 4294967295");
            const uint32_t x = *parsed;
            // The fewest bytes that hold x, at least one: 300 gives a count byte 02 and the bytes
            // 2C 01; 0 gives a count of 1 and one zero byte.
            unsigned n = x > 0xFFFFFFu ? 4 : x > 0xFFFFu ? 3 : x > 0xFFu ? 2 : 1;
            out.push_back(static_cast<uint8_t>(n));
            for (unsigned k = 0; k < n; ++k) out.push_back(static_cast<uint8_t>(x >> (8 * k)));
            break;
        }
        case 'L':
        case 'l': {
            const auto parsed = parse_l_value(c.value);
            if (!parsed) return refuse("not a number of at most 18446744073709551615");
            const uint64_t x = *parsed;
            unsigned n = significant_bytes(x);
            if (n == 0) n = 1;
            out.push_back(static_cast<uint8_t>(n));
            for (unsigned k = 0; k < n; ++k) out.push_back(static_cast<uint8_t>(x >> (8 * k)));
            break;
        }
        default:
            break;  // b and other letters carry no value bytes
    }
    return 0;
}

}  // namespace

ValueKind condition_kind(char type) {
    switch (type) {
        case 'B': case 'S': return ValueKind::Text16;
        case 's': return ValueKind::Text8;
        case 'I': case 'i': return ValueKind::Int32;
        case 'L': case 'l': return ValueKind::Int64;
        default: return ValueKind::None;
    }
}

namespace {

// The ids of the requested fields ("*": all); names the table lacks are
// left out, and an empty name ends the list.
std::vector<uint8_t> requested_ids(const TableFields& fields, std::string_view field_names) {
    std::vector<uint8_t> ids;
    // Only the exact text "*" means every field; a list that merely contains "*" is read as names.
    if (field_names == "*") {
        for (const auto& f : fields.all()) ids.push_back(static_cast<uint8_t>(f.id));
        return ids;
    }
    ItemReader names(field_names, '\t');
    std::string_view name;
    while (names.next(name)) {
        // Names after an empty item are ignored, even valid ones.
        if (name.empty()) break;
        if (const FieldDesc* f = fields.by_name(name)) ids.push_back(static_cast<uint8_t>(f->id));
    }
    return ids;
}

// The filter's name=value items as conditions on fields or on the time
// range; 0, or the code of the first item refused.
int32_t filter_conditions(const TableFields& fields, std::string_view filter, std::vector<Condition>& conditions) {
    ItemReader items(filter, '\t');
    std::string_view item;
    while (items.next(item)) {
        KeyValue kv = split_key_value(item);
        // Items without "=" or with an over-long name are skipped, not refused.
        if (!kv.has_key || kv.key.size() > kMaxFieldName) continue;
        if (kv.value.size() > read_request::kMaxConditionValue) return rc::TOO_LONG;
        // A table field named Start_second or End_second wins over the built-in range conditions,
        // since the table's fields are looked up first.
        if (const FieldDesc* f = fields.by_name(kv.key)) {
            conditions.push_back({f->id, f->type, kv.key, kv.value});
        } else if (kv.key == read_request::kStartSecondName) {
            conditions.push_back({read_request::kStartSecondId, 'i', kv.key, kv.value});
        } else if (kv.key == read_request::kEndSecondName) {
            conditions.push_back({read_request::kEndSecondId, 'i', kv.key, kv.value});
        } else {
            // Any other name gives UNKNOWN_FIELD; the conditions gathered so far stay in the
            // vector.
            return rc::UNKNOWN_FIELD;
        }
    }
    return 0;
}

}  // namespace

// The read request: table id, requested field ids, options, conditions.
int32_t encode_read_request(const TableRef& table, std::string_view field_names, std::string_view filter,
                           bool new_record, std::vector<uint8_t>& request) {
    TableFields fields(table.line);
    const std::vector<uint8_t> ids = requested_ids(fields, field_names);
    if (ids.size() > read_request::kMaxListEntries) return rc::NOT_PARSABLE;

    std::vector<Condition> conditions;
    if (int32_t r = filter_conditions(fields, filter, conditions); r < 0) return r;
    if (conditions.size() > read_request::kMaxListEntries) return rc::NOT_PARSABLE;

    // The request is cleared only once names and filter have passed; a value refused later by
    // encode_condition leaves a partly written request.
    request.clear();
    request.push_back(static_cast<uint8_t>(table.id));
    request.push_back(static_cast<uint8_t>(ids.size()));
    request.insert(request.end(), ids.begin(), ids.end());
    if (new_record) {
        request.push_back(1);
        request.push_back(1);
    } else {
        request.push_back(0);
    }
    request.push_back(static_cast<uint8_t>(conditions.size()));
    // Every condition id comes before any value, so a decoder can check each id before it reads
    // that id's value.
    for (const auto& c : conditions) request.push_back(static_cast<uint8_t>(c.id));
    for (const auto& c : conditions)
        if (int32_t r = encode_condition(c, request); r < 0) return r;
    return 0;
}

int32_t ReadRequestDecoder::start(const Schema& schema, std::span<const uint8_t> request) {
    request_ = request;
    at_ = 0;
    new_record_ = false;
    // Every call resets the state, so one decoder can be reused for another request.
    why_ = "";
    // Table id, field count and field ids, as a record block starts.
    if (int32_t r = header_.read(schema, request); r < 0) return r;
    at_ = header_.body_offset();
    return 0;
}

int32_t ReadRequestDecoder::read_options() {
    auto byte = [&](uint8_t& b) {
        if (at_ >= request_.size()) return false;
        b = request_[at_++];
        return true;
    };
    auto refuse = [&](const char* why) {
        why_ = why;
        return rc::BAD_VALUE;
    };
    uint8_t option = 0, count = 0;
    if (!byte(option)) return refuse("no options byte");
    if (option == 1) {
        uint8_t second = 0;
        if (!byte(second) || second != 1) return refuse("options neither 0 nor 1,1");
        new_record_ = true;
    } else if (option != 0) {
        return refuse("options neither 0 nor 1,1");
    }
    // byte() has already ensured at_ <= size, so the subtraction cannot wrap; a count of 3 with 2
    // bytes left is refused.
    if (!byte(count) || request_.size() - at_ < count) return refuse("condition ids cut short");
    condition_ids_ = request_.subspan(at_, count);
    at_ += count;
    return 0;
}

int32_t ReadRequestDecoder::next_value(ValueKind kind, RawValue& out) {
    // read_value returns the bytes it consumed or a negative code; at_ moves only on success.
    const int32_t used = read_value(kind, request_.subspan(at_), out);
    if (used < 0) return used;
    at_ += static_cast<size_t>(used);
    return 0;
}

}  // namespace vant::tables
