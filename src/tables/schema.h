// The table schema: the text in which a panel names its tables and fields.
//
// One line per table: "name=id,field=<letter><id>,field=<letter><id>,...".
// Lines end at CR, LF, CR LF or LF CR; items are cut at ","; key and value at
// the first "=". Lookups follow three matching rules: table names match
// without regard to case, field names with it, and record-line names (the
// codec's business) without it. Ids travel as one signed byte, so only 1..127
// are usable; a table id of 0 (or not a number) means the table is absent.
//
// Usage, once per call: Schema schema(text); auto table = schema.table_by_name(n);
// TableFields fields(table->line); fields.by_id(x) / by_name(y) / all().
// Views point into the schema text, which must outlive them.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vant::tables {

inline constexpr size_t kMaxTableName = 127;
inline constexpr size_t kMaxFieldName = 63;

// An id is usable when it fits the signed byte the wire carries and is not 0.
constexpr bool usable_id(int32_t id) { return id >= 1 && id <= 127; }

// The type letters and what a value of each carries on the wire.
enum class ValueKind : uint8_t {
    None,     // any other letter: no bytes, empty text
    Bytes16,  // B: 2-byte length, bytes, Base64 text
    Bytes8,   // b: 1-byte length, bytes, Base64 text
    Text16,   // S: 2-byte length, characters
    Text8,    // s: 1-byte length, characters
    Int32,    // i: 1-byte length 0..4, little-endian unsigned
    Int64,    // L, l: 1-byte length 0..8, little-endian unsigned
};

constexpr ValueKind kind_of(char type_letter) {
    switch (type_letter) {
        case 'B': return ValueKind::Bytes16;
        case 'b': return ValueKind::Bytes8;
        case 'S': return ValueKind::Text16;
        case 's': return ValueKind::Text8;
        case 'i': return ValueKind::Int32;
        case 'L':
        case 'l': return ValueKind::Int64;
        default: return ValueKind::None;
    }
}

struct FieldDesc {
    std::string_view name;   // as the schema spells it
    std::string_view value;  // the schema value: type letter, then the id
    char type = '\0';        // first character of the value ('\0' when empty)
    int32_t id = 0;          // the decimal number after the type letter
    ValueKind kind() const { return kind_of(type); }
};

struct TableRef {
    std::string_view name;  // as the schema spells it
    int32_t id = 0;         // always usable_id()
    std::string_view line;  // the table's whole schema line
};

// The lines of a schema text (up to its first NUL), split once.
class Schema {
public:
    // May throw std::bad_alloc.
    explicit Schema(std::string_view text);
    explicit Schema(const char* text) : Schema(std::string_view(text ? text : "")) {}
    // The views would dangle: keep the text alive in a variable.
    explicit Schema(std::string&&) = delete;

    // The first line whose table name equals name without regard to case.
    // Later lines of the same name are never reached: when the first one has
    // an unusable id the table is absent. Names over 127 characters never match.
    std::optional<TableRef> table_by_name(std::string_view name) const;

    // The first line whose table id equals id (a block's id byte read as signed).
    std::optional<TableRef> table_by_id(int32_t id) const;

    std::span<const std::string_view> lines() const { return lines_; }
    std::string_view text() const { return text_; }

    // A line's table name and id; nullopt when item 0 has no "=".
    // The id is returned as read, usable or not.
    static std::optional<TableRef> table_of_line(std::string_view line);

private:
    std::string_view text_;
    std::vector<std::string_view> lines_;
};

// The fields of one table line: every item after item 0 that has a key, in
// line order, split once, with a small id table for lookups by id.
class TableFields {
public:
    // May throw std::bad_alloc.
    explicit TableFields(std::string_view line);
    explicit TableFields(const char* line) : TableFields(std::string_view(line ? line : "")) {}
    explicit TableFields(std::string&&) = delete;

    // Case-sensitive; names over 63 characters never match.
    const FieldDesc* by_name(std::string_view name) const;
    // The first field with that id; only usable ids are ever found.
    const FieldDesc* by_id(int32_t id) const;
    // Every field in line order (the "*" field list).
    std::span<const FieldDesc> all() const { return fields_; }

private:
    std::vector<FieldDesc> fields_;
    std::array<int32_t, 128> by_id_;  // index into fields_ per usable id, -1 when none
};

}  // namespace vant::tables
