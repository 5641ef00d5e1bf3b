#include "tables/record_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "common/base64.h"
#include "common/le.h"
#include "common/result_code.h"
#include "platform/debug.h"
#include "tables/text_scan.h"

namespace vant::tables {
namespace {

// Assembles output in a 32 KiB chunk and moves it into the byte buffer a chunk
// at a time, so that each value costs a bounds check rather than a call. The
// byte buffer grows by doubling; the limit is checked on the bytes actually
// written, so a text of exactly the limit passes.
class ChunkWriter {
public:
    static constexpr size_t kChunk = 32768;

    ChunkWriter(ByteBuffer& out, uint64_t limit, int32_t over_limit)
        : out_(out), limit_(limit), over_limit_(over_limit) {}

    // Keep nothing: the limit is checked as ever, the bytes are dropped.
    void discard_output() { discard_ = true; }

    bool init() {
        chunk_ = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[kChunk]);
        if (!chunk_) return false;
        base_ = pos_ = chunk_.get();
        end_ = base_ + kChunk;
        return true;
    }

    // Room for n bytes at the write position, or null after a failure (error()).
    uint8_t* room(size_t n) {
        if (n <= static_cast<size_t>(end_ - pos_)) return pos_;
        return make_room(n);
    }
    void advance(size_t n) { pos_ += n; }
    // The end of the room at the write position.
    uint8_t* window_end() const { return end_; }
    char* room_chars(size_t n) { return reinterpret_cast<char*>(room(n)); }
    void advance_to(const char* p) { pos_ = reinterpret_cast<uint8_t*>(const_cast<char*>(p)); }

    bool put(std::string_view s) {
        uint8_t* d = room(s.size());
        if (d == nullptr) return false;
        if (!s.empty()) std::memcpy(d, s.data(), s.size());
        pos_ += s.size();
        return true;
    }

    uint64_t total() const { return flushed_ + static_cast<uint64_t>(pos_ - base_); }
    int32_t error() const { return error_; }

    // Moves what is left into the byte buffer; 0 or the negative code.
    int32_t finish() {
        if (error_ == 0) flush();
        return error_;
    }

private:
    uint8_t* make_room(size_t n) {
        if (error_ != 0 || !flush()) return nullptr;
        if (n > static_cast<size_t>(end_ - base_)) {
            // One value larger than the chunk: give it a chunk of its own size.
            chunk_.reset();
            chunk_ = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n]);
            if (!chunk_) return fail(rc::NOT_PARSABLE);
            base_ = pos_ = chunk_.get();
            end_ = base_ + n;
        }
        return pos_;
    }

    bool flush() {
        const size_t k = static_cast<size_t>(pos_ - base_);
        if (k == 0) return true;
        if (flushed_ + k > limit_) return fail(over_limit_) != nullptr;
        if (discard_) {
            flushed_ += k;
            pos_ = base_;
            return true;
        }
        if (out_.space_left() < k) {
            if (out_.external()) return fail(over_limit_) != nullptr;
            const uint64_t need = static_cast<uint64_t>(out_.size()) + k;
            const uint64_t headroom = static_cast<uint64_t>(out_.size()) + (limit_ - flushed_);
            uint64_t want = std::max<uint64_t>(need, std::min<uint64_t>(uint64_t{out_.capacity()} * 2, headroom));
            if (need > UINT32_MAX) return fail(rc::NOT_PARSABLE) != nullptr;
            want = std::min<uint64_t>(want, UINT32_MAX);
            if (out_.resize(static_cast<uint32_t>(want)) == 0) return fail(rc::NOT_PARSABLE) != nullptr;
        }
        out_.write(base_, static_cast<uint32_t>(k));
        flushed_ += k;
        pos_ = base_;
        return true;
    }

    uint8_t* fail(int32_t code) {
        if (error_ == 0) error_ = code;
        return nullptr;
    }

    ByteBuffer& out_;
    uint64_t limit_;
    int32_t over_limit_;
    int32_t error_ = 0;
    std::unique_ptr<uint8_t[]> chunk_;
    uint8_t* base_ = nullptr;
    uint8_t* pos_ = nullptr;
    uint8_t* end_ = nullptr;
    uint64_t flushed_ = 0;
    bool discard_ = false;
};

constexpr bool carries_bytes(ValueKind k) { return k != ValueKind::None; }

// The steps of one value are inlined into the record loop, so that the
// write position stays in a register instead of going through memory.
#if defined(__GNUC__)
#define VANT_VALUE_STEP [[gnu::always_inline]] inline
#else
#define VANT_VALUE_STEP inline
#endif

// Where result text goes. The converter keeps its own write position and
// turns to the sink only when the window up to end() is short: more(at, n)
// takes the text up to at and returns where n more bytes can go, or null
// (error() says why); finish(at) closes the text.

