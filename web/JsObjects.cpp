/*
 * Translates track fixes, segments, markers, control points, areas and routes into script objects
 * whose named fields the map pages read, and reads a rectangle back from a page's answer. The Fill
 * methods write one object each; composite ones fill child objects first, push them into an array
 * and then put the array under a field name. A vehicle's history is the large part, so it goes out
 * as a thinned table, and only when marked as changed for the view.
 */
#include "JsObjects.h"

#include "core/Ellipsoid.h"
#include "history/MapEpoch.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsRoute.h"

#include <cmath>

// The input has red in its lowest byte, the result has it above green and blue, with full opacity
// on top. For example 0xFF8040 (red 0x40, green 0x80, blue 0xFF) becomes 0xFF4080FF, which is
// negative as a signed number; ColorToText gives "#4080ff" for it.
int32_t ColorToArgb(uint32_t crColor)
{
    const uint32_t r = crColor & 0xFF, g = (crColor >> 8) & 0xFF, b = (crColor >> 16) & 0xFF;
    return int32_t(0xFF000000u | r << 16 | g << 8 | b);
}

QString ColorToText(uint32_t crColor)
{
    return QString::asprintf("#%06lx", static_cast<unsigned long>(uint32_t(ColorToArgb(crColor)) & 0xFFFFFFu));
}

namespace
{
// The distance of two fixes is below the thinning: the ellipsoidal distance decides, but only
// where a plain estimate (within a few per cent of it at these ranges) is too close to call.
// dCosLat: the cosine of a's latitude (the kept fix is compared with many).
bool IsNearer(const CMapEpoch& a, double dCosLat, const CMapEpoch& b, double dThinning)
{
    const double dLat = (double(b.lat) - a.lat) * 111320.0;
    const double dLon = (double(b.lon) - a.lon) * 111320.0 * dCosLat;
    const double d2 = dLat * dLat + dLon * dLon;
    // The factors are 0.9 and 1.1 squared, which saves a square root. With a thinning of 100, an
    // estimate below 90 counts as near, one above 110 as far, and only those between need the
    // ellipsoid. A thinning of 0 makes nothing near, so every usable fix is kept.
    if (d2 < 0.81 * dThinning * dThinning)
        return true;
    if (d2 > 1.21 * dThinning * dThinning)
        return false;
    return theEllipsoid.Distance(a.lat, a.lon, b.lat, b.lon, 0.0) < dThinning;
}

void PutColor(CJsObj& o, uint32_t crColor)
{
    o.PutInt("argb", ColorToArgb(crColor));
    o.PutText("color", ColorToText(crColor));
}
}  // namespace

void CJsEpoch::Fill(const CMapEpoch& e)
{
    PutByte("cFlags", e.nType);
    PutTime("t", e.t);
    PutNumber("lat", e.lat);
    // A raw value of 1000 is 10 knots and goes out as 18.52 km/h. AddRow must use the same
    // conversion.
    PutNumber("lon", e.lon);
    // Hundredths of a knot.
    PutNumber("vel", e.wValue1 * 1.852 / 100);
}

CJsTable CJsEpoch::MakeTable(CJsScript& script)
{
    // The column names stand here once and the rows carry bare values, so AddRow must write its
    // values in exactly this order.
    return CJsTable(script, "JsEpoch", {"cFlags", "t", "lat", "lon", "vel"});
}

void CJsEpoch::AddRow(CJsTable& table, const CMapEpoch& e)
{
    table.Int(e.nType);
    table.Time(e.t);
    table.Number(e.lat);
    table.Number(e.lon);
    table.Number(e.wValue1 * 1.852 / 100);
}

