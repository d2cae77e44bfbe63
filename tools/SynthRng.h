#pragma once
// The writers' pseudo-random numbers: a linear congruential generator, so that a seed gives the
// same data on every machine and with every standard library.

#include <algorithm>
#include <cstdint>

struct SynthRng
{
    uint32_t s;
    uint32_t Next()
    {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    }
    // lo .. hi - 1 (lo when the range is empty).
    int32_t In(int32_t lo, int32_t hi) { return lo + int32_t(Next() % uint32_t(std::max(1, hi - lo))); }
    // 0 .. 1 in steps of a millionth.
    double Unit() { return double(Next() % 1000000u) / 1000000.0; }
};
