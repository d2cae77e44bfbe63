#include "canvas/MapCanvas.h"

#include "canvas/DashStroke.h"
#include "canvas/EllipseDirect.h"
#include "canvas/LetterGlyphs.h"
#include "canvas/PolylineClip.h"
#include "canvas/RasterTarget.h"
#include "canvas/RoundStroke.h"
#include "canvas/ScanFill.h"
#include "canvas/TextCache.h"
#include "canvas/ThinLines.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QStaticText>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>

namespace {

std::atomic<unsigned> s_nDirect{CMapCanvas::c_nDirectAll};
thread_local const CMapCanvas* s_pInnermost = nullptr;

QPainterPath PathOf(const std::vector<QPoint>& p, const std::vector<uint8_t>& t, Qt::FillRule rule)
{
    QPainterPath path;
    path.setFillRule(rule);
    path.reserve(int(p.size()));
    AddPointRun(path, p, t, 0, p.size());
    return path;
}

// The part of the map a stroke with this pen can touch on the painter's device, in map units:
// the device (and clip) rectangle grown by the pen's reach beyond a line (mitred joins reach
// the miter limit times half the width) and two pixels for anti-aliasing. xf is the painter's
// combined transform. Invalid when the transform rotates or cannot be inverted.
QRectF StrokeWindow(const QPainter& g, const QTransform& xf, const QPen& pen)
{
    const QPaintDevice* pDevice = g.device();
    if (!pDevice || !xf.isInvertible() || xf.isRotating())
        return {};
    QRectF rc = xf.inverted().mapRect(QRectF(0, 0, pDevice->width(), pDevice->height()));
    if (g.hasClipping())
        rc &= g.clipBoundingRect();
    const double dScale = std::sqrt(std::fabs(xf.determinant()));
    if (!(dScale > 0) || !std::isfinite(dScale) || rc.isEmpty())
        return {};
    const double dReach = std::max(1.0, pen.miterLimit());
    const double dWidth = pen.isCosmetic() || pen.widthF() == 0 ? std::max(1.0, pen.widthF()) / dScale : pen.widthF();
    const double dGrow = dWidth * dReach + 2.0 / dScale;
    return rc.adjusted(-dGrow, -dGrow, dGrow, dGrow);
}

// A solid round-joined, round-capped pen under a transform that scales both axes alike (no
// rotation): its stroke is filled from our own outline (RoundStroke.h). xf is the painter's
// combined transform. Returns the pixels per map unit, 0 when the pen or transform does not
// qualify.
double RoundPenScale(const QTransform& xf, const QPen& pen)
{
    if (pen.style() != Qt::SolidLine || pen.joinStyle() != Qt::RoundJoin || pen.capStyle() != Qt::RoundCap ||
        pen.isCosmetic() || !(pen.widthF() > 0) || pen.brush().style() != Qt::SolidPattern)
        return 0;
    if (xf.isRotating() || xf.type() > QTransform::TxScale || std::fabs(std::fabs(xf.m11()) - std::fabs(xf.m22())) >
                                                                   1e-9 * std::fabs(xf.m11()))
        return 0;
    const double d = std::fabs(xf.m11());
    return std::isfinite(d) && d > 0 ? d : 0;
}

// Strokes the runs [nFirst, nEnd) of p (straight segments only) with a round solid pen by
// filling their outline; false (nothing drawn) when a run has no length, for the stroker.
bool FillRoundStroke(QPainter& g, const std::vector<QPoint>& p, const std::vector<CClipRun>& runs, const QPen& pen,
                     double dPixelsPerUnit)
{
    // Without antialiasing an opaque brush gives the union the same pixels piece by piece, and
    // the raster engine fills many small polygons faster than one path holding them all.
    const QPainter::CompositionMode mode = g.compositionMode();
    if (!g.testRenderHint(QPainter::Antialiasing) && pen.brush().isOpaque() &&
        (mode == QPainter::CompositionMode_SourceOver || mode == QPainter::CompositionMode_Source))
    {
        for (const CClipRun& r : runs)
            if (r.nEnd > r.nFirst && std::adjacent_find(p.begin() + ptrdiff_t(r.nFirst), p.begin() + ptrdiff_t(std::min(r.nEnd, p.size())),
                                                        std::not_equal_to<QPoint>()) == p.begin() + ptrdiff_t(std::min(r.nEnd, p.size())))
                return false;
        // Straight into the image where the painter allows: no pen or brush to swap either.
        uint32_t nPixel = 0;
        const CRasterTarget target(g);
        if (target.IsValid() && CRasterTarget::OpaqueSolid(pen.brush(), nPixel))
        {
            CPixelWriter writer(target, nPixel);
            for (const CClipRun& r : runs)
                if (r.nEnd > r.nFirst)
                    ForEachRoundStrokePiece(p.data() + r.nFirst, std::min(r.nEnd, p.size()) - r.nFirst,
                                            pen.widthF() / 2, dPixelsPerUnit, [&](const QPointF* q, size_t m, bool) {
                                                CScanFill fill(target);
                                                fill.AddFigure(q, m);
                                                fill.Fill(Qt::WindingFill, writer);
                                            });
            return true;
        }
        // pen may be the painter's own: take what is needed before the painter's pen changes.
        const QPen oldPen = g.pen();
        const QBrush oldBrush = g.brush();
        const double dRadius = pen.widthF() / 2;
        g.setBrush(pen.brush());
        g.setPen(Qt::NoPen);
        for (const CClipRun& r : runs)
            if (r.nEnd > r.nFirst)
                ForEachRoundStrokePiece(p.data() + r.nFirst, std::min(r.nEnd, p.size()) - r.nFirst, dRadius,
                                        dPixelsPerUnit, [&](const QPointF* q, size_t m, bool bConvex) {
                                            if (bConvex)
                                                g.drawConvexPolygon(q, int(m));
                                            else
                                                g.drawPolygon(q, int(m), Qt::WindingFill);
                                        });
        g.setPen(oldPen);
        g.setBrush(oldBrush);
        return true;
    }
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (const CClipRun& r : runs)
        if (r.nEnd > r.nFirst && !AddRoundStrokeOutline(path, p.data() + r.nFirst, std::min(r.nEnd, p.size()) - r.nFirst,
                                                        pen.widthF() / 2, dPixelsPerUnit))
            return false;
    g.fillPath(path, pen.brush());
    return true;
}

}  // namespace

