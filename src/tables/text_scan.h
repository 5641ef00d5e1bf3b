// The values of the texts the table layer reads: numbers of schema lines,
// record lines and filters. The lines, items and key=value pairs themselves
// are cut by the key=value scanner (common/key_value.h).
#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "common/key_value.h"

namespace vant::tables {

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

// Walking a record line in place from a pointer, for the encoder's hot loop:
// the same cuts as the key=value scanner makes (items at a tab, the line at CR
// or LF), found without taking the line apart first.

inline bool is_line_break(char c) { return c == '\r' || c == '\n'; }

// Whether an item of a record line ends at c: a tab, or the line's break.
// Most bytes lie above '\r', so one comparison passes them.
inline bool ends_item(char c) { return static_cast<unsigned char>(c) <= '\r' && (c == '\t' || is_line_break(c)); }

// Eight bytes of a text as one word, in the host's byte order.
inline uint64_t load_word(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline constexpr uint64_t kEachByte = 0x0101010101010101ull;
inline constexpr uint64_t kHighBits = 0x8080808080808080ull;

// The end of the item that holds p: its tab, its line's break or the text's
// end; or, when stop_at_comma, a "," before them (for a text value that must
// read back). Looks at eight bytes a word at a time: on a little-endian host
// the lowest flagged byte of a word is the first byte below 14 or the first
// ",", exact (a borrow only runs upwards from a byte that is flagged itself).
template <bool stop_at_comma = false>
inline const char* item_end(const char* p, const char* end) {
    if constexpr (std::endian::native == std::endian::little) {
        while (end - p >= 8) {
            const uint64_t w = load_word(p);
            uint64_t flagged = (w - 14 * kEachByte) & ~w & kHighBits;
            if constexpr (stop_at_comma) {
                const uint64_t c = w ^ (',' * kEachByte);
                flagged |= (c - kEachByte) & ~c & kHighBits;
            }
            if (flagged == 0) {
                p += 8;
                continue;
            }
            p += std::countr_zero(flagged) / 8;
            if (ends_item(*p) || (stop_at_comma && *p == ',')) return p;
            ++p;  // a control character inside the item
        }
    }
    while (p != end && !ends_item(*p) && !(stop_at_comma && *p == ',')) ++p;
    return p;
}

// Past the line break at p (CR LF and LF CR are one break), if p holds one.
inline const char* past_line_break(const char* p, const char* end) {
    if (p == end || !is_line_break(*p)) return p;
    const char brk = *p++;
    if (p != end && is_line_break(*p) && *p != brk) ++p;
    return p;
}

// The plain decimal digits at p, at most 19 of them so that they never
// overflow; the position after them (p itself when there is none, a digit
// when there are more). Anything else a number value may hold (blanks, a
// sign, more digits) is left to parse_checked_number. Eight digits in a row
// (a date, most of a card number) are taken as one word on a little-endian
// host; shorter numbers a byte at a time.
inline const char* plain_digits(const char* p, const char* end, uint64_t& value) {
    const char* const stop = end - p > 19 ? p + 19 : end;
    uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        if (stop - p >= 8) {
            const uint64_t w = load_word(p);
            // Every byte '0'..'9': high nibble 3, and 6 more keeps it 3.
            if ((w & 0xF0F0F0F0F0F0F0F0ull) == 0x3030303030303030ull &&
                ((w + 6 * kEachByte) & 0xF0F0F0F0F0F0F0F0ull) == 0x3030303030303030ull) {
                // The first byte is the most significant digit: pairs, fours, eight.
                uint64_t d = w & 0x0F0F0F0F0F0F0F0Full;
                d = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FFull;
                d = (d * 100 + (d >> 16)) & 0x0000FFFF0000FFFFull;
                v = (d * 10000 + (d >> 32)) & 0xFFFFFFFFull;
                p += 8;
            }
        }
    }
    for (; p != stop; ++p) {
        const unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
        if (d > 9) break;
        v = v * 10 + d;
    }
    value = v;
    return p;
}

// Whether n bytes at a equal those at b; compared a word at a time, as names
// are short and a library call would cost more than the comparison.
inline bool same_bytes(const char* a, const char* b, size_t n) {
    auto half = [](const char* p) {
        uint32_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    };
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8)
            if (load_word(a + i) != load_word(b + i)) return false;
        return load_word(a + n - 8) == load_word(b + n - 8);
    }
    if (n >= 4) return half(a) == half(b) && half(a + n - 4) == half(b + n - 4);
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Bytes needed for an unsigned value without its high zero bytes (0 for 0).
constexpr unsigned significant_bytes(uint64_t v) { return (static_cast<unsigned>(std::bit_width(v)) + 7) / 8; }

}  // namespace vant::tables
