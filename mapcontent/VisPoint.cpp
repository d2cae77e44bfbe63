// The kinds that stand at one point: labelled points, metro entrances and railway stations.
// Their markers are sized in map units from the scale (the map's object state keeps the sizes
// of the frame); labels are written upright in device pixels.

#include "canvas/MapCanvas.h"
#include "mapcontent/GeoDict.h"
#include "mapcontent/GeoObject.h"
#include "mapcontent/MapTipContent.h"
#include "canvas/TextCache.h"
#include "mapcontent/VisMapState.h"
#include "mapcontent/VisStoredObject.h"

#include "map/VectorMap.h"

#include "core/Cp1251.h"
#include "core/GeomLine.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// The bytes are alpha, red, green, blue: alpha 150 of 255, so the map shows through a blue of (0,
// 51, 255).
const QColor c_crPointSelection = QColor::fromRgba(0x960033FFu);

const CMapLayer* LayerOf(const CVectorMap* pMap, uint8_t nLayer)
{
    if (!pMap || nLayer >= c_nMapLayerCount)
        return nullptr;
    return pMap->m_layers[nLayer].get();
}

int64_t Dist(QPoint a, QPoint b)
{
    // Differences are taken in double, as two int32 coordinates can lie further apart than an
    // int32 holds. The result is rounded down and capped at INT_MAX, so it always fits an int.
    const double d = std::hypot(double(a.x()) - b.x(), double(a.y()) - b.y());
    return d < 2147483647.0 ? int64_t(d) : INT_MAX;
}

// A rectangle worked out in 64 bits: the corner cut to the int32 range, the sides to 0..INT32_MAX.
CMapRect ClampedRect(int64_t x, int64_t y, int64_t w, int64_t h)
{
    // Corner and sides are cut separately: an x of -3,000,000,000 becomes -2,147,483,648 while the
    // width stays, so the rectangle is moved rather than shortened. A negative side becomes 0.
    auto coord = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    auto side = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, INT32_MAX)); };
    return {coord(x), coord(y), side(w), side(h)};
}

bool HoldsHalfOpen(const CMapRect& r, QPoint p)
{
    // A rectangle at x 10 with width 5 holds 10 to 14 but not 15, so a point on the border of two
    // adjoining rectangles belongs to one of them. The far edge is summed in 64 bits so that it
    // cannot wrap.
    return r.x <= p.x() && p.x() < int64_t(r.x) + r.width && r.y <= p.y() && p.y() < int64_t(r.y) + r.height;
}

// Within s of the position on both axes and by distance.
bool WithinRadius(QPoint pos, QPoint pt, int64_t s)
{
    // The axis tests reject most far points before the costlier distance. As Dist rounds down, a
    // point 200 across and 15 up, 200.56 away, still counts as within 200.
    return std::abs(int64_t(pt.x()) - pos.x()) <= s && std::abs(int64_t(pt.y()) - pos.y()) <= s && Dist(pt, pos) <= s;
}

// A station's tip: the stored name of its geo object of the given type, none for the parts
// after the first.
QString StationTipText(const CMapTipContent* pContent, int nIndex, int32_t nGeoId, uint8_t nGeoType)
{
    if (IsRepeatedPart(pContent, nIndex, nGeoId))
        return QString();
    // Without a content, a dictionary or a matching object the tip is empty, not an error.
    const CGeoDict* pDict = pContent ? pContent->m_pDict : nullptr;
    const CGeoObject* pStation = pDict ? pDict->FindObject(nGeoId, {nGeoType}) : nullptr;
    return pStation ? pStation->GetStoredName() : QString();
}

QRectF TipRectF(const CMapTipContent* pContent, int nIndex)
{
    // An index without a rectangle gives an empty one, and the highlight then fills nothing.
    if (!pContent || nIndex < 0 || size_t(nIndex) >= pContent->m_arrTipRects.size())
        return QRectF();
    const CMapRect& r = pContent->m_arrTipRects[size_t(nIndex)];
    return QRectF(r.x, r.y, r.width, r.height);
}

