// CRC-32 by carry-less multiplication: four 128-bit lanes fold 64 bytes per step,
// then fold to one lane, reduce 128 -> 64 bits and Barrett-reduce to 32 bits.
// The constants are x^k mod P(x) for the bit-reflected polynomial; any length
// left over (under 64 bytes in all, or the last length % 16 bytes) goes through
// the table path, so the result equals the byte-wise CRC for every input.
#include "blockinfo/crc32.h"

#if (defined(__i386__) || defined(__x86_64__)) && (defined(__GNUC__) || defined(__clang__))
#define QUILLON_CRC_CLMUL 1
#include <cpuid.h>
#include <emmintrin.h>
#include <wmmintrin.h>
#endif

namespace quillon {
namespace crc32_detail {

#ifdef QUILLON_CRC_CLMUL

bool CpuHasClmul()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool sse2 = (d & (1u << 26)) != 0;
    const bool pclmul = (c & (1u << 1)) != 0;
    return sse2 && pclmul;
}

namespace {

#if defined(__i386__)
// 32-bit Windows callers may enter with a 4-byte aligned stack; spilled xmm
// registers need 16.
#define QUILLON_CLMUL_FN __attribute__((target("sse2,pclmul"), force_align_arg_pointer))
#else
#define QUILLON_CLMUL_FN __attribute__((target("sse2,pclmul")))
#endif

// length >= 64 and a multiple of 16.
QUILLON_CLMUL_FN uint32_t FoldBlocks(uint32_t crc, const uint8_t *p, uint32_t length)
{
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596LL, 0x0154442bd4LL);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);
    const __m128i k5k0 = _mm_set_epi64x(0, 0x0163cd6124LL);
    const __m128i poly = _mm_set_epi64x(0x01f7011641LL, 0x01db710641LL);
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);

    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 0x00));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 0x10));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 0x20));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 0x30));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
    p += 64;
    length -= 64;

    while (length >= 64) {
        __m128i t1 = _mm_clmulepi64_si128(x1, k1k2, 0x00);
        __m128i t2 = _mm_clmulepi64_si128(x2, k1k2, 0x00);
        __m128i t3 = _mm_clmulepi64_si128(x3, k1k2, 0x00);
        __m128i t4 = _mm_clmulepi64_si128(x4, k1k2, 0x00);
        x1 = _mm_clmulepi64_si128(x1, k1k2, 0x11);
        x2 = _mm_clmulepi64_si128(x2, k1k2, 0x11);
        x3 = _mm_clmulepi64_si128(x3, k1k2, 0x11);
        x4 = _mm_clmulepi64_si128(x4, k1k2, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, t1), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 0x00)));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, t2), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 0x10)));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, t3), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 0x20)));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, t4), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 0x30)));
        p += 64;
        length -= 64;
    }

    // Four lanes into one.
    __m128i t = _mm_clmulepi64_si128(x1, k3k4, 0x00);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x11), x2), t);
    t = _mm_clmulepi64_si128(x1, k3k4, 0x00);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x11), x3), t);
    t = _mm_clmulepi64_si128(x1, k3k4, 0x00);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x11), x4), t);

    while (length >= 16) {
        t = _mm_clmulepi64_si128(x1, k3k4, 0x00);
        x1 = _mm_xor_si128(
            _mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x11), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
            t);
        p += 16;
        length -= 16;
    }

    // 128 -> 64 bits.
    __m128i y = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), y);
    y = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5k0, 0x00), y);

    // Barrett reduction to 32 bits.
    y = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
    y = _mm_clmulepi64_si128(_mm_and_si128(y, low32), poly, 0x00);
    x1 = _mm_xor_si128(x1, y);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

}  // namespace

uint32_t UpdateClmul(uint32_t state, const uint8_t *p, uint32_t length)
{
    if (length < 64)
        return UpdateSliced(state, p, length);
    const uint32_t folded = length & ~15u;
    state = FoldBlocks(state, p, folded);
    return UpdateSliced(state, p + folded, length - folded);
}

#else  // no carry-less multiply on this target

bool CpuHasClmul()
{
    return false;
}

uint32_t UpdateClmul(uint32_t state, const uint8_t *p, uint32_t length)
{
    return UpdateSliced(state, p, length);
}

#endif

}  // namespace crc32_detail
}  // namespace quillon