// The caller's fixed area: text that does not fit is a failure (-112).
class FixedText {
public:
    FixedText(uint8_t* area, size_t size) : start_(area), end_(area + size) {}
    uint8_t* start() const { return start_; }
    uint8_t* end() const { return end_; }
    uint8_t* more(uint8_t*, size_t) { return nullptr; }
    int32_t error() const { return rc::TOO_LONG; }
    int32_t finish(uint8_t* at) {
        written_ = static_cast<size_t>(at - start_);
        return 0;
    }
    size_t written() const { return written_; }

private:
    uint8_t* start_;
    uint8_t* end_;
    size_t written_ = 0;
};

// A byte buffer, through the chunk writer's limit and growth rules.
class ChunkedText {
public:
    explicit ChunkedText(ChunkWriter& w) : w_(w) {}
    uint8_t* start() { return w_.room(0); }
    uint8_t* end() const { return w_.window_end(); }
    uint8_t* more(uint8_t* at, size_t n) {
        w_.advance_to(reinterpret_cast<const char*>(at));
        return w_.room(n);
    }
    int32_t error() const { return w_.error(); }
    int32_t finish(uint8_t* at) {
        w_.advance_to(reinterpret_cast<const char*>(at));
        return w_.finish();
    }

private:
    ChunkWriter& w_;
};

// The write position and the end of the sink's window, held in locals of the
// converter so that the bytes it stores do not make it reload them. Each
// value asks for its exact size, so a text that just fits is never refused.
template <typename Sink>
struct TextCursor {
    Sink& sink;
    uint8_t* at;
    uint8_t* end;

    VANT_VALUE_STEP bool reserve(size_t n) {
        if (n <= static_cast<size_t>(end - at)) [[likely]]
            return true;
        at = sink.more(at, n);
        if (at == nullptr) return false;
        end = sink.end();
        return true;
    }
    // After a value: "," (sep 1) or the line end (sep 2), reserved with it.
    void separator(size_t sep) {
        if (sep == 1) {
            *at++ = ',';
        } else {
            at[0] = '\r';
            at[1] = '\n';
            at += 2;
        }
    }
};