// The three opening tests of the labelled point's drawings; false: return bResult.
bool OpenDrawing(const CVisObject& o, bool bVisible, bool bInputOk, const CVectorMap* pMap, bool& bResult)
{
    // An invisible object and one left out while the map moves both count as drawn and report
    // true; only failed input reports false. Visibility is tested first, so an invisible object
    // reports true even when its input check failed.
    bResult = true;
    if (!bVisible)
        return false;
    if (!bInputOk)
    {
        bResult = false;
        return false;
    }
    return o.IsDrawnWhileMoving(pMap);
}

}  // namespace

// Only the position goes through the painter's transform; the text is laid out from there in
// device pixels, so it neither scales nor turns with the map. With an advance of 60 at x 100,
// alignment 0 covers 100 to 160, 1 covers 40 to 100, and other values 70 to 130. Without bBaseline
// the point is the top of the text.
void DrawUprightText(QPainter& dc, const QPointF& ptMap, const QString& text, int nHAlign, bool bBaseline)
{
    const QPointF at = dc.worldTransform().map(ptMap);
    const CCachedText& t = CachedText(dc, text);
    const double w = t.dAdvance;
    const double x = nHAlign == 0 ? 0.0 : nHAlign == 1 ? -w : -w / 2;
    const QPointF ptText = at + QPointF(x, bBaseline ? 0.0 : t.dAscent);
    // A name whose glyphs cannot reach the pixels that may be written is left before the
    // drawing takes the painter's pixels (they reach a text height past its box at most).
    const double h = t.dAscent + t.dDescent + 4;
    // For ascent 12, descent 4 and advance 60, h is 20: the tested box is 100 wide and 56 high,
    // starting 20 left of the text and 32 above its baseline.
    const CCanvasOf canvas(dc);
    if (canvas->HasNarrowClip() &&
        !canvas->MayTouch(QRectF(ptText.x() - h, ptText.y() - t.dAscent - h, t.dAdvance + 2 * h, t.dAscent + t.dDescent + 2 * h)))
        return;
    // As drawText(QPointF(x, baseline), text) draws it under a transform that only moves to at.
    canvas->UprightText(ptText, text, t);
}

// A rough test that needs only the number of characters, so that a name which cannot show is never
// decoded. False means that nothing would be seen; true only that something might, and
// DrawUprightText tests again with the real width. The painter must already have the font that the
// name will be drawn in.
bool UprightTextMayShow(QPainter& dc, const QPointF& ptMap, int nChars, int nHAlign)
{
    if (nChars <= 0)
        return false;
    const CCanvasOf canvas(dc);
    if (!canvas->HasNarrowClip())
        return true;
    // The metrics of the layer's font, kept: a layer draws its names in one font.
    struct CMetrics
    {
        QFont font;
        int nDpi = 0;
        double dMaxWidth = 0, dHeight = 0;
    };
    // One set for each thread, so that threads painting at once need no lock.
    thread_local CMetrics m;
    const QPaintDevice* pDevice = dc.device();
    const int nDpi = pDevice ? pDevice->logicalDpiY() : 0;
    // Measured anew when the font or the resolution changes. A painter without a device gives 0,
    // which is also the unset mark, so its metrics are never reused.
    if (m.nDpi == 0 || nDpi != m.nDpi || !(dc.font() == m.font))
    {
        const QFontMetricsF fm(dc.font(), pDevice);
        m = {dc.font(), nDpi, fm.maxWidth(), fm.ascent() + fm.descent()};
    }
    const QPointF at = dc.worldTransform().map(ptMap);
    // No advance is wider than the font's widest; glyphs reach a text height past their box at
    // most (as the drawing's own test assumes), above the baseline or below the top.
    const double w = double(nChars) * m.dMaxWidth;
    // The box reaches 2 * h both ways from the point because it is not known here whether that is
    // the baseline or the top. Five characters of at most 10 pixels, height 16 and alignment 1 at
    // x 100 give w 50 and h 20, so x runs from 30 to 120.
    const double h = m.dHeight + 4;
    const double x = nHAlign == 0 ? 0.0 : nHAlign == 1 ? -w : -w / 2;
    return canvas->MayTouch(QRectF(at.x() + x - h, at.y() - 2 * h, w + 2 * h, 4 * h));
}

// --- common ---