void AddPointRun(QPainterPath& path, const std::vector<QPoint>& p, const std::vector<uint8_t>& t, size_t nFirst,
                 size_t nEnd)
{
    nEnd = std::min({nEnd, p.size(), t.size()});
    if (nFirst >= nEnd)
        return;
    path.moveTo(p[nFirst]);
    for (size_t i = nFirst + 1; i < nEnd; ++i)
    {
        switch (t[i])
        {
        case 0: path.moveTo(p[i]); break;
        case 1: path.lineTo(p[i]); break;
        case 3:
            if (i + 2 >= nEnd)
                return;
            path.cubicTo(p[i], p[i + 1], p[i + 2]);
            i += 2;
            break;
        default: break;
        }
    }
}

CMapCanvas::CMapCanvas(QPainter& g) : m_g(g), m_pOuter(s_pInnermost), m_nDirect(GetDirectPrimitives())
{
    s_pInnermost = this;
    if (m_nDirect && g.isActive() && g.deviceTransform().isIdentity())
        m_clip.emplace(g);
}

CMapCanvas::~CMapCanvas()
{
    m_clip.reset();
    s_pInnermost = m_pOuter;
}

CMapCanvas* CMapCanvas::Find(const QPainter& g)
{
    for (const CMapCanvas* p = s_pInnermost; p; p = p->m_pOuter)
        if (&p->m_g == &g)
            return const_cast<CMapCanvas*>(p);
    return nullptr;
}

bool CMapCanvas::MayTouch(const QRectF& rc) const
{
    if (!(std::isfinite(rc.left()) && std::isfinite(rc.top()) && std::isfinite(rc.right()) && std::isfinite(rc.bottom())))
        return true;
    QRectF rcMay;
    if (m_clip && m_clip->m_pBits)
        rcMay = QRectF(m_clip->m_rcDevice);
    else
    {
        const QPaintDevice* pDevice = m_g.device();
        if (!pDevice)
            return true;
        rcMay = QRectF(0, 0, pDevice->width(), pDevice->height());
        if (m_g.hasClipping())
            rcMay &= m_g.deviceTransform().mapRect(m_g.clipBoundingRect());
    }
    return rcMay.intersects(rc);
}

