// Cutting a run of stored records into moves, stops, parkings and spans without power.

#include "history/GpsCondition.h"

#include "core/Ellipsoid.h"
#include "core/Log.h"
#include "history/EpochFullData.h"
#include "history/TrajSegment.h"
#include "history/MapEpoch.h"
#include "history/TrajWindows.h"

#include <algorithm>

namespace {

CF2DPoint LonLat(const CEpochFullData& e)
{
    const auto [lon, lat] = e.GetLonLat();
    return CF2DPoint(lon, lat);
}

QPoint MapPoint(const CEpochFullData& e)
{
    return QPoint(e.pt.x, e.pt.y);
}

bool IsStopOrParking(const CTrajSegment& s)
{
    return s.eType == CTrajSegment::TS_STOP || s.eType == CTrajSegment::TS_PARKING;
}

const char* DebugWord(int32_t eType)
{
    switch (eType)
    {
    case CTrajSegment::TS_STOP:
        return "Unknown";
    case CTrajSegment::TS_MOVE:
        return "Run";
    default:
        return "Stop";
    }
}

} // namespace

void CGpsCondition::JoinSegments(std::vector<CTrajSegment>& a, int nStopMin, int nGapMin)
{
    for (bool bRemoved = true; bRemoved;)
    {
        bRemoved = false;
        for (size_t k = 1; k < a.size();)
        {
            CTrajSegment& f = a[k - 1];
            const CTrajSegment& g = a[k];
            const int32_t df = f.Duration() / 60;
            const int32_t dg = g.Duration() / 60;
            const int32_t gap = (g.tTime0 - f.tTime1).GetTotalSeconds() / 60;
            bool bJoin = false;
            if (f.eType == CTrajSegment::TS_PARKING && df < nStopMin)
            {
                if (gap < nGapMin)
                {
                    f.Join(g);
                    bJoin = true;
                }
            }
            else if (f.eType == CTrajSegment::TS_PARKING && g.eType == CTrajSegment::TS_PARKING)
            {
                if (gap < nGapMin)
                {
                    f.Join(g);
                    f.eType = CTrajSegment::TS_PARKING;
                    bJoin = true;
                }
            }
            else if (f.eType == CTrajSegment::TS_MOVE)
            {
                if ((g.eType == CTrajSegment::TS_PARKING && dg < nStopMin && gap < nGapMin) ||
                    (g.eType == CTrajSegment::TS_MOVE && gap < nGapMin))
                {
                    f.Join(g);
                    f.eType = CTrajSegment::TS_MOVE;
                    bJoin = true;
                }
            }
            if (bJoin)
            {
                a.erase(a.begin() + std::ptrdiff_t(k));
                bRemoved = true;
            }
            else
            {
                ++k;
            }
        }
    }
}

void CGpsCondition::CloseGaps(std::vector<CTrajSegment>& a, double dCorPerc)
{
    for (size_t k = 1; k < a.size(); ++k)
    {
        CTrajSegment& p = a[k - 1];
        CTrajSegment& c = a[k];
        const int32_t gap = (c.tTime0 - p.tTime1).GetTotalSeconds();
        const double dist = theEllipsoid.Distance(c.Start(), p.End(), dCorPerc);
        if (gap / 60 < 4 || dist >= c_nMaxStopDist)
            continue;
        if (IsStopOrParking(p))
        {
            p.EndAtStartOf(c);
            p.eType = CTrajSegment::TS_PARKING;
        }
        else if (IsStopOrParking(c))
        {
            c.StartAtEndOf(p);
            c.eType = CTrajSegment::TS_PARKING;
        }
        else
        {
            CTrajSegment s(dist / 1000, dCorPerc, p.tTime1, c.tTime0, p.nEpoch1, c.nEpoch0, p.End(), c.Start(),
                           p.ptMap1, c.ptMap0);
            s.eType = CTrajSegment::TS_STOP;
            a.insert(a.begin() + std::ptrdiff_t(k), s);
            ++k;  // on after c
        }
    }
}

namespace {

// Stored records as the window cut reads them.
struct StoredRecords
{
    const CEpochFullData* p;
    bool IsFix(int i) const { return p[i].HasPosition(); }
    bool IsIgnitionOff(int i) const { return !p[i].HasPosition() && p[i].lat == 0 && p[i].lon == ET_IGNITION_OFF; }
    CTime32 Time(int i) const { return p[i].GetTime(); }
    bool IsPowerOn(int i) const { return !p[i].HasPosition() && p[i].GetKind() == ET_POWER_ON; }
    CF2DPoint LonLat(int i) const { return ::LonLat(p[i]); }
    QPoint MapPoint(int i) const { return ::MapPoint(p[i]); }
};

} // namespace

void CGpsCondition::CutSegments(std::vector<CTrajSegment>& aSegments, const CEpochFullData* pEpochs, int nFirst,
                                int nEnd, double dCorPerc, int, int, int nMaxGapMin)
{
    TrajWindows::Cut(aSegments, StoredRecords{pEpochs}, nFirst, nEnd, dCorPerc, nMaxGapMin,
                     [](const CTrajSegment&) { return true; });
}

void CGpsCondition::BuildSegments(std::vector<CTrajSegment>& a, const CEpochFullData* pEpochs, int nCount,
                                  double dCorPerc, int nStopMin, int nGapMin, int nMaxGapMin)
{
    // Parts between power-on records; the time without power becomes a segment of its own.
    TrajWindows::CutPowerSpans(
        StoredRecords{pEpochs}, nCount,
        [&](int nFirst, int nEnd, bool) {
            CutSegments(a, pEpochs, nFirst, nEnd, dCorPerc, nStopMin, nGapMin, nMaxGapMin);
        },
        [&](CTrajSegment& s) {
            s.nID = int32_t(a.size()) + 1;
            a.push_back(s);
        });

    JoinSegments(a, nStopMin, nGapMin);
    CloseGaps(a, dCorPerc);
}

void CGpsCondition::DetectSegments(const CEpochFullData* pEpochs, int nCount, double dCorPerc, int nStopMin,
                                   int nGapMin, int nMaxGapMin)
{
    std::vector<CTrajSegment> a;
    BuildSegments(a, pEpochs, nCount, dCorPerc, nStopMin, nGapMin, nMaxGapMin);
    double dMoves = 0;
    for (const CTrajSegment& s : a)
    {
        if (s.eType == CTrajSegment::TS_MOVE)
            dMoves += s.dTotRun * 1000;
        LogDebug("Seg %s %s %s Dist: %.1f TotDist: %.2f Vel: %.2f\n", s.tTime0.Format("%H:%M:%S").toUtf8().constData(),
                 CTimeSpan32(s.Duration()).Format(QStringLiteral("%H:%M:%S")).toUtf8().constData(), DebugWord(s.eType),
                 s.dAvgRun, s.dTotRun, s.dAvgVel);
    }
    dRun += dMoves;
}
