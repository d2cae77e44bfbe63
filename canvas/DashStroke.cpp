#include "canvas/DashStroke.h"

#include "canvas/PolylineClip.h"
#include "canvas/RasterTarget.h"
#include "canvas/ScanFill.h"

#include <QPainter>
#include <QPainterPath>
#include <QLineF>
#include <QPen>
#include <QRectF>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// How far a cut join arc may stay inside the circle, in pixels.
constexpr double c_dArcTolerance = 0.05;

// The outline of one dash as Qt's stroker traces it for a flat-capped, round-joined pen: along
// one side of the dash, across its end, back along the other side and across its start. Joins
// are taken as the stroker takes them, quirks included (where it goes round the circle the long
// way, or also on the inner side of a turn after a short segment, the winding fill shows a
// round end), so the same pixels come out.
struct COutline
{
    double dHalf;
    // The largest angle in degrees one chord of a join arc may span.
    double dMaxStep;
    const std::function<void(const QPointF*, size_t)>& figure;
    std::vector<QPointF> q;
    // The last line drawn (the stroker's previous line for a join).
    QPointF back2, back1;

    void MoveTo(QPointF a)
    {
        q.assign(1, a);
        back2 = back1;
        back1 = a;
    }
    void LineTo(QPointF a)
    {
        q.push_back(a);
        back2 = back1;
        back1 = a;
    }

    // The side line of segment a-b, half a width over to the right of its way (in a y-down
    // view, which is how the stroker's normal turns).
    QLineF Side(QPointF a, QPointF b) const
    {
        QLineF line(a, b);
        QLineF normal = line.normalVector();
        normal.setLength(dHalf);
        line.translate(normal.dx(), normal.dy());
        return line;
    }

    // Whether the angle from direction v to direction u, as QLineF::angleTo gives it (turning
    // counter-clockwise in the y-down view, from 0 to 360), is at most the angle whose cosine
    // is dCosLimit (between 0 and 180 degrees); told without an atan2.
    static bool TurnsWithin(QPointF v, QPointF u, double dCosLimit)
    {
        const double cross = v.y() * u.x() - v.x() * u.y();
        const double dot = v.x() * u.x() + v.y() * u.y();
        if (cross < 0)
            return false;
        // The limits used lie a little past 90 degrees: no lengths are needed for a
        // non-negative dot product.
        return dot >= 0 ||
               dot >= dCosLimit * std::sqrt((v.x() * v.x() + v.y() * v.y()) * (u.x() * u.x() + u.y() * u.y()));
    }

    void Join(QPointF focal, const QLineF& next, bool bRound)
    {
        if (back1 == next.p1())
            return;
        const QLineF prev(back2, back1);
        const QPointF shortcut = next.p1() - prev.p2(), way = prev.p2() - prev.p1();
        if (!bRound)
        {
            // A flat cap: the two sides are parallel, so only the angle decides (90 degrees
            // within rounding counts as 90).
            if (!TurnsWithin(shortcut, way, -1e-9))
                LineTo(focal);
            LineTo(next.p1());
            return;
        }
        // The inner side of a turn goes through the focal point, unless the next segment is
        // shorter than half the width.
        static const double c_dCos9001 = std::cos(qDegreesToRadians(90.01));
        if (next.length() > dHalf)
        {
            QPointF isect;
            if (prev.intersects(next, &isect) == QLineF::BoundedIntersection || !TurnsWithin(shortcut, way, c_dCos9001))
            {
                LineTo(focal);
                LineTo(next.p1());
                return;
            }
        }
        // An arc round the focal point from the previous side's normal, turning clockwise (in
        // the y-down view) by the difference of the two lines' angles: the long way round
        // where the angles wrap past 0.
        const qreal a1 = prev.angle(), a2 = next.angle();
        const qreal sweep = std::fabs(a2 - a1);
        const int nSteps = std::max(1, int(std::ceil(sweep / dMaxStep)));
        const double start = qDegreesToRadians(a1 + 90), step = qDegreesToRadians(sweep) / nSteps;
        const double cs = std::cos(step), sn = std::sin(step);
        double c = std::cos(start), s = std::sin(start);
        for (int k = 1; k <= nSteps; ++k)
        {
            // The angle steps down by step each time.
            const double c1 = c * cs + s * sn;
            s = s * cs - c * sn;
            c = c1;
            LineTo(QPointF(focal.x() + dHalf * c, focal.y() - dHalf * s));
        }
        LineTo(next.p1());
    }

