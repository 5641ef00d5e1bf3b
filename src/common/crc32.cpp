#include "common/crc32.h"

#include <zlib.h>

#include <array>
#include <climits>

#include "common/le.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define VANT_CRC32_FOLD 1
#endif

namespace vant {
namespace {

// Eight tables of the reflected polynomial 0xEDB88320: table k advances a
// byte that stands k bytes before the end of an 8-byte group.
struct SliceTables {
    uint32_t t[8][256];
};

constexpr SliceTables make_slice_tables() {
    SliceTables s{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = b;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        s.t[0][b] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t b = 0; b < 256; ++b) s.t[k][b] = (s.t[k - 1][b] >> 8) ^ s.t[0][s.t[k - 1][b] & 0xFF];
    return s;
}

constexpr SliceTables kSlices = make_slice_tables();

// Eight bytes a step through the tables: for the short runs of frame headers
// and small replies, where a call into zlib costs more than the bytes.
uint32_t crc32_sliced(uint32_t crc, const uint8_t* p, size_t left) {
    const auto& t = kSlices.t;
    uint32_t c = ~crc;
    while (left >= 8) {
        const uint32_t lo = c ^ le::get32(p);
        const uint32_t hi = le::get32(p + 4);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        left -= 8;
    }
    while (left > 0) {
        c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
        --left;
    }
    return ~c;
}

// Below this the tables above are used; from it on zlib's CRC, the
// reference, which the processors without carry-less multiply use too.
constexpr size_t kSlicedMax = 256;

uint32_t crc32_portable(uint32_t crc, const uint8_t* p, size_t left) {
    if (left < kSlicedMax) return crc32_sliced(crc, p, left);
    uLong value = crc;
    // zlib takes 32-bit lengths; feed larger spans in pieces.
    while (left > 0) {
        uInt n = left > UINT_MAX ? UINT_MAX : static_cast<uInt>(left);
        value = ::crc32(value, p, n);
        p += n;
        left -= n;
    }
    return static_cast<uint32_t>(value);
}

#ifdef VANT_CRC32_FOLD

// Folding with carry-less multiplication: four 128-bit lanes each advanced
// 64 bytes per round, folded into one, reduced to 32 bits with a Barrett
// step. The constants are powers of x modulo the reflected polynomial
// 0xEDB88320 (x^(4*128+32), x^(4*128-32), x^(128+32), x^(128-32), x^64) and
// the Barrett pair (the polynomial with its x^32 term, floor(x^64 / P)).
#define VANT_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

VANT_FOLD_TARGET inline __m128i load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Advances a 128-bit lane by the distance the constant pair stands for.
VANT_FOLD_TARGET inline __m128i fold16(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

VANT_FOLD_TARGET uint32_t fold_finish(__m128i x0, __m128i x1, __m128i x2, __m128i x3, const uint8_t* p, size_t n);

// The CRC register (not complemented) after n bytes; n >= 64, a multiple of 16.
VANT_FOLD_TARGET uint32_t crc32_fold(uint32_t state, const uint8_t* p, size_t n) {
    const __m128i k_by4 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);

    __m128i x0 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(static_cast<int>(state)));
    __m128i x1 = load16(p + 16);
    __m128i x2 = load16(p + 32);
    __m128i x3 = load16(p + 48);
    p += 64;
    n -= 64;
    while (n >= 64) {
        x0 = _mm_xor_si128(fold16(x0, k_by4), load16(p));
        x1 = _mm_xor_si128(fold16(x1, k_by4), load16(p + 16));
        x2 = _mm_xor_si128(fold16(x2, k_by4), load16(p + 32));
        x3 = _mm_xor_si128(fold16(x3, k_by4), load16(p + 48));
        p += 64;
        n -= 64;
    }
    return fold_finish(x0, x1, x2, x3, p, n);
}

// Four consecutive 16-byte lanes folded into one, the n bytes left at p
// (a multiple of 16) folded in, and the result reduced to the CRC register.
VANT_FOLD_TARGET uint32_t fold_finish(__m128i x0, __m128i x1, __m128i x2, __m128i x3, const uint8_t* p, size_t n) {
    const __m128i k_by1 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const __m128i k_64 = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    x0 = _mm_xor_si128(fold16(x0, k_by1), x1);
    x0 = _mm_xor_si128(fold16(x0, k_by1), x2);
    x0 = _mm_xor_si128(fold16(x0, k_by1), x3);
    while (n >= 16) {
        x0 = _mm_xor_si128(fold16(x0, k_by1), load16(p));
        p += 16;
        n -= 16;
    }
    // 128 bits to 64, then to 32 significant bits, then the Barrett reduction.
    x0 = _mm_xor_si128(_mm_clmulepi64_si128(x0, k_by1, 0x10), _mm_srli_si128(x0, 8));
    x0 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x0, low32), k_64, 0x00), _mm_srli_si128(x0, 4));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x0, low32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x0, t), 1));
}

bool have_fold() {
    static const bool have = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
        return (c & bit_PCLMUL) != 0 && (c & bit_SSE4_1) != 0;
    }();
    return have;
}

// Below this the table is as fast as setting up the lanes.
constexpr size_t kFoldMin = 64;