void CVisPointObject::Offset(const QPoint& d)
{
    // Added as unsigned, since overflow of a signed sum is undefined; past the range the
    // coordinate wraps.
    m_ptPos[0] = int32_t(uint32_t(m_ptPos[0]) + uint32_t(d.x()));
    m_ptPos[1] = int32_t(uint32_t(m_ptPos[1]) + uint32_t(d.y()));
}

int CVisPointObject::DistanceTo(const QPoint& pt, int) const
{
    return int(Dist(pt, GetPos()));
}

bool CVisPointObject::GetDistanceBox(CDistanceBox& box) const
{
    box.Add(GetPos());
    return true;
}

bool CVisPointObject::ContainsPoint(const QPoint& pt) const
{
    // No map is at hand, so this answers for the default sizes and not for the current scale;
    // HitTest uses the map's own.
    return ContainsPointIn(pt, CVisMapState::OfOrDefaults(nullptr));
}

bool CVisPointObject::HitTest(const QPoint& pt, CMapTipContent* pContent)
{
    if (!pContent || !pContent->m_pMap)
        return false;
    // The place is tested with the map's sizes, then IsHitAt decides by id and scale. The content
    // is changed only when both agree.
    if (!ContainsPointIn(pt, CVisMapState::OfOrDefaults(pContent->m_pMap)) || !IsHitAt(*pContent->m_pMap))
        return false;
    pContent->AddObject(*this, m_nGeoId);
    return true;
}

CMapRect CVisPointObject::GetTipRect(QPainter*, CMapTipContent* pContent, int)
{
    CMapRect rc;
    GetBounds(pContent ? pContent->m_pMap : nullptr, rc);
    return rc;
}

QPoint CVisPointObject::GetTipAnchor(QPoint, CMapTipContent*, int)
{
    return GetPos();
}

QPoint CVisPointObject::GetVisibleCentre(int32_t, CMapRect rc)
{
    // (0, 0) is the answer for a position outside the rectangle.
    return HoldsHalfOpen(rc, GetPos()) ? GetPos() : QPoint(0, 0);
}

void CVisPointObject::DrawSelection(QPainter& g, CMapTipContent* pContent, int nIndex)
{
    QPainterPath ellipse;
    // The rectangle is in map units, so the painter must carry the map transform, as
    // CVisObjPointer::DrawDC sets it before calling this.
    ellipse.addEllipse(TipRectF(pContent, nIndex));
    g.fillPath(ellipse, c_crPointSelection);
}

// --- labelled points ---

QString CVisCnrPoint::GetLabel() const
{
    // Text is stored one byte to a character, which is why the stored length can serve as the
    // character count for UprightTextMayShow. A length of 0 returns without touching the tail.
    return m_nLabelLen ? Cp1251Decode(reinterpret_cast<const char*>(m_tail.Data()), m_nLabelLen) : QString();
}

bool CVisCnrPoint::Draw(QPainter& g, CVectorMap* pMap, int16_t)
{
    bool bResult = true;
    if (!OpenDrawing(*this, m_nFlags & VISFLAG_VISIBLE, CheckInput(pMap), pMap, bResult))
        return bResult;
    const CMapLayer* pLayer = LayerOf(pMap, m_nLayer);
    if (!pLayer)
        return true;
    const double r = CVisMapState::OfOrDefaults(pMap).m_nPointMarkerRadius;
    QPainterPath pie;
    // Three radii each way, three times as large as the marker of DrawDC: 1200 units across
    // against 400 for a radius of 200.
    pie.addEllipse(QRectF(m_ptPos[0] - 3 * r, m_ptPos[1] - 3 * r, 6 * r, 6 * r));
    g.strokePath(pie, pLayer->m_pen);
    g.fillPath(pie, pLayer->m_brush);
    return true;
}

