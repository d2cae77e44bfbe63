// The window cut measures every distance of a run once per fix and keeps what it measured for
// reuse; whatever it reuses must be the value a plain measurement gives. Checked against the
// cut written plainly (every distance measured by the ellipsoid, a new segment for every
// window) on a run with parkings, gaps, jumps, ignition and power records, long stretches of
// records without position and steps across a UTM zone border. The centres of stops likewise
// against their running mean taken fix by fix.

#include "core/Ellipsoid.h"
#include "history/MapEpoch.h"
#include "history/TrajSegment.h"
#include "history/TrajSegmentation.h"
#include "history/TrajWindows.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr int32_t kBase = 1362477600;  // a morning in March 2013

// The records as the vehicle's track hands them to the segmentation.
struct Records
{
    const std::vector<CMapEpoch>& a;
    const CMapEpoch& E(int i) const { return a[size_t(i)]; }
    bool IsFix(int i) const { return E(i).nType == ET_OK; }
    bool IsIgnitionOff(int i) const { return E(i).nType == ET_IGNITION_OFF; }
    bool IsPowerOn(int i) const { return E(i).nType == ET_POWER_ON; }
    CTime32 Time(int i) const { return E(i).t; }
    CF2DPoint LonLat(int i) const { return CF2DPoint(E(i).lon, E(i).lat); }
    QPoint MapPoint(int i) const { return QPoint(E(i).x, E(i).y); }
    std::pair<float, float> LonLatF(int i) const { return {E(i).lon, E(i).lat}; }
};

// The window cut written plainly.
bool PlainCut(std::vector<CTrajSegment>& aSegments, const Records& rec, int nFirst, int nEnd, double dCorPerc,
              int nMaxGapMin)
{
    CTrajSegment pending;
    auto append = [&](const CTrajSegment& s) {
        if (pending.nID != 0 && pending.CanJoin(s) &&
            (s.tTime0 - pending.tTime1).GetTotalSeconds() < TrajWindows::c_nJoinSeconds)
        {
            pending.Join(s);
            aSegments.back() = pending;
            return;
        }
        pending = s;
        pending.nID = int32_t(aSegments.size()) + 1;
        aSegments.push_back(pending);
    };
    CTrajSegment slow;
    bool bSlow = false;
    int r = nFirst + 3;
    while (r - 3 < nEnd - 1)
    {
        double dPath = 0;
        CF2DPoint pt0, pt1, ptPrev;
        QPoint ptMap0, ptMap1;
        int i0 = -1, i1 = -1;
        CTime32 t0, t1;
        int iCut = -1;
        for (int i = r - 3; i < std::min(r, nEnd); ++i)
        {
            if (!rec.IsFix(i))
            {
                ++r;
                continue;
            }
            const CF2DPoint u = rec.LonLat(i);
            if (i0 < 0)
            {
                ptPrev = pt0 = u;
                t0 = rec.Time(i);
                ptMap0 = rec.MapPoint(i);
                i0 = i;
            }
            i1 = i;
            t1 = rec.Time(i);
            pt1 = u;
            ptMap1 = rec.MapPoint(i);
            dPath += theEllipsoid.Distance(u, ptPrev, dCorPerc);
            ptPrev = u;
            if (i < std::min(r - 1, nEnd - 1))
            {
                bool bCut = rec.IsIgnitionOff(i + 1);
                int j = i + 1;
                while (!bCut && j < nEnd && !rec.IsFix(j))
                    ++j;
                if (!bCut && j < nEnd)
                {
                    const int64_t m = (int64_t(rec.Time(j).GetTime()) - t1.GetTime()) / 60;
                    const double dist = theEllipsoid.Distance(rec.LonLat(j), u, dCorPerc);
                    bCut = m > nMaxGapMin || dist > double(std::max<int64_t>(m, 5)) * TrajWindows::c_dJumpPerMinute;
                }
                if (bCut)
                {
                    iCut = i;
                    break;
                }
            }
        }
        if ((t1 - t0).GetTotalSeconds() > 0 && i0 >= 0)
        {
            const CTrajSegment s(dPath / 1000, dCorPerc, t0, t1, i0, i1, pt0, pt1, ptMap0, ptMap1);
            if (s.IsSlow())
            {
                if (bSlow && (s.tTime0 - slow.tTime1).GetTotalSeconds() < TrajWindows::c_nJoinSeconds)
                {
                    slow.Join(s);
                }
                else
                {
                    if (bSlow)
                        append(slow);
                    slow = s;
                    bSlow = true;
                }
            }
            else
            {
                if (bSlow)
                    append(slow);
                bSlow = false;
                append(s);
            }
        }
        r = iCut >= 0 ? iCut + 1 + 3 : r + 2;
    }
    if (bSlow)
        append(slow);
    return true;
}

