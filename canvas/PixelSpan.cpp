/*
 * Stores eight pixels at a time, for callers that have tested the processor flag.
 */
#include "canvas/PixelSpan.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

__attribute__((target("avx2"))) void FillPixelSpanAvx2(uint32_t* p, int n, uint32_t v)
{
    const __m256i q = _mm256_set1_epi32(int(v));
    // With n = 35 the stores start at 0, 8, 16, 24 and 27.
    uint32_t* pLast = p + n - 8;
    for (; p < pLast; p += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), q);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pLast), q);
}

const bool g_bPixelSpanAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif
