// Trips, halts, parkings and spans without power of a vehicle's loaded history, and the
// places of those segments.

#include "overlays/VisGpsRover.h"

#include "core/Ellipsoid.h"
#include "core/IProgress.h"
#include "core/Log.h"
#include "history/GpsCondition.h"
#include "history/MapLocator.h"
#include "history/TrajWindows.h"
#include "mapcontent/Geocoder.h"

#include <algorithm>
#include <cmath>

namespace {

// Segments of a gap of 4 minutes or more closer than this in metres get the gap filled.
constexpr int c_nGapFillMetres = 2000;
// Neighbouring stops closer than this in metres become one parking.
constexpr int c_nStopMergeMetres = 50;

CF2DPoint LonLat(const CMapEpoch& e)
{
    return CF2DPoint(e.lon, e.lat);
}

QPoint MapPoint(const CMapEpoch& e)
{
    return QPoint(e.x, e.y);
}

bool IsStop(int32_t eType)
{
    return eType == CTrajSegment::TS_PARKING || eType == CTrajSegment::TS_STOP;
}

bool HasOdometer(const CTrajSegment& s)
{
    return !std::isnan(s.dOdo0) && !std::isnan(s.dOdo1);
}

QByteArray Clock(CTime32 t)
{
    return t.Format("%H:%M:%S").toUtf8();
}

// The loaded history as the window cut reads it.
struct Epochs
{
    const std::vector<CMapEpoch>& a;
    bool IsFix(int i) const { return a[size_t(i)].nType == ET_OK; }
    bool IsIgnitionOff(int i) const { return a[size_t(i)].nType == ET_IGNITION_OFF; }
    bool IsPowerOn(int i) const { return a[size_t(i)].nType == ET_POWER_ON; }
    CTime32 Time(int i) const { return a[size_t(i)].t; }
    CF2DPoint LonLat(int i) const { return ::LonLat(a[size_t(i)]); }
    QPoint MapPoint(int i) const { return ::MapPoint(a[size_t(i)]); }
};

}  // namespace

bool CVisGpsRover::CutSegments(int nFirst, int nEnd, IProgress* pProgress)
{
    nFirst = std::max(nFirst, 0);
    nEnd = std::min(nEnd, int(m_aHistory.size()));
    const uint32_t nVersion = m_nSegmentsVersion;
    // Each new segment belongs to its query at once; a cancel (or a history or segment list
    // replaced while events were pumped, even by one of the same size) stops the cut there.
    return TrajWindows::Cut(m_aSegments, Epochs{m_aHistory}, nFirst, nEnd, m_dPercent, GetMaxGapMinutes(),
                            [&](CTrajSegment& s) {
                                s.m_pParent = m_pSegmentParent;
                                if (!pProgress)
                                    return true;
                                const size_t nHistory = m_aHistory.size(), nSegments = m_aSegments.size();
                                pProgress->PeekAndPump(true);
                                return !pProgress->Cancelled() && m_aHistory.size() == nHistory &&
                                       m_aSegments.size() == nSegments && m_nSegmentsVersion == nVersion;
                            });
}