bool CJsRover::Fill(CJsScript& script, const CVisGpsRover& rover, uint16_t wViewFlag, const QString& strState,
                    double dThinning)
{
    // The descriptive fields are written on every call, even when the history is left out. The
    // cast keeps a large id from being printed as a negative number.
    PutText("id", QString::number(uint32_t(rover.m_nRoverId)));
    PutText("name", rover.m_strName);
    PutText("comment", rover.m_strComment);
    PutText("state", strState);
    PutColor(*this, rover.m_crColor);
    PutText("text", rover.GetItemTipText(0, 0, nullptr, true));
    // The view's bit is only read here, not cleared. The return value tells the caller whether the
    // history was written.
    if (!(rover.m_wChanged & wViewFlag))
    {
        PutInt("bHistoryDirty", 0);
        return false;
    }
    PutInt("bHistoryDirty", 1);

    const CRoverTrack& track = rover.Track();
    const auto& history = track.m_aHistory;
    // A row takes about 60 characters.
    script.Reserve(history.size() * 64);
    CJsTable eps = CJsEpoch::MakeTable(script);
    const CMapEpoch* pKept = nullptr;
    double dKeptCos = 1.0;
    float fCosLat = 1000.0f;  // the latitude dKeptCos belongs to
    for (size_t i = 0; i < history.size(); ++i)
    {
        const CMapEpoch& e = history[i];
        // A coordinate of exactly 0 counts as no position. Such entries are skipped before the
        // thinning, so they can't become the fix that others are measured from.
        if (e.nType != ET_OK || e.lon == 0 || e.lat == 0)
            continue;
        // The distance is taken from the last kept fix, not the previous one, so slow movement
        // adds up until a fix is kept. With a thinning of 100 and fixes at 0, 60, 120 and 130
        // along a line, 60 is dropped, 120 is kept, and 130 is kept because the last entry is
        // exempt.
        if (pKept && i + 1 != history.size() && IsNearer(*pKept, dKeptCos, e, dThinning))
            continue;
        CJsEpoch::AddRow(eps, e);
        pKept = &e;
        // The cosine moves by under 2e-4 over a hundredth of a degree: far inside the margins
        // of the plain estimate, and a track seldom leaves that band between two kept fixes.
        if (std::abs(e.lat - fCosLat) > 0.01f)
        {
            fCosLat = e.lat;
            dKeptCos = std::cos(double(e.lat) * (M_PI / 180.0));
        }
    }
    eps.End();
    PutObject("eps", eps);

    CJsArray segs(script);
    for (size_t i = 0; i < track.m_aSegments.size(); ++i)
    {
        CJsTrajSegment s(script);
        s.Fill(rover, int(i));
        segs.Push(s);
    }
    PutObject("segs", segs);

    CJsArray markers(script);
    for (const auto& m : rover.m_aMarkers)
    {
        CJsTrajMarker jm(script, "TrajMarker");
        jm.Fill(m);
        markers.Push(jm);
    }
    PutObject("trajMarkers", markers);
    return true;
}

void CJsTrajSegment::Fill(const CVisGpsRover& rover, int nIndex)
{
    // The index is not checked here and must be one of the track's segments. The page gets it
    // counted from 1 and as text, so segment 0 has the nID "1", while the tip text below takes it
    // counted from 0.
    const CTrajSegment& s = rover.Track().m_aSegments[size_t(nIndex)];
    PutText("nID", QString::number(nIndex + 1));
    PutInt("eType", s.eType);
    PutTime("tTime0", s.tTime0);
    PutTime("tTime1", s.tTime1);
    PutInt("nEpoch0", s.nEpoch0);
    PutInt("nEpoch1", s.nEpoch1);
    PutInt("nCount", s.nCount);
    PutNumber("lat0", s.lat0);
    PutNumber("lon0", s.lon0);
    PutNumber("lat1", s.lat1);
    PutNumber("lon1", s.lon1);
    PutNumber("dTotRun", s.dTotRun);
    PutNumber("dAvgRun", s.dAvgRun);
    PutNumber("dAvgVel", s.dAvgVel);
    PutText("strGeoName", s.strGeoName);
    PutNumber("latAvg", s.latAvg);
    PutNumber("lonAvg", s.lonAvg);
    PutNumber("dCorPerc", s.dCorPerc);
    PutInt("nFuel0", s.nFuel0);
    PutInt("nFuel1", s.nFuel1);
    PutTime("tFuel0", s.tFuel0);
    PutTime("tFuel1", s.tFuel1);
    PutText("text", rover.GetItemTipText(2, nIndex, nullptr, true));
}