// The same folding four 512-bit registers at a time (sixteen 16-byte lanes,
// 256 bytes a round) where the processor multiplies 512 bits at once: the
// round's constants stand for x^(2048+32) and x^(2048-32); the four
// registers are then folded 64 bytes at a time into one, whose four lanes
// finish as above.
#define VANT_FOLD512_TARGET __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1")))

VANT_FOLD512_TARGET inline __m512i load64(const uint8_t* p) { return _mm512_loadu_si512(p); }

VANT_FOLD512_TARGET inline __m512i fold64(__m512i x, __m512i k) {
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11));
}

// n >= 256, a multiple of 16.
VANT_FOLD512_TARGET uint32_t crc32_fold512(uint32_t state, const uint8_t* p, size_t n) {
    const __m512i k_by16 = _mm512_set_epi64(0x1322d1430, 0x11542778a, 0x1322d1430, 0x11542778a, 0x1322d1430,
                                            0x11542778a, 0x1322d1430, 0x11542778a);
    const __m512i k_by4 = _mm512_set_epi64(0x1c6e41596, 0x154442bd4, 0x1c6e41596, 0x154442bd4, 0x1c6e41596,
                                           0x154442bd4, 0x1c6e41596, 0x154442bd4);
    const __m512i first = _mm512_inserti32x4(_mm512_setzero_si512(), _mm_cvtsi32_si128(static_cast<int>(state)), 0);
    __m512i x0 = _mm512_xor_si512(load64(p), first);
    __m512i x1 = load64(p + 64);
    __m512i x2 = load64(p + 128);
    __m512i x3 = load64(p + 192);
    p += 256;
    n -= 256;
    while (n >= 256) {
        x0 = _mm512_xor_si512(fold64(x0, k_by16), load64(p));
        x1 = _mm512_xor_si512(fold64(x1, k_by16), load64(p + 64));
        x2 = _mm512_xor_si512(fold64(x2, k_by16), load64(p + 128));
        x3 = _mm512_xor_si512(fold64(x3, k_by16), load64(p + 192));
        p += 256;
        n -= 256;
    }
    x0 = _mm512_xor_si512(fold64(x0, k_by4), x1);
    x0 = _mm512_xor_si512(fold64(x0, k_by4), x2);
    x0 = _mm512_xor_si512(fold64(x0, k_by4), x3);
    alignas(64) __m128i lanes[4];
    _mm512_store_si512(lanes, x0);
    return fold_finish(lanes[0], lanes[1], lanes[2], lanes[3], p, n);
}

bool have_fold512() {
    static const bool have = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!have_fold() || !__get_cpuid(1, &a, &b, &c, &d) || (c & bit_OSXSAVE) == 0) return false;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        if ((b & bit_AVX512F) == 0 || (b & bit_AVX512VL) == 0 || (c & bit_VPCLMULQDQ) == 0) return false;
        // The system saves the 512-bit registers: SSE, AVX, opmask and both ZMM halves.
        unsigned lo = 0, hi = 0;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        return (lo & 0xE6) == 0xE6;
    }();
    return have;
}

// Below this the 128-bit lanes are as fast.
constexpr size_t kFold512Min = 512;

#endif

}  // namespace

uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> bytes) {
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
#ifdef VANT_CRC32_FOLD
    if (left >= kFold512Min && have_fold512()) {
        const size_t body = left & ~static_cast<size_t>(15);
        crc = ~crc32_fold512(~crc, p, body);
        p += body;
        left -= body;
    } else if (left >= kFoldMin && have_fold()) {
        const size_t body = left & ~static_cast<size_t>(15);
        crc = ~crc32_fold(~crc, p, body);
        p += body;
        left -= body;
    }
#endif
    return crc32_portable(crc, p, left);
}

uint32_t crc32(std::span<const uint8_t> bytes) { return crc32_update(0, bytes); }

namespace {

// zlib's factor x^(8 len) for combining, kept for the last few lengths
// per thread: frames and the chunks inside them mostly repeat a few lengths.
uLong shift_factor(std::size_t len) {
    struct Kept {
        std::size_t len = 0;
        uLong factor = 0;
        bool made = false;
    };
    thread_local std::array<Kept, 4> kept{};
    thread_local std::size_t next = 0;
    for (const Kept& k : kept)
        if (k.made && k.len == len) return k.factor;
    Kept& k = kept[next];
    next = (next + 1) % kept.size();
    k = Kept{len, crc32_combine_gen(static_cast<z_off_t>(len)), true};
    return k.factor;
}

}  // namespace

uint32_t crc32_join(uint32_t crc_a, uint32_t crc_b, std::size_t len_b) {
    return static_cast<uint32_t>(crc32_combine_op(crc_a, crc_b, shift_factor(len_b)));
}

uint32_t crc32_of_tail(uint32_t crc_ab, uint32_t crc_a, std::span<const uint8_t> b) {
    // A short tail is passed over again: cheaper than the multiplication.
    if (b.size() < kSlicedMax) return crc32_sliced(0, b.data(), b.size());
    return crc32_remove_prefix(crc_ab, crc_a, b.size());
}

uint32_t crc32_remove_prefix(uint32_t crc_ab, uint32_t crc_a, std::size_t len_b) {
    // crc32(a + b) is crc32(a) moved past |b| bytes, plus crc32(b).
    return crc_ab ^ static_cast<uint32_t>(crc32_combine_op(crc_a, 0, shift_factor(len_b)));
}

}  // namespace vant
