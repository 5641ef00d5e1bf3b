/*
 * Looks a key's value up in a text of items by ValueLookup's rules. value_offset finds where the
 * value begins, and find_value cuts it at the next separator and, when asked, at the first line
 * break.
 */
#include "common/key_value.h"

namespace vant {

std::optional<size_t> value_offset(std::string_view text, std::string_view key, const ValueLookup& lookup) {
    if (lookup.key_place == ValueLookup::KeyPlace::anywhere) {
        // Each occurrence is tried in turn, so a key found at the very end of the text, with no
        // delimiter after it, is passed over.
        for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
            const size_t end = at + key.size();
            if (end < text.size() && text[end] == lookup.delimiter) return end + 1;
        }
        return std::nullopt;
    }
    std::string_view item;
    for (ItemReader items(text, lookup.separator); items.next(item);) {
        const KeyValue kv = split_key_value(item, lookup.delimiter);
        // The value view points into text, so its distance from text's start is the offset.
        if (kv.has_key && kv.key == key) return static_cast<size_t>(kv.value.data() - text.data());
    }
    return std::nullopt;
}

std::optional<std::string_view> find_value(std::string_view text, std::string_view key, const ValueLookup& lookup) {
    const auto offset = value_offset(text, key, lookup);
    if (!offset) return std::nullopt;
    std::string_view value = text.substr(*offset);
    value = value.substr(0, value.find(lookup.separator));
    if (lookup.value_ends_at_line_break) value = value.substr(0, value.find_first_of("\r\n"));
    return value;
}

}  // namespace vant