bool CVisCnrPoint::DrawDC(QPainter& dc, CVectorMap* pMap, int16_t)
{
    bool bResult = true;
    if (!OpenDrawing(*this, m_nFlags & VISFLAG_VISIBLE, CheckInputDC(pMap), pMap, bResult))
        return bResult;
    const int r = CVisMapState::OfOrDefaults(pMap).m_nPointMarkerRadius;
    const double x = m_ptPos[0], y = m_ptPos[1];
    const QRectF marker(x - r, y - r, 2.0 * r, 2.0 * r);
    CCanvasOf(dc)->Ellipse(marker);
    // No label without a geo id or a map, nor below the label's own scale. Written as a negated
    // <=, the test also stops on a NaN.
    if (m_nGeoId == 0 || !pMap || !(m_fLabelScale <= pMap->m_fScale))
        return true;
    // The label keeps its pixel size: the marker's side by its alignment, on the baseline.
    QPointF at(x + 2.0 * r, y);
    // The label starts two radii from the centre, which leaves one radius free beside the marker.
    // Alignment 1 ends the text at its point, 2 centres it, and any other value starts it on the
    // far side.
    int nAlign = 0;
    switch (m_nLabelAlign)
    {
    case 1: at = QPointF(x - 2.0 * r, y); nAlign = 1; break;
    case 2: at = QPointF(x, y + 2.0 * r); nAlign = 2; break;
    default: break;
    }
    if (UprightTextMayShow(dc, at, m_nLabelLen, nAlign))
        DrawUprightText(dc, at, GetLabel(), nAlign, true);
    return true;
}

bool CVisCnrPoint::ContainsPointIn(const QPoint& pt, const CVisMapState& state) const
{
    const int64_t r = state.m_nPointMarkerRadius;
    // Much wider than the drawn marker, to make it easy to hit: for a radius of 200 it takes -1200
    // to 1199 around the position. GetBounds uses the same square, and the two should change
    // together.
    const CMapRect square = ClampedRect(m_ptPos[0] - 6 * r, m_ptPos[1] - 6 * r, 12 * r, 12 * r);
    return HoldsHalfOpen(square, pt);
}

bool CVisCnrPoint::IsHitAt(const CVectorMap&) const
{
    // A point without a geo id cannot be hit, unlike entrances and stations, which are then hit at
    // any scale.
    return m_nGeoId != 0;
}

// Labelled points leave the region unchanged, whereas entrances and stations unite an outline with
// it.
void CVisCnrPoint::AddToRegion(QPainterPath&, CVectorMap*) const {}

bool CVisCnrPoint::IntersectsRect(const CMapRect& rc) const
{
    // All four edges count as inside here, unlike in HoldsHalfOpen: a rectangle from 0 with width
    // 100 also takes x 100.
    return rc.x <= m_ptPos[0] && m_ptPos[0] <= int64_t(rc.x) + rc.width && rc.y <= m_ptPos[1] &&
           m_ptPos[1] <= int64_t(rc.y) + rc.height;
}

void CVisCnrPoint::GetBounds(CVectorMap* pMap, CMapRect& rc) const
{
    const int64_t r = CVisMapState::OfOrDefaults(pMap).m_nPointMarkerRadius;
    rc = ClampedRect(m_ptPos[0] - 6 * r, m_ptPos[1] - 6 * r, 12 * r, 12 * r);
}

QString CVisCnrPoint::GetTipText(CMapTipContent* pContent, int nIndex)
{
    if (IsRepeatedPart(pContent, nIndex, m_nGeoId))
        return QString();
    // Clears flags left by another object, such as DT_CENTER, which would centre this text in the
    // callout. A repeated part returns earlier and leaves the format alone.
    if (pContent)
        pContent->m_nTextFormat = 0;
    CGeoDict* pDict = pContent ? pContent->m_pDict : nullptr;
    const CGeoPlace* pPlace = pDict ? pDict->FindPlace(m_nGeoId) : nullptr;
    // A missing dictionary and an unknown place give the same words, where a station's tip would
    // stay empty.
    return pPlace ? pDict->GetPlaceText(*pPlace) : QStringLiteral("Not found");
}

// --- metro entrances ---

