#include "common/crc32.h"

#include <zlib.h>

#include <array>
#include <climits>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define VANT_CRC32_FOLD 1
#endif

namespace vant {
namespace {

// zlib's table-driven CRC: the reference, and the path for short runs, tails
// and processors without carry-less multiply.
uint32_t crc32_portable(uint32_t crc, const uint8_t* p, size_t left) {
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

// The CRC register (not complemented) after n bytes; n >= 64, a multiple of 16.
VANT_FOLD_TARGET uint32_t crc32_fold(uint32_t state, const uint8_t* p, size_t n) {
    const __m128i k_by4 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i k_by1 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const __m128i k_64 = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);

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

#endif

}  // namespace

uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> bytes) {
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
#ifdef VANT_CRC32_FOLD
    if (left >= kFoldMin && have_fold()) {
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

uint32_t crc32_remove_prefix(uint32_t crc_ab, uint32_t crc_a, std::size_t len_b) {
    // crc32(a + b) is crc32(a) moved past |b| bytes, plus crc32(b).
    return crc_ab ^ static_cast<uint32_t>(crc32_combine_op(crc_a, 0, shift_factor(len_b)));
}

}  // namespace vant