// "00" to "99".
constexpr auto kDigitPairs = [] {
    std::array<char, 200> t{};
    for (int i = 0; i < 100; ++i) {
        t[2 * i] = static_cast<char>('0' + i / 10);
        t[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return t;
}();

// For a bit length j + 1, the step whose sum with x, shifted right by 32,
// is the number of decimal digits of x: the numbers of one bit length cross
// at most one power of ten.
constexpr auto kDigitSteps = [] {
    std::array<uint64_t, 32> t{};
    for (unsigned j = 0; j < 32; ++j) {
        const uint64_t low = uint64_t{1} << j;
        const uint64_t high = (uint64_t{1} << (j + 1)) - 1;
        uint64_t digits = 1;
        uint64_t next_power = 10;  // the smallest number with one digit more than low
        while (next_power <= low) {
            next_power *= 10;
            ++digits;
        }
        t[j] = next_power <= high ? ((digits + 1) << 32) - next_power : digits << 32;
    }
    return t;
}();

inline size_t decimal_digits(uint32_t x) {
    return static_cast<size_t>((x + kDigitSteps[31 - std::countl_zero(x | 1u)]) >> 32);
}

// Decimal digits by fixed point: y holds x / 10^(2 * pairs) in 32.32 form,
// rounded up by less than the gap to the next value, so the integer part is
// the leading digits and each multiplication of the fraction by 100 brings
// the next pair up exactly. Writes the pairs after the leading digits.
template <size_t Pairs>
inline void put_pairs(uint8_t* d, uint64_t y) {
    [&]<size_t... I>(std::index_sequence<I...>) {
        ((y = (y & 0xFFFFFFFFu) * 100, std::memcpy(d + 2 * I, &kDigitPairs[2 * (y >> 32)], 2)), ...);
    }(std::make_index_sequence<Pairs>{});
}

// Writes the len = decimal_digits(x) digits of x at d.
inline void put_decimal(uint8_t* d, uint32_t x, size_t len) {
    auto lead = [&](uint64_t y, size_t lead_len) {
        if (lead_len == 1)
            d[0] = static_cast<uint8_t>('0' + (y >> 32));
        else
            std::memcpy(d, &kDigitPairs[2 * (y >> 32)], 2);
    };
    switch (len) {
        case 1: d[0] = static_cast<uint8_t>('0' + x); return;
        case 2: std::memcpy(d, &kDigitPairs[2 * x], 2); return;
        case 3:
        case 4: {
            const uint64_t y = uint64_t{x} * 42949673u + 1;  // 2^32 / 10^2, rounded up
            lead(y, len - 2);
            put_pairs<1>(d + len - 2, y);
            return;
        }
        case 5:
        case 6: {
            const uint64_t y = (uint64_t{x} * 6871948u >> 4) + 1;  // 2^36 / 10^4
            lead(y, len - 4);
            put_pairs<2>(d + len - 4, y);
            return;
        }
        case 7:
        case 8: {
            const uint64_t y = (uint64_t{x} * 140737489u >> 15) + 1;  // 2^47 / 10^6
            lead(y, len - 6);
            put_pairs<3>(d + len - 6, y);
            return;
        }
        default: {
            const uint32_t high = x / 100000000u;
            const uint32_t low = x - high * 100000000u;
            const size_t high_len = len - 8;
            if (high_len == 1)
                d[0] = static_cast<uint8_t>('0' + high);
            else
                std::memcpy(d, &kDigitPairs[2 * high], 2);
            const uint64_t y = (uint64_t{low} * 140737489u >> 15) + 1;
            std::memcpy(d + high_len, &kDigitPairs[2 * (y >> 32)], 2);
            put_pairs<3>(d + high_len + 2, y);
            return;
        }
    }
}

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

inline uint64_t load64(const uint8_t* p) {
    uint64_t x = 0;
    if constexpr (kLittleEndian) {
        std::memcpy(&x, p, 8);
    } else {
        for (unsigned j = 0; j < 8; ++j) x |= static_cast<uint64_t>(p[j]) << (8 * j);
    }
    return x;
}

// The low k bytes of a little-endian word, k = 0..8.
constexpr auto kLowBytes = [] {
    std::array<uint64_t, 9> t{};
    for (unsigned k = 0; k < 8; ++k) t[k] = (uint64_t{1} << (8 * k)) - 1;
    t[8] = ~uint64_t{0};
    return t;
}();

// The length of the text in the k <= 16 bytes at s, up to its first NUL;
// s + 16 may be read. A word's lowest flagged byte is always a true NUL.
VANT_VALUE_STEP size_t short_text_length(const uint8_t* s, size_t k) {
    constexpr uint64_t ones = 0x0101010101010101u;
    constexpr uint64_t highs = 0x8080808080808080u;
    const uint64_t a = load64(s);
    if (const uint64_t z = (a - ones) & ~a & highs; z != 0)
        return std::min<size_t>(k, static_cast<size_t>(std::countr_zero(z)) / 8);
    if (k <= 8) return k;
    const uint64_t b = load64(s + 8);
    if (const uint64_t z = (b - ones) & ~b & highs; z != 0)
        return std::min<size_t>(k, 8 + static_cast<size_t>(std::countr_zero(z)) / 8);
    return k;
}

// Copies m <= 16 bytes with at most two overlapping moves.
VANT_VALUE_STEP void copy_short(uint8_t* d, const uint8_t* s, size_t m) {
    if (m >= 8) {
        uint64_t a, b;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + m - 8, 8);
        std::memcpy(d, &a, 8);
        std::memcpy(d + m - 8, &b, 8);
    } else if (m >= 4) {
        uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + m - 4, 4);
        std::memcpy(d, &a, 4);
        std::memcpy(d + m - 4, &b, 4);
    } else if (m > 0) {
        d[0] = s[0];
        d[m / 2] = s[m / 2];
        d[m - 1] = s[m - 1];
    }
}

// The text of a number.
template <typename Sink>
VANT_VALUE_STEP bool number_text(TextCursor<Sink>& out, uint64_t x, size_t sep) {
    if (x < 10) {  // flags, counts and zeros: the most frequent numbers
        if (!out.reserve(1 + sep)) return false;
        *out.at++ = static_cast<uint8_t>('0' + x);
    } else if (x <= UINT32_MAX) [[likely]] {
        const auto x32 = static_cast<uint32_t>(x);
        const size_t len = decimal_digits(x32);
        if (!out.reserve(len + sep)) return false;
        put_decimal(out.at, x32, len);
        out.at += len;
    } else {
        char digits[20];
        const size_t len = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, x).ptr - digits);
        if (!out.reserve(len + sep)) return false;
        std::memcpy(out.at, digits, len);
        out.at += len;
    }
    return true;
}

// The text of a string value: its characters up to the first NUL. s + k lies
// within the block, whose end is end; Far: s + 16 does too.
template <bool Far, typename Sink>
VANT_VALUE_STEP bool string_text(TextCursor<Sink>& out, const uint8_t* s, size_t k, const uint8_t* end, size_t sep) {
    if (k <= 16 && (Far || end - s >= 16)) {
        const size_t m = short_text_length(s, k);
        if (!out.reserve(m + sep)) return false;
        copy_short(out.at, s, m);
        out.at += m;
        return true;
    }
    const void* nul = k ? std::memchr(s, 0, k) : nullptr;
    const size_t m = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - s) : k;
    if (!out.reserve(m + sep)) return false;
    if (m) std::memcpy(out.at, s, m);
    out.at += m;
    return true;
}

