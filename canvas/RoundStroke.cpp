#include "canvas/RoundStroke.h"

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
    // A layer draws its lines with a few pen widths at one scale: the last answer is kept.
    thread_local double dLastRadius = 0;
    thread_local int nLastCorners = 0;
    if (rPixels == dLastRadius)
        return nLastCorners;
    const double dHalf = std::acos(std::max(-1.0, 1.0 - 0.1 / rPixels));
    dLastRadius = rPixels;
    nLastCorners = std::clamp(int(std::ceil(M_PI / dHalf)), 6, 256);
    return nLastCorners;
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

}  // namespace

bool ForEachRoundStrokePiece(const QPoint* p, size_t n, double dRadius, double dPixelsPerUnit,
                             const std::function<void(const QPointF*, size_t, bool)>& piece)
{
    if (!(dRadius > 0) || std::adjacent_find(p, p + n, std::not_equal_to<QPoint>()) == p + n)
        return false;
    const double rPixels = dRadius * std::fabs(dPixelsPerUnit);
    const std::vector<QPointF>& unit = UnitDisc(DiscCorners(rPixels));
    // Where a line turns by less than this, the round join's arc stays within 0.05 px of the
    // bevel's chord: the band goes on with a bevel on the outer side (and a small loop on the
    // inner side, inside the band, filled all the same by a winding fill). A sharper turn ends
    // the band and gets a disc.
    const double dCosHalf = 1.0 - 0.05 / std::max(rPixels, 0.05);
    const double dCosGentle = 2 * dCosHalf * dCosHalf - 1;
    thread_local std::vector<QPointF> left, right, disc;
    left.clear();
    right.clear();
    // The band: the left side forward, then the right side back, the same sense as the discs.
    auto closeBand = [&] {
        if (left.empty())
            return;
        left.insert(left.end(), right.rbegin(), right.rend());
        piece(left.data(), left.size(), false);
        left.clear();
        right.clear();
    };
    disc.resize(unit.size());
    auto addDisc = [&](QPointF c) {
        for (size_t k = 0; k < unit.size(); ++k)
            disc[k] = c + unit[k] * dRadius;
        piece(disc.data(), disc.size(), true);
    };
    addDisc(p[0]);
    QPointF prevDir;
    double dPrevLen = 0;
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
        const QPointF nrm(-dir.y() * dRadius, dir.x() * dRadius);
        // A band bends only where both segments are at least a half width long: many short
        // segments turning gently could still curl tighter than the half width, and their
        // inner side would then fold over itself.
        if (bPrev && (prevDir.x() * dir.x() + prevDir.y() * dir.y() < dCosGentle || len < dRadius || dPrevLen < dRadius))
        {
            closeBand();
            addDisc(a);
        }
        left.push_back(a + nrm);
        right.push_back(a - nrm);
        left.push_back(b + nrm);
        right.push_back(b - nrm);
        prevDir = dir;
        dPrevLen = len;
        bPrev = true;
        nLast = i;
    }
    closeBand();
    addDisc(p[nLast]);
    return true;
}

bool AddRoundStrokeOutline(QPainterPath& path, const QPoint* p, size_t n, double dRadius, double dPixelsPerUnit)
{
    return ForEachRoundStrokePiece(p, n, dRadius, dPixelsPerUnit, [&](const QPointF* q, size_t m, bool) {
        path.moveTo(q[0]);
        for (size_t k = 1; k < m; ++k)
            path.lineTo(q[k]);
        path.closeSubpath();
    });
}
