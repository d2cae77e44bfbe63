/*
 * Draws, measures and hit-tests the control points, control areas and routes laid over the map.
 * Each object holds a raw pointer to its database node and reads colour, name and shape from it,
 * so without a node nothing is drawn or hit. UpdateVisibility has to run for the current view
 * before Draw, because Draw tests the VISFLAG_VISIBLE bit it sets. Draw works in two passes,
 * shapes first and pins and names over them, with the painter in map units; pixel sizes are
 * divided by m_fScale. A route keeps control point ids and finds the objects through the map's
 * m_controls.
 */
#include "overlays/VisGpsControls.h"

#include "map/VectorMap.h"
#include "mapcontent/MapTipContent.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsRoute.h"

#include <QBrush>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRadialGradient>

#include <algorithm>
#include <climits>
#include <cmath>

using namespace GpsOverlay;

namespace {

// A gradient over an ellipse that lights it from ptFocus: white there, colour at the rim.
QBrush RimGradient(const QRectF& rc, QPointF ptFocus, const QColor& centre, const QColor& surround)
{
    const double radius = std::max(rc.width(), rc.height()) / 2.0;
    // An ellipse without extent would give a radius of 0, so 1.0 replaces it.
    QRadialGradient grad(rc.center(), radius > 0 ? radius : 1.0, ptFocus);
    grad.setColorAt(0, centre);
    grad.setColorAt(1, surround);
    return QBrush(grad);
}

// Grows rc to the smallest rectangle holding both. An empty rectangle still counts with its
// position, so the caller must start from a real one, as CVisGpsRoute::GetBounds does with bAny.
// {0,0,10,10} and {5,-5,10,10} give the edges 0, -5, 15, 10 and so {0,-5,15,15}.
void UniteRect(CMapRect& rc, const CMapRect& other)
{
    // The edges are summed in 64 bits because position plus size can pass the 32-bit limit:
    // 2000000000 + 200000000 already does.
    const int64_t l = std::min<int64_t>(rc.x, other.x), t = std::min<int64_t>(rc.y, other.y);
    const int64_t r = std::max<int64_t>(int64_t(rc.x) + rc.width, int64_t(other.x) + other.width);
    const int64_t b = std::max<int64_t>(int64_t(rc.y) + rc.height, int64_t(other.y) + other.height);
    rc = {int32_t(l), int32_t(t), int32_t(r - l), int32_t(b - t)};
}

// Widens rc to contain p, as the route's bounds are grown over its polyline.
void WidenTo(CMapRect& rc, const QPoint& p)
{
    if (p.x() < rc.x)
    {
        // The size grows before the origin moves, since the growth is measured from the old left
        // edge; the right edge stays put. For {10,10,5,5} and the point (7,20) the width becomes 8
        // and x 7, then the height becomes 10.
        rc.width += rc.x - p.x();
        rc.x = p.x();
    }
    else if (p.x() > rc.x + rc.width)
        rc.width = p.x() - rc.x;
    if (p.y() < rc.y)
    {
        rc.height += rc.y - p.y();
        rc.y = p.y();
    }
    else if (p.y() > rc.y + rc.height)
        rc.height = p.y() - rc.y;
}

// Text laid out in pixels (y down) from a map anchor, starting dx, dy pixels away.
void DrawMapText(QPainter& g, const CVectorMap* pMap, QPointF ptAnchor, QPointF ptStart, const QString& text,
                 const QColor& color)
{
    // A null map counts as scale 0. The negated comparison also turns away a NaN scale, and both
    // must be stopped before the division by s.
    const float s = pMap ? pMap->m_fScale : 0;
    if (!(s > 0) || text.isEmpty())
        return;
    g.save();
    g.translate(ptAnchor);
    // Undoes the map scale and flips y. At a scale of 0.5 one text pixel covers 2 map units, and
    // text that Qt lays out downwards stands upright on a map whose y points up.
    g.scale(1.0 / s, -1.0 / s);
    g.setFont(LabelFont(pMap));
    g.setPen(color);
    // Only the top left corner of this rectangle matters: the alignment pins the text there, and
    // TextDontClip lets long text run past the far edges.
    g.drawText(QRectF(ptStart, QSizeF(4096, 1024)), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
    g.restore();
}

}  // namespace

// Controls

CVisGpsAbstractControl::CVisGpsAbstractControl()
{
    m_nKind = VISOBJ_GPS;
    m_nOverlayKind = GPSVIS_CONTROL;
}

// Null, or a node that is not a control, leaves m_pNode null, which the other methods test for.
// The node is not owned, so it must outlive this object and its clones.
void CVisGpsAbstractControl::SetNode(CGpsNode* pNode)
{
    m_pNode = dynamic_cast<CGpsAbstractControl*>(pNode);
}

// The largest distance there is, so a search for the smallest one does not prefer this object;
// hits are decided by HitsPoint.
int CVisGpsAbstractControl::DistanceTo(const QPoint&, int) const
{
    return INT_MAX;
}

// The node pointer is shared, not the node duplicated, so a clone follows later changes to the
// node. The position m_ptMap belongs to the derived class and is added in CVisGpsCtrlPt::Clone.
void CVisGpsAbstractControl::CopyFrom(const CVisGpsAbstractControl& other)
{
    CVisObject::CopyFrom(other);
    m_nOverlayKind = other.m_nOverlayKind;
    m_pOwnerMap = other.m_pOwnerMap;
    m_pNode = other.m_pNode;
    m_bSelected = other.m_bSelected;
}

void CVisGpsAbstractControl::UpdateVisibility(const CMapRect& rcView)
{
    // The bounds are computed even without a node, which GetBounds of points and areas allows; the
    // node test then hides the object. Only the one flag bit is changed.
    CMapRect rc;
    GetBounds(m_pOwnerMap, rc);
    if (m_pNode && rc.Intersects(rcView))
        m_nFlags |= VISFLAG_VISIBLE;
    else
        m_nFlags &= uint8_t(~VISFLAG_VISIBLE);
}

bool CVisGpsAbstractControl::HitTest(const QPoint& pt, CMapTipContent* pContent)
{
    // HitsPoint of points and areas fails when m_pNode is null, which is what lets the node be
    // dereferenced below. A new derived class must keep to that.
    if (!pContent || !HitsPoint(pt, pContent->m_pMap ? pContent->m_pMap : m_pOwnerMap))
        return false;
    pContent->AddObject(*this, m_pNode->m_nID);
    return true;
}

// Static, so points and areas share one menu reference and setting it once serves them both.
CMapObjectMenuRef CVisGpsAbstractControl::s_menuRef;

bool CVisGpsAbstractControl::OnMouseMessage(const QMouseEvent* pEvent, CMapTipContent*, int)
{
    return HandleMapObjectMouse(s_menuRef, pEvent, 2, this);
}

// Control points

CVisGpsCtrlPt::CVisGpsCtrlPt()
{
    m_bArea = 0;
}

CGpsCtrlPt* CVisGpsCtrlPt::GetPointNode() const
{
    return dynamic_cast<CGpsCtrlPt*>(m_pNode);
}

std::unique_ptr<CVisObject> CVisGpsCtrlPt::Clone() const
{
    auto p = std::make_unique<CVisGpsCtrlPt>();
    p->CopyFrom(*this);
    p->m_ptMap = m_ptMap;
    return p;
}

// The square around the radius circle: radius 50 at (100,200) gives {50,150,100,100}. Without a
// point node the radius is 0 and the rectangle is empty at m_ptMap.
void CVisGpsCtrlPt::GetBounds(CVectorMap*, CMapRect& rc) const
{
    const CGpsCtrlPt* pNode = GetPointNode();
    const int32_t r = pNode ? pNode->m_nMapRadius : 0;
    rc = {m_ptMap.x() - r, m_ptMap.y() - r, 2 * r, 2 * r};
}

bool CVisGpsCtrlPt::HitsPoint(const QPoint& pt, const CVectorMap* pMap) const
{
    if (!m_bVisible || !m_pNode)
        return false;
    const double f = FontSizeMap(pMap ? pMap : m_pOwnerMap);
    // The differences are taken as doubles so that squaring large map coordinates cannot overflow
    // an int. With f = 10, a point 6 and 8 units away gives 100 <= 100 and still hits.
    const double dx = double(m_ptMap.x()) - pt.x(), dy = double(m_ptMap.y()) - pt.y();
    return dx * dx + dy * dy <= f * f;
}

CMapRect CVisGpsCtrlPt::GetTipRect(QPainter*, CMapTipContent* pContent, int)
{
    const CGpsCtrlPt* pNode = GetPointNode();
    // Half the side is the larger of two font sizes and the radius. A font size of 10 gives 20
    // against a radius of 15, so the side is 40; a radius of 50 would win and give 100.
    const int32_t c = std::max(2 * int(FontSizeMap(pContent && pContent->m_pMap ? pContent->m_pMap : m_pOwnerMap)),
                               pNode ? pNode->m_nMapRadius : 0);
    return {m_ptMap.x() - c, m_ptMap.y() - c, 2 * c, 2 * c};
}

void CVisGpsCtrlPt::DrawSelection(QPainter& g, CMapTipContent* pContent, int)
{
    DrawSelectionPin(g, pContent && pContent->m_pMap ? pContent->m_pMap : m_pOwnerMap);
}

QString CVisGpsCtrlPt::GetTipText(CMapTipContent* pContent, int)
{
    if (pContent)
        pContent->m_nTextFormat = CMapTipContent::DT_RIGHT;
    return QStringLiteral("Контрольная точка '%1'").arg(m_pNode ? m_pNode->GetName() : QString());
}

bool CVisGpsCtrlPt::Draw(QPainter& g, CVectorMap* pMap, int16_t nPass)
{
    if (m_bVisible && (m_nFlags & VISFLAG_VISIBLE) && m_pNode && pMap && pMap->m_fScale > 0)
    {
        // The circle belongs to the lower pass so that it does not cover pins and names painted in
        // the upper one.
        if (nPass == 0)
        {
            if (m_bSelected)
                DrawRadius(g);
        }
        else
        {
            const int d = PinSize(pMap->m_fScale);
            DrawPin(g, 2 * d, 2 * d, d, false);
            DrawLabel(g, pMap, 2 * d, 2 * d);
        }
    }
    // Set even when nothing was painted, so a hidden or out-of-view point also counts as dealt
    // with until ClearDrawn.
    m_bDrawn = 1;
    return true;
}

void CVisGpsCtrlPt::DrawRadius(QPainter& g) const
{
    const CGpsCtrlPt* pNode = GetPointNode();
    if (!pNode)
        return;
    const double r = pNode->m_nMapRadius;
    // The painter's mode is restored afterwards rather than left at copying, so that what
    // is drawn next still blends.
    g.save();
    g.setCompositionMode(QPainter::CompositionMode_SourceOver);
    g.setPen(Qt::NoPen);
    g.setBrush(Argb(pNode->m_crColor, 150));
    g.drawEllipse(QRectF(m_ptMap.x() - r, m_ptMap.y() - r, 2 * r, 2 * r));
    g.restore();
}

// Builds the pin around the origin and lets the painter place it: moved to m_ptMap and turned by
// 45 degrees, the shaft runs from the head towards larger map x and y. w and h size the pin, while
// a sets just the outline width, a quarter of it. All lengths are map units.
void CVisGpsCtrlPt::DrawPin(QPainter& g, int w, int h, int a, bool bSelected) const
{
    if (!m_pNode)
        return;
    const QColor c = Argb(m_pNode->m_crColor, 255);
    g.save();
    g.translate(m_ptMap);
    g.rotate(-45);
    QPen outline(QColor::fromRgba(bSelected ? 0xFF303030u : 0xFF666666u), a / 4.0);
    const QRectF e0(-(w / 2), -(h / 2), w, h);
    // Head.
    g.setPen(Qt::NoPen);
    g.setBrush(RimGradient(e0, QPointF(e0.x() + e0.width() / 4, e0.y() + e0.height() * 3 / 4), Qt::white, c));
    g.drawEllipse(e0);
    StrokeEllipse(g, e0, outline);
    // Shaft from the head down to the foot.
    const QRectF e1(e0.x() + w / 6, e0.y() + h / 6, w - 2 * (w / 6), h - 2 * (h / 6));
    // The inner ellipse is inset by a sixth and the foot is its copy moved by five eighths of h,
    // in integer steps. For w = h = 80 the inset is 13, the inner ellipse is 54 wide and the foot
    // lies 50 further along.
    const QRectF e2 = e1.translated(0, h * 5 / 8);
    // Outlined before it is filled: the fill and the shaft painted next cover the inner part of
    // this line and leave its outer edge as the border.
    StrokeEllipse(g, e1, outline);
    QLinearGradient lin(QPointF(e1.x(), e1.y() + e1.height() / 4), QPointF(e1.x() + e1.width(), e1.y() + e1.height() / 4));
    lin.setColorAt(0, Qt::white);
    lin.setColorAt(1, c);
    g.setPen(Qt::NoPen);
    g.setBrush(lin);
    g.drawEllipse(e1);
    QPolygonF shaft;
    // The shaft's corners are the ends of both ellipses' widest lines, so its sides meet the foot
    // and the head without a step.
    shaft << QPointF(e1.left(), e1.center().y()) << QPointF(e2.left(), e2.center().y())
          << QPointF(e2.right(), e2.center().y()) << QPointF(e1.right(), e1.center().y());
    g.drawPolygon(shaft);
    // Foot.
    g.setPen(Qt::NoPen);
    g.setBrush(RimGradient(e2, QPointF(e2.x() + e2.width(), e2.y() + e2.height() / 2), Qt::white, c));
    g.drawEllipse(e2);
    StrokeEllipse(g, e2, outline);
    g.restore();
}

void CVisGpsCtrlPt::DrawLabel(QPainter& g, const CVectorMap* pMap, int w, int h) const
{
    if (!m_pNode || !m_pNode->m_nShowName)
        return;
    const float s = pMap->m_fScale;
    // w and h are map units while DrawMapText takes pixels, hence the factor s. The minus sign
    // puts the name above the point, as y runs down in the text's own frame.
    DrawMapText(g, pMap, m_ptMap, QPointF(w * s, -h * s), m_pNode->m_strName, Argb(m_pNode->m_crColor, 255));
}

void CVisGpsCtrlPt::DrawSelectionPin(QPainter& g, const CVectorMap* pMap) const
{
    if (!pMap || !(pMap->m_fScale > 0))
        return;
    // The size follows the label font instead of the pin size, but the outline keeps the normal
    // width because PinSize is still passed for it.
    const int f = int(FontSizeMap(pMap));
    DrawPin(g, 2 * f, 2 * f, PinSize(pMap->m_fScale), true);
}

// Control areas

CVisGpsCtrlArea::CVisGpsCtrlArea()
{
    m_bArea = 1;
}

CGpsCtrlArea* CVisGpsCtrlArea::GetAreaNode() const
{
    return dynamic_cast<CGpsCtrlArea*>(m_pNode);
}

std::unique_ptr<CVisObject> CVisGpsCtrlArea::Clone() const
{
    auto p = std::make_unique<CVisGpsCtrlArea>();
    p->CopyFrom(*this);
    return p;
}

void CVisGpsCtrlArea::GetBounds(CVectorMap*, CMapRect& rc) const
{
    const CGpsCtrlArea* pNode = GetAreaNode();
    rc = pNode ? pNode->m_rcMapBounds : CMapRect{};
}

// The middle of the bounding box, with integer halves: {10,20,5,8} gives (12,24). For a concave
// polygon it can lie outside the area.
QPoint CVisGpsCtrlArea::GetCentre() const
{
    CMapRect rc;
    GetBounds(nullptr, rc);
    return QPoint(rc.x + rc.width / 2, rc.y + rc.height / 2);
}

bool CVisGpsCtrlArea::HitsPoint(const QPoint& pt, const CVectorMap*) const
{
    return m_bVisible && m_pNode && m_pNode->ContainsMap(pt);
}

CMapRect CVisGpsCtrlArea::GetTipRect(QPainter*, CMapTipContent*, int)
{
    CMapRect rc;
    GetBounds(nullptr, rc);
    return rc;
}

void CVisGpsCtrlArea::DrawSelection(QPainter& g, CMapTipContent* pContent, int)
{
    DrawSelectionBorder(g, pContent && pContent->m_pMap ? pContent->m_pMap : m_pOwnerMap);
}

QString CVisGpsCtrlArea::GetTipText(CMapTipContent* pContent, int)
{
    if (pContent)
        pContent->m_nTextFormat = CMapTipContent::DT_RIGHT;
    return QStringLiteral("Область контроля '%1'").arg(m_pNode ? m_pNode->GetName() : QString());
}

bool CVisGpsCtrlArea::Draw(QPainter& g, CVectorMap* pMap, int16_t nPass)
{
    if (m_bVisible && (m_nFlags & VISFLAG_VISIBLE) && m_pNode && pMap && pMap->m_fScale > 0)
    {
        // No scale or null test is needed in the two helpers for pMap, since the condition above
        // has already made both.
        if (nPass == 0)
            DrawPolygon(g, pMap);
        else
            DrawLabel(g, pMap);
    }
    m_bDrawn = 1;
    return true;
}

void CVisGpsCtrlArea::DrawPolygon(QPainter& g, const CVectorMap* pMap) const
{
    const CGpsCtrlArea* pNode = GetAreaNode();
    if (!pNode || pNode->m_aMapVertices.empty())
        return;
    QPolygonF poly;
    for (const QPoint& p : pNode->m_aMapVertices)
        poly << QPointF(p);
    g.save();
    g.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (m_bSelected)
    {
        g.setPen(Qt::NoPen);
        g.setBrush(Argb(pNode->m_crColor, 80));
        // Odd-even filling leaves parts that the border encloses twice unpainted when a polygon
        // crosses itself.
        g.drawPolygon(poly, Qt::OddEvenFill);
    }
    else
    {
        const CMapRect& rc = pNode->m_rcMapBounds;
        // Five pixels in map units, but at most a quarter of the shorter side so that the band
        // does not fill a small area. At scale 0.5 this is 10, and bounds of 100 by 24 reduce it
        // to 6; the pen is then 12 wide, of which the clip keeps the inner 6.
        const int nBand = std::min(int(5.0f / pMap->m_fScale), std::min(rc.width, rc.height) / 4);
        // A band inside the border: the doubled pen clipped to the polygon stands in for the
        // inset pen alignment. The hatching is laid in pixels, as on screen.
        QBrush hatch(Argb(pNode->m_crColor, 255), Qt::BDiagPattern);
        // A brush pattern normally follows the painter's transform; the inverse cancels it, so the
        // line spacing stays the same at every zoom.
        hatch.setTransform(g.worldTransform().inverted());
        QPainterPath path;
        path.addPolygon(poly);
        path.closeSubpath();
        g.save();
        g.setClipPath(path, Qt::IntersectClip);
        g.setBrush(Qt::NoBrush);
        g.setPen(QPen(hatch, 2.0 * nBand, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        g.drawPolygon(poly);
        // Ends the clip as well, so the thin border below is painted on both sides of the edge.
        g.restore();
        g.setBrush(Qt::NoBrush);
        g.setPen(QPen(Argb(pNode->m_crColor, 100), 1.0));
        g.drawPolygon(poly);
    }
    g.restore();
}

void CVisGpsCtrlArea::DrawLabel(QPainter& g, const CVectorMap* pMap) const
{
    const CGpsCtrlArea* pNode = GetAreaNode();
    if (!pNode || !pNode->m_nShowName || pNode->m_aMapVertices.empty())
        return;
    // The name goes to the vertex nearest the middle of the view, so that it tends to stay in
    // sight when a large area is only partly shown.
    const CMapRect& v = pMap->m_rcView;
    const double cx = v.x + v.width / 2, cy = v.y + v.height / 2;
    QPoint best = pNode->m_aMapVertices.front();
    double dBest = -1;
    for (const QPoint& p : pNode->m_aMapVertices)
    {
        const double d = (p.x() - cx) * (p.x() - cx) + (p.y() - cy) * (p.y() - cy);
        // A negative dBest means no vertex has been taken yet. The strict comparison keeps the
        // earlier of two equally near vertices.
        if (dBest < 0 || d < dBest)
        {
            dBest = d;
            best = p;
        }
    }
    DrawMapText(g, pMap, best, QPointF(0, 0), pNode->m_strName, Argb(pNode->m_crColor, 255));
}

void CVisGpsCtrlArea::DrawSelectionBorder(QPainter& g, const CVectorMap* pMap) const
{
    const CGpsCtrlArea* pNode = GetAreaNode();
    // The map is checked here, unlike in DrawPolygon, because DrawSelection may pass on a null
    // owner map.
    if (!pNode || pNode->m_aMapVertices.empty() || !pMap || !(pMap->m_fScale > 0))
        return;
    QPainterPath path;
    QPolygonF poly;
    for (const QPoint& p : pNode->m_aMapVertices)
        poly << QPointF(p);
    path.addPolygon(poly);
    path.closeSubpath();
    g.save();
    g.setClipPath(path, Qt::IntersectClip);
    g.setBrush(Qt::NoBrush);
    // Half of this pen falls outside the polygon and is clipped away: at scale 0.5 it is 20 wide
    // and 10 remain visible.
    g.setPen(QPen(Argb(pNode->m_crColor, 80), 2.0 * int(5.0f / pMap->m_fScale)));
    g.drawPolygon(poly);
    g.restore();
}

// Routes

CVisGpsRoute::CVisGpsRoute()
{
    m_nKind = VISOBJ_GPS;
    m_nOverlayKind = GPSVIS_ROUTE;
}

std::unique_ptr<CVisObject> CVisGpsRoute::Clone() const
{
    auto p = std::make_unique<CVisGpsRoute>();
    p->CopyFrom(*this);
    return p;
}

// The ids are copied, not the point objects, so a clone finds whatever objects the map holds when
// it is used.
void CVisGpsRoute::CopyFrom(const CVisGpsRoute& other)
{
    CVisObject::CopyFrom(other);
    m_nOverlayKind = other.m_nOverlayKind;
    m_pOwnerMap = other.m_pOwnerMap;
    m_pNode = other.m_pNode;
    m_aCtrlPtIds = other.m_aCtrlPtIds;
}

void CVisGpsRoute::SetNode(CGpsNode* pNode)
{
    m_pNode = dynamic_cast<CGpsRoute*>(pNode);
}

void CVisGpsRoute::AddCtrlPtObject(IControlVisObject* pCtrlPt)
{
    // An area, or a point that has no node yet, is ignored, so SetNode must be called on the point
    // first. Ids are not checked for repeats, and call order becomes route order.
    auto* p = dynamic_cast<CVisGpsCtrlPt*>(pCtrlPt);
    if (p && p->m_pNode)
        m_aCtrlPtIds.push_back(p->m_pNode->m_nID);
}

// Searches the map's controls once for each id, so the cost is ids times controls. The pointers
// belong to the map and must not be kept once m_controls may change.
std::vector<CVisGpsCtrlPt*> CVisGpsRoute::GetCtrlPtObjects(const CVectorMap* pMap) const
{
    std::vector<CVisGpsCtrlPt*> found;
    if (!pMap)
        pMap = m_pOwnerMap;
    if (!pMap)
        return found;
    for (int32_t nId : m_aCtrlPtIds)
    {
        for (const auto& p : pMap->m_controls)
        {
            auto* pPt = dynamic_cast<CVisGpsCtrlPt*>(p.get());
            if (pPt && pPt->m_pNode && pPt->m_pNode->m_nID == nId)
            {
                found.push_back(pPt);
                // The first object with the id wins; a repeated id in the route yields the same
                // object again.
                break;
            }
        }
    }
    return found;
}

void CVisGpsRoute::GetBounds(CVectorMap* pMap, CMapRect& rc) const
{
    rc = {};
    bool bAny = false;
    for (CVisGpsCtrlPt* p : GetCtrlPtObjects(pMap))
    {
        CMapRect r;
        p->GetBounds(pMap, r);
        // The first rectangle is taken as it is, since uniting it with the zero one would pull the
        // map origin into the bounds.
        if (!bAny)
            rc = r;
        else
            UniteRect(rc, r);
        bAny = true;
    }
    if (!m_pNode)
        return;
    const std::vector<QPoint>& pts = m_pNode->GetMapPoints();
    // Without control points the bounds start at the first point, not at the map origin.
    if (!bAny && !pts.empty())
        rc = {pts.front().x(), pts.front().y(), 0, 0};
    for (const QPoint& p : pts)
        WidenTo(rc, p);
}

int CVisGpsRoute::DistanceTo(const QPoint&, int) const
{
    return INT_MAX;
}

void CVisGpsRoute::UpdateVisibility(const CMapRect& rcView)
{
    bool bVisible = false;
    // Control points count here whether they are shown or not, as the route paints them in either
    // state.
    for (CVisGpsCtrlPt* p : GetCtrlPtObjects())
    {
        const QPoint c = p->GetCentre();
        if (ViewHolds(rcView, c.x(), c.y()))
        {
            bVisible = true;
            break;
        }
    }
    if (!bVisible && m_pNode)
    {
        // A point in view, or a piece of the line whose box meets the view: a long straight
        // piece across the view shows although none of its ends is in it.
        const std::vector<QPoint>& pts = m_pNode->GetMapPoints();
        // The first point is tested alone; from the second on, each also closes a piece with its
        // predecessor.
        for (size_t i = 0; i < pts.size() && !bVisible; ++i)
        {
            if (ViewHolds(rcView, pts[i].x(), pts[i].y()))
                bVisible = true;
            else if (i > 0)
            {
                const int32_t l = std::min(pts[i - 1].x(), pts[i].x()), t = std::min(pts[i - 1].y(), pts[i].y());
                // The added 1 keeps a level or upright piece from having no thickness: (0,5) to
                // (100,5) gives {0,5,101,1}. The box may meet the view where a slanting line does
                // not, which merely causes a needless draw.
                const CMapRect piece{l, t, std::max(pts[i - 1].x(), pts[i].x()) - l + 1,
                                     std::max(pts[i - 1].y(), pts[i].y()) - t + 1};
                bVisible = piece.Intersects(rcView);
            }
        }
    }
    if (bVisible)
        m_nFlags |= VISFLAG_VISIBLE;
    else
        m_nFlags &= uint8_t(~VISFLAG_VISIBLE);
}

CMapRect CVisGpsRoute::GetTipRect(QPainter*, CMapTipContent* pContent, int)
{
    CMapRect rc;
    GetBounds(pContent ? pContent->m_pMap : nullptr, rc);
    return rc;
}

void CVisGpsRoute::DrawSelection(QPainter& g, CMapTipContent* pContent, int nIndex)
{
    for (CVisGpsCtrlPt* p : GetCtrlPtObjects(pContent ? pContent->m_pMap : nullptr))
        p->DrawSelection(g, pContent, nIndex);
}

bool CVisGpsRoute::HitTest(const QPoint& pt, CMapTipContent* pContent)
{
    if (!pContent || !m_pNode || !HitsPoint(pt, pContent->m_pMap))
        return false;
    pContent->AddObject(*this, m_pNode->m_nID);
    return true;
}

QString CVisGpsRoute::GetTipText(CMapTipContent* pContent, int)
{
    if (pContent)
        pContent->m_nTextFormat = CMapTipContent::DT_RIGHT;
    return QStringLiteral("Маршрут '%1'").arg(m_pNode ? m_pNode->GetName() : QString());
}

bool CVisGpsRoute::HitsPoint(const QPoint& pt, const CVectorMap* pMap) const
{
    if (!m_bVisible)
        return false;
    // Asks the node's ContainsMap, not the point object's own HitsPoint, so neither the label font
    // nor the point's shown state plays a part.
    for (CVisGpsCtrlPt* p : GetCtrlPtObjects(pMap))
        if (p->m_pNode && p->m_pNode->ContainsMap(pt))
            return true;
    return false;
}

bool CVisGpsRoute::Draw(QPainter& g, CVectorMap* pMap, int16_t nPass)
{
    if (m_bVisible && (m_nFlags & VISFLAG_VISIBLE) && m_pNode && pMap && pMap->m_fScale > 0)
    {
        if (nPass == 0)
        {
            const std::vector<QPoint>& pts = m_pNode->GetMapPoints();
            // A line needs two points; with fewer, the route still paints its control points in
            // the other pass.
            if (pts.size() > 1)
            {
                QPolygonF line;
                for (const QPoint& p : pts)
                    line << QPointF(p);
                QPainterPath path;
                path.addPolygon(line);
                StrokePath(g, path,
                           QPen(Argb(m_pNode->m_crColor, 255), PinSize(pMap->m_fScale), Qt::SolidLine, Qt::FlatCap,
                                Qt::MiterJoin));
            }
        }
        else
        {
            // The route shows its points whatever their check state; the user's state is
            // put back afterwards.
            for (CVisGpsCtrlPt* p : GetCtrlPtObjects(pMap))
            {
                // Both passes of each point run here, so its circle and pin lie over the line.
                // Draw would skip a point with m_bVisible 0, hence the temporary 1; a point out of
                // view is still skipped by its own flag.
                const int32_t bShown = p->m_bVisible, bDrawn = p->m_bDrawn;
                p->m_bVisible = 1;
                p->Draw(g, pMap, 0);
                p->Draw(g, pMap, 1);
                p->m_bVisible = bShown;
                // A hidden point gets its old drawn mark back, as its own drawing has not taken
                // place. A shown one was truly painted and keeps the mark.
                if (!bShown)
                    p->m_bDrawn = bDrawn;
            }
        }
    }
    m_bDrawn = 1;
    return true;
}