// Reads the value of a column of kind K at p (moved past it) and writes its
// text and the separator after it (Sep 1: ",", 2: the line end). 0, or the
// negative code. Far: the record lies before the block's end with room to
// spare (far_bound), so no length needs checking against it. The usual values
// are read here directly; the rest (the block's last bytes, a length that
// does not fit) go through read_value, which also names the fault.
template <ValueKind K, size_t Sep, bool Far, typename Sink>
VANT_VALUE_STEP int32_t column_text(TextCursor<Sink>& out, const uint8_t*& p, const uint8_t* end) {
    RawValue v;
    if constexpr (K == ValueKind::Int32 || K == ValueKind::Int64) {
        constexpr size_t kMaxLength = K == ValueKind::Int32 ? 4 : 8;
        if ((Far || end - p >= 9) && p[0] <= kMaxLength) {
            const size_t k = p[0];
            v.number = load64(p + 1) & kLowBytes[k];
            p += 1 + k;
        } else {
            const int32_t used = read_value(K, {p, static_cast<size_t>(end - p)}, v);
            if (used < 0) return used;
            p += used;
        }
        if (!number_text(out, v.number, Sep)) return out.sink.error();
    } else if constexpr (K == ValueKind::Text8 || K == ValueKind::Text16) {
        constexpr size_t kHead = K == ValueKind::Text8 ? 1 : 2;
        const size_t left = static_cast<size_t>(end - p);
        const size_t k = !Far && left < kHead ? 0 : kHead == 1 ? p[0] : static_cast<size_t>(le::get16(p));
        if (Far || (left >= kHead && k <= left - kHead)) {
            v.bytes = {p + kHead, k};
            p += kHead + k;
        } else {
            const int32_t used = read_value(K, {p, left}, v);
            if (used < 0) return used;
            p += used;
        }
        if (!string_text<Far>(out, v.bytes.data(), v.bytes.size(), end, Sep)) return out.sink.error();
    } else if constexpr (K == ValueKind::Bytes8 || K == ValueKind::Bytes16) {
        const int32_t used = read_value(K, {p, static_cast<size_t>(end - p)}, v);
        if (used < 0) return used;
        p += used;
        const uint32_t k = static_cast<uint32_t>(v.bytes.size());
        if (!out.reserve(base64::encoded_size(k) + Sep)) return out.sink.error();
        out.at += base64::encode_unterminated(v.bytes, reinterpret_cast<char*>(out.at));
    } else {
        if (!out.reserve(Sep)) return out.sink.error();
    }
    out.separator(Sep);
    return 0;
}

template <size_t Sep, bool Far, typename Sink>
int32_t column_text(TextCursor<Sink>& out, ValueKind kind, const uint8_t*& p, const uint8_t* end) {
    switch (kind) {
        case ValueKind::Int32: return column_text<ValueKind::Int32, Sep, Far>(out, p, end);
        case ValueKind::Int64: return column_text<ValueKind::Int64, Sep, Far>(out, p, end);
        case ValueKind::Text8: return column_text<ValueKind::Text8, Sep, Far>(out, p, end);
        case ValueKind::Text16: return column_text<ValueKind::Text16, Sep, Far>(out, p, end);
        case ValueKind::Bytes8: return column_text<ValueKind::Bytes8, Sep, Far>(out, p, end);
        case ValueKind::Bytes16: return column_text<ValueKind::Bytes16, Sep, Far>(out, p, end);
        case ValueKind::None: break;
    }
    return column_text<ValueKind::None, Sep, Far>(out, p, end);
}

// The most bytes a value of a kind reads from its start, a number's whole
// 8-byte load included.
constexpr size_t value_reach(ValueKind kind) {
    switch (kind) {
        case ValueKind::Int32:
        case ValueKind::Int64: return 9;
        case ValueKind::Text8:
        case ValueKind::Bytes8: return 1 + 255;
        case ValueKind::Text16:
        case ValueKind::Bytes16: return 2 + 65535;
        case ValueKind::None: return 0;
    }
    return 0;
}

