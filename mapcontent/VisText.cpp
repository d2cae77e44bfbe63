// Drawing and geometry of stored map texts. The record carries the text's box, so geometry
// never measures the text; only drawing shapes it, upright in a local frame at the anchor.

#include "canvas/MapCanvas.h"
#include "canvas/TextCache.h"
#include "mapcontent/VisMapState.h"
#include "mapcontent/VisStoredObject.h"

#include "map/VectorMap.h"

#include "core/GeomLine.h"
#include "core/Log.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace {

// The float one unit below the float nearest to pi, so that rotated texts of stored maps keep
// their pixels.
constexpr float c_fPi = 3.1415925f;

// The font of an index, or null (logged once per map) when the map has no such font.
const QFont* TextFont(const CVectorMap* pMap, int16_t nFont, int32_t nId)
{
    // Checks the upper end of the index only; Draw turns negative fonts away before calling. A
    // font is returned only when there is a map, which is why Draw may use pMap freely afterwards.
    const CFontContainer* pFonts = pMap ? pMap->m_pFonts.get() : nullptr;
    if (pFonts && nFont < pFonts->GetCount())
        return &pFonts->GetAt(nFont);
    CVisMapState* pState = CVisMapState::Of(pMap);
    // The flag lives in the map's state; where there is no state, the message is logged on each
    // call.
    if (!pState || !pState->m_bBadFontLogged)
    {
        LogMessage("CVisText::Draw: no font %i for text %li; such texts are not drawn\n",
                   int(nFont), long(nId));
        if (pState)
            pState->m_bBadFontLogged = true;
    }
    return nullptr;
}

// A path-gradient look: the layer's colour inside, darkening to black only at the very edge.
QBrush EdgeGradient(const QRectF& rc, const QColor& centre)
{
    // Half the diagonal, so the circle runs through the corners of the box. The minimum of 1 keeps
    // an empty box from giving a radius of zero.
    const double radius = std::max(1.0, std::hypot(rc.width(), rc.height()) / 2);
    QRadialGradient gradient(rc.center(), radius);
    const QColor black(0, 0, 0);
    // f is the share of the centre colour: 0 gives black, 1 the full colour.
    auto mix = [&](double f) {
        return QColor::fromRgbF(float(black.redF() + f * (centre.redF() - black.redF())),
                                float(black.greenF() + f * (centre.greenF() - black.greenF())),
                                float(black.blueF() + f * (centre.blueF() - black.blueF())),
                                float(black.alphaF() + f * (centre.alphaF() - black.alphaF())));
    };
    // Positions from the edge (0) to the centre (1) with the blend factors 0, 0.4, 0.99, 1.
    gradient.setColorAt(0.0, centre);
    // Qt counts from the centre outwards, so the positions are turned round: 0.01 from the edge
    // becomes 0.99, where a full red channel is down to 0.4.
    gradient.setColorAt(0.98, mix(0.99));
    gradient.setColorAt(0.99, mix(0.4));
    gradient.setColorAt(1.0, black);
    return QBrush(gradient);
}

}  // namespace