bool CMapCanvas::HasNarrowClip() const
{
    if (m_nNarrowClip < 0)
    {
        const QPaintDevice* pDevice = m_g.device();
        if (m_clip && m_clip->m_pBits)
            m_nNarrowClip = m_clip->m_rcDevice != QRect(QPoint(0, 0), m_clip->m_szImage);
        else if (!pDevice || !m_g.hasClipping())
            m_nNarrowClip = 0;
        else
            m_nNarrowClip = !m_g.deviceTransform().mapRect(m_g.clipBoundingRect()).contains(QRectF(0, 0, pDevice->width(), pDevice->height()));
    }
    return m_nNarrowClip != 0;
}

void CMapCanvas::SetDirectEnabled(bool bEnabled)
{
    SetDirectPrimitives(bEnabled ? unsigned(c_nDirectAll) : 0u);
}

bool CMapCanvas::IsDirectEnabled()
{
    return GetDirectPrimitives() != 0;
}

void CMapCanvas::SetDirectPrimitives(unsigned nMask)
{
    s_nDirect.store(nMask & c_nDirectAll, std::memory_order_relaxed);
}

unsigned CMapCanvas::GetDirectPrimitives()
{
    return s_nDirect.load(std::memory_order_relaxed);
}

void CMapCanvas::FillPath(const QPainterPath& path, const QBrush& brush)
{
    if (!Uses(c_nDirectFill) || !ScanFillPath(m_g, path, brush))
        m_g.fillPath(path, brush);
}

void CMapCanvas::DrawPath(const QPainterPath& path, const QBrush& brush)
{
    if (Uses(c_nDirectFill) && ScanFillPath(m_g, path, brush))
    {
        m_g.strokePath(path, m_g.pen());
        return;
    }
    m_g.save();
    m_g.setBrush(brush);
    m_g.drawPath(path);
    m_g.restore();
}

void CMapCanvas::FillFigures(const std::vector<QPoint>& p, const std::vector<uint8_t>& t, Qt::FillRule rule,
                             const QBrush& brush)
{
    // Figures wholly outside the pixels that may be written fill none (the strips of a pan pass
    // many that only come near them); curves stay within their points' bounds.
    if (!p.empty() && HasNarrowClip())
    {
        int x0 = p[0].x(), x1 = x0, y0 = p[0].y(), y1 = y0;
        for (const QPoint& q : p)
        {
            x0 = std::min(x0, q.x());
            x1 = std::max(x1, q.x());
            y0 = std::min(y0, q.y());
            y1 = std::max(y1, q.y());
        }
        const QRectF rc = m_g.combinedTransform().mapRect(QRectF(QPointF(x0, y0), QPointF(x1, y1)));
        if (!MayTouch(rc.adjusted(-1, -1, 1, 1)))
            return;
    }
    if (Uses(c_nDirectFill) && ScanFillPolyline(m_g, p.data(), t.data(), std::min(p.size(), t.size()), rule, brush))
        return;
    m_g.fillPath(PathOf(p, t, rule), brush);
}

void CMapCanvas::StrokePolyline(const std::vector<QPoint>& p, const std::vector<uint8_t>& t, const QPen& pen)
{
    thread_local std::vector<CClipRun> runs;
    // The painter works its transform out from the device each time it is asked.
    const QTransform xf = m_g.combinedTransform();
    const QRectF rc = StrokeWindow(m_g, xf, pen);
    bool bCurves = false;
    const bool bDashed = pen.style() != Qt::SolidLine && pen.style() != Qt::NoPen;
    if (rc.isValid())
        ClipPolylineRuns(p, t, rc, runs, bCurves, bDashed);
    if (!rc.isValid() || (bDashed && (bCurves || pen.isCosmetic() || pen.widthF() <= 0)))
    {
        m_g.strokePath(PathOf(p, t, Qt::OddEvenFill), pen);
        return;
    }
    if (runs.empty())
        return;
    if (!bDashed)
    {
        // Runs hold only moves and lines when no curve was met (other point types are
        // skipped by the path as well).
        if (!bCurves)
        {
            if (Uses(c_nDirectThinLines) && StrokeThinRuns(m_g, p, t, runs, pen))
                return;
            const bool bPlain = Uses(c_nDirectRoundLines) &&
                                std::all_of(t.begin(), t.end(), [](uint8_t k) { return k <= 1; });
            const double dScale = bPlain ? RoundPenScale(xf, pen) : 0;
            if (dScale > 0 && FillRoundStroke(m_g, p, runs, pen, dScale))
                return;
        }
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        for (const CClipRun& r : runs)
            AddPointRun(path, p, t, r.nFirst, r.nEnd);
        m_g.strokePath(path, pen);
        return;
    }
    if (Uses(c_nDirectDashes) && StrokeDashedRuns(m_g, p, t, runs, pen))
        return;
    QPen runPen = pen;
    for (const CClipRun& r : runs)
    {
        QPainterPath path;
        AddPointRun(path, p, t, r.nFirst, r.nEnd);
        runPen.setDashOffset(pen.dashOffset() + r.dSkipped / pen.widthF());
        m_g.strokePath(path, runPen);
    }
}

