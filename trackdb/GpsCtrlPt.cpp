/*
 * Decides whether a position lies in a circle or a polygon, and stores, loads, copies and draws
 * these shapes. Each shape has its geometry twice, in degrees and in map coordinates, and a
 * polygon answers for both through PolygonContains. Serialize writes only the newest layout but
 * also reads older ones, so the field order of writer and reader must change together. The map
 * object belongs to the map model; a control holds a plain pointer to it, which ReplaceVisObject
 * swaps and a copy does not inherit.
 */
#include "trackdb/GpsCtrlPt.h"

#include "core/Ellipsoid.h"
#include "core/QelArchive.h"
#include "trackdb/ControlOverlays.h"

#include <algorithm>
#include <cmath>

namespace {

// Crossing count along the point's vertical line: the edges above the point are counted; a
// vertex on that line that turns back in x is not counted.
template <typename GetXY> bool PolygonContains(size_t n, GetXY vertex, double px, double py)
{
    if (n < 3)
        return false;
    int nCount = 0;
    double xPrev = vertex(n - 1).first;
    auto [x1, y1] = vertex(0);
    for (size_t i = 1; i <= n; ++i)
    {
        // The last round takes vertex 0 as the end point, which closes the polygon.
        const auto [x2, y2] = vertex(i == n ? 0 : i);
        // An edge includes its start x but not its end x, so an outline passing through a vertex
        // on the line is counted once. Where it turns back there, the leaving edge is counted and
        // taken off again. In the square (0,0) (0,4) (4,4) (4,0), the point (1,1) has only the
        // edge at y = 4 above it: the count is 1, odd, so it is inside. The strict comparison also
        // keeps vertical edges away from the division.
        if (x1 < x2 && x1 <= px && px < x2)
        {
            const double y = y1 + (y2 - y1) / (x2 - x1) * (px - x1);
            if (y > py)
            {
                ++nCount;
                if (px == x1 && xPrev > x1)
                    --nCount;
            }
        }
        else if (x2 < x1 && x2 < px && px <= x1)
        {
            const double y = y1 + (y2 - y1) / (x2 - x1) * (px - x1);
            if (y > py)
            {
                ++nCount;
                if (px == x1 && x1 > xPrev)
                    --nCount;
            }
        }
        xPrev = x1;
        x1 = x2;
        y1 = y2;
    }
    return (nCount & 1) != 0;
}

}  // namespace

CGpsAbstractControl::CGpsAbstractControl(const CGpsAbstractControl& other)
    : CGpsNode(other), m_nID(other.m_nID), m_strName(other.m_strName), m_crColor(other.m_crColor),
      m_nImage(other.m_nImage), m_nShowName(other.m_nShowName)
{
    // The base part was copied whole, so flags and parent are reset here. m_pVisObject is left out
    // of the list above and starts null: two nodes must not share one map object.
    m_wFlags = 0;
    m_pParent = nullptr;
}

QString CGpsAbstractControl::GetName() const
{
    return m_strName.isEmpty() ? FormatNodeText("%i", m_nID) : m_strName;
}

void CGpsAbstractControl::SetCheck(int nCheck)
{
    CGpsNode::SetCheck(nCheck);
    ShowControlVisObject(m_pVisObject, nCheck);
}

bool CGpsAbstractControl::IsSame(const CGpsNode* pOther) const
{
    auto* pControl = dynamic_cast<const CGpsAbstractControl*>(pOther);
    return pControl && pControl->m_nID == m_nID;
}

void CGpsAbstractControl::Clear()
{
    m_nID = 0;
    m_crColor = 0;
}

IControlVisObject* CGpsAbstractControl::ReplaceVisObject(IControlOverlays* pMap, std::unique_ptr<IControlVisObject> pNew)
{
    if (!pMap || !pNew)
        return m_pVisObject;
    // The old object leaves the map before the new one enters it, and the new one knows its node
    // and check state before AddControl takes it over.
    if (m_pVisObject)
        pMap->RemoveControl(m_pVisObject);
    m_pVisObject = nullptr;
    pNew->SetNode(this);
    pNew->SetShown(m_nCheck);
    m_pVisObject = pMap->AddControl(std::move(pNew));
    return m_pVisObject;
}

