/*
 * Keeps a route's polyline in parallel forms and turns a vehicle's positions into events along it.
 * The points in degrees are the source; SetPolyline and Serialize derive from them a plane copy,
 * projected whole in the first point's UTM zone, which the distance tests and GetLength use.
 * AnalyseRun projects each position into the same plane, asks FindControlAt and IsNearRoute about
 * it, and reports changes of state.
 */
#include "trackdb/GpsRoute.h"

#include "core/Ellipsoid.h"
#include "core/GeomLine.h"
#include "core/QelArchive.h"
#include "core/SheetWriter.h"
#include "history/EpochFullData.h"
#include "history/GpsRoverInfo.h"
#include "trackdb/ControlOverlays.h"
#include "trackdb/GpsControlDb.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "history/InetGeocoder.h"

#include <QImage>
#include <cmath>

QString CGpsRouteAction::GetActionText() const
{
    switch (m_nCode)
    {
    case RA_ENTER_ROUTE:
        return QStringLiteral("Выход на маршрут");
    case RA_LEAVE_ROUTE:
        return QStringLiteral("Уход с маршрута");
    case RA_ON_ROUTE:
        return QStringLiteral("Движение по маршруту");
    case RA_ENTER_CTRLPT:
        return QStringLiteral("Посещение контрольной точки");
    case RA_LEAVE_CTRLPT:
        return QStringLiteral("Выход с контрольной точки");
    default:
        return QString();
    }
}

CGpsRoute::CGpsRoute()
{
    m_nKind = GPSNODE_ROUTE;
}

// Serves Clone. The length is left out and so starts as NaN, the map object pointer starts null,
// since that object belongs to the original, and the parent stays null until Clone sets it.
CGpsRoute::CGpsRoute(const CGpsRoute& other)
    : CGpsNode(other), m_nID(other.m_nID), m_nAutoName(other.m_nAutoName), m_strName(other.m_strName),
      m_aControlIds(other.m_aControlIds), m_crColor(other.m_crColor), m_aPoints(other.m_aPoints),
      m_aMapPoints(other.m_aMapPoints), m_aUtmPoints(other.m_aUtmPoints), m_nZone(other.m_nZone),
      m_aPlane(other.m_aPlane)
{
    m_wFlags = 0;
    m_pParent = nullptr;
}

QString CGpsRoute::GetName() const
{
    return m_strName.isEmpty() ? FormatNodeText("Маршрут %i", m_nID) : m_strName;
}

void CGpsRoute::SetCheck(int nCheck)
{
    CGpsNode::SetCheck(nCheck);
    ShowControlVisObject(m_pVisObject, nCheck);
}

std::unique_ptr<CGpsNode> CGpsRoute::Clone(IGpsNodeDb*, CGpsNode* pParent) const
{
    std::unique_ptr<CGpsRoute> p(new CGpsRoute(*this));
    p->m_pParent = pParent;
    return p;
}

bool CGpsRoute::IsSame(const CGpsNode* pOther) const
{
    // The cast gives null for a null pointer or another node type. Only the id counts, so an
    // edited clone is still the same route.
    auto* pRoute = dynamic_cast<const CGpsRoute*>(pOther);
    return pRoute && pRoute->m_nID == m_nID;
}

