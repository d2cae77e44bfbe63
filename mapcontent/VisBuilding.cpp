// Buildings: the outline filled (and from scale 0.1 stroked) on the first pass, house numbers
// upright at their anchors on the second above scale 0.06; in the tooltip the house under the
// cursor with its address and a number plate whose colour tells whether it has a photo.

#include "canvas/MapCanvas.h"
#include "mapcontent/GeoDict.h"
#include "mapcontent/MapTipContent.h"
#include "mapcontent/VisStoredObject.h"

#include "map/VectorMap.h"

#include "core/Cp1251.h"
#include "core/Log.h"
#include "core/GeomLine.h"

#include <QCursor>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QTimer>
#include <QPainter>
#include <QRadialGradient>

#include <climits>
#include <cmath>

namespace {

// Reads through memcpy because the packed tail gives no alignment. The signed result lets steps
// and anchors go left or down.
int16_t Ld16(const uint8_t* p)
{
    int16_t v;
    memcpy(&v, p, 2);
    return v;
}

// Half open: x = 10 with width 5 holds 10 to 14 but not 15. The sums are made in 64 bits so that a
// far edge past the 32-bit range doesn't wrap.
bool Holds(const CMapRect& r, int64_t x, int64_t y)
{
    return r.x <= x && x < int64_t(r.x) + r.width && r.y <= y && y < int64_t(r.y) + r.height;
}

// The map's house-number (0) or plate (1) font and its height in map units.
const QFont* GdiFont(const CVectorMap* pMap, int i, int32_t& nHeight)
{
    // The height is set even when nullptr is returned, so callers may place text by it without a
    // font.
    nHeight = i == 0 ? 120 : 200;
    if (!pMap || !pMap->m_gdiFonts[size_t(i)])
        return nullptr;
    nHeight = pMap->m_gdiFontHeights[size_t(i)];
    return pMap->m_gdiFonts[size_t(i)].get();
}

// Writes text with its top centre at the painter's origin.
void DrawTopCentred(QPainter& dc, const QString& text)
{
    const QFontMetricsF fm(dc.font(), dc.device());
    // drawText wants the baseline, so the text goes down by its ascent. The origin is the top only
    // where the painter's y runs downwards, which is why callers flip the axis first.
    dc.drawText(QPointF(-fm.horizontalAdvance(text) / 2, fm.ascent()), text);
}

// The house whose number anchor is nearest to the point (the first of equals) and its
// distance; -1 and a distance of -1 for a building without numbers.
int NearestAnchor(const CVisBuilding& b, const QPoint& pt, double& dNearest)
{
    int best = -1;
    dNearest = -1;
    for (int i = 0; i < b.m_nNumbers; ++i)
    {
        const QPoint a = b.GetAnchor(i);
        const double d = std::hypot(double(a.x()) - pt.x(), double(a.y()) - pt.y());
        // The strict comparison keeps the first of equally near anchors. The negative start value
        // lets the first anchor in whatever its distance.
        if (dNearest < 0 || d < dNearest)
        {
            best = i;
            dNearest = d;
        }
    }
    return best;
}

}  // namespace

// --- houses ---

std::vector<QPoint> CVisBuilding::GetVertices() const
{
    std::vector<QPoint> v;
    // Steps add up in 32 bits as the stored outline was made; a damaged one wraps instead of
    // overflowing.
    uint32_t x = uint32_t(m_ptOrigin[0]), y = uint32_t(m_ptOrigin[1]);
    // The origin is a vertex itself, so n steps give n + 1 points and the list is never empty.
    // DrawDC relies on that when it takes v[0].
    v.push_back(QPoint(int32_t(x), int32_t(y)));
    for (int k = 0; k < m_nOutline; ++k)
    {
        const QPoint d = GetStep(k);
        x += uint32_t(d.x());
        y += uint32_t(d.y());
        v.push_back(QPoint(int32_t(x), int32_t(y)));
    }
    return v;
}

