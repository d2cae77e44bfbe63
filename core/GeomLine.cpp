/*
 * Works out lines in double precision from their two ends and answers questions about them from
 * the coefficients m_A, m_B and m_D. Set fills ends and coefficients together. Perpendicular
 * writes its result's coefficients directly and finds the foot through Intersect, and Distance
 * uses that foot to tell whether the segment or one of its ends is nearer.
 */
#include "GeomLine.h"

#include <algorithm>
#include <cmath>
#include <limits>

int32_t TruncToInt32(double v)
{
    if (std::isnan(v))
        return 0;
    // Converting an out-of-range double to int32_t is undefined, so both limits, exact in double,
    // are tested before the cast.
    if (v >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

namespace {

template <typename T> T FromDouble(double v);
template <> int32_t FromDouble<int32_t>(double v) { return TruncToInt32(v); }
template <> float FromDouble<float>(double v) { return float(v); }

double PointX(const QPoint& p) { return p.x(); }
double PointY(const QPoint& p) { return p.y(); }
double PointX(const QPointF& p) { return p.x(); }
double PointY(const QPointF& p) { return p.y(); }

}  // namespace

template <typename T, typename TPoint> void CGeomLineT<T, TPoint>::Set(T x1, T y1, T x2, T y2)
{
    m_x1 = x1;
    m_y1 = y1;
    m_x2 = x2;
    m_y2 = y2;
    const double e = double(x1) * double(y2) - double(y1) * double(x2);
    const double a = double(y1) - double(y2);
    const double b = double(x2) - double(x1);
    const double root = std::sqrt(a * a + b * b);
    // g takes the sign opposite to e, which keeps m_D from going negative. Ends (0,5) and (10,5)
    // give e = -50, a = 0, b = 10, g = 10, hence A = 0, B = 1, D = 5.
    const double g = (e < 0) ? root : -root;
    if (g != 0) {
        m_A = a / g;
        m_B = b / g;
        m_D = -e / g;
    } else {
        m_A = m_B = m_D = 0;
    }
}

template <typename T, typename TPoint>
bool CGeomLineT<T, TPoint>::Intersect(const CGeomLineT& other, TPoint& pt) const
{
    const double det = m_A * other.m_B - m_B * other.m_A;
    if (det == 0)
        return false;
    const double x = (m_D * other.m_B - m_B * other.m_D) / det;
    const double y = (m_A * other.m_D - m_D * other.m_A) / det;
    pt = TPoint(FromDouble<T>(x), FromDouble<T>(y));
    return true;
}

template <typename T, typename TPoint> CGeomLineT<T, TPoint> CGeomLineT<T, TPoint>::Perpendicular(T x, T y) const
{
    // On the line y = 5 the point (3,9) gives e = 3 and s = -1, so the result is x = 3 and its
    // foot (3,5).
    const double e = m_B * double(x) - m_A * double(y);
    const double s = (e < 0) ? 1.0 : -1.0;
    CGeomLineT perp;
    perp.m_A = -m_B / s;
    perp.m_B = m_A / s;
    perp.m_D = std::fabs(e);
    perp.m_x1 = x;
    perp.m_y1 = y;
    // Intersect leaves this start value alone when it fails, as it does for a line with zero
    // coefficients.
    TPoint foot(x, y);
    Intersect(perp, foot);
    perp.m_x2 = T(PointX(foot));
    perp.m_y2 = T(PointY(foot));
    return perp;
}

template <typename T, typename TPoint> double CGeomLineT<T, TPoint>::Distance(double x, double y, bool bToSegment) const
{
    double d = std::fabs(m_A * x + m_B * y - m_D);
    if (!bToSegment)
        return d;

    const CGeomLineT perp = Perpendicular(FromDouble<T>(x), FromDouble<T>(y));
    const double fx = double(perp.m_x2), fy = double(perp.m_y2);
    const double xlo = std::min<double>(m_x1, m_x2), xhi = std::max<double>(m_x1, m_x2);
    const double ylo = std::min<double>(m_y1, m_y2), yhi = std::max<double>(m_y1, m_y2);
    // A foot that the intersection could not place stays at (x, y) and is judged like any other.
    if (!(fx >= xlo && fx <= xhi && fy >= ylo && fy <= yhi))
        d = std::numeric_limits<double>::max();

    const double dx1 = x - double(m_x1), dy1 = y - double(m_y1);
    const double dx2 = x - double(m_x2), dy2 = y - double(m_y2);
    const double d1 = std::sqrt(dx1 * dx1 + dy1 * dy1);
    const double d2 = std::sqrt(dx2 * dx2 + dy2 * dy2);
    return std::min(d, std::min(d1, d2));
}

// The template bodies are visible only here; another coordinate type needs its own instantiation
// and FromDouble specialisation.
template class CGeomLineT<int32_t, QPoint>;
template class CGeomLineT<float, QPointF>;