    // One dash: points d, consecutive ones distinct, at least two.
    void Dash(const std::vector<QPointF>& d)
    {
        if (d.size() < 2)
            return;
        const size_t n = d.size();
        const QLineF first = Side(d[0], d[1]);
        MoveTo(first.p1());
        LineTo(first.p2());
        for (size_t i = 1; i + 1 < n; ++i)
        {
            const QLineF line = Side(d[i], d[i + 1]);
            Join(d[i], line, true);
            LineTo(line.p2());
        }
        for (size_t i = n - 1; i > 0; --i)
        {
            const QLineF line = Side(d[i], d[i - 1]);
            Join(d[i], line, i != n - 1);
            LineTo(line.p2());
        }
        Join(d[0], first, false);
        figure(q.data(), q.size());
    }
};

}  // namespace

std::vector<double> DashLengths(const QList<qreal>& pattern, double dWidth)
{
    const qsizetype n = std::min<qsizetype>(pattern.size(), 32);
    if (n < 2 || n % 2 != 0 || !(dWidth > 0))
        return {};
    std::vector<double> out;
    out.reserve(size_t(n));
    for (qsizetype i = 0; i < n; ++i)
        out.push_back(std::max(pattern[i], qreal(0)) * dWidth);
    const double sum = std::accumulate(out.begin(), out.end(), 0.0);
    if (!(sum > 1e-12 * dWidth) || !std::isfinite(sum))
        return {};
    return out;
}

void ForEachDashOutline(const QPoint* p, size_t n, double dWidth, const std::vector<double>& dashes, double dOffset,
                        double dPixelsPerUnit, const QRectF& rcShown,
                        const std::function<void(const QPointF*, size_t)>& figure)
{
    if (n < 2 || dashes.empty() || !(dWidth > 0) || !(dPixelsPerUnit > 0))
        return;
    const size_t nCount = dashes.size();
    const double dSum = std::accumulate(dashes.begin(), dashes.end(), 0.0);
    const double dRadius = dWidth / 2 * dPixelsPerUnit;
    COutline outline{dWidth / 2,
                     dRadius > c_dArcTolerance ? qRadiansToDegrees(2 * std::acos(1 - c_dArcTolerance / dRadius)) : 90.0,
                     figure, {}, {}, {}};
    // Where in the pattern the line starts.
    double dIn = std::fmod(dOffset * dWidth, dSum);
    if (dIn < 0)
        dIn += dSum;
    size_t nDash = 0;
    while (dIn >= dashes[nDash])
    {
        dIn -= dashes[nDash];
        nDash = (nDash + 1) % nCount;
    }
    const bool bCull = !rcShown.isEmpty();
    auto shown = [&](QPointF a, QPointF b) {
        return !bCull || (std::max(a.x(), b.x()) >= rcShown.left() && std::min(a.x(), b.x()) <= rcShown.right() &&
                          std::max(a.y(), b.y()) >= rcShown.top() && std::min(a.y(), b.y()) <= rcShown.bottom());
    };
    // The walk along the line: pos is how far the pattern got, from the line's start; the
    // current segment runs from dStart to dStart + len. As in the dash stroker, the current
    // dash stays open through a gap until the next dash starts afresh.
    double pos = 0, dStart = 0;
    std::vector<QPointF> dash;
    bool bOpen = false;
    QPointF from = p[0];
    QPointF prev = p[0];
    auto lineTo = [&](QPointF a) {
        if (a != dash.back())
            dash.push_back(a);
    };
    for (size_t i = 1; i < n; ++i)
    {
        if (p[i] == p[i - 1])
            continue;
        const QPointF e = p[i];
        const double len = std::hypot(e.x() - prev.x(), e.y() - prev.y());
        const double dStop = dStart + len;
        bool bDone = pos >= dStop;
        if (len / dSum > 10000)
        {
            // Too many dashes: the dash stroker keeps the pattern's phase over the remainder
            // and draws the segment solid, on from where the open dash is.
            const double dRest = len - std::floor(len / dSum) * dSum;
            size_t nLeft = nCount;
            while (!bDone)
            {
                const double dEnd = pos + dashes[nDash] - dIn - dStart;
                if (dEnd > dRest)
                {
                    dIn = dashes[nDash] - (dEnd - dRest);
                    pos = dStop;
                    bDone = true;
                }
                else
                {
                    pos = --nLeft > 0 ? dEnd + dStart : dStop;
                    bDone = pos >= dStop;
                    nDash = (nDash + 1) % nCount;
                    dIn = 0;
                }
            }
            if (!bOpen)
            {
                outline.Dash(dash);
                dash.assign(1, from);
                bOpen = true;
            }
            lineTo(e);
            from = e;
        }
        // Dashes too short to move the position on (far along a long line) would never end the
        // segment: a whole pattern without progress ends it.
        size_t nStuck = 0;
        while (!bDone)
        {
            const double dWas = pos;
            const bool bGoesOn = dIn > 0;
            const bool bOn = nDash % 2 == 0;
            const double dEnd = pos + dashes[nDash] - dIn - dStart;
            QPointF to;
            if (dEnd > len)
            {
                // The dash (or gap) goes on past the segment's end.
                dIn = dashes[nDash] - (dEnd - len);
                pos = dStop;
                bDone = true;
                to = e;
            }
            else
            {
                const double f = dEnd / len;
                to = QPointF(prev.x() + (e.x() - prev.x()) * f, prev.y() + (e.y() - prev.y()) * f);
                pos = dEnd + dStart;
                bDone = pos >= dStop;
                nDash = (nDash + 1) % nCount;
                dIn = 0;
            }
            if (bOn)
            {
                if (!shown(from, to))
                {
                    // Far out of sight: dropped, and what follows starts a dash of its own.
                    outline.Dash(dash);
                    dash.clear();
                    bOpen = false;
                }
                else
                {
                    if (!bGoesOn || !bOpen)
                    {
                        outline.Dash(dash);
                        dash.assign(1, from);
                        bOpen = true;
                    }
                    lineTo(to);
                }
            }
            from = to;
            nStuck = pos == dWas ? nStuck + 1 : 0;
            if (nStuck > nCount && !bDone)
            {
                pos = dStop;
                bDone = true;
            }
        }
        dStart = dStop;
        prev = e;
    }
    outline.Dash(dash);
}