// The power spans and the stages after the cut, written plainly around PlainCut.
std::vector<CTrajSegment> PlainRun(const Records& rec, int nCount, const TrajSegmentation::CParams& p)
{
    std::vector<CTrajSegment> a;
    int nSpan = 0;
    CTime32 tPrev;
    CF2DPoint ptFix;
    QPoint ptMapFix;
    for (int k = 0; k < nCount; ++k)
    {
        if (rec.IsPowerOn(k))
        {
            PlainCut(a, rec, nSpan, k, p.dCorPerc, p.nMaxGapMin);
            nSpan = k + 1;
            if (tPrev.GetTime() != 0 && ptMapFix.x() != 0 && ptMapFix.y() != 0)
            {
                CTrajSegment s(0.0, 0.0, tPrev, rec.Time(k), k - 1, k, ptFix, ptFix, ptMapFix, ptMapFix);
                s.eType = CTrajSegment::TS_NOPOWER;
                s.nID = int32_t(a.size()) + 1;
                a.push_back(s);
            }
        }
        else if (rec.IsFix(k))
        {
            ptFix = rec.LonLat(k);
            ptMapFix = rec.MapPoint(k);
        }
        tPrev = rec.Time(k);
    }
    PlainCut(a, rec, nSpan, nCount, p.dCorPerc, p.nMaxGapMin);
    TrajSegmentation::JoinSegments(a, p.nStopMin, p.nGapMin);
    TrajSegmentation::CloseGaps(a, p.dCorPerc, TrajSegmentation::c_storeGaps, nullptr);
    return a;
}