template <typename Sink>
int32_t block_to_text_impl(const Schema& schema, std::span<const uint8_t> block, Sink& sink) {
    BlockHeader header;
    if (int32_t r = header.read(schema, block); r < 0) return r;
    const auto fields = header.fields();
    const size_t n = fields.size();
    if (n < 1) return rc::NO_FIELDS;

    // What each column reads and what follows its text, decided once a block.
    std::array<ValueKind, 127> kinds{};
    std::array<uint8_t, 127> seps{};
    bool any_bytes = false;
    // A record that starts this far before the block's end lies wholly
    // within it, with room for a short text's 16-byte look-ahead.
    size_t far_bound = 16;
    for (size_t c = 0; c < n; ++c) {
        kinds[c] = fields[c]->kind();
        seps[c] = c + 1 < n ? 1 : 2;
        any_bytes = any_bytes || carries_bytes(kinds[c]);
        far_bound += value_reach(kinds[c]);
    }

    TextCursor<Sink> out{sink, sink.start(), sink.end()};
    if (out.at == nullptr) return sink.error();
    // The first line: the field names.
    for (size_t c = 0; c < n; ++c) {
        const std::string_view name = fields[c]->name;
        if (!out.reserve(name.size() + seps[c])) return sink.error();
        if (!name.empty()) std::memcpy(out.at, name.data(), name.size());
        out.at += name.size();
        out.separator(seps[c]);
    }
    // Records that consume no bytes would never end: such a block is its header alone.
    if (!any_bytes) return sink.finish(out.at);

    // A block cut inside a record ends that record at the cut.
    const uint8_t* p = block.data() + header.body_offset();
    const uint8_t* const end = block.data() + block.size();
    int32_t records = 0;
    while (p < end) {
        if (static_cast<size_t>(end - p) >= far_bound) {
            for (size_t c = 0; c + 1 < n; ++c)
                if (int32_t r = column_text<1, true>(out, kinds[c], p, end); r < 0) return r;
            if (int32_t r = column_text<2, true>(out, kinds[n - 1], p, end); r < 0) return r;
            ++records;
            continue;
        }
        bool cut = false;
        for (size_t c = 0; c + 1 < n; ++c) {
            if (int32_t r = column_text<1, false>(out, kinds[c], p, end); r < 0) return r;
            if (p >= end) {
                cut = true;
                break;
            }
        }
        if (!cut) {
            if (int32_t r = column_text<2, false>(out, kinds[n - 1], p, end); r < 0) return r;
        }
        ++records;
    }
    const int32_t r = sink.finish(out.at);
    return r < 0 ? r : records;
}

struct LineColumn {
    std::string_view name;  // as the first line spells it
    ValueKind kind;
    std::string_view key;   // the name and its "=", as in the first line
};

// A value refused before anything is sent, traced with its field.
int32_t refuse_value(std::string_view field, const char* reason) {
    platform::trace("record line refused: field %.*s: %s\r\n", static_cast<int>(field.size()), field.data(), reason);
    return rc::BAD_VALUE;
}

// Writes one value of a record line in its block layout.
// A Base64 value as its length (one byte, or two for the wide kind) and its bytes.
int32_t encode_bytes_value(ChunkWriter& w, ValueKind kind, std::string_view v) {
    const bool wide = kind == ValueKind::Bytes16;
    const size_t hdr = wide ? 2 : 1;
    uint8_t* d = w.room(hdr + base64::decoded_size_bound(v.size()));
    if (d == nullptr) return w.error();
    const int32_t k = base64::decode_strict(v, d + hdr);
    if (k < 0) return rc::NOT_PARSABLE;  // not whole, valid Base64: not parsable
    if (static_cast<uint32_t>(k) > (wide ? 65535u : 255u)) return rc::BAD_VALUE;
    if (wide)
        le::put16(d, static_cast<uint16_t>(k));
    else
        d[0] = static_cast<uint8_t>(k);
    w.advance(hdr + static_cast<size_t>(k));
    return 0;
}

// The raw value of a text or number field's text; 0, or why it is refused.
int32_t raw_of_text(const LineColumn& column, std::string_view v, TextValues text_values, RawValue& raw) {
    switch (column.kind) {
        case ValueKind::Text16:
        case ValueKind::Text8:
            if (text_values == TextValues::kReadableBack && !readable_in_result_text(v))
                return refuse_value(column.name, "a text with \",\" or a line break would not read back");
            raw.bytes = {reinterpret_cast<const uint8_t*>(v.data()), v.size()};
            return 0;
        case ValueKind::Int32:
            if (const auto x = parse_i_value(v)) {
                raw.number = *x;
                return 0;
            }
            return refuse_value(column.name, "not a number of at most 4294967295");
        case ValueKind::Int64:
            if (const auto x = parse_l_value(v)) {
                raw.number = *x;
                return 0;
            }
            return refuse_value(column.name, "not a number of at most 18446744073709551615");
        default:
            return 0;
    }
}

// Writes a raw value that fits its kind.
int32_t put_raw(ChunkWriter& w, ValueKind kind, const RawValue& raw) {
    const size_t size = value_size(kind, raw);
    uint8_t* d = w.room(size);
    if (d == nullptr) return w.error();
    write_value(kind, raw, d);
    w.advance(size);
    return 0;
}