void CJsTrajMarker::Fill(const CVisGpsRover::CTrajMarker& m)
{
    // The kind goes out as text here, whereas a segment's eType is a number.
    PutText("eType", QString::number(m.nKind));
    PutTime("tTime0", m.t);
    PutTime("tTime1", m.t2);
    // In these points y is the latitude and x the longitude.
    PutNumber("lat0", m.ptGeo.y);
    PutNumber("lon0", m.ptGeo.x);
    PutNumber("lat1", m.ptGeo2.y);
    PutNumber("lon1", m.ptGeo2.x);
    PutInt("segID", m.nSegment);
}

void CJsGeoPoint::Fill(const CF2DPointF& pt)
{
    PutNumber("lat", pt.y);
    PutNumber("lon", pt.x);
}

void CJsCtrlPt::Fill(const CGpsCtrlPt& ctrl)
{
    PutText("id", QString::number(ctrl.m_nID));
    PutText("name", QStringLiteral("  Контрольная точка '%1'").arg(ctrl.m_strName));
    PutColor(*this, ctrl.m_crColor);
    PutNumber("lat", ctrl.m_ptCentre.y);
    PutNumber("lon", ctrl.m_ptCentre.x);
    PutNumber("rad", ctrl.m_fRadius);
}

void CJsCtrlArea::Fill(CJsScript& script, const CGpsCtrlArea& area)
{
    PutText("id", QString::number(area.m_nID));
    PutText("name", QStringLiteral("  Контрольная зона '%1'").arg(area.m_strName));
    PutColor(*this, area.m_crColor);
    CJsArray pts(script);
    // The vertices go out in their stored order, and the first is not repeated at the end to close
    // the outline.
    for (const CF2DPointF& pt : area.m_aVertices)
    {
        CJsGeoPoint p(script);
        p.Fill(pt);
        pts.Push(p);
    }
    PutObject("pts", pts);
}

void CJsRoute::Fill(CJsScript& script, const CGpsRoute& route)
{
    PutText("id", QString::number(route.m_nID));
    PutText("name", QStringLiteral("  Маршрут '%1'").arg(route.m_strName));
    PutColor(*this, route.m_crColor);
    CJsArray pts(script);
    for (const CF2DPointF& pt : route.GetPoints())
    {
        CJsGeoPoint p(script);
        p.Fill(pt);
        pts.Push(p);
    }
    PutObject("pts", pts);
}

void CJsRectArea::SetRect(float lat0, float lon0, float lat1, float lon1)
{
    PutNumber("Lat0", lat0);
    PutNumber("Lon0", lon0);
    PutNumber("Lat1", lat1);
    PutNumber("Lon1", lon1);
}

CF2DRectF CJsRectArea::GetRect(const QVariant& value)
{
    // An answer that is not an object gives a default rectangle, and a missing field reads as 0.
    if (value.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariantMap m = value.toMap();
    const float lat0 = m.value(QStringLiteral("Lat0")).toFloat(), lon0 = m.value(QStringLiteral("Lon0")).toFloat();
    const float lat1 = m.value(QStringLiteral("Lat1")).toFloat(), lon1 = m.value(QStringLiteral("Lon1")).toFloat();
    // The two corners become an origin and a size: Lat0 55, Lon0 37, Lat1 56, Lon1 39 give x 37, y
    // 55, width 2 and height 1. The corners are not sorted, so a Lat1 below Lat0 gives a negative
    // height.
    return CF2DRectF(lon0, lat0, lon1 - lon0, lat1 - lat0);
}
