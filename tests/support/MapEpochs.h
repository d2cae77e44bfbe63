#pragma once
// A map object's history record that carries no position: its kind, time and two values.

#include "history/MapEpoch.h"

#include "core/Time32.h"

#include <cstdint>

inline CMapEpoch MapEvent(uint8_t nType, int32_t t, uint16_t v1 = 0, uint16_t v2 = 0)
{
    CMapEpoch e;
    e.nType = nType;
    e.t = CTime32(t);
    e.wValue1 = v1;
    e.wValue2 = v2;
    return e;
}
