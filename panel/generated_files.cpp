/*
 * Builds, when such a file is read, a file made from the panel's tables rather than taken from
 * disk. The file is either a backup of one table, with a plain or a versioned field list, or the
 * event log as fixed-size records. generated_file picks the kind from the name and finds the table
 * through the schema. For a backup, backup_file copies every row with all_rows, sizes each column
 * with file_fields, then writes a header and one zero-filled record per row. event_log_file
 * instead reads seven named columns and packs each row into a basic record.
 */
#include "panel/generated_files.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "common/base64.h"
#include "common/le.h"
#include "events/basic_record.h"
#include "panel/event_log.h"
#include "panel/panel.h"
#include "panel/schema.h"
#include "tables/schema.h"

namespace vant::panel {
namespace {

constexpr std::string_view kPlainSuffix = ".bak";
constexpr std::string_view kVersionedSuffix = ".vbak";
constexpr std::string_view kEventLogName = "attlog.dat";
constexpr const char* kDescription = "vantpanel backup";
constexpr const char* kVersionedDescription = "vantpanel backup\tVer 1";
// Limits of the file format: text sizes by type, the field text.
constexpr size_t kShortTextLimit = 255;
constexpr size_t kLongTextLimit = 8191;
constexpr size_t kMaxFieldText = 4095;

// A column as it is stored in the file: its letter, its size, and how a
// value becomes bytes.
struct FileField {
    char letter;
    size_t size;
    ColumnKind kind;
};

// A value copied out of the store (its bytes live only during the read).
struct Value {
    uint64_t number = 0;
    std::string bytes;
};
using Rows = std::vector<std::vector<Value>>;

// Reads every column of every row in column order, so row[k] matches table.shape.columns[k] and
// file_fields can index by column. The whole table is held in memory at once.
Rows all_rows(Panel& panel, const PanelTable& table) {
    RowQuery query;
    for (size_t k = 0; k < table.shape.columns.size(); ++k) query.columns.push_back(k);
    Rows rows;
    panel.store().read_rows(table.shape, query, [&](int64_t, std::span<const FieldValue> values) {
        std::vector<Value> row;
        for (const auto& v : values) row.push_back(Value{v.number, std::string(v.bytes)});
        rows.push_back(std::move(row));
    });
    return rows;
}

// A bytes value travels as its Base64 text, as a table read shows it.
std::string text_of(const FileField& f, const Value& v) {
    // Values of other kinds are returned as stored. The buffer is one byte longer than
    // encoded_size, and pop_back drops that byte again, so the result holds just the encoded
    // characters.
    if (f.kind != ColumnKind::bytes) return v.bytes;
    std::string text(base64::encoded_size(static_cast<uint32_t>(v.bytes.size())) + 1, '\0');
    base64::encode({reinterpret_cast<const uint8_t*>(v.bytes.data()), v.bytes.size()}, text.data());
    text.pop_back();
    return text;
}

// Each column starts as its type letter, 4 bytes and the kind column_kind gives, then is resized
// by type. Example: an 'S' column whose longest value, as text_of gives it, has 20 characters gets
// size 21. One whose values are all empty gets 1, and one with a value over 8190 characters is
// capped at 8191 and cut when written.
std::vector<FileField> file_fields(const PanelTable& table, const Rows& rows) {
    std::vector<FileField> fields;
    for (size_t k = 0; k < table.shape.columns.size(); ++k) {
        const char type = table.shape.columns[k].type;
        FileField f{type, 4, column_kind(type)};
        switch (type) {
            case 'I': f.letter = 'i'; break;
            case 'L':
            case 'l': f.size = 8; break;
            case 's':
            case 'b':
            case 'S':
            case 'B': {
                // Room for the longest value and its NUL, within the type's limit.
                size_t longest = 0;
                for (const auto& row : rows) longest = std::max(longest, text_of(f, row[k]).size());
                const size_t limit = (type == 's' || type == 'b') ? kShortTextLimit : kLongTextLimit;
                f.size = std::min(limit, longest + 1);
                break;
            }
            default: break;
        }
        fields.push_back(f);
    }
    return fields;
}

void put_text(std::vector<uint8_t>& out, std::string_view text) {
    out.push_back(static_cast<uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    le::put32(b, v);
    out.insert(out.end(), b, b + 4);
}

// The header holds the name and the description as length-prefixed text, then the record size
// through le::put32, then the field list in one of two forms. Returns nullopt when the field list
// does not fit its form. Example: fields of 4, 8 and 6 bytes use 18, so each record takes 20.
std::optional<std::vector<uint8_t>> backup_file(Panel& panel, const PanelTable& table, bool versioned) {
    const Rows rows = all_rows(panel, table);
    const auto fields = file_fields(table, rows);
    size_t used = 0;
    for (const auto& f : fields) used += f.size;
    // Records padded to a multiple of 4 bytes, never empty.
    const size_t record_size = std::max<size_t>(4, (used + 3) / 4 * 4);

    std::vector<uint8_t> out;
    // Cut to 255 so its length fits the one-byte prefix that put_text writes.
    const std::string name = table.shape.name.substr(0, 255);
    put_text(out, name);
    put_text(out, versioned ? kVersionedDescription : kDescription);
    put32(out, static_cast<uint32_t>(record_size));
    if (versioned) {
        // Versioned list, e.g. table user with id 5, an 'I' column Pin and an 's' column Name
        // whose longest value has 20 characters: "user=5,Pin=i4,Name=s21", preceded by its length.
        std::string text = name + "=" + std::to_string(table.shape.id);
        for (size_t k = 0; k < fields.size(); ++k)
            text += "," + table.shape.columns[k].name + "=" + fields[k].letter + std::to_string(fields[k].size);
        if (text.size() > kMaxFieldText) return std::nullopt;
        put32(out, static_cast<uint32_t>(text.size()));
        out.insert(out.end(), text.begin(), text.end());
    } else {
        // Plain list: a count byte, then for each field its letter and its size as two bytes, low
        // byte first. Sizes here are at most 8191, so two bytes hold them.
        if (fields.size() > 255) return std::nullopt;
        out.push_back(static_cast<uint8_t>(fields.size()));
        for (const auto& f : fields) {
            out.push_back(static_cast<uint8_t>(f.letter));
            out.push_back(static_cast<uint8_t>(f.size));
            out.push_back(static_cast<uint8_t>(f.size >> 8));
        }
    }
    for (const auto& row : rows) {
        const size_t start = out.size();
        // Each record starts zeroed, so the padding, columns of other kinds and the byte after
        // each text stay zero.
        out.resize(start + record_size, 0);
        uint8_t* p = out.data() + start;
        for (size_t k = 0; k < fields.size(); ++k) {
            const FileField& f = fields[k];
            if (f.kind == ColumnKind::number) {
                for (size_t b = 0; b < f.size; ++b) p[b] = static_cast<uint8_t>(row[k].number >> (8 * b));
            } else if (f.kind == ColumnKind::text || f.kind == ColumnKind::bytes) {
                const std::string text = text_of(f, row[k]);
                // At most size - 1 bytes are copied, which keeps a zero after the text; a longer
                // value, or its Base64 text, is cut.
                std::copy_n(text.begin(), std::min(text.size(), f.size - 1), p);
            }
            p += f.size;
        }
    }
    return out;
}

// Parses leading decimal digits, so "12ab" gives 12. With no leading digit (empty, a sign or a
// space first), or with a value too large for 32 bits, v stays 0.
uint32_t number_of_text(std::string_view text) {
    uint32_t v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

// Every one of the seven named columns is required, and a missing one gives nullopt; an existing
// but empty table gives an empty file.
std::optional<std::vector<uint8_t>> event_log_file(Panel& panel) {
    const auto ref = panel.schema().table_by_name(kEventTable);
    const PanelTable* table = ref ? panel.table_of_line(ref->line) : nullptr;
    if (!table) return std::nullopt;
    const char* names[] = {"Cardno", "Pin", "Verified", "DoorID", "EventType", "InOutState", "Time_second"};
    RowQuery query;
    for (const char* n : names) {
        const int column = table->column_of(n);
        if (column < 0) return std::nullopt;
        query.columns.push_back(static_cast<size_t>(column));
    }
    std::vector<uint8_t> out;
    panel.store().read_rows(table->shape, query, [&](int64_t, std::span<const FieldValue> v) {
        // Pin is a text field of the table and a number in the record.
        auto number = [&](size_t k) {
            const bool text = table->shape.columns[query.columns[k]].type == 's' ||
                              table->shape.columns[query.columns[k]].type == 'S';
            return text ? number_of_text(v[k].bytes) : static_cast<uint32_t>(v[k].number);
        };
        // Layout: Cardno at 0, Pin at 4, the four one-byte fields at 8 to 11 (k + 6), and
        // Time_second at 12. Each one-byte field keeps only the low byte of its value.
        uint8_t r[events::kBasicRecordSize] = {};
        le::put32(r, number(0));
        le::put32(r + 4, number(1));
        for (size_t k = 2; k < 6; ++k) r[k + 6] = static_cast<uint8_t>(number(k));
        le::put32(r + 12, number(6));
        out.insert(out.end(), r, r + sizeof r);
    });
    return out;
}

}  // namespace

// Checks for the event-log name first, then strips a suffix: "user.vbak" gives table user with the
// versioned list and "user.bak" the plain one. Any other name gives nullopt.
std::optional<std::vector<uint8_t>> generated_file(Panel& panel, std::string_view name) {
    if (name == kEventLogName) return event_log_file(panel);
    bool versioned = false;
    std::string_view table_name;
    if (name.ends_with(kVersionedSuffix)) {
        versioned = true;
        table_name = name.substr(0, name.size() - kVersionedSuffix.size());
    } else if (name.ends_with(kPlainSuffix)) {
        table_name = name.substr(0, name.size() - kPlainSuffix.size());
    } else {
        return std::nullopt;
    }
    if (table_name.empty()) return std::nullopt;
    const auto ref = panel.schema().table_by_name(table_name);
    const PanelTable* table = ref ? panel.table_of_line(ref->line) : nullptr;
    if (!table) return std::nullopt;
    return backup_file(panel, *table, versioned);
}

}  // namespace vant::panel
