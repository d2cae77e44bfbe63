#include "canvas/EllipseDirect.h"

#include "canvas/RasterTarget.h"
#include "canvas/ScanFill.h"
#include "canvas/ThinLines.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// The engine's circle constant for a quarter arc as one cubic.
constexpr double c_dKappa = 0.5522847498;

struct CCubic
{
    QPointF p1, p2, p3, p4;
};

// The 13 points of the path the engine makes for a whole ellipse: the start at 3 o'clock, then
// four curves clockwise on the screen (towards the bottom first), as an arc of -360 degrees.
std::array<QPointF, 13> EllipsePoints(const QRectF& r)
{
    const double x = r.x(), y = r.y(), w = r.width(), h = r.height();
    const double w2 = w / 2, h2 = h / 2, w2k = w2 * c_dKappa, h2k = h2 * c_dKappa;
    return {QPointF(x + w, y + h2),
            QPointF(x + w, y + h2 + h2k), QPointF(x + w2 + w2k, y + h), QPointF(x + w2, y + h),
            QPointF(x + w2 - w2k, y + h), QPointF(x, y + h2 + h2k), QPointF(x, y + h2),
            QPointF(x, y + h2 - h2k), QPointF(x + w2 - w2k, y), QPointF(x + w2, y),
            QPointF(x + w2 + w2k, y), QPointF(x + w, y + h2 - h2k), QPointF(x + w, y + h2)};
}

// De Casteljau at one half, with the sums in the order the engine forms them.
void Split(const CCubic& b, CCubic& first, CCubic& second)
{
    auto half = [](double a, double c) { return (a + c) * .5; };
    const QPointF c(half(b.p2.x(), b.p3.x()), half(b.p2.y(), b.p3.y()));
    first.p1 = b.p1;
    second.p4 = b.p4;
    first.p2 = QPointF(half(b.p1.x(), b.p2.x()), half(b.p1.y(), b.p2.y()));
    second.p3 = QPointF(half(b.p3.x(), b.p4.x()), half(b.p3.y(), b.p4.y()));
    first.p3 = QPointF(half(first.p2.x(), c.x()), half(first.p2.y(), c.y()));
    second.p2 = QPointF(half(second.p3.x(), c.x()), half(second.p3.y(), c.y()));
    first.p4 = second.p1 = QPointF(half(first.p3.x(), second.p2.x()), half(first.p3.y(), second.p2.y()));
}

// The fill's flattening: halves until both control points lie within the threshold of the
// chord (measured against its Manhattan length), appending the end points.
void FlattenForFill(const CCubic& curve, double dThreshold, std::vector<QPointF>& out)
{
    std::array<CCubic, 32> stack;
    stack[0] = curve;
    int i = 0;
    while (i >= 0)
    {
        const CCubic& b = stack[size_t(i)];
        const double dy = b.p4.y() - b.p1.y(), dx = b.p4.x() - b.p1.x();
        double l = std::abs(dx) + std::abs(dy);
        double d;
        if (l > 1.)
            d = std::abs(dx * (b.p1.y() - b.p2.y()) - dy * (b.p1.x() - b.p2.x())) +
                std::abs(dx * (b.p1.y() - b.p3.y()) - dy * (b.p1.x() - b.p3.x()));
        else
        {
            d = std::abs(b.p1.x() - b.p2.x()) + std::abs(b.p1.y() - b.p2.y()) + std::abs(b.p1.x() - b.p3.x()) +
                std::abs(b.p1.y() - b.p3.y());
            l = 1.;
        }
        if (d < dThreshold * l || i == 31)
        {
            out.push_back(b.p4);
            --i;
        }
        else
        {
            const CCubic whole = b;
            Split(whole, stack[size_t(i) + 1], stack[size_t(i)]);
            ++i;
        }
    }
}

// The one-pixel pen's flattening, in device pixels: up to six halvings while a control point
// lies a quarter of the chord's Manhattan length or more off it; appends the end points.
void FlattenForPen(const CCubic& b, int nLevel, std::vector<QPointF>& out)
{
    if (nLevel)
    {
        const double dx = b.p4.x() - b.p1.x(), dy = b.p4.y() - b.p1.y();
        const double len = .25 * (std::abs(dx) + std::abs(dy));
        if (std::abs(dx * (b.p4.y() - b.p2.y()) - dy * (b.p4.x() - b.p2.x())) >= len ||
            std::abs(dx * (b.p4.y() - b.p3.y()) - dy * (b.p4.x() - b.p3.x())) >= len)
        {
            CCubic first, second;
            Split(b, first, second);
            FlattenForPen(first, nLevel - 1, out);
            FlattenForPen(second, nLevel - 1, out);
            return;
        }
    }
    out.push_back(b.p4);
}