void CGpsRoute::Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles)
{
    CGpsNode::Serialize(ar, pProgress, bNoFiles);
    if (ar.IsStoring())
    {
        // A clone arrives here with NaN; its length is computed from the copied plane points
        // before the block is written.
        if (std::isnan(m_dLength))
            m_dLength = GetLength();
        StoreBlock(ar, c_dwSchema, [this](CQelArchive& b) {
            b << m_nID << m_strName << uint32_t(m_aControlIds.size());
            for (int32_t nId : m_aControlIds)
                b << nId;
            b << m_crColor << uint32_t(m_aPoints.size());
            for (const CF2DPointF& pt : m_aPoints)
                b << pt.x << pt.y;
            b << uint32_t(m_aMapPoints.size());
            for (const QPoint& pt : m_aMapPoints)
                b << int32_t(pt.x()) << int32_t(pt.y());
            b << m_nAutoName << uint32_t(m_aUtmPoints.size());
            for (const CF2DPointF& pt : m_aUtmPoints)
                b << pt.x << pt.y;
            b << m_dLength;
        });
        return;
    }

    // The reads must follow the order of the writes above. Schema 2 adds the auto-name value, 3
    // the UTM points and 4 the length; for lower schemas the last two are computed and m_nAutoName
    // keeps its value.
    uint32_t dwSchema = 0;
    ar >> dwSchema;
    CQelBlockReader block(ar);
    CQelArchive& b = block.Archive();
    auto readPoints = [&b](std::vector<CF2DPointF>& a) {
        uint32_t n = 0;
        b >> n;
        b.CheckCount(n, 8);
        a.assign(n, {});
        for (CF2DPointF& pt : a)
            b >> pt.x >> pt.y;
    };

    uint32_t n = 0;
    b >> m_nID >> m_strName >> n;
    b.CheckCount(n, 4);
    m_aControlIds.assign(n, 0);
    for (int32_t& nId : m_aControlIds)
        b >> nId;
    b >> m_crColor;
    readPoints(m_aPoints);
    b >> n;
    b.CheckCount(n, 8);
    m_aMapPoints.assign(n, {});
    for (QPoint& pt : m_aMapPoints)
    {
        int32_t x = 0, y = 0;
        b >> x >> y;
        pt = QPoint(x, y);
    }
    if (dwSchema >= 2)
        b >> m_nAutoName;
    if (dwSchema >= 3)
        readPoints(m_aUtmPoints);
    else
        m_aUtmPoints = OwnZoneUtm(m_aPoints);
    // Must come before the length, because GetLength measures the plane points.
    RebuildPlane();
    if (dwSchema >= 4)
        b >> m_dLength;
    else
        m_dLength = GetLength();
}

IRouteVisObject* CGpsRoute::CreateVisObject(IControlOverlays* pMap, IGpsControlDb* pDb)
{
    if (!pMap)
        return m_pVisObject;
    if (m_pVisObject)
        pMap->RemoveRoute(m_pVisObject);
    m_pVisObject = nullptr;

    std::unique_ptr<IRouteVisObject> pObject = pMap->NewRouteObject();
    pObject->SetNode(this);
    pObject->SetShown(m_nCheck);
    // The map objects are added in route order. An id without a control point or without a map
    // object is passed over, and a null database finds none.
    for (int32_t nId : m_aControlIds)
    {
        CGpsCtrlPt* pFound = nullptr;
        for (int s = 0; pDb && !pFound && s < pDb->GetCtrlPtSetCount(); ++s)
        {
            const CGpsCtrlPtSet* pSet = pDb->GetCtrlPtSet(s);
            for (const auto& pChild : pSet->m_aChildren)
            {
                if (pChild->m_nKind == GPSNODE_CTRLPT && pChild->m_nID == nId)
                {
                    pFound = static_cast<CGpsCtrlPt*>(pChild.get());
                    break;
                }
            }
        }
        if (pFound && pFound->GetVisObject())
            pObject->AddCtrlPtObject(pFound->GetVisObject());
    }
    m_pVisObject = pMap->AddRoute(std::move(pObject));
    return m_pVisObject;
}

void CGpsRoute::SetPolyline(std::vector<CF2DPointF> aPoints, std::vector<QPoint> aMapPoints)
{
    m_aPoints = std::move(aPoints);
    m_aMapPoints = std::move(aMapPoints);
    m_aUtmPoints = OwnZoneUtm(m_aPoints);
    RebuildPlane();
    m_dLength = GetLength();
}

std::vector<CF2DPointF> CGpsRoute::OwnZoneUtm(const std::vector<CF2DPointF>& aPoints)
{
    std::vector<CF2DPointF> aUtm;
    aUtm.reserve(aPoints.size());
    QString strZone;
    for (const CF2DPointF& pt : aPoints)
    {
        // Points hold longitude in x, while the ellipsoid takes latitude first. Neighbours on two
        // sides of a zone border get unrelated eastings, so distances are measured on m_aPlane
        // instead.
        const CF2DPoint u = theEllipsoid.LatLonToUtm(double(pt.y), double(pt.x), strZone);
        aUtm.emplace_back(float(u.x), float(u.y));
    }
    return aUtm;
}

void CGpsRoute::RebuildPlane()
{
    m_aPlane.clear();
    // The remembered segment belongs to the old polyline, so the search starts at the first one
    // again.
    m_nNearStart = 1;
    if (m_aPoints.empty())
    {
        m_nZone = 0;
        return;
    }
    // One zone for all points keeps the line unbroken at a zone border. At 50° north, a route from
    // 35.9° to 36.1° east crosses from zone 36 into 37, but both ends are projected in 36.
    m_nZone = theEllipsoid.GetUtmZone(m_aPoints.front().y, m_aPoints.front().x);
    m_aPlane.reserve(m_aPoints.size());
    for (const CF2DPointF& pt : m_aPoints)
        m_aPlane.push_back(theEllipsoid.ProjectInZone(double(pt.y), double(pt.x), m_nZone));
}