int32_t encode_value(ChunkWriter& w, const LineColumn& column, std::string_view v, TextValues text_values) {
    const ValueKind kind = column.kind;
    switch (kind) {
        case ValueKind::Bytes16:
        case ValueKind::Bytes8:
            return encode_bytes_value(w, kind, v);
        case ValueKind::Text16:
        case ValueKind::Text8:
        case ValueKind::Int32:
        case ValueKind::Int64: {
            RawValue raw;
            if (int32_t r = raw_of_text(column, v, text_values, raw); r < 0) return r;
            if (!value_fits(kind, raw)) return rc::BAD_VALUE;
            return put_raw(w, kind, raw);
        }
        case ValueKind::None:
            return 0;
    }
    return 0;
}

// The block layout of a number and of a text, written straight from the line.
int32_t put_number(ChunkWriter& w, uint64_t x) {
    uint8_t* d = w.room(1 + 8);
    if (d == nullptr) return w.error();
    const unsigned k = significant_bytes(x);
    d[0] = static_cast<uint8_t>(k);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(d + 1, &x, 8);  // the bytes past k are written over by what follows
    } else {
        for (unsigned j = 0; j < k; ++j) d[1 + j] = static_cast<uint8_t>(x >> (8 * j));
    }
    w.advance(1 + k);
    return 0;
}

// Copies k bytes; a text of a record line is mostly short, where two
// overlapping word moves cost less than a library call.
void copy_text(uint8_t* d, const char* v, size_t k) {
    if (k >= 8 && k <= 16) {
        uint64_t head, tail;
        std::memcpy(&head, v, 8);
        std::memcpy(&tail, v + k - 8, 8);
        std::memcpy(d, &head, 8);
        std::memcpy(d + k - 8, &tail, 8);
    } else if (k >= 4 && k < 8) {
        uint32_t head, tail;
        std::memcpy(&head, v, 4);
        std::memcpy(&tail, v + k - 4, 4);
        std::memcpy(d, &head, 4);
        std::memcpy(d + k - 4, &tail, 4);
    } else if (k < 4) {
        for (size_t i = 0; i < k; ++i) d[i] = static_cast<uint8_t>(v[i]);
    } else {
        std::memcpy(d, v, k);
    }
}

int32_t put_text(ChunkWriter& w, bool wide, const char* v, size_t k) {
    const size_t hdr = wide ? 2 : 1;
    uint8_t* d = w.room(hdr + k);
    if (d == nullptr) return w.error();
    d[0] = static_cast<uint8_t>(k);
    if (wide) d[1] = static_cast<uint8_t>(k >> 8);
    copy_text(d + hdr, v, k);
    w.advance(hdr + k);
    return 0;
}

// Encodes the value that starts at v and runs to its item's end, which it
// leaves in value_end. Plain digits and texts that fit as they stand are
// written here; every other value takes encode_value, which says why it is
// refused.
int32_t encode_value_at(ChunkWriter& w, const LineColumn& column, const char* v, const char* end,
                        TextValues text_values, const char*& value_end) {
    switch (column.kind) {
        case ValueKind::Int32:
        case ValueKind::Int64: {
            uint64_t x = 0;
            const char* e = plain_digits(v, end, x);
            const uint64_t max = column.kind == ValueKind::Int32 ? UINT32_MAX : UINT64_MAX;
            if (e != v && (e == end || ends_item(*e)) && x <= max) {
                value_end = e;
                return put_number(w, x);
            }
            break;
        }
        case ValueKind::Text16:
        case ValueKind::Text8: {
            const char* e = text_values == TextValues::kReadableBack ? item_end<true>(v, end) : item_end(v, end);
            const size_t k = static_cast<size_t>(e - v);
            const bool wide = column.kind == ValueKind::Text16;
            if ((e == end || ends_item(*e)) && k <= (wide ? 65535u : 255u)) {
                value_end = e;
                return put_text(w, wide, v, k);
            }
            break;
        }
        default:
            break;
    }
    value_end = item_end(v, end);
    return encode_value(w, column, {v, static_cast<size_t>(value_end - v)}, text_values);
}

// What every record line is held to: the first line's named fields in their
// order, and the number of items a line with a name=value item must have.
struct LineLayout {
    std::span<const LineColumn> columns;
    size_t item_count = 0;
    TextValues text_values = TextValues::kAny;
};

// Whether the item at p starts with the column's name as the first line
// spells it, then "=": its key is then that name, which holds no "=".
bool spelt_as_first(const char* p, const char* end, const LineColumn& column) {
    const size_t n = column.key.size();
    return static_cast<size_t>(end - p) >= n && same_bytes(p, column.key.data(), n);
}