bool CVisMetroEntry::Draw(QPainter& g, CVectorMap* pMap, int16_t)
{
    // Entrances are shown by the stations' run-time labels; only a selected one draws its
    // sign here.
    if ((m_nFlags & (VISFLAG_VISIBLE | VISFLAG_SELECTED)) != (VISFLAG_VISIBLE | VISFLAG_SELECTED))
        return true;
    const CMapLayer* pLayer = LayerOf(pMap, m_nLayer);
    const CFontContainer* pFonts = pMap ? pMap->m_pFonts.get() : nullptr;
    // The font number comes from the object, so it is checked against the font list before use.
    if (!pLayer || !pFonts || m_nFont < 0 || m_nFont >= pFonts->GetCount())
        return true;
    const QFont& font = pFonts->GetAt(m_nFont);
    const QFontMetricsF fm(font, g.device());
    const QString letter = QStringLiteral("M");
    // Centred on the origin, so the translation puts it on the position and the flip of the y axis
    // leaves it in place; the flip itself turns only the letter.
    const QRectF box(-fm.horizontalAdvance(letter) / 2, -fm.height() / 2, fm.horizontalAdvance(letter), fm.height());
    g.save();
    g.translate(m_ptPos[0], m_ptPos[1]);
    g.scale(1, -1);
    g.setFont(font);
    g.setPen(QPen(pLayer->m_brush, 0));
    g.drawText(box, Qt::AlignCenter, letter);
    QPen red(QColor(255, 0, 0));
    red.setWidthF(1);
    g.setPen(red);
    g.setBrush(Qt::NoBrush);
    g.drawEllipse(box);
    g.restore();
    return true;
}

bool CVisMetroEntry::DrawDC(QPainter& dc, CVectorMap*, int16_t)
{
    // The size is fixed at 200 units each way and does not follow the state's hit radius.
    if ((m_nFlags & (VISFLAG_VISIBLE | VISFLAG_SELECTED)) == (VISFLAG_VISIBLE | VISFLAG_SELECTED))
        dc.drawEllipse(QRectF(m_ptPos[0] - 200.0, m_ptPos[1] - 200.0, 400, 400));
    return true;
}

void CVisMetroEntry::DrawSelection(QPainter& g, CMapTipContent* pContent, int nIndex)
{
    const QRectF rc = TipRectF(pContent, nIndex);
    QPainterPath ellipse;
    ellipse.addEllipse(rc);
    g.fillPath(ellipse, QColor(255, 0, 0));
    // A white M of five strokes around the position.
    // Whole map units, so that stored maps draw the mark as before, worked out in double so that
    // nothing wraps.
    const double w = TruncToInt32(rc.width());
    const double px = m_ptPos[0], py = m_ptPos[1];
    auto part = [w](double d) { return std::trunc(w / d); };
    // Five points joined by four strokes. For a width of 101 the offsets are (-30, -22), (-15,
    // 27), (0, -8), (15, 27) and (30, -22), with a pen 10.1 wide. The feet have the smaller y, so
    // the mark stands upright where y grows upwards.
    const QPointF m[5] = {
        {px - part(3.3333333333333335), py - part(4.444444444444445)},
        {px - part(6.666666666666667), py + part(3.6363636363636362)},
        {px, py - part(11.869436201780415)},
        {px + part(6.666666666666667), py + part(3.6363636363636362)},
        {px + part(3.3333333333333335), py - part(4.444444444444445)},
    };
    QPainterPath path;
    path.moveTo(m[0]);
    for (int i = 1; i < 5; ++i)
        path.lineTo(m[i]);
    QPen pen(QColor(255, 255, 255));
    pen.setWidthF(w / 10);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    g.strokePath(path, pen);
}

bool CVisMetroEntry::ContainsPointIn(const QPoint& pt, const CVisMapState& state) const
{
    return WithinRadius(GetPos(), pt, state.m_nMetroHitRadius);
}

bool CVisMetroEntry::IsHitAt(const CVectorMap& map) const
{
    // Without a geo id an entrance is hit at any scale; with one, only from its label scale on.
    // For a label scale of 0.05 a map at 0.05 hits it and one at 0.04 does not.
    return m_nGeoId == 0 || !(m_fLabelScale > map.m_fScale);
}

void CVisMetroEntry::AddToRegion(QPainterPath& region, CVectorMap* pMap) const
{
    const double s = CVisMapState::OfOrDefaults(pMap).m_nMetroHitRadius;
    QPainterPath square;
    square.moveTo(m_ptPos[0] - s, m_ptPos[1] - s);
    square.lineTo(m_ptPos[0] - s, m_ptPos[1] + s);
    square.lineTo(m_ptPos[0] + s, m_ptPos[1] + s);
    square.lineTo(m_ptPos[0] + s, m_ptPos[1] - s);
    square.closeSubpath();
    // United rather than appended: under the odd-even fill that a path has by default, overlapping
    // squares would cut holes in each other.
    region = region.united(square);
}