// Control points

CGpsCtrlPt::CGpsCtrlPt()
{
    m_nKind = GPSNODE_CTRLPT;
    m_nImage = 10;
}

std::unique_ptr<CGpsNode> CGpsCtrlPt::Clone(IGpsNodeDb*, CGpsNode* pParent) const
{
    auto p = std::make_unique<CGpsCtrlPt>(*this);
    p->m_pVisObject = nullptr;
    p->m_wFlags = 0;
    p->m_pParent = pParent;
    return p;
}

void CGpsCtrlPt::Clear()
{
    CGpsAbstractControl::Clear();
    m_dwReserved = 0;
}

void CGpsCtrlPt::Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles)
{
    CGpsNode::Serialize(ar, pProgress, bNoFiles);
    if (ar.IsStoring())
    {
        StoreBlock(ar, c_dwSchema, [this](CQelArchive& b) {
            b << m_nID << m_strName << m_dwReserved << m_crColor << m_nAutoName << m_ptCentre.x << m_ptCentre.y
              << int32_t(m_ptMap.x()) << int32_t(m_ptMap.y()) << m_fRadius << m_nMapRadius << m_nShowName;
        });
        return;
    }

    Clear();
    uint32_t dwSchema = 0;
    ar >> dwSchema;
    // Fields an older schema lacks keep the values they had: a new point read from schema 3 stays
    // at the default radii of 500 and 1000.
    auto readFields = [this, dwSchema](CQelArchive& b) {
        b >> m_nID >> m_strName >> m_dwReserved >> m_crColor >> m_nAutoName;
        if (dwSchema >= 2)
            b >> m_ptCentre.x >> m_ptCentre.y;
        if (dwSchema >= 3)
        {
            int32_t x = 0, y = 0;
            b >> x >> y;
            m_ptMap = QPoint(x, y);
        }
        if (dwSchema >= 4)
            b >> m_fRadius >> m_nMapRadius;
        // Clear does not touch this field, so layouts before 6 need the explicit zero.
        m_nShowName = 0;
        if (dwSchema >= 6)
            b >> m_nShowName;
    };
    // Up to schema 4 the fields lie directly in the archive, from 5 on inside a block. Schema 5
    // holds the same fields as 4; only the wrapping differs.
    if (dwSchema <= 4)
    {
        readFields(ar);
    }
    else
    {
        CQelBlockReader block(ar);
        readFields(block.Archive());
    }
}

IControlVisObject* CGpsCtrlPt::CreateVisObject(IControlOverlays* pMap, IGpsNodeDb*)
{
    return ReplaceVisObject(pMap, pMap ? pMap->NewCtrlPtObject(m_ptMap) : nullptr);
}

bool CGpsCtrlPt::ContainsGeo(const CF2DPointF& pt) const
{
    return double(m_fRadius) >= theEllipsoid.Distance(pt, m_ptCentre, 0);
}

bool CGpsCtrlPt::ContainsMap(const QPoint& pt) const
{
    const double cx = m_ptMap.x(), cy = m_ptMap.y(), r = m_nMapRadius;
    const double x = pt.x(), y = pt.y();
    // The square around the circle rejects most far points without a root. With r = 1000 an offset
    // of (600, 800) is at distance 1000 and inside; (800, 800) passes the square but is about 1131
    // away and outside.
    if (x < cx - r || y < cy - r || x > cx + r || y > cy + r)
        return false;
    return r >= std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
}

// Control areas

CGpsCtrlArea::CGpsCtrlArea()
{
    m_nKind = GPSNODE_CTRLAREA;
    m_nImage = 17;
}