void CGpsRoute::GetControls(IGpsControlDb* pDb, std::vector<CGpsCtrlPt*>& aControls) const
{
    aControls.clear();
    if (!pDb)
        return;
    for (int32_t nId : m_aControlIds)
        if (CGpsCtrlPt* pCtrlPt = pDb->FindCtrlPt(nId))
            aControls.push_back(pCtrlPt);
}

// Where control points overlap, the first in the list wins.
CGpsCtrlPt* CGpsRoute::FindControlAt(const std::vector<CGpsCtrlPt*>& aControls, const CF2DPointF& pt)
{
    for (CGpsCtrlPt* pCtrlPt : aControls)
        if (pCtrlPt->ContainsGeo(pt))
            return pCtrlPt;
    return nullptr;
}

CF2DPoint CGpsRoute::ProjectToRoute(const CF2DPointF& pt) const
{
    return theEllipsoid.ProjectInZone(double(pt.y), double(pt.x), m_nZone);
}

bool CGpsRoute::IsNearRoute(const CF2DPoint& u) const
{
    // The method is const but moves the mutable m_nNearStart, so calls on one route must not run
    // in parallel.
    return IsNearPolyline(m_aPlane, u, m_nNearStart);
}

// Segment i joins points i - 1 and i. The search runs from nStart to the end and then wraps round:
// with 5 points and nStart 3 it tries 3, 4, 1, 2. The start affects the speed and which near
// segment is reported, not whether one is found. A single point has no segment and is never near.
bool CGpsRoute::IsNearPolyline(const std::vector<CF2DPoint>& aPolyline, const CF2DPoint& u, int& nStart)
{
    const int n = int(aPolyline.size());
    if (n < 2)
        return false;
    if (nStart < 1 || nStart >= n)
        nStart = 1;

    auto isNear = [&](int i) {
        const CF2DPoint& a = aPolyline[size_t(i - 1)];
        const CF2DPoint& b = aPolyline[size_t(i)];
        // Measured about the segment's midpoint, so that the large UTM values lose nothing in
        // the float line.
        const double mx = (a.x + b.x) * 0.5, my = (a.y + b.y) * 0.5;
        const CGeomLineF line(float(a.x - mx), float(a.y - my), float(b.x - mx), float(b.y - my));
        // Strictly less: a position at exactly 50 m is off the route.
        return line.Distance(u.x - mx, u.y - my, true) < c_dNearDistance;
    };

    for (int i = nStart; i < n; ++i)
    {
        if (isNear(i))
        {
            nStart = i;
            return true;
        }
    }
    for (int i = 1; i < nStart; ++i)
    {
        if (isNear(i))
        {
            nStart = i;
            return true;
        }
    }
    return false;
}

double CGpsRoute::GetLength() const
{
    double dLength = 0;
    for (size_t i = 1; i < m_aPlane.size(); ++i)
    {
        // The difference is taken in double and only then narrowed, because a float near 6200000
        // moves in steps of 0.5 m. Steps of 30 m and 40 m add 50 m.
        const float dx = float(m_aPlane[i].x - m_aPlane[i - 1].x);
        const float dy = float(m_aPlane[i].y - m_aPlane[i - 1].y);
        dLength += double(std::sqrt(dx * dx + dy * dy));
    }
    return dLength;
}

std::optional<CF2DRectF> CGpsRoute::GetBounds() const
{
    if (m_aPoints.empty())
        return std::nullopt;
    float x0 = m_aPoints.front().x, x1 = x0, y0 = m_aPoints.front().y, y1 = y0;
    for (const CF2DPointF& pt : m_aPoints)
    {
        x0 = std::min(x0, pt.x);
        x1 = std::max(x1, pt.x);
        y0 = std::min(y0, pt.y);
        y1 = std::max(y1, pt.y);
    }
    // The rectangle takes an origin and a size: points (30, 50) and (32, 49) give x 30, y 49,
    // width 2, height 1.
    return CF2DRectF(x0, y0, x1 - x0, y1 - y0);
}