QPoint CVisBuilding::GetAnchor(int i) const
{
    // The tail starts with 4 bytes per outline step, then 4 per anchor. With 5 steps, anchor 1 is
    // at byte 20 + 4 = 24. A negative step count is taken as 0. Anchors are offsets from the
    // origin: an x of -3 from origin 100 gives 97 through the unsigned wrap.
    const uint8_t* p = m_tail.Data() + 4 * size_t(std::max<int16_t>(m_nOutline, 0)) + 4 * size_t(i);
    return QPoint(int32_t(uint32_t(m_ptOrigin[0]) + uint32_t(Ld16(p))), int32_t(uint32_t(m_ptOrigin[1]) + uint32_t(Ld16(p + 2))));
}

QString CVisBuilding::GetNumber(int i) const
{
    // The texts follow the anchors, each with its length in the byte before it. They have no
    // index, so number i is reached by stepping over the i texts ahead of it.
    const uint8_t* p = m_tail.Data() + 4 * size_t(std::max<int16_t>(m_nOutline, 0)) + 4 * size_t(m_nNumbers);
    for (int k = 0; k < i; ++k)
        p += 1 + *p;
    return Cp1251Decode(reinterpret_cast<const char*>(p + 1), *p);
}

uint8_t CVisBuilding::GetNumFlags(int i) const
{
    // The flag bytes come after the steps, 12 bytes per number (4 of them its anchor) and the
    // texts. A tail that ends before them reads as no flags.
    const size_t at = 4 * size_t(std::max<int16_t>(m_nOutline, 0)) + 12 * size_t(m_nNumbers) + TextBytes() + size_t(i);
    return at < m_tail.Size() ? m_tail.Data()[at] : 0;
}

void CVisBuilding::SetNumFlags(int i, uint8_t nFlags)
{
    const size_t at = 4 * size_t(std::max<int16_t>(m_nOutline, 0)) + 12 * size_t(m_nNumbers) + TextBytes() + size_t(i);
    // An unchanged flag returns here, which spares the copy of the whole tail. A tail without flag
    // bytes is not extended.
    if (at >= m_tail.Size() || m_tail.Data()[at] == nFlags)
        return;
    // Views of the block are never written through: the object takes its own copy.
    std::vector<uint8_t> b(m_tail.Data(), m_tail.Data() + m_tail.Size());
    b[at] = nFlags;
    m_tail.Own(b.data(), uint32_t(b.size()));
}

// Turns a tip entry into an index among this building's numbers through the house id that HitTest
// put in the content. The first house with that id wins. A null content or a bad index gives -1,
// so callers that got h >= 0 may use pContent unchecked.
int CVisBuilding::FindTipHouse(const CMapTipContent* pContent, int nIndex) const
{
    if (!pContent || nIndex < 0 || size_t(nIndex) >= pContent->m_arrIds.size())
        return -1;
    for (int i = 0; i < m_nNumbers; ++i)
        if (GetHouseId(i) == pContent->m_arrIds[size_t(nIndex)])
            return i;
    return -1;
}

// --- drawing ---

bool CVisBuilding::DrawDC(QPainter& dc, CVectorMap* pMap, int16_t nPass)
{
    // Without a map the scale is 0, so nothing is drawn and the call still succeeds. False is kept
    // for a failed CheckInputDC.
    const double s = pMap ? double(pMap->m_fScale) : 0.0;
    if (!(m_nFlags & VISFLAG_VISIBLE) || s < 0.02)
        return true;
    if (!CheckInputDC(pMap))
        return false;
    if (!IsDrawnWhileMoving(pMap))
        return true;
    if (nPass == 0)
    {
        QPainterPath path;
        const std::vector<QPoint> v = GetVertices();
        path.moveTo(v[0]);
        for (size_t k = 1; k < v.size(); ++k)
            path.lineTo(v[k]);
        path.closeSubpath();
        const QBrush brush = (m_nFlags & VISFLAG_SELECTED) ? QBrush(QColor(0x66, 0x99, 0x99)) : dc.brush();
        if (s < 0.1)
            CCanvasOf(dc)->FillPath(path, brush);
        else
            CCanvasOf(dc)->DrawPath(path, brush);
    }
    else if (nPass == 1 && s > 0.06)
    {
        // Numbers scale with the map and stand upright at their anchors.
        for (int i = 0; i < m_nNumbers; ++i)
        {
            // Saved and restored per number, or each translation would add to the one before.
            dc.save();
            dc.translate(GetAnchor(i));
            // The map's y axis points up, so unflipped text would come out upside down.
            dc.scale(1, -1);
            DrawTopCentred(dc, GetNumber(i));
            dc.restore();
        }
    }
    return true;
}

