/*
 * Converts bytes to standard padded Base64 and back, with a lenient and a strict decoder that
 * share one loop. A 256-entry table built at compile time sorts every byte into an alphabet value
 * 0..63, a skippable space or line break, a pad or an invalid byte. Decoding shifts each
 * character's 6 bits into a group and writes up to three bytes for each four characters, fewer
 * when pads stand in that group. Encoding turns each three bytes into four characters and pads a
 * last one or two bytes to a full group.
 */
#include "common/base64.h"

#include <array>
#include <cstring>

namespace vant::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decoder classes: 0..63 alphabet values, then these.
constexpr uint8_t kSkip = 64;
constexpr uint8_t kPad = 65;
constexpr uint8_t kInvalid = 66;

constexpr std::array<uint8_t, 256> make_table() {
    std::array<uint8_t, 256> t{};
    // Every byte starts as invalid, so anything outside the alphabet, space, CR, LF and "=" is
    // refused, a tab included.
    for (auto& v : t) v = kInvalid;
    for (uint8_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = i;
    t['\n'] = kSkip;
    t['\r'] = kSkip;
    t[' '] = kSkip;
    t['='] = kPad;
    return t;
}
constexpr auto kTable = make_table();

int32_t decode_impl(std::string_view text, uint8_t* dst, bool strict) {
    uint8_t* out = dst;
    uint32_t group = 0;
    int counted = 0;        // characters of the current group
    int pads_in_group = 0;  // "=" seen in the current group
    bool padded = false;    // a padded group has completed: nothing may follow
    for (unsigned char c : text) {
        // A NUL ends the text even when the view runs on past it.
        if (c == '\0') break;
        uint8_t v = kTable[c];
        if (v == kSkip) continue;
        // After a padded group, any significant character is refused, but spaces and line breaks
        // are still skipped.
        if (v == kInvalid || padded) return -1;
        if (v == kPad) {
            // A "=" may stand only in the last two places of a group.
            if (strict && counted < 2) return -1;
            ++pads_in_group;
            // A pad adds six zero bits, so the group still fills 24 bits.
            v = 0;
        } else if (pads_in_group > 0) {
            return -1;  // data after a "=" in the same group
        }
        group = (group << 6) | v;
        if (++counted == 4) {
            *out++ = static_cast<uint8_t>(group >> 16);
            if (pads_in_group < 2) *out++ = static_cast<uint8_t>(group >> 8);
            if (pads_in_group < 1) *out++ = static_cast<uint8_t>(group);
            padded = pads_in_group > 0;
            group = 0;
            counted = 0;
            pads_in_group = 0;
        }
    }
    // The lenient decoder drops a trailing incomplete group without error; the strict one refuses
    // it, and the bytes already written stay in dst.
    if (strict && counted != 0) return -1;
    return static_cast<int32_t>(out - dst);
}

}  // namespace

uint32_t encode_unterminated(std::span<const uint8_t> src, char* dst) {
    const uint8_t* p = src.data();
    size_t n = src.size();
    char* out = dst;
    while (n >= 3) {
        // Three bytes make 24 bits, which are read out as four 6-bit indexes.
        uint32_t v = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
        out[0] = kAlphabet[v >> 18];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = kAlphabet[(v >> 6) & 63];
        out[3] = kAlphabet[v & 63];
        out += 4;
        p += 3;
        n -= 3;
    }
    if (n == 1) {
        // One leftover byte gives two characters and two pads: 0x4D gives 19 and 16, which is
        // "TQ==".
        uint32_t v = static_cast<uint32_t>(p[0]) << 16;
        out[0] = kAlphabet[v >> 18];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = '=';
        out[3] = '=';
        out += 4;
    } else if (n == 2) {
        uint32_t v = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8);
        out[0] = kAlphabet[v >> 18];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = kAlphabet[(v >> 6) & 63];
        out[3] = '=';
        out += 4;
    }
    // The length is always a multiple of 4, and 0 for empty input.
    return static_cast<uint32_t>(out - dst);
}

int32_t encode(std::span<const uint8_t> src, char* dst) {
    uint32_t n = encode_unterminated(src, dst);
    // Only this variant writes a terminator, which is why dst needs one byte more than
    // encode_unterminated.
    dst[n] = '\0';
    return static_cast<int32_t>(n);
}

int32_t decode(std::string_view text, uint8_t* dst) { return decode_impl(text, dst, false); }
int32_t decode_strict(std::string_view text, uint8_t* dst) { return decode_impl(text, dst, true); }

}  // namespace vant::base64