std::unique_ptr<CGpsNode> CGpsCtrlArea::Clone(IGpsNodeDb*, CGpsNode* pParent) const
{
    auto p = std::make_unique<CGpsCtrlArea>(*this);
    p->m_pVisObject = nullptr;
    p->m_wFlags = 0;
    p->m_pParent = pParent;
    return p;
}

void CGpsCtrlArea::Clear()
{
    CGpsAbstractControl::Clear();
    m_aVertices.clear();
    m_aMapVertices.clear();
}

void CGpsCtrlArea::Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles)
{
    CGpsNode::Serialize(ar, pProgress, bNoFiles);
    if (ar.IsStoring())
    {
        StoreBlock(ar, c_dwSchema, [this](CQelArchive& b) {
            // A vertex is written as a pair, so only as many go out as both lists have; a surplus
            // in either one is dropped.
            const size_t n = std::min(m_aVertices.size(), m_aMapVertices.size());
            b << m_nID << m_strName << m_crColor << uint32_t(n);
            for (size_t i = 0; i < n; ++i)
                b << m_aVertices[i].x << m_aVertices[i].y << int32_t(m_aMapVertices[i].x())
                  << int32_t(m_aMapVertices[i].y());
            b << m_rcMapBounds.x << m_rcMapBounds.y << m_rcMapBounds.width << m_rcMapBounds.height;
            b << m_rcBounds.x << m_rcBounds.y << m_rcBounds.width << m_rcBounds.height;
            b << m_nShowName;
        });
        return;
    }

    Clear();
    uint32_t dwSchema = 0;
    ar >> dwSchema;
    auto readFields = [this, dwSchema](CQelArchive& b) {
        uint32_t n = 0;
        b >> m_nID >> m_strName >> m_crColor >> n;
        // The count comes from the file, so it is checked before it sizes two vectors.
        b.CheckCount(n, 16);
        m_aVertices.resize(n);
        m_aMapVertices.resize(n);
        for (uint32_t i = 0; i < n; ++i)
        {
            int32_t x = 0, y = 0;
            b >> m_aVertices[i].x >> m_aVertices[i].y >> x >> y;
            m_aMapVertices[i] = QPoint(x, y);
        }
        b >> m_rcMapBounds.x >> m_rcMapBounds.y >> m_rcMapBounds.width >> m_rcMapBounds.height;
        b >> m_rcBounds.x >> m_rcBounds.y >> m_rcBounds.width >> m_rcBounds.height;
        m_nShowName = 0;
        if (dwSchema >= 6)
            b >> m_nShowName;
    };
    if (dwSchema <= 4)
    {
        readFields(ar);
    }
    else
    {
        CQelBlockReader block(ar);
        readFields(block.Archive());
    }
}

IControlVisObject* CGpsCtrlArea::CreateVisObject(IControlOverlays* pMap, IGpsNodeDb*)
{
    return ReplaceVisObject(pMap, pMap ? pMap->NewCtrlAreaObject() : nullptr);
}

bool CGpsCtrlArea::ContainsGeo(const CF2DPointF& pt) const
{
    return PolygonContains(
        m_aVertices.size(),
        [this](size_t i) { return std::pair<double, double>(m_aVertices[i].x, m_aVertices[i].y); }, pt.x, pt.y);
}

bool CGpsCtrlArea::ContainsMap(const QPoint& pt) const
{
    return PolygonContains(
        m_aMapVertices.size(),
        [this](size_t i) { return std::pair<double, double>(m_aMapVertices[i].x(), m_aMapVertices[i].y()); },
        pt.x(), pt.y());
}

CF2DPointF CGpsCtrlArea::GetCentre() const
{
    if (m_aVertices.empty())
        return CF2DPointF();
    // Each vertex weighs the same, whatever the shape: closely spaced vertices pull the result
    // towards them, and for a concave polygon it can lie outside.
    float fLon = 0, fLat = 0;
    for (const CF2DPointF& v : m_aVertices)
    {
        fLon += v.x;
        fLat += v.y;
    }
    const float n = float(m_aVertices.size());
    return CF2DPointF(fLon / n, fLat / n);
}