void CVisBuilding::DrawPlates(QPainter& dc, CMapTipContent* pContent, int nIndex)
{
    CVectorMap* pMap = pContent ? pContent->m_pMap : nullptr;
    dc.save();
    dc.setBackgroundMode(Qt::TransparentMode);
    // Makes pass 0 fill with the highlight colour instead of the painter's brush.
    m_nFlags |= VISFLAG_SELECTED;
    DrawDC(dc, pMap, 0);
    int32_t nNumberHeight = 0, nPlateHeight = 0;
    // The caller's font is the plate font. It is set aside while pass 1 writes the ordinary
    // numbers, then put back to measure and write the plate.
    const QFont plateFont = dc.font();
    if (const QFont* f = GdiFont(pMap, 0, nNumberHeight))
        dc.setFont(*f);
    DrawDC(dc, pMap, 1);
    dc.setFont(plateFont);
    m_nFlags &= uint8_t(~VISFLAG_SELECTED);
    // Only the height is wanted here, to place the plate.
    GdiFont(pMap, 1, nPlateHeight);

    const int h = FindTipHouse(pContent, nIndex);
    if (h >= 0)
    {
        dc.translate(GetAnchor(h));
        dc.scale(1, -1);
        const QString number = GetNumber(h);
        const QFontMetricsF fm(dc.font(), dc.device());
        const double w = fm.horizontalAdvance(number) + 36, hh = fm.height() + 10;
        // After the flip y runs down, so the plate's centre lies half the plate font's height
        // below the anchor. A number 44 wide and 30 high with height 200 gives a plate from -40 to
        // 40 across and from 80 to 120 down, with corner radii of 10.
        const QRectF plate(-w / 2, nPlateHeight / 2.0 - hh / 2, w, hh);
        const double a = std::min(w, hh) / 2;
        QPainterPath path;
        path.addRoundedRect(plate, a / 2, a / 2);
        const QColor surround = (GetNumFlags(h) & NUMFLAG_PHOTO) ? QColor::fromRgba(0xFF33FFCCu) : QColor::fromRgba(0xFF33CCFFu);
        // The plate's gradient is centred on its upper-left corner.
        QRadialGradient gradient(QPointF(-w / 2, -hh / 2), std::hypot(w, hh + nPlateHeight / 2.0));
        gradient.setColorAt(0, QColor(255, 255, 255));
        gradient.setColorAt(1, surround);
        dc.fillPath(path, gradient);
        DrawTopCentred(dc, number);
    }
    m_nFlags &= uint8_t(~VISFLAG_SELECTED);
    dc.restore();
}

void CVisBuilding::InvertHighlight(QPainter& dc)
{
    QPolygonF polygon;
    for (const QPoint& p : GetVertices())
        polygon << p;
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addPolygon(polygon);
    dc.save();
    // XOR with white inverts the colours, so painting the same pixels a second time brings them
    // back.
    dc.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    dc.fillPath(path, QColor(255, 255, 255));
    dc.restore();
}

// --- geometry ---