// The centres of everything but trips written plainly: the running mean of the fixes, one
// after another.
void PlainCentres(std::vector<CTrajSegment>& a, const Records& rec, int nCount)
{
    for (CTrajSegment& s : a)
    {
        if (s.eType == CTrajSegment::TS_MOVE)
            continue;
        double x = 0, y = 0;
        float lon = 0, lat = 0;
        int n = 0;
        for (int k = std::max(s.nEpoch0, 0); k < std::min(s.nEpoch1, int32_t(nCount)); ++k)
        {
            if (!rec.IsFix(k))
                continue;
            x = std::trunc((n * x + rec.MapPoint(k).x()) / (n + 1));
            y = std::trunc((n * y + rec.MapPoint(k).y()) / (n + 1));
            lon = (float(n) * lon + rec.E(k).lon) / float(n + 1);
            lat = (float(n) * lat + rec.E(k).lat) / float(n + 1);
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
}

// A run that starts half a kilometre west of the border of zones 37 and 38 (42 degrees east)
// and drives back and forth across it; parkings repeat their fix exactly.
class RunBuilder
{
public:
    RunBuilder& Fix(double lon, double lat, int dt = 30)
    {
        Add(ET_OK, dt);
        CMapEpoch& e = a.back();
        e.lon = float(lon);
        e.lat = float(lat);
        e.x = int32_t(lon * 10000);
        e.y = int32_t(lat * 10000);
        m_lon = lon;
        m_lat = lat;
        return *this;
    }
    // n fixes dt apart, each step dLon degrees east (about 63 m per 0.001 degree).
    RunBuilder& Drive(int n, double dLon, double dLat = 0, int dt = 30)
    {
        for (int i = 0; i < n; ++i)
            Fix(m_lon + dLon, m_lat + dLat, dt);
        return *this;
    }
    RunBuilder& Park(int n, int dt = 30)
    {
        for (int i = 0; i < n; ++i)
            Fix(m_lon, m_lat, dt);
        return *this;
    }
    // n records without position, carrying the last fix's place as the track's records do.
    RunBuilder& Events(uint8_t nKind, int n = 1, int dt = 1)
    {
        for (int i = 0; i < n; ++i)
        {
            const CMapEpoch last = a.empty() ? CMapEpoch() : a.back();
            Add(nKind, dt);
            CMapEpoch& e = a.back();
            e.lon = last.lon;
            e.lat = last.lat;
            e.x = last.x;
            e.y = last.y;
        }
        return *this;
    }

    std::vector<CMapEpoch> a;

private:
    void Add(uint8_t nKind, int dt)
    {
        if (!a.empty())
            m_t += dt;
        CMapEpoch e;
        e.nType = nKind;
        e.t = CTime32(m_t);
        a.push_back(e);
    }
    int32_t m_t = kBase;
    double m_lon = 41.995, m_lat = 55.75;
};

RunBuilder MixedRun()
{
    RunBuilder run;
    run.Fix(41.995, 55.75).Park(12);
    for (int lap = 0; lap < 3; ++lap)
    {
        run.Drive(20, 0.0008, 0.0001)          // east across the border
            .Park(15)                           // a parking in zone 38
            .Drive(3, -0.0004, 0, 45)           // slowly back west
            .Events(ET_FUEL1, 20)               // more records without position than the cut keeps
            .Drive(10, -0.0009, -0.0001)        // back across the border
            .Events(ET_IGNITION_OFF)
            .Park(4, 40)
            .Fix(42.4, 55.75, 30)               // a jump of some 25 km in 30 s
            .Drive(4, 0.0007)
            .Fix(42.4035, 55.7505, 420)         // a 7-minute gap
            .Drive(6, -0.002, 0.0002)
            .Events(ET_POWER_OFF, 1, 5)
            .Events(ET_POWER_ON, 1, 600)        // ten minutes without power
            .Park(9, 20)
            .Events(ET_TEMPERATURE1, 15, 2)     // the fixes around them 16 records apart
            .Drive(8, 0.00001, 0, 30)           // creeping: slow windows
            .Fix(41.99, 55.7498, 60)            // back west of the border
            .Drive(5, -0.0011);
    }
    return run;
}

uint64_t Bits(double d)
{
    return std::bit_cast<uint64_t>(d);
}

// Every field bit for bit.
void ExpectSame(const std::vector<CTrajSegment>& got, const std::vector<CTrajSegment>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
    {
        SCOPED_TRACE("segment " + std::to_string(i));
        const CTrajSegment& g = got[i];
        const CTrajSegment& w = want[i];
        EXPECT_EQ(g.nID, w.nID);
        EXPECT_EQ(g.eType, w.eType);
        EXPECT_EQ(g.tTime0, w.tTime0);
        EXPECT_EQ(g.tTime1, w.tTime1);
        EXPECT_EQ(g.nEpoch0, w.nEpoch0);
        EXPECT_EQ(g.nEpoch1, w.nEpoch1);
        EXPECT_EQ(g.nCount, w.nCount);
        EXPECT_EQ(g.ptMap0, w.ptMap0);
        EXPECT_EQ(g.ptMap1, w.ptMap1);
        EXPECT_EQ(g.ptMapAvg, w.ptMapAvg);
        for (const auto& [a, b] : {std::pair{g.lon0, w.lon0}, {g.lat0, w.lat0}, {g.lon1, w.lon1}, {g.lat1, w.lat1},
                                   {g.dTotRun, w.dTotRun}, {g.dAvgRun, w.dAvgRun}, {g.dAvgVel, w.dAvgVel},
                                   {g.dPathVel, w.dPathVel}, {g.lonAvg, w.lonAvg}, {g.latAvg, w.latAvg},
                                   {g.dCorPerc, w.dCorPerc}, {g.dOdo0, w.dOdo0}, {g.dOdo1, w.dOdo1}})
            EXPECT_EQ(Bits(a), Bits(b)) << a << " " << b;
    }
}

TEST(TrajWindows, CutMeasuresAsThePlainCut)
{
    const RunBuilder run = MixedRun();
    const Records rec{run.a};
    const int n = int(run.a.size());
    // The run crosses the border and holds every kind of cut.
    ASSERT_NE(theEllipsoid.GetUtmZone(55.75, 41.995), theEllipsoid.GetUtmZone(55.75, 42.01));
    for (const double dCorPerc : {0.0, 3.5, -150.0})
    {
        for (const auto& [nFirst, nEnd] : {std::pair{0, n}, {1, n - 1}, {37, n}, {0, 150}})
        {
            SCOPED_TRACE(std::to_string(dCorPerc) + "% [" + std::to_string(nFirst) + ", " + std::to_string(nEnd) +
                         ")");
            std::vector<CTrajSegment> want, got;
            PlainCut(want, rec, nFirst, nEnd, dCorPerc, 5);
            TrajWindows::Cut(got, rec, nFirst, nEnd, dCorPerc, 5, [](CTrajSegment&) { return true; });
            // Below -100 % every length is negative (a zero one -0), so that hardly anything is cut.
            ASSERT_GT(want.size(), dCorPerc < 0 ? 1u : 5u);
            ExpectSame(got, want);
        }
    }
}

TEST(TrajWindows, PowerSpansAndStagesAsThePlainRun)
{
    const RunBuilder run = MixedRun();
    const Records rec{run.a};
    const TrajSegmentation::CParams params{3.5, 5, 5, 5};
    std::vector<CTrajSegment> got;
    TrajSegmentation::SegmentRun(got, rec, int(run.a.size()), params);
    const std::vector<CTrajSegment> want = PlainRun(rec, int(run.a.size()), params);
    int nNoPower = 0;
    for (const CTrajSegment& s : want)
        nNoPower += s.eType == CTrajSegment::TS_NOPOWER;
    EXPECT_EQ(nNoPower, 3);
    ExpectSame(got, want);
}

TEST(TrajWindows, CentresAsThePlainMean)
{
    // Parkings at places whose float mean stays put fix after fix, and at places where it
    // leaves the place now and then (0.1, 41.995, 55.7498, 123.456 drift after a few dozen
    // fixes), with records without position, a stray fix on the map only or a float step off,
    // and parts of them starting and ending anywhere.
    struct Case
    {
        const char* name;
        double lon, lat;
        int nBefore, nAfter;  // parked fixes before and after the odd record
        int nOdd;             // 0 none, 1 a fuel record, 2 a map unit off, 3 a float step off
    };
    const Case cases[] = {
        {"stays", 37.5, 55.75, 300, 0, 0},     {"drifts", 41.995, 55.7498, 300, 0, 0},
        {"small", 0.1, -33.8688, 280, 0, 0},   {"west", -123.456, 13.37, 150, 150, 1},
        {"stray", 37.5, 55.75, 40, 200, 2}, {"float step", 151.2093, 42.4035, 13, 90, 3},
        {"short", 37.5, 55.75, 9, 3, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RunBuilder run;
        run.Fix(c.lon, c.lat).Park(c.nBefore - 1);
        if (c.nOdd == 1)
        {
            run.Events(ET_FUEL1, 3);
        }
        else if (c.nOdd >= 2)
        {
            run.Park(1);
            CMapEpoch& e = run.a.back();
            if (c.nOdd == 2)
                e.y -= 500;
            else
                e.lat = std::nextafter(e.lat, 90.0f);
        }
        run.Park(c.nAfter);
        const int n = int(run.a.size());
        std::vector<CTrajSegment> want;
        // The whole parking, parts starting and ending anywhere, and a trip (left alone).
        for (const auto& [nFirst, nLast, eType] :
             {std::tuple{0, n, CTrajSegment::TS_PARKING}, {3, n - 2, CTrajSegment::TS_STOP},
              {n / 2, n, CTrajSegment::TS_PARKING}, {0, n, CTrajSegment::TS_MOVE}, {n - 1, n, CTrajSegment::TS_STOP}})
        {
            CTrajSegment s(0.0, 0.0, run.a[size_t(nFirst)].t, run.a[size_t(nLast - 1)].t, nFirst, nLast,
                           CF2DPoint(1, 2), CF2DPoint(1, 2), QPoint(3, 4), QPoint(3, 4));
            s.eType = eType;
            want.push_back(s);
        }
        std::vector<CTrajSegment> got = want;
        const Records rec{run.a};
        PlainCentres(want, rec, n);
        TrajSegmentation::SetCentres(got, rec, n);
        ExpectSame(got, want);
    }
}

} // namespace