// Encodes the record line at `at` and moves `at` past it and its line break.
// Its name=value items must name the first line's fields, all of them, in
// the same order; a line without any name=value item adds nothing. The line
// is walked once, item by item in place; an item whose name is spelt as in
// the first line is matched without the case-folding comparison.
int32_t encode_line(ChunkWriter& w, const char*& at, const char* end, const LineLayout& layout) {
    const char* const line = at;
    const char* item = at;
    const size_t n = layout.columns.size();
    size_t k = 0;
    // The items are counted on the walk instead of in a pass of their own. A
    // line with a name=value item must have as many items as the first line,
    // and that check comes before any other fault of the line: a fault found
    // on the walk is told only once the count is known to be right.
    size_t counted = 0;
    bool keyed = false;
    auto fault = [&](int32_t code) {
        const char* line_end = item;
        while (line_end != end && !is_line_break(*line_end)) ++line_end;
        const std::string_view text(line, static_cast<size_t>(line_end - line));
        return count_items(text, '\t') != layout.item_count ? rc::ITEM_COUNT : code;
    };
    while (item != end && !is_line_break(*item)) {
        ++counted;
        const char* item_stop = nullptr;
        if (k < n && spelt_as_first(item, end, layout.columns[k])) {
            keyed = true;
            const char* v = item + layout.columns[k].key.size();
            if (int32_t r = encode_value_at(w, layout.columns[k], v, end, layout.text_values, item_stop); r < 0)
                return fault(r);
            ++k;
        } else {
            item_stop = item_end(item, end);
            const KeyValue kv = split_key_value({item, static_cast<size_t>(item_stop - item)});
            if (kv.has_key && !kv.key.empty()) {
                keyed = true;
                if (k >= n || !equals_ignore_case(kv.key, layout.columns[k].name)) return fault(rc::ITEM_NAME);
                if (int32_t r = encode_value(w, layout.columns[k], kv.value, layout.text_values); r < 0)
                    return fault(r);
                ++k;
            }
        }
        item = item_stop;
        if (item != end && *item == '\t') ++item;
    }
    if (keyed && counted != layout.item_count) return rc::ITEM_COUNT;
    // A line that leaves out some of the fields would shift every later value.
    if (k != 0 && k != n) return rc::ITEM_NAME;
    at = past_line_break(item, end);
    return 0;
}

int32_t lines_to_block_impl(const TableRef& table, std::string_view lines, ByteBuffer& out,
                            uint64_t max_block, TextValues text_values) {
    if (!usable_id(table.id)) return rc::MISSING_ARGUMENT;
    lines = up_to_nul(lines);
    TableFields fields(table.line);
    LineReader reader(lines);
    std::string_view first;
    const bool have_first = reader.next(first);

    std::vector<LineColumn> columns;
    std::vector<uint8_t> ids;
    size_t first_count = 0;
    if (have_first) {
        first_count = count_items(first, '\t');
        ItemReader items(first, '\t');
        std::string_view item;
        while (items.next(item)) {
            KeyValue kv = split_key_value(item);
            if (!kv.has_key || kv.key.empty()) continue;
            const FieldDesc* f = fields.by_name(kv.key);
            if (f == nullptr || !usable_id(f->id)) return rc::UNKNOWN_FIELD;
            columns.push_back({kv.key, f->kind(), {kv.key.data(), kv.key.size() + 1}});
            ids.push_back(static_cast<uint8_t>(f->id));
        }
    }
    // The field count travels in a byte that the panel reads as signed.
    if (columns.size() > 127) return rc::NOT_PARSABLE;

    ChunkWriter w(out, std::min<uint64_t>(max_block, INT32_MAX), rc::NOT_PARSABLE);
    if (!w.init()) return rc::NOT_PARSABLE;
    uint8_t* d = w.room(2 + ids.size());
    if (d == nullptr) return w.error();
    d[0] = static_cast<uint8_t>(table.id);
    d[1] = static_cast<uint8_t>(ids.size());
    if (!ids.empty()) std::memcpy(d + 2, ids.data(), ids.size());
    w.advance(2 + ids.size());

    // Every line, the first included, is a record.
    const LineLayout layout{columns, first_count, text_values};
    const char* at = lines.data();
    const char* const end = at + lines.size();
    while (at != end)
        if (int32_t r = encode_line(w, at, end, layout); r < 0) return r;
    const int32_t r = w.finish();
    return r < 0 ? r : static_cast<int32_t>(w.total());
}

}  // namespace

int32_t value_length_fault(long long length) noexcept {
    platform::trace("BufferToProtocol error steplen=%lld\n", length);
    return rc::BAD_VALUE;
}

int32_t BlockHeader::read(const Schema& schema, std::span<const uint8_t> block) {
    columns_.clear();
    all_.reset();
    const size_t len = block.size();
    if (len < 1) return rc::BAD_VALUE;
    auto table = schema.table_by_id(static_cast<int8_t>(block[0]));
    if (!table) return rc::UNKNOWN_TABLE_ID;
    if (len < 2) return rc::BAD_VALUE;
    const int n = static_cast<int8_t>(block[1]);
    if (n < 0) return rc::NO_FIELDS;
    if (len < 2 + static_cast<size_t>(n)) return rc::BAD_VALUE;  // shorter than its own header
    table_ = *table;
    all_.emplace(table->line);
    columns_.reserve(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
        const FieldDesc* f = all_->by_id(static_cast<int8_t>(block[2 + c]));
        if (f == nullptr) {
            columns_.clear();
            return rc::UNKNOWN_FIELD_ID;
        }
        columns_.push_back(f);
    }
    return 0;
}