bool StrokeDashedRuns(QPainter& g, const std::vector<QPoint>& p, const std::vector<uint8_t>& t,
                      const std::vector<CClipRun>& runs, const QPen& pen)
{
    uint32_t nPixel = 0;
    const double dWidth = pen.widthF();
    if (pen.style() != Qt::CustomDashLine || pen.isCosmetic() || pen.capStyle() != Qt::FlatCap ||
        pen.joinStyle() != Qt::RoundJoin || !(dWidth > 0) || !CRasterTarget::OpaqueSolid(pen.brush(), nPixel))
        return false;
    const CRasterTarget target(g);
    if (!target.IsValid())
        return false;
    const double dScale = std::fabs(target.m_dScaleX);
    if (std::fabs(dScale - std::fabs(target.m_dScaleY)) > 1e-9 * dScale || !(dWidth * dScale > 1))
        return false;
    const std::vector<double> dashes = DashLengths(pen.dashPattern(), dWidth);
    if (dashes.empty())
        return false;
    // Qt draws a pattern repeated too often across the view as a solid translucent line.
    const double dSum = std::accumulate(dashes.begin(), dashes.end(), 0.0);
    const double dExtent = std::max(target.m_szImage.width(), target.m_szImage.height()) / dScale + 2 * dWidth;
    if (dExtent / dSum > 10000)
        return false;
    // Dashes are laid along the whole run, but only those near the clip are outlined.
    const QRectF rcShown = QRectF((target.m_rcClip.left() - target.m_dDx) / target.m_dScaleX,
                                  (target.m_rcClip.top() - target.m_dDy) / target.m_dScaleY,
                                  target.m_rcClip.width() / target.m_dScaleX, target.m_rcClip.height() / target.m_dScaleY)
                               .normalized()
                               .adjusted(-dWidth, -dWidth, dWidth, dWidth);
    thread_local std::vector<QPoint> q;
    CScanFill fill(target);
    // Each dash is filled on its own: a fill of all of a run's dashes at once would sort the
    // crossings of many dashes on every row. Dashes are traced alike, so only where the
    // stroker's quirks wind one dash backwards across another could the union differ.
    CPixelWriter writer(target, nPixel);
    const auto figure = [&fill, &writer](const QPointF* r, size_t m) {
        fill.AddFigure(r, m);
        fill.Fill(Qt::WindingFill, writer);
    };
    const size_t n = std::min(p.size(), t.size());
    for (const CClipRun& r : runs)
    {
        q.clear();
        for (size_t i = r.nFirst; i < std::min(r.nEnd, n); ++i)
            if ((i == r.nFirst || t[i] == 1) && (q.empty() || p[i] != q.back()))
                q.push_back(p[i]);
        const double dOffset = pen.dashOffset() + r.dSkipped / dWidth;
        if (q.size() == 2)
        {
            // A path of one line goes to Qt's own line rasterizer, which lays dashes otherwise.
            QPen runPen = pen;
            runPen.setDashOffset(dOffset);
            QPainterPath path;
            path.moveTo(q[0]);
            path.lineTo(q[1]);
            g.strokePath(path, runPen);
        }
        else
            ForEachDashOutline(q.data(), q.size(), dWidth, dashes, dOffset, dScale, rcShown, figure);
    }
    return true;
}