bool CVisMetroEntry::IntersectsRect(const CMapRect& rc) const
{
    // Only the position counts, so an entrance just outside is left out even when its sign reaches
    // into the rectangle.
    return HoldsHalfOpen(rc, GetPos());
}

void CVisMetroEntry::GetBounds(CVectorMap* pMap, CMapRect& rc) const
{
    const float s = pMap ? pMap->m_fScale : 0.0f;
    // The side shrinks as the scale grows. At 0.04 the divisor is 0.01 + 0.004, which gives 1071,
    // and the corner lies 535 before the position on each axis.
    const int32_t b = TruncToInt32(double(15.0f / (0.05f * std::sqrt(s) + 0.1f * s)));
    rc = ClampedRect(int64_t(m_ptPos[0]) - b / 2, int64_t(m_ptPos[1]) - b / 2, b, b);
}

CMapRect CVisMetroEntry::GetClearRect(const QPoint& pt, CVectorMap* pMap) const
{
    // It is hit within its radius, which may reach beyond the drawn sign.
    CMapRect b;
    GetBounds(pMap, b);
    const int64_t r = CVisMapState::OfOrDefaults(pMap).m_nMetroHitRadius;
    // The rectangle around both areas. At scale 4 the sign is only about 30 units wide, so with a
    // hit radius of 200 the radius decides all four sides.
    const int64_t x0 = std::min<int64_t>(b.x, m_ptPos[0] - r), y0 = std::min<int64_t>(b.y, m_ptPos[1] - r);
    const int64_t x1 = std::max<int64_t>(int64_t(b.x) + b.width, m_ptPos[0] + r);
    const int64_t y1 = std::max<int64_t>(int64_t(b.y) + b.height, m_ptPos[1] + r);
    return ClearRectOutside(ClampedRect(x0, y0, x1 - x0, y1 - y0), pt);
}

QString CVisMetroEntry::GetTipText(CMapTipContent* pContent, int nIndex)
{
    return StationTipText(pContent, nIndex, m_nGeoId, 4);
}

// --- railway stations ---

QString CVisRailwayStat::GetName() const
{
    return m_nNameLen ? Cp1251Decode(reinterpret_cast<const char*>(m_tail.Data()), m_nNameLen) : QString();
}

std::array<QPoint, 4> CVisRailwayStat::GetCorners(const CVisMapState& state) const
{
    // The sign is a rectangle turned to the stored direction, unit long and half wide each way.
    // Unit 610, half 305 and direction (1, 0) give (-610, -305), (610, -305), (610, 305) and
    // (-610, 305) around the position. The direction must have length 1, or the sign is scaled by
    // it.
    const float l = float(state.m_nMarkerUnit), w = float(state.m_nMarkerHalf);
    const float dx = m_fDirX, dy = m_fDirY, nx = -dy, ny = dx;
    const QPoint c = GetPos();
    auto corner = [&](float sl, float sw) {
        // The sum is unsigned for the same reason as in CVisPointObject::Offset.
        return QPoint(int32_t(uint32_t(c.x()) + uint32_t(TruncToInt32(double(sl * l * dx + sw * w * nx)))),
                      int32_t(uint32_t(c.y()) + uint32_t(TruncToInt32(double(sl * l * dy + sw * w * ny)))));
    };
    // The corners go round the sign; SignPath joins them in this order, and another order could
    // make the outline cross itself.
    return {corner(-1, -1), corner(1, -1), corner(1, 1), corner(-1, 1)};
}

namespace {

QPainterPath SignPath(const std::array<QPoint, 4>& c)
{
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.moveTo(c[0]);
    for (int i = 1; i < 4; ++i)
        path.lineTo(c[size_t(i)]);
    path.closeSubpath();
    return path;
}

}  // namespace

