#include "files/backup_file.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/le.h"
#include "common/option_list.h"
#include "common/result_code.h"
#include "files/text_area.h"

// Codes of this reader, as the result table lists them for backup files: -105
// a length or header past the end, -107 a record size, field list or field
// text it cannot use, -101 a field pair without "=" or a usable name.

namespace vant::files {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kPlainExtLines =
    "transaction\r\nCardno,Pin,Verified,DoorID,EventType,InOutState,Time_second\r\n";

struct Field {
    char type = 0;
    uint32_t size = 0;
};

// Largest size of each type letter; unknown letters are bounded only by the
// record size.
enum class Kind { u32, u64, text, unknown };
Kind kind_of(char type) {
    switch (type) {
        case 'i': return Kind::u32;
        case 'L':
        case 'l': return Kind::u64;
        case 's':
        case 'b':
        case 'S':
        case 'B': return Kind::text;
        default: return Kind::unknown;
    }
}
uint32_t size_limit(char type) {
    switch (type) {
        case 'i': return 4;
        case 'L':
        case 'l': return 8;
        case 's':
        case 'b': return 255;
        case 'S':
        case 'B': return 8191;
        default: return UINT32_MAX;
    }
}
// Most characters a field's text takes.
size_t text_bound(const Field& f) {
    switch (kind_of(f.type)) {
        case Kind::u32: return 10;
        case Kind::u64: return 20;
        case Kind::text: return f.size;
        case Kind::unknown: return 0;
    }
    return 0;
}

// Reads outside bytes with every length checked against what is held.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    size_t position() const { return at_; }
    size_t left() const { return bytes_.size() - at_; }
    bool take(size_t n, std::span<const uint8_t>& out) {
        if (n > left()) return false;
        out = bytes_.subspan(at_, n);
        at_ += n;
        return true;
    }
    bool u8(uint32_t& v) {
        std::span<const uint8_t> s;
        if (!take(1, s)) return false;
        v = s[0];
        return true;
    }
    bool u16(uint32_t& v) {
        std::span<const uint8_t> s;
        if (!take(2, s)) return false;
        v = le::get16(s.data());
        return true;
    }
    bool i32(int32_t& v) {
        std::span<const uint8_t> s;
        if (!take(4, s)) return false;
        v = static_cast<int32_t>(le::get32(s.data()));
        return true;
    }
    // A length byte and that many characters.
    bool short_text(std::string_view& v) {
        uint32_t n = 0;
        std::span<const uint8_t> s;
        if (!u8(n) || !take(n, s)) return false;
        v = std::string_view(reinterpret_cast<const char*>(s.data()), s.size());
        return true;
    }

private:
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
};

// A field's text at p; returns the position after it. Integers are
// little-endian with missing high bytes taken as 0; texts end at their first
// NUL or at the field's end.
char* put_field(char* p, const Field& f, const uint8_t* bytes) {
    switch (kind_of(f.type)) {
        case Kind::u32: {
            uint32_t v = 0;
            for (uint32_t k = 0; k < f.size; ++k) v |= static_cast<uint32_t>(bytes[k]) << (8 * k);
            return std::to_chars(p, p + 10, v).ptr;
        }
        case Kind::u64: {
            uint64_t v = 0;
            for (uint32_t k = 0; k < f.size; ++k) v |= static_cast<uint64_t>(bytes[k]) << (8 * k);
            return std::to_chars(p, p + 20, v).ptr;
        }
        case Kind::text: {
            const auto* end = static_cast<const uint8_t*>(std::memchr(bytes, 0, f.size));
            const size_t n = end ? static_cast<size_t>(end - bytes) : f.size;
            std::memcpy(p, bytes, n);
            return p + n;
        }
        case Kind::unknown: return p;
    }
    return p;
}

char* put_record(char* p, const std::vector<Field>& fields, const uint8_t* record) {
    for (size_t k = 0; k < fields.size(); ++k) {
        if (k > 0) *p++ = ',';
        p = put_field(p, fields[k], record);
        record += fields[k].size;
    }
    *p++ = '\r';
    *p++ = '\n';
    return p;
}

// The record lines. A line is formatted in place when the area surely holds
// it, else in a scratch line and copied only when it fits.
int32_t write_records(Reader& in, std::span<const uint8_t> file, int32_t record_size,
                      const std::vector<Field>& fields, TextArea& out) {
    size_t bound = 2 + (fields.empty() ? 0 : fields.size() - 1);
    for (const Field& f : fields) bound += text_bound(f);
    std::string scratch;
    const size_t records = in.left() / static_cast<size_t>(record_size);
    const uint8_t* record = file.data() + in.position();
    int32_t written = 0;
    for (size_t r = 0; r < records && written < INT32_MAX; ++r, record += record_size) {
        if (out.room() >= bound) {
            char* start = out.cursor();
            out.commit(static_cast<size_t>(put_record(start, fields, record) - start));
        } else {
            if (scratch.size() < bound) scratch.resize(bound);
            const size_t n = static_cast<size_t>(put_record(scratch.data(), fields, record) - scratch.data());
            if (!out.append(std::string_view(scratch.data(), n))) break;
        }
        ++written;
    }
    return written;
}