// False comes only from failed input; a text that is hidden, has no font or has no layer is
// skipped with true. After the checks there are four ways to draw: cached in the layer's colour,
// selected, as outlines for layers 0 and 7, and with the layer's brush for the rest.
bool CVisText::Draw(QPainter& g, CVectorMap* pMap, int16_t)
{
    if (!(m_nFlags & VISFLAG_VISIBLE))
        return true;
    if (!CheckInput(pMap))
        return false;
    if (!IsDrawnWhileMoving(pMap) || m_nFont < 0)
        return true;
    const QFont* pFont = TextFont(pMap, m_nFont, m_nId);
    if (!pFont)
        return true;
    const CMapLayer* pLayer = m_nLayer < c_nMapLayerCount ? pMap->m_layers[m_nLayer].get() : nullptr;
    const bool bSelected = (m_nFlags & VISFLAG_SELECTED) != 0;
    // A selected text has its own colour and needs no layer. Past this line pLayer may be null
    // only when bSelected is set, so the other branches use it untested.
    if (!bSelected && !pLayer)
        return true;

    const QString text = GetText();
    QTransform local;
    // Qt applies these in reverse: the text is turned, then flipped, then moved to the anchor. The
    // flip undoes a y axis that grows upwards, and the minus sign makes up for the flip: at a
    // quarter turn the text runs towards larger y.
    local.translate(m_ptPos[0], m_ptPos[1]);
    local.scale(1, -1);
    local.rotate(double(-m_fAngle * 180.0f / c_fPi));
    if (!bSelected && m_nLayer != 0 && m_nLayer != 7 && pLayer->m_brush.style() == Qt::SolidPattern)
    {
        // In the layer's colour: from a kept sprite where the painter allows, its pixels taken
        // before the text's turn. The text's origin is the top left of its layout.
        const QTransform m = local * g.transform();
        const QColor colour = pLayer->m_brush.color();
        // m already contains the painter's transform, so the painter's own state is not touched
        // here. The cache is asked with the same m that is drawn with, and its ascent moves the
        // origin from the top down to the baseline.
        const CCachedText& t = CachedText(*pFont, g.device(), m, text);
        CCanvasOf(g)->Text(*pFont, colour, m, QPointF(0, t.dAscent), text, t);
        return true;
    }
    const QFontMetricsF fm(*pFont, g.device());
    // The text's origin is the top left of its layout.
    const QPointF origin(0, fm.ascent());
    g.save();
    // Combined with the painter's transform, not put in its place; the restore at the end takes it
    // off again.
    g.setTransform(local, true);
    if (bSelected)
    {
        g.setFont(*pFont);
        g.setPen(QColor(128, 0, 128));
        g.drawText(origin, text);
    }
    else if (m_nLayer == 0 || m_nLayer == 7)
    {
        QPainterPath path;
        path.addText(origin, *pFont, text);
        if (m_nLayer == 0)
        {
            g.fillPath(path, EdgeGradient(path.boundingRect(), QColor::fromRgba(pLayer->m_dwFill)));
            QPen pen(QColor(0, 0, 0));
            // A width that is not finite or not positive becomes 0, which Qt draws as a one-pixel
            // line at any zoom.
            pen.setWidthF(std::isfinite(pLayer->m_fPenWidth) && pLayer->m_fPenWidth > 0 ? pLayer->m_fPenWidth : 0.0);
            g.strokePath(path, pen);
        }
        else
        {
            g.fillPath(path, QColor(255, 255, 255));
            g.strokePath(path, QPen(QColor(0, 0, 0), 0));
        }
    }
    else
    {
        // Reached for brushes that are not solid: a pen made from the brush carries its pattern
        // into the text.
        g.setFont(*pFont);
        g.setPen(QPen(pLayer->m_brush, 0));
        CCanvasOf(g)->Text(origin, text);
    }
    g.restore();
    return true;
}

bool CVisText::DrawDC(QPainter& dc, CVectorMap* pMap, int16_t nPass)
{
    return CVisObject::DrawDC(dc, pMap, nPass);
}

// Looks from the point at each edge in turn; inside, all four cross products have the same sign,
// whichever way round the corners run. For the square 0 to 10 and the point (5,5), the first edge
// gives 25 and -25, so the sign is 1.
bool CVisText::ContainsPoint(const QPoint& pt) const
{
    int nSign = 0;
    for (int i = 0; i < 4; ++i)
    {
        const QPoint a = GetCorner(i), n = GetCorner((i + 1) % 4);
        // Differences of int32 values need 33 bits, so their products can pass 64 bits.
        const __int128 b = __int128(int64_t(a.x()) - pt.x()) * (int64_t(n.y()) - pt.y());
        const __int128 c = __int128(int64_t(a.y()) - pt.y()) * (int64_t(n.x()) - pt.x());
        // A point on the line through an edge counts as outside, and a box with two equal
        // neighbouring corners holds no point.
        if (b == c)
            return false;
        const int s = b - c > 0 ? 1 : -1;
        if (nSign != 0 && s != nSign)
            return false;
        nSign = s;
    }
    return true;
}