bool CVisRailwayStat::Draw(QPainter& g, CVectorMap* pMap, int16_t)
{
    if (m_nFlags & VISFLAG_VISIBLE)
        CCanvasOf(g)->FillPath(SignPath(GetCorners(CVisMapState::OfOrDefaults(pMap))), QColor(255, 0, 0));
    return true;
}

bool CVisRailwayStat::DrawDC(QPainter& dc, CVectorMap* pMap, int16_t)
{
    if (!(m_nFlags & VISFLAG_VISIBLE) || !pMap || double(pMap->m_fScale) < 0.0015)
        return true;
    const CVisMapState& state = CVisMapState::OfOrDefaults(pMap);
    const QPainterPath path = SignPath(GetCorners(state));
    if (m_nFlags & VISFLAG_SELECTED)
    {
        // A selected sign is also outlined with the painter's pen. The brush is put back, as the
        // label and later objects use the same painter.
        dc.save();
        dc.setBrush(QColor(255, 0, 0));
        dc.drawPath(path);
        dc.restore();
    }
    else
        CCanvasOf(dc)->FillPath(path, dc.brush());
    // The name needs both its own label scale and at least 0.07: with a label scale of 0.02 it
    // still stays hidden until 0.07.
    if (m_nGeoId == 0 || !(m_fLabelScale <= pMap->m_fScale) || double(pMap->m_fScale) < 0.07 || m_nNameLen == 0)
        return true;
    const int l = state.m_nMarkerUnit;
    // The default place lies along +x, and cases 1 to 7 go round towards +y by an eighth of a turn
    // each. Multiplying before dividing matters in integers, as 2 / 3 alone would be 0: unit 610
    // gives 915 on the axes and 406 on the diagonals. Cases 3 to 6 end the text at the point, the
    // others start it there.
    int dx = l * 3 / 2, dy = 0, nAlign = 0;
    switch (m_nLabelAlign)
    {
    case 1: dx = l * 2 / 3; dy = l * 2 / 3; break;
    case 2: dx = 0; dy = l * 3 / 2; break;
    case 3: dx = l * -2 / 3; dy = l * 2 / 3; nAlign = 1; break;
    case 4: dx = l * -3 / 2; dy = 0; nAlign = 1; break;
    case 5: dx = l * -2 / 3; dy = l * -2 / 3; nAlign = 1; break;
    case 6: dx = 0; dy = l * -3 / 2; nAlign = 1; break;
    case 7: dx = l * 2 / 3; dy = l * -2 / 3; break;
    default: break;
    }
    const QPointF at(double(m_ptPos[0]) + dx, double(m_ptPos[1]) + dy);
    if (UprightTextMayShow(dc, at, m_nNameLen, nAlign))
        DrawUprightText(dc, at, GetName(), nAlign, true);
    return true;
}

bool CVisRailwayStat::ContainsPointIn(const QPoint& pt, const CVisMapState& state) const
{
    // A circle as wide as the sign is long. With unit 610 and half 305 the corners are 682 away,
    // so they lie outside it.
    return WithinRadius(GetPos(), pt, state.m_nMarkerUnit);
}

bool CVisRailwayStat::IsHitAt(const CVectorMap& map) const
{
    return m_nGeoId == 0 || !(m_fLabelScale > map.m_fScale);
}

void CVisRailwayStat::AddToRegion(QPainterPath& region, CVectorMap* pMap) const
{
    // The region takes the turned sign itself, not the circle in which it is hit.
    region = region.united(SignPath(GetCorners(CVisMapState::OfOrDefaults(pMap))));
}

bool CVisRailwayStat::IntersectsRect(const CMapRect& rc) const
{
    return HoldsHalfOpen(rc, GetPos());
}

void CVisRailwayStat::GetBounds(CVectorMap* pMap, CMapRect& rc) const
{
    const int64_t l = CVisMapState::OfOrDefaults(pMap).m_nMarkerUnit;
    // The square around the hit circle, the same for every direction of the sign.
    rc = ClampedRect(m_ptPos[0] - l, m_ptPos[1] - l, 2 * l, 2 * l);
}

QString CVisRailwayStat::GetTipText(CMapTipContent* pContent, int nIndex)
{
    return StationTipText(pContent, nIndex, m_nGeoId, 5);
}