bool CVisBuilding::ContainsPoint(const QPoint& pt) const
{
    const std::vector<QPoint> v = GetVertices();
    const double px = pt.x(), py = pt.y();
    int n = 0;
    for (size_t k = 0; k < v.size(); ++k)
    {
        // The modulo adds the closing edge from the last vertex to the first.
        const QPoint a = v[k], b = v[(k + 1) % v.size()];
        // Each edge owns its left end but not its right one, so a line through a shared vertex
        // doesn't count both edges that pass through it from left to right.
        const bool bSpans = a.x() < b.x() ? (a.x() <= pt.x() && pt.x() < b.x()) : (b.x() <= pt.x() && pt.x() < a.x());
        if (a.x() == b.x() || !bSpans)
            continue;
        const double y = (double(b.y()) - a.y()) / (double(b.x()) - a.x()) * (px - a.x()) + a.y();
        if (y > py)
            ++n;
    }
    return n % 2 == 1;
}

void CVisBuilding::AddToRegion(QPainterPath& region, CVectorMap*) const
{
    QPolygonF polygon;
    for (const QPoint& p : GetVertices())
        polygon << p;
    // Closes the ring explicitly, since addPolygon leaves the subpath open.
    polygon << polygon.first();
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addPolygon(polygon);
    region = region.united(path);
}

// Runs from cheap tests to dear ones: a vertex in the rectangle, bounds apart, bounds within it,
// and last a corner of the rectangle inside the outline. Boxes that merely touch are not taken as
// apart.
bool CVisBuilding::IntersectsRect(const CMapRect& rc) const
{
    if (m_nOutline <= 0)
        return false;
    const std::vector<QPoint> v = GetVertices();
    int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
    for (const QPoint& p : v)
    {
        if (Holds(rc, p.x(), p.y()))
            return true;
        minX = std::min<int64_t>(minX, p.x());
        maxX = std::max<int64_t>(maxX, p.x());
        minY = std::min<int64_t>(minY, p.y());
        maxY = std::max<int64_t>(maxY, p.y());
    }
    const int64_t right = int64_t(rc.x) + rc.width, top = int64_t(rc.y) + rc.height;
    if (maxX < rc.x || right < minX || maxY < rc.y || top < minY)
        return false;
    // Not covered by the vertex test, which leaves out the right and top edges: an outline whose
    // vertices all lie on those edges is accepted here.
    if (rc.x <= minX && maxX <= right && rc.y <= minY && maxY <= top)
        return true;
    // Catches a building that surrounds the rectangle, with its own vertices all outside.
    for (const QPoint& c : {QPoint(rc.x, rc.y), QPoint(rc.x, int32_t(top)), QPoint(int32_t(right), int32_t(top)),
                            QPoint(int32_t(right), rc.y)})
        if (ContainsPoint(c))
            return true;
    return false;
}

void CVisBuilding::Offset(const QPoint& d)
{
    // Steps and anchors are relative to the origin, so moving it moves the whole building.
    m_ptOrigin[0] = int32_t(uint32_t(m_ptOrigin[0]) + uint32_t(d.x()));
    m_ptOrigin[1] = int32_t(uint32_t(m_ptOrigin[1]) + uint32_t(d.y()));
}

