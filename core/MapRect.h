#pragma once
// A map rectangle: x, y, width, height in map units. It holds a point when
// x <= px < x + width and y <= py < y + height. Shared by the tracking database's controls
// and the map model, so that both name the same type.

#include <cstdint>

struct CMapRect
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool operator==(const CMapRect&) const = default;
    bool IsNull() const { return x == 0 && y == 0 && width == 0 && height == 0; }
    // Overlap with positive area; computed in 64 bits so that edges near the int32 limits
    // do not wrap.
    bool Intersects(const CMapRect& r) const
    {
        return int64_t(r.x) < int64_t(x) + width && int64_t(x) < int64_t(r.x) + r.width &&
               int64_t(r.y) < int64_t(y) + height && int64_t(y) < int64_t(r.y) + r.height;
    }
};