// Checks each size against its type's limit and the sum against S.
int32_t check_fields(const std::vector<Field>& fields, int32_t record_size) {
    uint64_t sum = 0;
    for (const Field& f : fields) {
        if (f.size > size_limit(f.type)) return rc::BAD_VALUE;
        sum += f.size;
    }
    if (sum > static_cast<uint64_t>(record_size)) return rc::NO_DESCRIPTION;
    return 0;
}

int32_t read_plain_fields(Reader& in, std::vector<Field>& fields) {
    uint32_t count = 0;
    if (!in.u8(count)) return rc::BAD_VALUE;
    fields.resize(count);
    for (Field& f : fields) {
        uint32_t type = 0;
        if (!in.u8(type) || !in.u16(f.size)) return rc::BAD_VALUE;
        f.type = static_cast<char>(type);
    }
    return 0;
}

// The size after a versioned field's type letter: digits read whole, never
// wrapped; no digits gives 0, anything past every limit saturates.
uint32_t versioned_size(std::string_view digits) {
    uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') break;
        v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(c - '0'), UINT32_MAX);
    }
    return static_cast<uint32_t>(v);
}

bool usable_pair(const OptionList& pairs, int32_t k) {
    const std::string_view name = pairs.key_view(k);
    return pairs.has_delimiter(k) && !name.empty() && name.size() <= kMaxPairName;
}

// Reads the field text, writes the title line and leaves the column line
// (empty without fields) for after the field checks.
int32_t read_versioned_fields(Reader& in, TextArea& out, std::vector<Field>& fields, std::string& columns) {
    int32_t length = 0;
    if (!in.i32(length)) return rc::BAD_VALUE;
    if (length <= 0 || length > kMaxFieldText) return rc::NO_DESCRIPTION;
    std::span<const uint8_t> text_bytes;
    if (!in.take(static_cast<size_t>(length), text_bytes)) return rc::BAD_VALUE;
    OptionList pairs;
    if (pairs.parse(std::string_view(reinterpret_cast<const char*>(text_bytes.data()), text_bytes.size()), ",") < 0)
        return rc::NOT_PARSABLE;
    if (pairs.count() == 0) return rc::NO_DESCRIPTION;
    if (!usable_pair(pairs, 0)) return rc::UNKNOWN_FIELD;
    std::string line(pairs.key_view(0));
    line += kCrLf;
    if (!out.append(line)) return rc::TOO_LONG;

    const int32_t count = pairs.count() - 1;
    for (int32_t k = 1; k <= count; ++k) {
        if (!usable_pair(pairs, k)) return rc::UNKNOWN_FIELD;
        if (k > 1) columns += ',';
        columns += pairs.key_view(k);
    }
    if (count > kMaxFields) return rc::NO_DESCRIPTION;
    fields.resize(static_cast<size_t>(count));
    for (int32_t k = 1; k <= count; ++k) {
        const std::string_view value = pairs.value_view(k);
        Field& f = fields[static_cast<size_t>(k - 1)];
        f.type = value.empty() ? '\0' : value[0];
        f.size = value.empty() ? 0 : versioned_size(value.substr(1));
    }
    if (count > 0) columns += kCrLf;
    return 0;
}

bool is_versioned(std::string_view name, std::string_view description) {
    // name + "," + description holds "\tVer": the comma cannot be part of
    // it, so it stands in one of the two.
    return name.find("\tVer") != std::string_view::npos || description.find("\tVer") != std::string_view::npos;
}

int32_t convert(std::span<const uint8_t> file, TextArea& out, BackupReading reading) {
    Reader in(file);
    std::string_view name, description;
    if (!in.short_text(name) || !in.short_text(description)) return rc::BAD_VALUE;
    std::string header;
    header.reserve(name.size() + description.size() + 3);
    header.append(name).append(",").append(description).append(kCrLf);
    if (!out.append(header)) return rc::TOO_LONG;

    int32_t record_size = 0;
    if (!in.i32(record_size)) return rc::BAD_VALUE;
    if (record_size <= 0) return rc::NO_DESCRIPTION;

    std::vector<Field> fields;
    std::string columns;
    int32_t result = 0;
    if (reading == BackupReading::plain_or_versioned && is_versioned(name, description)) {
        result = read_versioned_fields(in, out, fields, columns);
    } else {
        if (reading == BackupReading::plain_or_versioned && !out.append(kPlainExtLines)) return rc::TOO_LONG;
        result = read_plain_fields(in, fields);
    }
    if (result < 0) return result;
    result = check_fields(fields, record_size);
    if (result < 0) return result;
    if (!out.append(columns)) return rc::TOO_LONG;
    return write_records(in, file, record_size, fields, out);
}

}  // namespace

int32_t backup_file_text(std::span<const uint8_t> file, std::span<char> out, BackupReading reading) {
    TextArea area(out);
    try {
        return convert(file, area, reading);
    } catch (const std::bad_alloc&) {
        return rc::NOT_PARSABLE;
    }
}

}  // namespace vant::files
