/*
 * Splits the schema text into line views once, then answers table lookups by scanning those lines
 * in order, and field lookups from one table line's parsed field list. Every view points into the
 * caller's text, so that text must outlive both objects.
 */
#include "tables/schema.h"

#include "tables/text_scan.h"

namespace vant::tables {

Schema::Schema(std::string_view text) : text_(up_to_nul(text)) {
    LineReader reader(text_);
    std::string_view line;
    while (reader.next(line)) lines_.push_back(line);
}

std::optional<TableRef> Schema::table_of_line(std::string_view line) {
    if (line.empty()) return std::nullopt;  // no items at all
    KeyValue kv = split_key_value(first_item(line, ','));
    if (!kv.has_key) return std::nullopt;
    return TableRef{kv.key, parse_leading_int32(kv.value), line};
}

std::optional<TableRef> Schema::table_by_name(std::string_view name) const {
    if (name.size() > kMaxTableName) return std::nullopt;
    for (std::string_view line : lines_) {
        auto table = table_of_line(line);
        if (!table || !equals_ignore_case(table->name, name)) continue;
        if (!usable_id(table->id)) return std::nullopt;
        return table;
    }
    return std::nullopt;
}

std::optional<TableRef> Schema::table_by_id(int32_t id) const {
    if (!usable_id(id)) return std::nullopt;
    for (std::string_view line : lines_) {
        auto table = table_of_line(line);
        if (table && table->id == id) return table;
    }
    return std::nullopt;
}

TableFields::TableFields(std::string_view line) {
    // -1 marks an id with no field; 0 cannot serve because it is a valid index into fields_.
    by_id_.fill(-1);
    ItemReader items(line, ',');
    std::string_view item;
    if (!items.next(item)) return;  // item 0 names the table, never a field
    while (items.next(item)) {
        KeyValue kv = split_key_value(item);
        if (!kv.has_key) continue;
        FieldDesc f;
        f.name = kv.key;
        f.value = kv.value;
        if (!kv.value.empty()) {
            f.type = kv.value.front();
            // substr(1) skips the type letter: "i12" gives id 12, while "i" alone gives 0, which
            // is never usable.
            f.id = parse_leading_int32(kv.value.substr(1));
        }
        // Only the first field with a given id is indexed: with "a=i5,b=s5", id 5 maps to index 0
        // (a).
        if (usable_id(f.id) && by_id_[f.id] < 0) by_id_[f.id] = static_cast<int32_t>(fields_.size());
        fields_.push_back(f);
    }
}

const FieldDesc* TableFields::by_name(std::string_view name) const {
    if (name.size() > kMaxFieldName) return nullptr;
    for (const FieldDesc& f : fields_)
        if (f.name == name) return &f;
    return nullptr;
}

const FieldDesc* TableFields::by_id(int32_t id) const {
    // The usable_id test runs first so that by_id_[id] is read only for indexes 1..127.
    if (!usable_id(id) || by_id_[id] < 0) return nullptr;
    return &fields_[by_id_[id]];
}

}  // namespace vant::tables