int32_t block_to_text(const Schema& schema, std::span<const uint8_t> block, ByteBuffer& out,
                      uint64_t max_text) noexcept {
    try {
        ChunkWriter w(out, max_text, rc::TOO_LONG);
        if (!w.init()) return rc::NOT_PARSABLE;
        ChunkedText sink(w);
        return block_to_text_impl(schema, block, sink);
    } catch (...) {
        return rc::NOT_PARSABLE;
    }
}

int32_t block_to_text_in_place(const Schema& schema, uint8_t* buffer, size_t block_length,
                               uint64_t capacity) noexcept {
    const uint64_t limit = std::min<uint64_t>(capacity, kMaxResultText);
    // Start near the text's likely size and let it double: a small conversion
    // never touches more memory than its text needs.
    const uint64_t guess = std::max<uint64_t>(uint64_t{block_length} * 2 + 1024, 4096);
    auto text = ByteBuffer::create(static_cast<uint32_t>(std::min<uint64_t>(guess, limit)));
    if (!text) return rc::NOT_PARSABLE;
    const int32_t r = block_to_text(schema, {buffer, block_length}, *text, limit);
    if (r < 0) return r;
    if (text->size() > 0) std::memcpy(buffer, text->data(), text->size());
    return r;
}

namespace {

// The code of a conversion whose text outgrew limit, as the chunked writer
// of block_to_text gives it: that writer finds the excess only when it hands
// a chunk on, so a fault of the block a little further on may come first.
// The conversion runs again through a writer that keeps nothing.
int32_t over_limit_code(const Schema& schema, std::span<const uint8_t> block, uint64_t limit) noexcept {
    try {
        auto unused = ByteBuffer::create(16);
        if (!unused) return rc::NOT_PARSABLE;
        ChunkWriter w(*unused, limit, rc::TOO_LONG);
        w.discard_output();
        if (!w.init()) return rc::NOT_PARSABLE;
        ChunkedText sink(w);
        const int32_t r = block_to_text_impl(schema, block, sink);
        return r < 0 ? r : rc::TOO_LONG;
    } catch (...) {
        return rc::NOT_PARSABLE;
    }
}

}  // namespace

int32_t block_to_text_from(const Schema& schema, std::span<const uint8_t> block, uint8_t* buffer,
                           uint64_t capacity) noexcept {
    const uint64_t limit = std::min<uint64_t>(capacity, kMaxResultText);
    FixedText sink(buffer, static_cast<size_t>(limit));
    int32_t r = rc::NOT_PARSABLE;
    try {
        r = block_to_text_impl(schema, block, sink);
    } catch (...) {
        r = rc::NOT_PARSABLE;
    }
    // The buffer filled: which fault counts is the chunked conversion's.
    if (r == rc::TOO_LONG) r = over_limit_code(schema, block, limit);
    if (r < 0) {
        if (!block.empty()) std::memcpy(buffer, block.data(), block.size());
        return r;
    }
    // As if the text had been written over the block: its bytes past the text stay.
    const size_t text = sink.written();
    if (text < block.size()) std::memcpy(buffer + text, block.data() + text, block.size() - text);
    return r;
}

int32_t block_to_text_over(const Schema& schema, uint8_t* buffer, size_t block_length, uint64_t capacity,
                           std::vector<uint8_t>& block_area) noexcept {
    try {
        if (block_area.size() < block_length) block_area.resize(block_length);
    } catch (...) {
        return rc::NOT_PARSABLE;
    }
    if (block_length > 0) std::memcpy(block_area.data(), buffer, block_length);
    return block_to_text_from(schema, {block_area.data(), block_length}, buffer, capacity);
}

int32_t lines_to_block(const TableRef& table, std::string_view lines, ByteBuffer& out, uint64_t max_block,
                       TextValues text_values) noexcept {
    try {
        return lines_to_block_impl(table, lines, out, max_block, text_values);
    } catch (...) {
        return rc::NOT_PARSABLE;
    }
}

int32_t lines_to_block(const Schema& schema, std::string_view table_name, std::string_view lines,
                       ByteBuffer& out, uint64_t max_block) noexcept {
    try {
        auto table = schema.table_by_name(table_name);
        if (!table) {
            platform::trace("tid=0, struct=%.*s", static_cast<int>(schema.text().size()), schema.text().data());
            return rc::MISSING_ARGUMENT;
        }
        return lines_to_block_impl(*table, lines, out, max_block, TextValues::kAny);
    } catch (...) {
        return rc::NOT_PARSABLE;
    }
}

}  // namespace vant::tables
