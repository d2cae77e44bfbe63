#pragma once
// Bounds of a vehicle's fixes in map units and degrees, shared by the track's queries and the
// map object's markers.

#include "core/F2DPointF.h"
#include "core/MapRect.h"
#include "history/MapEpoch.h"

#include <algorithm>
#include <cstdint>

namespace fixbounds {

// Extends the rectangle over a point: left and top the minimum, the right and bottom edges
// the maximum of the old edge and the point.
template <typename T, typename R> void Extend(R& rc, T x, T y)
{
    const T right = std::max<T>(T(rc.x + rc.width), x);
    const T bottom = std::max<T>(T(rc.y + rc.height), y);
    rc.x = std::min<T>(rc.x, x);
    rc.y = std::min<T>(rc.y, y);
    rc.width = right - rc.x;
    rc.height = bottom - rc.y;
}

// 64 bits in between: points near both ends of the map plane must not wrap the width.
inline void ExtendMapRect(CMapRect& rc, int32_t x, int32_t y)
{
    struct
    {
        int64_t x, y, width, height;
    } r{rc.x, rc.y, rc.width, rc.height};
    Extend<int64_t>(r, x, y);
    rc = {int32_t(r.x), int32_t(r.y), int32_t(r.width), int32_t(r.height)};
}

// Fixes folded into a rectangle as minimum and maximum edges, the rectangle made once: that is
// what extending it fix by fix (a first fix into a rectangle without width making it one unit
// wide) gives while its width and height fit in 32 bits; they only grow, so the last ones tell.
class CFoldedMapRect
{
public:
    explicit CFoldedMapRect(const CMapRect& rc)
        : m_bFirst(rc.width <= 0), m_nLeft(rc.x), m_nTop(rc.y), m_nRight(int64_t(rc.x) + rc.width),
          m_nBottom(int64_t(rc.y) + rc.height)
    {
    }
    void Add(int32_t x, int32_t y)
    {
        if (m_bFirst)
        {
            m_nLeft = x;
            m_nTop = y;
            m_nRight = int64_t(x) + 1;
            m_nBottom = int64_t(y) + 1;
            m_bFirst = false;
        }
        else
        {
            m_nLeft = std::min<int64_t>(m_nLeft, x);
            m_nTop = std::min<int64_t>(m_nTop, y);
            m_nRight = std::max<int64_t>(m_nRight, x);
            m_nBottom = std::max<int64_t>(m_nBottom, y);
        }
        m_bAny = true;
    }
    bool Any() const { return m_bAny; }
    // The rectangle into rc; false (rc untouched) where it outgrew 32 bits and the fixes must
    // extend it one by one.
    bool Get(CMapRect& rc) const
    {
        if (m_nRight - m_nLeft > INT32_MAX || m_nBottom - m_nTop > INT32_MAX)
            return false;
        rc = {int32_t(m_nLeft), int32_t(m_nTop), int32_t(m_nRight - m_nLeft), int32_t(m_nBottom - m_nTop)};
        return true;
    }

private:
    bool m_bFirst;
    bool m_bAny = false;
    int64_t m_nLeft, m_nTop, m_nRight, m_nBottom;
};

// The first fix added makes a rectangle one unit (0.02 degrees) wide; every further one
// extends it.
struct FixBounds
{
    CMapRect map;
    CF2DRectF geo;
    bool bAny = false;

    void Add(const CMapEpoch& e)
    {
        if (!bAny)
        {
            map = {e.x, e.y, 1, 1};
            geo = CF2DRectF(e.lon, e.lat, 0.02f, 0.02f);
            bAny = true;
            return;
        }
        ExtendMapRect(map, e.x, e.y);
        Extend<float>(geo, e.lon, e.lat);
    }
};

// Grows the rectangle by a tenth of its size on each side (in whole units for a map rectangle).
template <typename R> void GrowByATenth(R& rc)
{
    const auto dx = rc.width / 10, dy = rc.height / 10;
    rc.x -= dx;
    rc.y -= dy;
    rc.width += 2 * dx;
    rc.height += 2 * dy;
}

} // namespace fixbounds
