/*
 * The AVX instruction sits in a function of its own, reached only if the processor check made at
 * start-up found AVX.
 */
#include "core/VectorState.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace {

__attribute__((target("avx"))) void ZeroUpper()
{
    _mm256_zeroupper();
}

const bool c_bAvx = __builtin_cpu_supports("avx");

} // namespace

void ClearUpperVectorState()
{
    if (c_bAvx)
        ZeroUpper();
}

#else

void ClearUpperVectorState()
{
}

#endif
