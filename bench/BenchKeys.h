#pragma once
// The benchmarks' own cipher keys and crypter, and the side of their synthetic cities.

#include "core/Rc5Crypter.h"

#include <cstdint>

inline CCipherKeys BenchKeys()
{
    CCipherKeys keys;
    for (int i = 0; i < 16; ++i)
        keys.defaultKey[size_t(i)] = uint8_t(0x33 + 5 * i);
    keys.nWhitening0 = 0x13572468u;
    keys.nWhitening1 = 0x24681357u;
    return keys;
}

inline const CRc5Crypter& BenchCrypter()
{
    static const CRc5Crypter crypter(BenchKeys());
    return crypter;
}

constexpr int32_t c_nBenchCitySize = 1 << 20;
