#pragma once
// Straight lines in the normalised form A*x + B*y = D with A^2 + B^2 = 1 and D >= 0, through
// two integer (CGeomLine) or float (CGeomLineF) points: intersection, perpendicular foot and
// point-to-line / point-to-segment distance. Both ends equal gives A = B = D = 0.

#include <QPoint>
#include <QPointF>
#include <cstdint>

// Truncation toward zero that cannot overflow: NaN gives 0, values beyond the int32 range
// saturate.
int32_t TruncToInt32(double v);

template <typename T, typename TPoint> class CGeomLineT
{
public:
    CGeomLineT() = default;
    CGeomLineT(T x1, T y1, T x2, T y2) { Set(x1, y1, x2, y2); }

    void Set(T x1, T y1, T x2, T y2);

    // False for parallel lines (determinant exactly 0), leaving pt unchanged.
    bool Intersect(const CGeomLineT& other, TPoint& pt) const;
    // The line through (x, y) at right angles to this one; its first end is (x, y), its second
    // the foot of the perpendicular on this line.
    CGeomLineT Perpendicular(T x, T y) const;
    // Distance of (x, y) from the line; with bToSegment from the segment between the ends.
    double Distance(double x, double y, bool bToSegment) const;

    T m_x1 = 0, m_y1 = 0, m_x2 = 0, m_y2 = 0;
    double m_A = 0, m_B = 0, m_D = 0;
};

using CGeomLine = CGeomLineT<int32_t, QPoint>;
using CGeomLineF = CGeomLineT<float, QPointF>;

extern template class CGeomLineT<int32_t, QPoint>;
extern template class CGeomLineT<float, QPointF>;
