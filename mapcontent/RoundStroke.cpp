#include "mapcontent/RoundStroke.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace {

// Corner count of a disc of radius r pixels whose polygon stays within 0.05 px of the circle
// (corners on a slightly larger circle, so the sides straddle it).
int DiscCorners(double rPixels)
{
    if (!(rPixels > 0.05))
        return 4;
    const double dHalf = std::acos(std::max(-1.0, 1.0 - 0.1 / rPixels));
    return std::clamp(int(std::ceil(M_PI / dHalf)), 6, 256);
}

// Unit-circle corners, clockwise in y-up units (the sense of the segments' rectangles).
const std::vector<QPointF>& UnitDisc(int n)
{
    thread_local std::array<std::vector<QPointF>, 257> cache;
    std::vector<QPointF>& v = cache[size_t(n)];
    if (v.empty())
    {
        // Corners on the circle through the middle of the sides' sagitta: the polygon lies
        // half outside, half inside the true circle.
        const double dOut = 2.0 / (1.0 + std::cos(M_PI / n));
        v.reserve(size_t(n));
        for (int i = 0; i < n; ++i)
        {
            const double a = -2.0 * M_PI * i / n;
            v.emplace_back(dOut * std::cos(a), dOut * std::sin(a));
        }
    }
    return v;
}

void AddDisc(QPainterPath& path, QPointF c, double r, const std::vector<QPointF>& unit)
{
    path.moveTo(c + unit[0] * r);
    for (size_t i = 1; i < unit.size(); ++i)
        path.lineTo(c + unit[i] * r);
    path.closeSubpath();
}

}  // namespace

bool AddRoundStrokeOutline(QPainterPath& path, const QPoint* p, size_t n, double dRadius, double dPixelsPerUnit)
{
    if (!(dRadius > 0) || std::adjacent_find(p, p + n, std::not_equal_to<QPoint>()) == p + n)
        return false;
    const double rPixels = dRadius * std::fabs(dPixelsPerUnit);
    const std::vector<QPointF>& unit = UnitDisc(DiscCorners(rPixels));
    // Where a line turns by less than this, the round join's arc stays within 0.05 px of the
    // bevel's chord, and a triangle stands in for the disc.
    const double dCosHalf = 1.0 - 0.05 / std::max(rPixels, 0.05);
    const double dCosGentle = 2 * dCosHalf * dCosHalf - 1;
    path.reserve(path.elementCount() + int(n) * 9 + 2 * int(unit.size()) + 4);
    AddDisc(path, p[0], dRadius, unit);
    QPointF prevDir;
    bool bPrev = false;
    size_t nLast = 0;
    for (size_t i = 1; i < n; ++i)
    {
        const QPointF a = p[nLast], b = p[i];
        const double dx = b.x() - a.x(), dy = b.y() - a.y();
        const double len = std::hypot(dx, dy);
        if (!(len > 0))
            continue;
        const QPointF dir(dx / len, dy / len);
        // The rectangle goes along the left side first, then back along the right one:
        // the same sense as the discs for every direction.
        const QPointF nrm(-dir.y() * dRadius, dir.x() * dRadius);
        if (bPrev)
        {
            // The join at a: a bevel triangle on the outer side for a gentle turn, a disc
            // otherwise.
            const double dCos = prevDir.x() * dir.x() + prevDir.y() * dir.y();
            if (dCos >= dCosGentle)
            {
                const double dCross = prevDir.x() * dir.y() - prevDir.y() * dir.x();
                const QPointF prevNrm(-prevDir.y() * dRadius, prevDir.x() * dRadius);
                if (dCross > 0)
                {
                    // Turning left: the outer side is the right one.
                    path.moveTo(a);
                    path.lineTo(a - nrm);
                    path.lineTo(a - prevNrm);
                }
                else if (dCross < 0)
                {
                    path.moveTo(a);
                    path.lineTo(a + prevNrm);
                    path.lineTo(a + nrm);
                }
                if (dCross != 0)
                    path.closeSubpath();
            }
            else
                AddDisc(path, a, dRadius, unit);
        }
        path.moveTo(a + nrm);
        path.lineTo(b + nrm);
        path.lineTo(b - nrm);
        path.lineTo(a - nrm);
        path.closeSubpath();
        prevDir = dir;
        bPrev = true;
        nLast = i;
    }
    AddDisc(path, p[nLast], dRadius, unit);
    return true;
}