void CVisBuilding::GetBounds(CVectorMap*, CMapRect& rc) const
{
    // Without an outline the rectangle stays all zero, which GetTipRect takes as no bounds.
    rc = {};
    if (m_nOutline <= 0)
        return;
    int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
    for (const QPoint& p : GetVertices())
    {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    // Vertices at opposite ends of the 32-bit range can be further apart than a width can hold, so
    // the size is capped.
    rc = {minX, minY, int32_t(std::min<int64_t>(int64_t(maxX) - minX, INT32_MAX)),
          int32_t(std::min<int64_t>(int64_t(maxY) - minY, INT32_MAX))};
}

int CVisBuilding::DistanceTo(const QPoint& pt, int) const
{
    double d = -1;
    NearestAnchor(*this, pt, d);
    // Measured to the nearest number, not to the outline, and cut to whole units: 12.9 gives 12.
    // INT_MAX stands for a building without numbers or a distance too large for int.
    return d >= 0 && d < 2147483647.0 ? int(d) : INT_MAX;
}

bool CVisBuilding::GetDistanceBox(CDistanceBox& box) const
{
    // Takes in the same anchors that DistanceTo measures to, so the box bounds those and not the
    // outline.
    for (int i = 0; i < m_nNumbers; ++i)
        box.Add(GetAnchor(i));
    return !box.IsEmpty();
}

QString CVisBuilding::GetGeoLocation(const QPoint& pt, CGeoDict* pDict, const CFoundCloseObjList&) const
{
    // Without numbers NearestAnchor would give -1, which is no index for the ids below.
    if (m_nNumbers == 0 || !pDict)
        return QString();
    double d = -1;
    const int best = NearestAnchor(*this, pt, d);
    return pDict->GetAddress(GetStreetId(best), GetHouseId(best));
}

// --- tooltip ---

bool CVisBuilding::HitTest(const QPoint& pt, CMapTipContent* pContent)
{
    if (!pContent || m_nNumbers == 0 || !ContainsPoint(pt))
        return false;
    // The house whose number's centre is nearest.
    int32_t nHeight = 0;
    // The anchor is the number's top centre, so its middle is half the font height lower: an
    // anchor at y 500 with height 120 is compared at 440. NearestAnchor goes by the anchor itself
    // and may pick another house.
    GdiFont(pContent->m_pMap, 0, nHeight);
    int best = 0;
    double dBest = -1;
    for (int i = 0; i < m_nNumbers; ++i)
    {
        const QPoint a = GetAnchor(i);
        const double dx = double(a.x()) - pt.x(), dy = double(a.y()) - nHeight / 2 - pt.y();
        // Squared distances order the same way, so no root is needed.
        const double d = dx * dx + dy * dy;
        if (dBest < 0 || d < dBest)
        {
            best = i;
            dBest = d;
        }
    }
    // Only the id is handed over; the other tip methods find the house again from it through
    // FindTipHouse.
    pContent->AddObject(*this, GetHouseId(best));
    return true;
}

CMapRect CVisBuilding::GetTipRect(QPainter* pDC, CMapTipContent* pContent, int nIndex)
{
    CMapRect bounds;
    GetBounds(pContent ? pContent->m_pMap : nullptr, bounds);
    const int h = FindTipHouse(pContent, nIndex);
    if (h < 0)
        return bounds;
    int32_t nPlateHeight = 0;
    const QFont* pPlateFont = GdiFont(pContent ? pContent->m_pMap : nullptr, 1, nPlateHeight);
    // The painter's font comes first, as DrawPlates writes with it; the map's plate font stands in
    // when there is no painter.
    const QFont font = pDC ? pDC->font() : pPlateFont ? *pPlateFont : QFont();
    const QFontMetricsF fm(font);
    const QString number = GetNumber(h);
    const double w = fm.horizontalAdvance(number), hh = fm.height();
    // In map units y grows upwards, so the plate's centre is below the anchor by subtraction. An
    // anchor at (0, 500), height 200 and a number 44 by 30 give a box from -42 to 42 across and
    // from 365 to 435 up.
    const QPoint centre = GetAnchor(h) - QPoint(0, nPlateHeight / 2);
    const QRectF plate(centre.x() - w / 2 - 20, centre.y() - hh / 2 - 20, w + 40, hh + 40);
    QRectF all = plate;
    if (!(bounds.width == 0 && bounds.height == 0 && bounds.x == 0 && bounds.y == 0))
        all = all.united(QRectF(bounds.x, bounds.y, bounds.width, bounds.height));
    // Rounded outwards so that no part is cut off: edges at -42.5 and 41.2 become -43 and 42, a
    // width of 85.
    const int32_t x = TruncToInt32(std::floor(all.left())), y = TruncToInt32(std::floor(all.top()));
    return {x, y, TruncToInt32(std::ceil(all.right())) - x, TruncToInt32(std::ceil(all.bottom())) - y};
}

QString CVisBuilding::GetTipText(CMapTipContent* pContent, int nIndex)
{
    const int h = FindTipHouse(pContent, nIndex);
    if (h < 0 || !pContent->m_pDict)
        return QString();
    uint8_t nFlags = 0;
    const QString text = pContent->m_pDict->GetAddress(GetStreetId(h), GetHouseId(h), nullptr, &nFlags);
    // Keeps what the dictionary said about the photo, leaving the other flag bits alone.
    // DrawPlates picks its colour and OnMouseMessage accepts a click by this bit, so a photo not
    // already marked in the tail shows only after this call.
    SetNumFlags(h, (nFlags & 1) ? uint8_t(GetNumFlags(h) | NUMFLAG_PHOTO) : uint8_t(GetNumFlags(h) & ~NUMFLAG_PHOTO));
    return text;
}

QPoint CVisBuilding::GetTipAnchor(QPoint, CMapTipContent* pContent, int nIndex)
{
    const int h = FindTipHouse(pContent, nIndex);
    return h < 0 ? QPoint(0, 0) : GetAnchor(h) - QPoint(0, 60);
}

QPoint CVisBuilding::GetVisibleCentre(int32_t nHouseId, CMapRect rc)
{
    // The first house with the id decides. The point (0, 0) stands both for an unknown id and for
    // an anchor outside rc.
    for (int i = 0; i < m_nNumbers; ++i)
        if (GetHouseId(i) == nHouseId)
            return Holds(rc, GetAnchor(i).x(), GetAnchor(i).y()) ? GetAnchor(i) : QPoint(0, 0);
    return QPoint(0, 0);
}

bool CVisBuilding::OnMouseMessage(const QMouseEvent* pEvent, CMapTipContent* pContent, int nIndex)
{
    // The scale limit is the one above which DrawDC writes the numbers.
    if (!pEvent || pEvent->type() != QEvent::MouseButtonPress || pEvent->button() != Qt::LeftButton || !pContent ||
        nIndex < 0 || size_t(nIndex) >= pContent->m_arrIds.size() || !pContent->m_pMap || !(pContent->m_pMap->m_fScale > 0.06))
        return false;
    int h = -1;
    for (int i = 0; i < m_nNumbers && h < 0; ++i)
        if (GetHouseId(i) == pContent->m_arrIds[size_t(nIndex)] && (GetNumFlags(i) & NUMFLAG_PHOTO))
            h = i;
    if (h < 0 || !pContent->m_fnShowPhoto)
        return false;
    // Looked up now because the dictionary is reached through pContent. Shared ownership lets
    // copies of the check below keep the building alive.
    std::shared_ptr<CGeoBuilding> pBuilding(pContent->m_pDict ? pContent->m_pDict->FindBuilding(GetStreetId(h), GetHouseId(h)).release()
                                                              : nullptr);
    if (!pBuilding)
    {
        LogMessage("Cannot find GEO building for photo\n");
        return false;
    }
    // The tip (and this clone) may be gone when the timer fires: the check holds copies only.
    auto fnCursor = pContent->m_fnCursorPos ? pContent->m_fnCursorPos : std::function<QPoint()>([] { return QCursor::pos(); });
    auto check = [pBuilding, fnCursor, fnShow = pContent->m_fnShowPhoto, ptPress = pContent->m_ptPress] {
        const QPoint d = fnCursor() - ptPress;
        // The photo opens only if the cursor has hardly moved since the press: an offset of (1, 1)
        // adds up to 2 and passes, (2, 1) makes 3 and doesn't.
        if (std::abs(d.x()) + std::abs(d.y()) < 3)
            fnShow(*pBuilding, ptPress);
    };
    // A content with its own way to defer replaces the Qt timer; the delay is the same.
    if (pContent->m_fnDefer)
        pContent->m_fnDefer(c_nPhotoClickMs, std::move(check));
    else
        QTimer::singleShot(c_nPhotoClickMs, std::move(check));
    // False even though the photo is now pending, so the result doesn't tell the caller whether a
    // check was started.
    return false;
}
