// The key=value scanner. The option list (connection and parameter strings,
// the panels' replies), the table layer (schema and record lines, filters),
// the discovery texts and the emulator's side of discovery cut their texts by
// these rules, on string views so that a text is never copied:
//  - a line ends at CR, LF, CR LF or LF CR; empty lines in the middle count;
//    an empty last line (a text ending in a line break, or an empty text) does
//    not;
//  - items are cut at a separator (one character or a string): every piece
//    before a separator is an item, empty or not; the piece after the last
//    separator only when it is not empty; an empty separator makes the whole
//    text one item;
//  - an item is split into a key and a value at the first occurrence of its
//    delimiter ("=" unless the caller names another); an item without the
//    delimiter has no key.
// A text is taken whole; a caller that reads a C text cuts it at its first NUL
// with up_to_nul. Where a reader's rule differs, the difference is an option of
// ValueLookup, named for what it is.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>

namespace vant {

// The text up to its first NUL, as a C text reads.
inline std::string_view up_to_nul(std::string_view text) {
    const void* nul = text.empty() ? nullptr : std::memchr(text.data(), '\0', text.size());
    return nul ? text.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - text.data())) : text;
}

// Walks the lines of a text.
class LineReader {
public:
    explicit LineReader(std::string_view text) : rest_(text) {}

    bool next(std::string_view& line) {
        if (rest_.empty()) return false;
        const char* p = rest_.data();
        const char* end = p + rest_.size();
        const char* q = p;
        while (q != end && *q != '\r' && *q != '\n') ++q;
        line = std::string_view(p, static_cast<size_t>(q - p));
        if (q == end) {
            rest_ = {};
            return true;
        }
        const char brk = *q++;
        if (q != end && (*q == '\r' || *q == '\n') && *q != brk) ++q;  // CR LF or LF CR: one break
        rest_ = std::string_view(q, static_cast<size_t>(end - q));
        return true;
    }

private:
    std::string_view rest_;
};

// Walks the items of a text cut at a separator. A one-character separator
// (the table lines' tab and comma) takes the fast path.
class ItemReader {
public:
    ItemReader(std::string_view text, char separator) : rest_(text), single_(separator), one_character_(true) {}
    ItemReader(std::string_view text, std::string_view separator)
        : rest_(text),
          separator_(separator),
          single_(separator.size() == 1 ? separator[0] : '\0'),
          one_character_(separator.size() == 1) {}

    bool next(std::string_view& item) {
        if (rest_.empty()) return false;
        size_t n = 0;
        size_t skip = 0;
        if (one_character_) {
            const void* hit = std::memchr(rest_.data(), single_, rest_.size());
            n = hit ? static_cast<size_t>(static_cast<const char*>(hit) - rest_.data()) : std::string_view::npos;
            skip = 1;
        } else if (!separator_.empty()) {
            n = rest_.find(separator_);
            skip = separator_.size();
        } else {
            n = std::string_view::npos;
        }
        if (n == std::string_view::npos) {
            item = rest_;
            rest_ = {};
            return true;
        }
        item = rest_.substr(0, n);
        rest_.remove_prefix(n + skip);
        return true;
    }

private:
    std::string_view rest_;
    std::string_view separator_;  // when longer than one character
    char single_;
    bool one_character_;
};

// The number of items ItemReader yields for a text cut at a character.
inline size_t count_items(std::string_view text, char separator) {
    if (text.empty()) return 0;
    const auto n = static_cast<size_t>(std::count(text.begin(), text.end(), separator));
    return text.back() == separator ? n : n + 1;
}

// The first item of a text (the whole text when it holds no separator).
inline std::string_view first_item(std::string_view text, char separator) {
    const size_t n = text.find(separator);
    return n == std::string_view::npos ? text : text.substr(0, n);
}

// An item split at its delimiter. An item without the delimiter has no key:
// key is then the whole item and value is empty.
struct KeyValue {
    std::string_view key;
    std::string_view value;
    bool has_key = false;
};

inline KeyValue split_key_value(std::string_view item, char delimiter = '=') {
    const void* at = item.empty() ? nullptr : std::memchr(item.data(), delimiter, item.size());
    if (at == nullptr) return {item, {}, false};
    const size_t n = static_cast<size_t>(static_cast<const char*>(at) - item.data());
    return {item.substr(0, n), item.substr(n + 1), true};
}

// The same with a delimiter of several characters (an option list's); an
// empty delimiter is never found.
inline KeyValue split_key_value(std::string_view item, std::string_view delimiter) {
    if (delimiter.size() == 1) return split_key_value(item, delimiter[0]);
    const size_t n = delimiter.empty() ? std::string_view::npos : item.find(delimiter);
    if (n == std::string_view::npos) return {item, {}, false};
    return {item.substr(0, n), item.substr(n + delimiter.size()), true};
}

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Equality without regard to the case of ASCII letters; other bytes compare
// as they are, whatever the process's locale.
inline bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// How find_value looks a key up in a text of items.
struct ValueLookup {
    char separator = ',';
    char delimiter = '=';
    // Where the key may stand. At an item's start: the item's key (before
    // its first delimiter) equals the key, so "IP" is not found in
    // "GATEIP=1". Anywhere: the first occurrence of the key followed by the
    // delimiter, inside another item's key or value too (the host's
    // discovery requests are read so).
    enum class KeyPlace { item_start, anywhere } key_place = KeyPlace::item_start;
    // The value also ends at the first CR or LF: for a line read with its
    // line break still on it.
    bool value_ends_at_line_break = false;
};

// The offset in text where the value of key begins (just after its
// delimiter); nullopt when no item has that key. The first match wins.
std::optional<size_t> value_offset(std::string_view text, std::string_view key, const ValueLookup& lookup = {});

// The value of key, up to the next separator (or line break, when asked) or
// the text's end; nullopt when no item has that key.
std::optional<std::string_view> find_value(std::string_view text, std::string_view key,
                                           const ValueLookup& lookup = {});

}  // namespace vant
