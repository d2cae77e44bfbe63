// Markers that the tree panel, the report pages and the history player put on a vehicle's
// history (a time, a trip or a stop), the bounds of a segment, and the selected point.

#include "overlays/VisGpsRover.h"

#include "history/FixBounds.h"

#include <algorithm>
#include <cfloat>
#include <climits>

namespace {

// The segment's index range clamped to the history; false when nothing of it is there.
bool SegmentRange(const CTrajSegment& seg, size_t nHistory, size_t& i0, size_t& i1)
{
    if (nHistory == 0 || seg.nEpoch1 < 0 || seg.nEpoch0 >= int64_t(nHistory) || seg.nEpoch0 > seg.nEpoch1)
        return false;
    i0 = size_t(std::max(0, seg.nEpoch0));
    i1 = std::min(nHistory - 1, size_t(seg.nEpoch1));
    return true;
}

// Calls f(record) on each fix of the segment's range.
template <typename F> void ForEachFix(const std::vector<CMapEpoch>& a, const CTrajSegment& seg, F f)
{
    size_t i0 = 0, i1 = 0;
    if (!SegmentRange(seg, a.size(), i0, i1))
        return;
    for (size_t i = i0; i <= i1; ++i)
        if (a[i].nType == ET_OK)
            f(a[i]);
}

}  // namespace

bool CVisGpsRover::SetMarkerAtTime(CTime32 t, CMapRect& rcMap, CF2DRectF& rcGeo)
{
    CMapEpoch e;
    if (!Track().FindNearestEpoch(t, ET_OK, e))
        return false;
    CTrajMarker marker;
    marker.nKind = 0;
    marker.t = e.t;
    marker.ptMap = QPoint(e.x, e.y);
    marker.ptGeo = CF2DPointF(e.lon, e.lat);
    m_aMarkers.clear();
    m_aMarkers.push_back(marker);
    rcMap = {e.x - 50000, e.y - 50000, 100000, 100000};
    rcGeo = CF2DRectF(e.lon - 0.0025f, e.lat - 0.0025f, 0.005f, 0.005f);
    return true;
}

bool CVisGpsRover::SetMarkerOnSegment(const CTrajSegment& seg, CMapRect& rcMap, CF2DRectF& rcGeo)
{
    m_aMarkers.clear();
    CTrajMarker marker;
    marker.nSegment = seg.nID;
    marker.t = seg.tTime0;
    marker.t2 = seg.tTime1;
    if (seg.eType == CTrajSegment::TS_MOVE)
    {
        marker.nKind = 1;
        marker.ptMap = seg.ptMap0;
        marker.ptMap2 = seg.ptMap1;
        marker.ptGeo = CF2DPointF(float(seg.lon0), float(seg.lat0));
        marker.ptGeo2 = CF2DPointF(float(seg.lon1), float(seg.lat1));
    }
    else
    {
        marker.nKind = 2;
        marker.ptMap = seg.ptMapAvg;
        marker.ptGeo = CF2DPointF(float(seg.lonAvg), float(seg.latAvg));
    }

    int32_t x0 = INT_MAX, y0 = INT_MAX, x1 = -INT_MAX, y1 = -INT_MAX;
    float lon0 = FLT_MAX, lat0 = FLT_MAX, lon1 = -FLT_MAX, lat1 = -FLT_MAX;
    bool bFix = false;
    ForEachFix(Track().m_aHistory, seg, [&](const CMapEpoch& e) {
        bFix = true;
        x0 = std::min(x0, e.x);
        y0 = std::min(y0, e.y);
        x1 = std::max(x1, e.x);
        y1 = std::max(y1, e.y);
        lon0 = std::min(lon0, e.lon);
        lat0 = std::min(lat0, e.lat);
        lon1 = std::max(lon1, e.lon);
        lat1 = std::max(lat1, e.lat);
    });
    m_aMarkers.push_back(marker);
    if (!bFix)
    {
        // A span without power has no fix of its own: the views get its centre, and the
        // callers learn that there is nothing to zoom to.
        rcMap = {seg.ptMapAvg.x(), seg.ptMapAvg.y(), 1, 1};
        rcGeo = CF2DRectF(float(seg.lonAvg), float(seg.latAvg), 0, 0);
        return false;
    }
    rcMap = {x0, y0, int32_t(int64_t(x1) - x0), int32_t(int64_t(y1) - y0)};
    rcGeo = CF2DRectF(lon0, lat0, lon1 - lon0, lat1 - lat0);
    return true;
}

void CVisGpsRover::GetSegmentBounds(const CTrajSegment& seg, CMapRect& rcMap, CF2DRectF& rcGeo) const
{
    // Started at the first fix of the range: a span without power begins with an event.
    fixbounds::FixBounds b;
    ForEachFix(Track().m_aHistory, seg, [&](const CMapEpoch& e) { b.Add(e); });
    if (b.bAny)
    {
        rcMap = b.map;
        rcGeo = b.geo;
    }
    else
    {
        // No fix at all: the segment's centre.
        rcMap = {seg.ptMapAvg.x(), seg.ptMapAvg.y(), 1, 1};
        rcGeo = CF2DRectF(float(seg.lonAvg), float(seg.latAvg), 0.02f, 0.02f);
    }
    fixbounds::GrowByATenth(rcMap);
    fixbounds::GrowByATenth(rcGeo);
}

CF2DPointF CVisGpsRover::GetSelectedGeoPoint() const
{
    if (m_nSelIndex < 0)
        return {};
    const size_t i = size_t(m_nSelIndex);
    const CMapEpoch* pEpoch = nullptr;
    if (m_nSelKind == 0 && i < Track().m_aRecent.size())
        pEpoch = &Track().m_aRecent[i];
    else if (m_nSelKind == 1 && i < m_aDrawnHistory.size())
    {
        const int32_t h = m_aDrawnHistory[i];
        if (h >= 0 && size_t(h) < Track().m_aHistory.size())
            pEpoch = &Track().m_aHistory[size_t(h)];
    }
    else if (m_nSelKind == 2 && i < Track().m_aSegments.size())
    {
        const int32_t h = Track().m_aSegments[i].nEpoch0;
        if (h >= 0 && size_t(h) < Track().m_aHistory.size())
            pEpoch = &Track().m_aHistory[size_t(h)];
    }
    return pEpoch ? CF2DPointF(pEpoch->lon, pEpoch->lat) : CF2DPointF();
}
