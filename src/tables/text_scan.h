// Scanning of the texts the table layer reads: schema lines and record lines.
// The rules are those of the option list (common/option_list.h), applied on
// string views so that a text is never copied: lines end at CR, LF, CR LF or
// LF CR; items are cut at a one-character separator; an item is split into a
// key and a value at its first "=". These helpers are the one home of that
// splitting for the schema lookups and the record codec.
#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

namespace vant::tables {

// The text up to its first NUL, as the option list reads a text.
inline std::string_view up_to_nul(std::string_view text) {
    const void* nul = text.empty() ? nullptr : std::memchr(text.data(), '\0', text.size());
    return nul ? text.substr(0, static_cast<const char*>(nul) - text.data()) : text;
}

// Walks the lines of a text. CR, LF, CR LF and LF CR each end one line; empty
// lines in the middle are returned; an empty last line (a text ending in a
// line break, or an empty text) is not.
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

// Walks the items of a line cut at a separator character. Every piece before a
// separator is an item, empty or not; the piece after the last separator only
// when it is not empty.
class ItemReader {
public:
    ItemReader(std::string_view line, char separator) : rest_(line), sep_(separator) {}

    bool next(std::string_view& item) {
        if (rest_.empty()) return false;
        const void* hit = std::memchr(rest_.data(), sep_, rest_.size());
        if (hit == nullptr) {
            item = rest_;
            rest_ = {};
            return true;
        }
        size_t n = static_cast<size_t>(static_cast<const char*>(hit) - rest_.data());
        item = rest_.substr(0, n);
        rest_.remove_prefix(n + 1);
        return true;
    }

private:
    std::string_view rest_;
    char sep_;
};

// The number of items ItemReader yields for a line.
inline size_t count_items(std::string_view line, char separator) {
    if (line.empty()) return 0;
    size_t n = static_cast<size_t>(std::count(line.begin(), line.end(), separator));
    return line.back() == separator ? n : n + 1;
}

// The first item of a line (the whole line when it holds no separator).
inline std::string_view first_item(std::string_view line, char separator) {
    size_t n = line.find(separator);
    return n == std::string_view::npos ? line : line.substr(0, n);
}

// An item split at its first "=". An item without "=" has no key.
struct KeyValue {
    std::string_view key;
    std::string_view value;
    bool has_key = false;
};

inline KeyValue split_key_value(std::string_view item) {
    const void* eq = item.empty() ? nullptr : std::memchr(item.data(), '=', item.size());
    if (eq == nullptr) return {item, {}, false};
    size_t n = static_cast<size_t>(static_cast<const char*>(eq) - item.data());
    return {item.substr(0, n), item.substr(n + 1), true};
}

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Equality without regard to the case of ASCII letters; other bytes compare as they are.
inline bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

inline bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The leading decimal number of a text, read as the C library's atoi family
// does: blanks skipped, an optional sign, digits up to the first non-digit (no
// digits give 0). Saturates at the 64-bit range instead of overflowing.
inline int64_t parse_leading_int64(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && is_c_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint64_t magnitude = 0;
    constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t d = static_cast<uint64_t>(text[i] - '0');
        if (magnitude > (kLimit - d) / 10) {
            magnitude = kLimit;  // saturated; the remaining digits change nothing
            break;
        }
        magnitude = magnitude * 10 + d;
    }
    if (negative) return magnitude == kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
    return magnitude >= kLimit ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
}

// The leading decimal number clamped to 32 bits (schema ids).
inline int32_t parse_leading_int32(std::string_view text) {
    return static_cast<int32_t>(std::clamp<int64_t>(parse_leading_int64(text), INT32_MIN, INT32_MAX));
}

// A number value of a record line or a filter, stored as written or refused:
// an empty text is 0; otherwise blanks, an optional sign and at least one
// digit, read up to the first character that is not a digit. A magnitude
// above max is refused; a minus negates modulo 2^64 ("-1" is all ones).
// Empty result: no digit, or a magnitude beyond max.
inline std::optional<uint64_t> parse_checked_number(std::string_view text, uint64_t max) {
    if (text.empty()) return 0;
    size_t i = 0;
    while (i < text.size() && is_c_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    uint64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned d = static_cast<unsigned>(text[i] - '0');
        if (v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return negative ? 0 - v : v;
}

// An i (or I) value: a magnitude of at most 2^32 - 1, kept to 32 bits, so that
// card numbers up to 4294967295 and negative numbers both fit.
inline std::optional<uint32_t> parse_i_value(std::string_view text) {
    const auto v = parse_checked_number(text, UINT32_MAX);
    if (!v) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

// An L or l value: a magnitude of at most 2^64 - 1.
inline std::optional<uint64_t> parse_l_value(std::string_view text) { return parse_checked_number(text, UINT64_MAX); }

// Whether a text value comes back whole in the result text of a read, where
// values are joined by "," and records end in a line break.
inline bool readable_in_result_text(std::string_view value) {
    return value.find_first_of(",\r\n") == std::string_view::npos;
}

// Bytes needed for an unsigned value without its high zero bytes (0 for 0).
constexpr unsigned significant_bytes(uint64_t v) { return (static_cast<unsigned>(std::bit_width(v)) + 7) / 8; }

}  // namespace vant::tables