QPainterPath CVisText::GetBoxPath() const
{
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.moveTo(GetCorner(0));
    for (int i = 1; i < 4; ++i)
        path.lineTo(GetCorner(i));
    path.closeSubpath();
    return path;
}

void CVisText::AddToRegion(QPainterPath& region, CVectorMap*) const
{
    region = region.united(GetBoxPath());
}

// Goes from cheap to costly: a corner inside, bounds apart, bounds within, and then the real shape
// for a tilted box.
bool CVisText::IntersectsRect(const CMapRect& rc) const
{
    const int64_t rRight = int64_t(rc.x) + rc.width, rTop = int64_t(rc.y) + rc.height;
    int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
    for (int i = 0; i < 4; ++i)
    {
        const QPoint c = GetCorner(i);
        if (rc.x <= c.x() && c.x() < rRight && rc.y <= c.y() && c.y() < rTop)
            return true;
        minX = std::min<int64_t>(minX, c.x());
        maxX = std::max<int64_t>(maxX, c.x());
        minY = std::min<int64_t>(minY, c.y());
        maxY = std::max<int64_t>(maxY, c.y());
    }
    if (maxX < rc.x || rRight < minX || maxY < rc.y || rTop < minY)
        return false;
    // Reached when all corners lie on the far sides, which the half-open corner test leaves out.
    if (minX >= rc.x && rRight >= maxX && minY >= rc.y && rTop >= maxY)
        return true;
    // Bounds may overlap while the tilted box misses the rectangle, or the two may cross with no
    // corner of either inside the other; the path test settles both.
    const QPainterPath box = GetBoxPath();
    const QPointF corners[4] = {QPointF(rc.x, rc.y), QPointF(double(rRight), rc.y), QPointF(rc.x, double(rTop)),
                                QPointF(double(rRight), double(rTop))};
    for (const QPointF& c : corners)
        if (box.contains(c))
            return true;
    return box.intersects(QRectF(rc.x, rc.y, rc.width, rc.height));
}

void CVisText::Offset(const QPoint& d)
{
    // Unsigned sums wrap round instead of overflowing. Anchor and corners must move together, as
    // drawing starts from the anchor and the geometry from the corners.
    auto add = [](int32_t& v, int dv) { v = int32_t(uint32_t(v) + uint32_t(dv)); };
    add(m_ptPos[0], d.x());
    add(m_ptPos[1], d.y());
    for (int i = 0; i < 4; ++i)
    {
        add(m_ptCorners[2 * i], d.x());
        add(m_ptCorners[2 * i + 1], d.y());
    }
}

void CVisText::GetBounds(CVectorMap*, CMapRect& rc) const
{
    int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
    for (int i = 0; i < 4; ++i)
    {
        const QPoint c = GetCorner(i);
        minX = std::min(minX, c.x());
        maxX = std::max(maxX, c.x());
        minY = std::min(minY, c.y());
        maxY = std::max(maxY, c.y());
    }
    // The size is taken in 64 bits and capped: corners at -2000000000 and 2000000000 give
    // 2147483647.
    rc = {minX, minY, int32_t(std::min<int64_t>(int64_t(maxX) - minX, INT32_MAX)),
          int32_t(std::min<int64_t>(int64_t(maxY) - minY, INT32_MAX))};
}

// Inside, the caller's nInside is the answer, which lets it rank such hits as it likes. Elsewhere
// it is the distance to the nearest of the four edges, cut to a whole number.
int CVisText::DistanceTo(const QPoint& pt, int nInside) const
{
    if (ContainsPoint(pt))
        return nInside;
    double d = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 4; ++i)
    {
        const QPoint a = GetCorner(i), b = GetCorner((i + 1) % 4);
        d = std::min(d, CGeomLine(a.x(), a.y(), b.x(), b.y()).Distance(pt.x(), pt.y(), true));
    }
    return TruncToInt32(d);
}

// The four corners bound the box at any angle, so unlike a street's box this one is known for
// every text.
bool CVisText::GetDistanceBox(CDistanceBox& box) const
{
    for (int i = 0; i < 4; ++i)
        box.Add(GetCorner(i));
    return true;
}