void CVisGpsRover::SplitIntoSegments(int nStopMin, int nGapMin, IProgress* pProgress, CGpsNode* pParent)
{
    // Reset.
    m_aSegments.clear();
    SegmentsReplaced();
    m_bDrawn = 0;
    m_pSegmentParent = pParent;
    uint32_t nVersion = m_nSegmentsVersion;
    if (pProgress && pProgress->Cancelled())
        return;
    const double dPercent = m_dPercent;

    // Fuel samples from the main fuel channel's records when none were stored.
    if (m_aFuel.empty())
    {
        for (const CMapEpoch& e : m_aHistory)
            if (e.nType == ET_FUEL1)
                m_aFuel.push_back({uint32_t(e.t.GetTime()), e.wValue1});
    }

    // Spans between power-on records; the time without power is a segment of its own.
    {
        // The last span is cut with the progress, so a cancel stops it.
        TrajWindows::CutPowerSpans(
            Epochs{m_aHistory}, int(m_aHistory.size()),
            [&](int nFirst, int nEnd, bool bLast) { CutSegments(nFirst, nEnd, bLast ? pProgress : nullptr); },
            [&](CTrajSegment& seg) {
                seg.nID = int32_t(m_aSegments.size()) + 1;
                seg.m_pParent = pParent;
                m_aSegments.push_back(seg);
            });
    }
    // Another segmentation (a query loaded again) or a cleared history took the list while
    // events were pumped: the passes below must not run over that list a second time.
    if (m_nSegmentsVersion != nVersion)
        return;
    const size_t nHistory = m_aHistory.size();
    std::vector<CTrajSegment>& a = m_aSegments;

    // Short parkings, neighbouring parkings and trips join until nothing changes.
    CGpsCondition::JoinSegments(a, nStopMin, nGapMin);

    // Gap filling.
    for (size_t i = 1; i < a.size(); ++i)
    {
        CTrajSegment& f = a[i - 1];
        CTrajSegment& g = a[i];
        const int32_t gap = (g.tTime0 - f.tTime1).GetTotalSeconds();
        const double d = theEllipsoid.Distance(f.End(), g.Start(), dPercent);
        if (gap / 60 < 4 || !(d < double(c_nGapFillMetres)))
            continue;
        if (IsStop(f.eType))
        {
            f.EndAtStartOf(g);
            f.eType = CTrajSegment::TS_PARKING;
        }
        else if (IsStop(g.eType))
        {
            g.StartAtEndOf(f);
            g.eType = CTrajSegment::TS_PARKING;
        }
        else
        {
            CTrajSegment s(d / 1000, dPercent, f.tTime1, g.tTime0, f.nEpoch1, g.nEpoch0, f.End(), g.Start(), f.ptMap1,
                           g.ptMap0);
            s.eType = gap / 60 >= 6 ? CTrajSegment::TS_PARKING : CTrajSegment::TS_STOP;
            s.m_pParent = pParent;
            a.insert(a.begin() + std::ptrdiff_t(i), s);
            ++i;  // on past the inserted one
        }
    }

    // Neighbouring stops of one place become one parking, whatever the time between them.
    for (size_t i = 1; i < a.size();)
    {
        CTrajSegment& f = a[i - 1];
        const CTrajSegment& g = a[i];
        if (f.eType == CTrajSegment::TS_MOVE || g.eType == CTrajSegment::TS_MOVE ||
            !(theEllipsoid.Distance(g.Start(), f.End(), dPercent) < double(c_nStopMergeMetres)))
        {
            ++i;
            continue;
        }
        f.EndAtEndOf(g);
        f.eType = CTrajSegment::TS_PARKING;
        a.erase(a.begin() + std::ptrdiff_t(i));
    }

    // Centres of everything but trips: the running mean of their fixes, in whole map units.
    for (CTrajSegment& s : a)
    {
        if (s.eType == CTrajSegment::TS_MOVE)
            continue;
        double x = 0, y = 0;
        float lon = 0, lat = 0;
        int n = 0;
        const int iEnd = std::min(s.nEpoch1, int32_t(nHistory));
        for (int k = std::max(s.nEpoch0, 0); k < iEnd; ++k)
        {
            const CMapEpoch& e = m_aHistory[size_t(k)];
            if (e.nType != ET_OK)
                continue;
            x = std::trunc((n * x + e.x) / (n + 1));
            y = std::trunc((n * y + e.y) / (n + 1));
            lon = (float(n) * lon + e.lon) / float(n + 1);
            lat = (float(n) * lat + e.lat) / float(n + 1);
            ++n;
        }
        if (n > 0)
        {
            s.ptMapAvg = QPoint(int(x), int(y));
            s.lonAvg = lon;
            s.latAvg = lat;
        }
        else
        {
            s.ptMapAvg = s.ptMap0;
            s.lonAvg = s.lon0;
            s.latAvg = s.lat0;
        }
    }

    // A parking of no length before a first trip and after a last one. It stands at the
    // trip's end point, so its centre is that point too (not the map origin).
    auto parkingAt = [&](const CTrajSegment& move, bool bStart) {
        CTrajSegment p;
        p.eType = CTrajSegment::TS_PARKING;
        p.tTime0 = p.tTime1 = bStart ? move.tTime0 : move.tTime1;
        p.nEpoch0 = p.nEpoch1 = bStart ? move.nEpoch0 : move.nEpoch1;
        p.nCount = 1;
        p.lon0 = p.lon1 = p.lonAvg = bStart ? move.lon0 : move.lon1;
        p.lat0 = p.lat1 = p.latAvg = bStart ? move.lat0 : move.lat1;
        p.ptMap0 = p.ptMap1 = p.ptMapAvg = bStart ? move.ptMap0 : move.ptMap1;
        p.dCorPerc = move.dCorPerc;
        p.nFuel0 = p.nFuel1 = bStart ? move.nFuel0 : move.nFuel1;
        p.tFuel0 = p.tFuel1 = bStart ? move.tFuel0 : move.tFuel1;
        p.m_pParent = pParent;
        return p;
    };
    if (!a.empty() && a.front().eType == CTrajSegment::TS_MOVE)
    {
        for (CTrajSegment& s : a)
            ++s.nID;
        CTrajSegment p = parkingAt(a.front(), true);
        p.nID = 1;
        a.insert(a.begin(), p);
    }
    if (!a.empty() && a.back().eType == CTrajSegment::TS_MOVE)
        a.push_back(parkingAt(a.back(), false));

    // The passes above moved segments without pumping events; from here on the list keeps its
    // order while events run, so indices taken during the cut are stale but new ones are not.
    SegmentsReplaced();
    nVersion = m_nSegmentsVersion;

    // Numbers, the time range stretched over the fuel samples, and the fuel levels.
    const bool bFuelSorted = std::is_sorted(m_aFuel.begin(), m_aFuel.end(),
                                            [](const CRoverFuelLevelItem& l, const CRoverFuelLevelItem& r) { return l.t < r.t; });
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (pProgress)
        {
            const size_t nSegments = a.size();
            pProgress->PeekAndPump(true);
            if (pProgress->Cancelled() || a.size() != nSegments || m_aHistory.size() != nHistory ||
                m_nSegmentsVersion != nVersion)
                return;
        }
        CTrajSegment& s = a[i];
        s.nID = int32_t(i) + 1;
        if (!m_aFuel.empty())
        {
            if (i == 0 && m_aFuel.front().GetTime() < s.tTime0)
                s.tTime0 = m_aFuel.front().GetTime();
            if (i + 1 == a.size() && s.tTime1 < m_aFuel.back().GetTime())
                s.tTime1 = m_aFuel.back().GetTime();
        }
        s.nFuel0 = s.nFuel1 = -1;
        s.tFuel0 = s.tFuel1 = CTime32();
        auto it = m_aFuel.begin();
        if (bFuelSorted)
            it = std::lower_bound(m_aFuel.begin(), m_aFuel.end(), uint32_t(s.tTime0.GetTime()),
                                  [](const CRoverFuelLevelItem& f, uint32_t t) { return f.t < t; });
        for (; it != m_aFuel.end(); ++it)
        {
            const CTime32 t = it->GetTime();
            if (t < s.tTime0)
                continue;
            if (s.tTime1 < t)
                break;
            if (s.nFuel0 < 0)
            {
                s.nFuel0 = it->wLevel;
                s.tFuel0 = t;
            }
            s.nFuel1 = it->wLevel;
            s.tFuel1 = t;
        }
        if (i > 0)
        {
            const CTrajSegment& prev = a[i - 1];
            if (prev.tTime1 == s.tTime0 && prev.nFuel1 >= 0 && prev.nFuel1 != s.nFuel0)
            {
                s.nFuel0 = prev.nFuel1;
                s.tFuel0 = prev.tFuel1;
            }
            if (s.nFuel0 >= 0 && s.nFuel1 == 0)
            {
                s.nFuel1 = s.nFuel0;
                s.tFuel1 = s.tFuel0;
            }
        }
    }

    // Everything but parkings is stretched to touch its neighbours.
    for (size_t i = 0; i < a.size(); ++i)
    {
        CTrajSegment& s = a[i];
        if (s.eType == CTrajSegment::TS_PARKING)
            continue;
        if (i + 1 < a.size() && s.tTime1 != a[i + 1].tTime0)
        {
            if (g_nDebugLevel)
                LogDebug("Adjusting end of segment %i from %s to %s\n", int(i), Clock(s.tTime1).constData(),
                         Clock(a[i + 1].tTime0).constData());
            s.tTime1 = a[i + 1].tTime0;
        }
        if (i > 0 && s.tTime0 != a[i - 1].tTime1)
        {
            if (g_nDebugLevel)
                LogDebug("Adjusting start of segment %i from %s to %s\n", int(i), Clock(s.tTime0).constData(),
                         Clock(a[i - 1].tTime1).constData());
            s.tTime0 = a[i - 1].tTime1;
        }
    }

    for (CTrajSegment& s : a)
        s.m_pParent = pParent;

    // Odometer readings, then carried into the segments that hold none.
    size_t iFirstOdo = a.size();
    for (size_t i = 0; i < a.size(); ++i)
    {
        CTrajSegment& s = a[i];
        const int iEnd = std::min(s.nEpoch1, int32_t(nHistory));
        for (int k = std::max(s.nEpoch0, 0); k < iEnd; ++k)
        {
            const CMapEpoch& e = m_aHistory[size_t(k)];
            if (e.nType != ET_ODOMETER1)
                continue;
            const double r = double(uint32_t(e.wValue2) << 16 | e.wValue1) / 1000;
            if (std::isnan(s.dOdo0))
                s.dOdo0 = r;
            s.dOdo1 = r;
            if (iFirstOdo == a.size())
                iFirstOdo = i;
        }
    }
    if (iFirstOdo == a.size())
        return;
    for (size_t i = iFirstOdo + 1; i < a.size(); ++i)
        if (!HasOdometer(a[i]))
            a[i].dOdo0 = a[i].dOdo1 = a[i - 1].dOdo1;
    for (size_t i = iFirstOdo; i-- > 0;)
        if (!HasOdometer(a[i]))
            a[i].dOdo0 = a[i].dOdo1 = a[i + 1].dOdo0;
}

void CVisGpsRover::FillSegmentAddresses(IMapLocator* pMap, CGeoDict* pDict, bool bSkipMoves,
                                        std::vector<CTrajSegment>* pSegments, IProgress* pProgress)
{
    std::vector<CTrajSegment>& a = pSegments ? *pSegments : m_aSegments;
    // The size is read again after every pump: the list may have been rebuilt meanwhile.
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (bSkipMoves && a[i].eType == CTrajSegment::TS_MOVE)
            continue;
        const QPoint ptMap = a[i].ptMapAvg;
        QString text;
        if (m_pGeocoder)
            text = m_pGeocoder->GetAddressOfPoint(pMap, pDict, ptMap, float(a[i].lonAvg), float(a[i].latAvg));
        else if (pMap && !pMap->FindNearestLocation(pDict, ptMap, text))
            text.clear();
        a[i].strGeoName = text;
        if (pProgress)
        {
            pProgress->PeekAndPump(true);
            if (pProgress->Cancelled())
                break;
        }
    }
}
