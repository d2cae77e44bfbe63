#pragma once
// Runs of one 32-bit pixel value written into a line of the frame: four pixels a store, eight
// with AVX2 (checked once at run time) from 32 pixels on, the last store overlapping what was
// written. The compiler leaves a plain loop scalar at -O2. Shared by the scan fill and the
// one-pixel lines.

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) && defined(__GNUC__)
void FillPixelSpanAvx2(uint32_t* p, int n, uint32_t v);
extern const bool g_bPixelSpanAvx2;
#endif

// n >= 0 pixels from p.
inline void FillPixelSpan(uint32_t* p, int n, uint32_t v)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (n >= 32 && g_bPixelSpanAvx2)
    {
        FillPixelSpanAvx2(p, n, v);
        return;
    }
#endif
#if defined(__SSE2__)
    if (n >= 4)
    {
        const __m128i q = _mm_set1_epi32(int(v));
        uint32_t* pLast = p + n - 4;
        for (; p < pLast; p += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), q);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pLast), q);
        return;
    }
#endif
    for (int i = 0; i < n; ++i)
        p[i] = v;
}