void CGpsRoute::AnalyseRun(IGpsControlDb* pDb, CGpsRoverInfo& rover, const CGpsCondition& condition,
                           IInetGeocoder* pGeocoder, std::vector<CGpsRouteAction>& aActions) const
{
    std::vector<CEpochFullData> aRecords;
    rover.SplitDataBlocks(condition, aRecords);
    AnalyseRun(pDb, aRecords, pGeocoder, aActions);
}

// Two states drive the events: inside a control point, and on the route. A record near the line,
// one in a control point, and one outside it but near the line give enter route, enter control
// point, then leave control point and enter route, both from the last record.
void CGpsRoute::AnalyseRun(IGpsControlDb* pDb, const std::vector<CEpochFullData>& aRecords, IInetGeocoder* pGeocoder,
                           std::vector<CGpsRouteAction>& aActions) const
{
    aActions.clear();
    std::vector<CGpsCtrlPt*> aControls;
    GetControls(pDb, aControls);

    bool bInside = false;
    bool bOnRoute = false;
    auto append = [&](int32_t nCode, const CEpochFullData& e, const CF2DPointF& pt) {
        CGpsRouteAction action(nCode);
        action.m_tTime = e.GetTime();
        action.m_fLon = pt.x;
        action.m_fLat = pt.y;
        aActions.push_back(action);
    };

    for (const CEpochFullData& e : aRecords)
    {
        if (!e.HasPosition())
            continue;
        const auto [fLon, fLat] = e.GetLonLat();
        const CF2DPointF pt(fLon, fLat);

        const CGpsCtrlPt* pControl = FindControlAt(aControls, pt);
        if (!bInside && pControl)
        {
            append(CGpsRouteAction::RA_ENTER_CTRLPT, e, pt);
            // A visit counts as being on the route, so no separate route entry is reported for
            // this record.
            bInside = bOnRoute = true;
            continue;
        }
        if (bInside && !pControl)
        {
            append(CGpsRouteAction::RA_LEAVE_CTRLPT, e, pt);
            // Clearing bOnRoute lets the test below report the return to the line from this same
            // record.
            bInside = bOnRoute = false;
        }

        const bool bNear = IsNearRoute(ProjectToRoute(pt));
        if (!bOnRoute && bNear)
        {
            append(CGpsRouteAction::RA_ENTER_ROUTE, e, pt);
            bOnRoute = true;
        }
        else if (bOnRoute && !bNear)
        {
            append(CGpsRouteAction::RA_LEAVE_ROUTE, e, pt);
            bOnRoute = false;
        }
    }

    if (!pGeocoder)
        return;
    for (CGpsRouteAction& action : aActions)
        if (action.m_fLon != 0 || action.m_fLat != 0)
            action.m_strAddress = pGeocoder->GeoCodeOnInet(CF2DPoint(action.m_fLon, action.m_fLat), 0);
}

bool CGpsRoute::ExportToExcel(IGpsControlDb*, ISheetWriter& sheet, const QImage* pPicture) const
{
    bool bOk = sheet.SetWorksheetName(QStringLiteral("Траектория"));
    const char* const aHeadings[] = {"Longitude", "Latitude", "UTM E", "UTM N", "UTM Zone"};
    // The call stands before && bOk so that it runs even after an earlier refusal and the rest of
    // the sheet is still written.
    for (int c = 0; c < 5; ++c)
        bOk = sheet.SetCellText(c + 1, 1, QString::fromLatin1(aHeadings[c])) && bOk;
    for (size_t i = 0; i < m_aPoints.size(); ++i)
    {
        const int nRow = 2 + int(i);
        const double lon = m_aPoints[i].x;
        const double lat = m_aPoints[i].y;
        QString strZone;
        // Computed again from degrees: the stored UTM points are floats and carry no zone text.
        const CF2DPoint utm = theEllipsoid.LatLonToUtm(lat, lon, strZone);
        bOk = sheet.SetCellNumber(1, nRow, lon) && bOk;
        bOk = sheet.SetCellNumber(2, nRow, lat) && bOk;
        bOk = sheet.SetCellNumber(3, nRow, utm.x) && bOk;
        bOk = sheet.SetCellNumber(4, nRow, utm.y) && bOk;
        bOk = sheet.SetCellText(5, nRow, strZone) && bOk;
    }
    if (pPicture)
        bOk = sheet.InsertPicture(6, 2, *pPicture, 0.5, 0.5) && bOk;
    return bOk;
}