void CMapCanvas::FillAndStrokeClosed(std::vector<QPoint>& p, std::vector<uint8_t>& t)
{
    const QPen pen = m_g.pen();
    uint32_t nPixel = 0;
    // Our own way only for a round solid pen or a one-pixel opaque one on lines.
    const bool bOwn = !p.empty() && p.size() == t.size() &&
                      ((Uses(c_nDirectRoundLines) && RoundPenScale(m_g.combinedTransform(), pen) > 0) ||
                       (Uses(c_nDirectThinLines) && IsThinOpaquePen(pen, nPixel) && CRasterTarget(m_g).IsValid())) &&
                      std::all_of(t.begin(), t.end(), [](uint8_t k) { return k <= 1; });
    if (!bOwn)
    {
        QPainterPath path = PathOf(p, t, Qt::OddEvenFill);
        path.closeSubpath();
        m_g.drawPath(path);
        return;
    }
    size_t nLastFigure = 0;
    for (size_t i = 1; i < t.size(); ++i)
        if (t[i] == 0)
            nLastFigure = i;
    if (p.size() - nLastFigure >= 2)
    {
        p.push_back(p[nLastFigure]);
        t.push_back(1);
    }
    FillFigures(p, t, Qt::OddEvenFill, m_g.brush());
    StrokePolyline(p, t, pen);
}

void CMapCanvas::Ellipse(const QRectF& rc)
{
    if (!Uses(c_nDirectEllipses) || !DrawEllipseDirect(m_g, rc))
        m_g.drawEllipse(rc);
}

void CMapCanvas::Text(QPointF pt, const QString& text)
{
    if (Uses(c_nDirectText))
    {
        DrawCachedText(m_g, pt, text);
        return;
    }
    const CCachedText& t = CachedText(m_g, text);
    m_g.drawStaticText(QPointF(pt.x(), pt.y() - t.dAscent), t.text);
}

void CMapCanvas::Text(const QFont& font, const QColor& colour, const QTransform& m, QPointF pt, const QString& text,
                      const CCachedText& t)
{
    if (Uses(c_nDirectText))
    {
        // The painter's pixels are taken before the text's turn is set.
        const CRasterTarget target(m_g);
        DrawCachedText(m_g, font, colour, m, pt, text, t, &target);
        return;
    }
    m_g.save();
    m_g.setFont(font);
    m_g.setPen(QPen(colour, 0));
    m_g.setTransform(m);
    m_g.drawStaticText(QPointF(pt.x(), pt.y() - t.dAscent), t.text);
    m_g.restore();
}

void CMapCanvas::UprightText(QPointF at, const QString& text, const CCachedText& t)
{
    if (Uses(c_nDirectText))
    {
        DrawUprightCachedText(m_g, at, text, t);
        return;
    }
    const QTransform saved = m_g.worldTransform();
    m_g.setWorldTransform(QTransform::fromTranslate(at.x(), at.y()));
    m_g.drawStaticText(QPointF(0, -t.dAscent), t.text);
    m_g.setWorldTransform(saved);
}

void CMapCanvas::Letters(const QTransform* m, const QChar* ch, size_t n)
{
    if (n == 0)
        return;
    CCentredLetters& letters = CCentredLetters::For(m_g.font());
    const QTransform base = m_g.transform();
    // Taken while the painter's transform does not turn.
    const std::optional<CRasterTarget> target = Uses(c_nDirectLetters) ? std::optional<CRasterTarget>(m_g) : std::nullopt;
    bool bTurned = false;
    for (size_t i = 0; i < n; ++i)
    {
        if (target && letters.DrawSprite(m_g, m[i], ch[i], &*target))
            continue;
        m_g.setTransform(m[i]);
        bTurned = true;
        if (!(Uses(c_nDirectLetters) ? letters.Draw(m_g, ch[i]) : letters.DrawGlyph(m_g, ch[i])))
            m_g.drawText(QRectF(-100, -100, 200, 200), Qt::AlignCenter, QString(ch[i]));
    }
    if (bTurned)
        m_g.setTransform(base);
}
