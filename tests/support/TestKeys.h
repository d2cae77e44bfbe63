#pragma once
// Map keys of a test's own: the default key a byte sequence stepping from `first` by `step`,
// and the two whitening words. Each suite picks its own values, so that no file written by one
// opens with another's keys by chance.

#include "core/Rc5Crypter.h"

#include <cstddef>
#include <cstdint>

inline CCipherKeys SteppedMapKeys(uint8_t first, uint8_t step, uint32_t nWhitening0, uint32_t nWhitening1)
{
    CCipherKeys keys;
    for (int i = 0; i < 16; ++i)
        keys.defaultKey[size_t(i)] = uint8_t(first + step * i);
    keys.nWhitening0 = nWhitening0;
    keys.nWhitening1 = nWhitening1;
    return keys;
}