// The outlines of an ellipse of one size under one scale, as offsets from its rectangle's corner.
struct CFlattened
{
    double w = std::nan(""), h = 0, sx = 0, sy = 0;
    std::vector<QPointF> fill;  // logical
    std::vector<QPointF> pen;   // device pixels
    QPointF closeFrom, closeTo;

    void Make(double dWidth, double dHeight, double dScaleX, double dScaleY)
    {
        w = dWidth;
        h = dHeight;
        sx = dScaleX;
        sy = dScaleY;
        const std::array<QPointF, 13> p = EllipsePoints(QRectF(0, 0, w, h));
        // The fill is flattened in logical units to a quarter of a device pixel of the larger scale.
        const double dThreshold = 0.25 / std::max(std::abs(sx), std::abs(sy));
        fill.clear();
        fill.push_back(p[0]);
        for (size_t i = 0; i < 4; ++i)
            FlattenForFill({p[3 * i], p[3 * i + 1], p[3 * i + 2], p[3 * i + 3]}, dThreshold, fill);
        std::array<QPointF, 13> d;
        for (size_t i = 0; i < d.size(); ++i)
            d[i] = QPointF(p[i].x() * sx, p[i].y() * sy);
        pen.clear();
        pen.push_back(d[0]);
        for (size_t i = 0; i < 4; ++i)
            FlattenForPen({d[3 * i], d[3 * i + 1], d[3 * i + 2], d[3 * i + 3]}, 6, pen);
        closeFrom = d[11];
        closeTo = d[12];
    }
};

}  // namespace

bool DrawEllipseDirect(QPainter& g, const QRectF& rc)
{
    const QPen& pen = g.pen();
    const QBrush& brush = g.brush();
    uint32_t nPen = 0, nBrush = 0;
    const bool bPen = pen.style() != Qt::NoPen;
    const bool bBrush = brush.style() != Qt::NoBrush;
    if ((bPen && !IsThinOpaquePen(pen, nPen)) || (bBrush && !CRasterTarget::OpaqueSolid(brush, nBrush)))
        return false;
    const CRasterTarget target(g);
    if (!target.IsValid())
        return false;
    const QRectF r = rc.normalized();
    if (r.isNull())
        return true;  // the engine makes no path of it
    if (!std::isfinite(r.x()) || !std::isfinite(r.y()) || !std::isfinite(r.width()) || !std::isfinite(r.height()))
        return false;
    // A frame's markers share their size: the flattening is kept for the last size and scale, as
    // offsets from the rectangle's corner (logical for the fill, device pixels for the pen). The
    // engine flattens the placed curves; their offsets differ from these in the last bits only.
    thread_local CFlattened kept;
    if (!(kept.w == r.width() && kept.h == r.height() && kept.sx == target.m_dScaleX && kept.sy == target.m_dScaleY))
        kept.Make(r.width(), r.height(), target.m_dScaleX, target.m_dScaleY);
    thread_local std::vector<QPointF> q;
    if (bBrush)
    {
        q.resize(kept.fill.size());
        const QPointF o = r.topLeft();
        for (size_t i = 0; i < q.size(); ++i)
            q[i] = kept.fill[i] + o;
        CScanFill fill(target);
        fill.AddFigure(q.data(), q.size());
        fill.Fill(Qt::OddEvenFill, nBrush);
    }
    if (bPen)
    {
        const CThinLineCanvas canvas = ThinLineCanvasOf(target);
        if (!CThinLineStroker::Fits(canvas))
        {
            // Only the pen is left to the painter then.
            g.save();
            g.setBrush(Qt::NoBrush);
            g.drawEllipse(r);
            g.restore();
            return true;
        }
        q.resize(kept.pen.size());
        const QPointF o = target.Map(r.topLeft());
        for (size_t i = 0; i < q.size(); ++i)
            q[i] = kept.pen[i] + o;
        CPixelWriter writer(target, nPen);
        CThinLineStroker stroker(canvas, writer, pen.capStyle() != Qt::FlatCap);
        stroker.DrawClosedCurveFigure(q.data(), q.size(), kept.closeFrom + o, kept.closeTo + o);
    }
    return true;
}
