// Trips, halts, parkings and spans without power cut from a vehicle track's history, and
// the places of its segments by the geocoding mode.

#include <gtest/gtest.h>

#include "core/Ellipsoid.h"
#include "core/IProgress.h"
#include "core/Log.h"
#include "history/EpochFullData.h"
#include "history/GpsCondition.h"
#include "history/MapLocator.h"
#include "history/PlaceCache.h"
#include "mapcontent/Geocoder.h"
#include "history/RoverTrack.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

constexpr int32_t HALT = CTrajSegment::TS_STOP;
constexpr int32_t MOVE = CTrajSegment::TS_MOVE;
constexpr int32_t PARK = CTrajSegment::TS_PARKING;
constexpr int32_t NOPOWER = CTrajSegment::TS_NOPOWER;
constexpr int32_t kBase = 1362477600;  // a morning in March 2013

// Metres per degree of longitude at the test's latitude, measured the way the code measures.
double MetresPerDegree()
{
    static const double d = theEllipsoid.Distance(CF2DPoint(37.5, 55.75), CF2DPoint(37.6, 55.75), 0) * 10;
    return d;
}

// A history written step by step: fixes `metres` east of a start point, events between them.
class History
{
public:
    // A fix dt seconds after the last record; its map point is (100000 + metres, 200000)
    // unless given.
    History& Fix(double metres, int dt = 30, int32_t x = INT32_MIN)
    {
        Advance(dt);
        CMapEpoch e;
        e.t = CTime32(m_t);
        e.lon = float(37.5 + metres / MetresPerDegree());
        e.lat = 55.75f;
        e.x = x == INT32_MIN ? int32_t(100000 + metres) : x;
        e.y = 200000;
        a.push_back(e);
        m_metres = metres;
        return *this;
    }
    // n fixes dt apart driving at v metres per second.
    History& Drive(int n, double v = 10, int dt = 30)
    {
        for (int i = 0; i < n; ++i)
            Fix(m_metres + v * dt, dt);
        return *this;
    }
    // n fixes dt apart on the spot.
    History& Park(int n, int dt = 30)
    {
        for (int i = 0; i < n; ++i)
            Fix(m_metres, dt);
        return *this;
    }
    History& Event(uint8_t nKind, int dt = 1, uint16_t v1 = 0, uint16_t v2 = 0)
    {
        Advance(dt);
        CMapEpoch e;
        e.nType = nKind;
        e.t = CTime32(m_t);
        e.wValue1 = v1;
        e.wValue2 = v2;
        if (!a.empty())
        {
            e.x = a.back().x;
            e.y = a.back().y;
            e.lon = a.back().lon;
            e.lat = a.back().lat;
        }
        a.push_back(e);
        return *this;
    }
    int32_t Now() const { return m_t; }
    int Last() const { return int(a.size()) - 1; }

    std::vector<CMapEpoch> a;

private:
    void Advance(int dt)
    {
        if (!a.empty())
            m_t += dt;
    }
    int32_t m_t = kBase;
    double m_metres = 0;
};

struct Seg
{
    int32_t eType;
    int32_t t0, t1;  // seconds after the base
    int32_t i0, i1;
};

bool operator==(const Seg& a, const Seg& b)
{
    return a.eType == b.eType && a.t0 == b.t0 && a.t1 == b.t1 && a.i0 == b.i0 && a.i1 == b.i1;
}

void PrintTo(const Seg& s, std::ostream* os)
{
    static const char* names[] = {"HALT", "MOVE", "PARK", "NOPOWER"};
    *os << "{" << (s.eType >= 0 && s.eType < 4 ? names[s.eType] : "?") << " " << s.t0 << "-" << s.t1 << " ["
        << s.i0 << "," << s.i1 << "]}";
}

std::vector<Seg> Segs(const std::vector<CTrajSegment>& a)
{
    std::vector<Seg> r;
    for (const CTrajSegment& s : a)
        r.push_back({s.eType, s.tTime0.GetTime() - kBase, s.tTime1.GetTime() - kBase, s.nEpoch0, s.nEpoch1});
    return r;
}

std::vector<int32_t> Kinds(const std::vector<CTrajSegment>& a)
{
    std::vector<int32_t> r;
    for (const CTrajSegment& s : a)
        r.push_back(s.eType);
    return r;
}

std::unique_ptr<CRoverTrack> Rover(const History& h, bool bPhone = false)
{
    auto p = std::make_unique<CRoverTrack>(bPhone ? CRoverTrack::c_nPhoneGapMinutes : CRoverTrack::c_nVehicleGapMinutes);
    p->m_aHistory = h.a;
    return p;
}

std::vector<CTrajSegment> Cut(const History& h, bool bPhone = false)
{
    auto p = Rover(h, bPhone);
    p->CutSegments(0, int(h.a.size()), nullptr);
    return p->m_aSegments;
}

std::vector<CTrajSegment> Split(const History& h, CGpsNode* pParent = nullptr)
{
    auto p = Rover(h);
    p->SplitIntoSegments(5, 5, nullptr, pParent);
    return p->m_aSegments;
}

// A parking, a 10-minute drive of 6 km and a parking, fixes every 30 s.
History Trip()
{
    History h;
    h.Park(20).Drive(20, 10).Park(20);
    return h;
}

}  // namespace

TEST(RoverCutting, WindowsOfThreeFixesCoverEveryStep)
{
    struct Case
    {
        int nFixes;
        int nLast;  // last index of the one move
    } cases[] = {{2, 1}, {3, 2}, {4, 3}, {10, 9}, {11, 10}};
    for (const Case& c : cases)
    {
        History h;
        h.Fix(0).Drive(c.nFixes - 1);
        const std::vector<CTrajSegment> a = Cut(h);
        ASSERT_EQ(a.size(), 1u) << c.nFixes;
        EXPECT_EQ(Segs(a)[0], (Seg{MOVE, 0, 30 * c.nLast, 0, c.nLast}));
        EXPECT_NEAR(a[0].dTotRun, 0.3 * c.nLast, 0.001);  // every step counted once
        EXPECT_EQ(a[0].nID, 1);
    }
    History one;
    one.Fix(0);
    EXPECT_TRUE(Cut(one).empty());
}

TEST(RoverCutting, JumpsAndGapsCutBetweenTwoFixes)
{
    const double kJump = 3333.3333333333335 * 5;  // over a step of up to 5 minutes
    struct Case
    {
        const char* name;
        int dt;          // the step after the first fix
        double metres;   // and its length
        bool bPhone;
        bool bCut;
    } cases[] = {
        {"70 s, short of the jump", 70, kJump - 50, false, false},
        {"70 s, past the jump", 70, kJump + 50, false, true},
        {"6 min past 6 min of jump", 360, 3333.3333333333335 * 6 + 50, false, true},
        {"5 min 59 s for a vehicle", 359, 100, false, false},
        {"6 min for a vehicle", 360, 100, false, true},
        {"6 min for a phone", 360, 100, true, false},
        {"41 min for a phone", 41 * 60, 100, true, true},
    };
    for (const Case& c : cases)
    {
        History h;
        h.Fix(0).Fix(c.metres, c.dt).Drive(6);
        const std::vector<CTrajSegment> a = Cut(h, c.bPhone);
        ASSERT_FALSE(a.empty()) << c.name;
        // A cut leaves the first fix alone; the segments start behind it.
        EXPECT_EQ(a[0].nEpoch0, c.bCut ? 1 : 0) << c.name;
        EXPECT_EQ(a.back().nEpoch1, h.Last()) << c.name;
    }
}

TEST(RoverCutting, SensorRecordsBetweenFixesHideNoGap)
{
    History h;
    h.Fix(0).Drive(3).Event(ET_FUEL1, 200).Event(ET_TEMPERATURE1, 200).Fix(1400, 10).Drive(4);
    const std::vector<CTrajSegment> a = Cut(h);
    ASSERT_EQ(a.size(), 2u) << ::testing::PrintToString(Segs(a));
    EXPECT_EQ(a[0].nEpoch1, 3);
    EXPECT_EQ(a[1].nEpoch0, 6);
}

TEST(RoverCutting, IgnitionOffRightAfterAFixClosesTheSegmentThere)
{
    for (const uint8_t nKind : {uint8_t(ET_IGNITION_OFF), uint8_t(ET_TEMPERATURE1)})
    {
        History h;
        // Off for 5 min 10 s: the two trips do not join (300 s or more apart).
        h.Fix(0).Drive(4).Event(nKind, 5).Fix(1200, 305).Drive(4);
        const std::vector<CTrajSegment> a = Cut(h);
        if (nKind == ET_IGNITION_OFF)
        {
            EXPECT_EQ(Segs(a), (std::vector<Seg>{{MOVE, 0, 120, 0, 4}, {MOVE, 430, 550, 6, 10}}));
            EXPECT_EQ(a[1].nID, 2);
        }
        else
        {
            ASSERT_EQ(a.size(), 1u);
            EXPECT_EQ(Segs(a)[0], (Seg{MOVE, 0, 550, 0, 10}));
        }
    }
}

TEST(RoverCutting, ElementarySegmentsJoinWhenLessThan300SecondsApart)
{
    for (const int nPause : {299, 300})
    {
        History h;
        h.Fix(0).Drive(4).Event(ET_IGNITION_OFF, nPause - 10).Fix(1500, 10).Drive(4);
        const std::vector<CTrajSegment> a = Cut(h);
        EXPECT_EQ(Kinds(a), (nPause < 300 ? std::vector<int32_t>{MOVE} : std::vector<int32_t>{MOVE, MOVE})) << nPause;
    }
}

TEST(RoverCutting, ParkedWindowsJoinAsOneParkingNotIntoTheTrip)
{
    const std::vector<CTrajSegment> a = Cut(Trip());
    // The windows that hold the first and the last step of the drive are moves.
    EXPECT_EQ(Segs(a), (std::vector<Seg>{{PARK, 0, 540, 0, 18}, {MOVE, 540, 1200, 18, 40}, {PARK, 1200, 1770, 40, 59}}));
    EXPECT_NEAR(a[1].dTotRun, 6.0, 0.01);
}

TEST(RoverSegments, PowerOnSplitsSpansAndMarksTheTimeWithoutPower)
{
    CGpsCondition q;
    History h;
    h.Park(20).Event(ET_POWER_OFF, 10).Event(ET_POWER_ON, 1800).Fix(5000, 10).Drive(20).Park(20);
    const int iOn = 21;
    ASSERT_EQ(h.a[size_t(iOn)].nType, ET_POWER_ON);
    const std::vector<CTrajSegment> a = Split(h, &q);
    ASSERT_GE(a.size(), 2u) << ::testing::PrintToString(Segs(a));
    // The parking takes the span without power at its own place (stop merging), then the
    // drive after power came back.
    EXPECT_EQ(Segs(a)[0], (Seg{PARK, 0, 2380, 0, iOn}));
    EXPECT_EQ(a[1].eType, MOVE);
    EXPECT_EQ(a[1].nEpoch0, iOn + 1);

    // Alone the span keeps its kind, at the last fix, from the record before the power-on.
    History alone;
    alone.Fix(0).Event(ET_POWER_ON, 600).Fix(0, 30);
    const std::vector<CTrajSegment> b = Split(alone, &q);
    EXPECT_EQ(Segs(b), (std::vector<Seg>{{NOPOWER, 0, 600, 0, 1}}));
    EXPECT_EQ(b[0].ptMapAvg, QPoint(100000, 200000));
    EXPECT_EQ(b[0].m_pParent, &q);

    // No span without power before the first record or after a fix at map coordinate 0.
    History first;
    first.Event(ET_POWER_ON).Fix(0, 30).Drive(5);
    EXPECT_EQ(Kinds(Split(first)), (std::vector<int32_t>{PARK, MOVE, PARK}));
    History zero;
    zero.Fix(0, 30, 0).Event(ET_POWER_ON, 600).Fix(0, 30);
    EXPECT_TRUE(Split(zero).empty());
}

TEST(RoverSegments, ShortParkingsJoinTheTripAfterThem)
{
    struct Case
    {
        int nParked;  // fixes 30 s apart before the drive
        std::vector<int32_t> kinds;
    } cases[] = {
        {7, {PARK, MOVE, PARK}},         // 3 minutes: joined, the list then starts with a zero parking
        {13, {PARK, MOVE, PARK}},        // 6 minutes: a parking of its own
    };
    for (const Case& c : cases)
    {
        History h;
        h.Park(c.nParked).Drive(20).Park(20);
        const std::vector<CTrajSegment> a = Split(h);
        EXPECT_EQ(Kinds(a), c.kinds) << c.nParked;
        ASSERT_EQ(a.size(), 3u);
        if (c.nParked == 7)
            EXPECT_EQ(a[0].Duration(), 0);
        else
            EXPECT_EQ(a[0].Duration(), 30 * (c.nParked - 1));
    }
}

TEST(RoverSegments, GapsBetweenNearSegmentsAreFilled)
{
    struct Case
    {
        const char* name;
        int nGap;       // seconds between the two trips
        double metres;  // between them
        std::vector<Seg> expected;
    } cases[] = {
        {"5 minutes, 1500 m: a halt", 330, 1500,
         {{PARK, 0, 0, 0, 0}, {MOVE, 0, 300, 0, 10}, {HALT, 300, 630, 10, 12}, {MOVE, 630, 930, 12, 22},
          {PARK, 930, 930, 22, 22}}},
        {"6 minutes, 1500 m: a parking", 390, 1500,
         {{PARK, 0, 0, 0, 0}, {MOVE, 0, 300, 0, 10}, {PARK, 300, 690, 10, 12}, {MOVE, 690, 990, 12, 22},
          {PARK, 990, 990, 22, 22}}},
        {"6 minutes, 2100 m: nothing", 390, 2100,
         // the first trip is stretched to touch the second
         {{PARK, 0, 0, 0, 0}, {MOVE, 0, 690, 0, 10}, {MOVE, 690, 990, 12, 22}, {PARK, 990, 990, 22, 22}}},
    };
    for (const Case& c : cases)
    {
        History h;
        h.Fix(0).Drive(10).Event(ET_IGNITION_OFF, 5).Fix(3000 + c.metres, c.nGap - 5).Drive(10);
        const std::vector<CTrajSegment> a = Split(h);
        EXPECT_EQ(Segs(a), c.expected) << c.name;
    }

    // A parking before a gap stretches over it.
    History h;
    h.Park(20).Fix(500, 360).Drive(10).Park(20);
    const std::vector<CTrajSegment> a = Split(h);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(Segs(a)[0], (Seg{PARK, 0, 930, 0, 20}));
    EXPECT_EQ(a[0].ptMap1, a[1].ptMap0);
    EXPECT_EQ(a[1].eType, MOVE);
}

TEST(RoverSegments, NeighbouringStopsCloserThan50MetresMerge)
{
    for (const double metres : {40.0, 60.0})
    {
        // A parking, power lost and back a second later, a parking at the new place.
        History h;
        h.Park(20).Event(ET_POWER_ON, 1).Fix(metres, 30).Park(19);
        const std::vector<CTrajSegment> a = Split(h);
        if (metres < 50)
            EXPECT_EQ(Segs(a), (std::vector<Seg>{{PARK, 0, 1171, 0, 40}})) << metres;
        else
            EXPECT_EQ(Segs(a), (std::vector<Seg>{{PARK, 0, 571, 0, 20}, {PARK, 601, 1171, 21, 40}})) << metres;
        EXPECT_EQ(a[0].nID, 1);
        EXPECT_EQ(a.back().nID, int32_t(a.size()));
    }
}

TEST(RoverSegments, CentresAreRunningMeansInWholeMapUnits)
{
    History h;
    for (const int32_t x : {10, 11, 11, 12, 99})
        h.Fix(0, 30, x);
    const std::vector<CTrajSegment> a = Split(h);
    ASSERT_EQ(Segs(a), (std::vector<Seg>{{PARK, 0, 120, 0, 4}}));
    // 10, trunc(21 / 2) = 10, trunc(31 / 3) = 10, trunc(42 / 4) = 10; the last fix is left out.
    EXPECT_EQ(a[0].ptMapAvg, QPoint(10, 200000));
    EXPECT_FLOAT_EQ(float(a[0].lonAvg), 37.5f);
    EXPECT_FLOAT_EQ(float(a[0].latAvg), 55.75f);

    // A trip keeps the centre its construction gave it: its start.
    History d;
    d.Fix(0).Drive(10);
    const std::vector<CTrajSegment> b = Split(d);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[1].ptMapAvg, b[1].ptMap0);
}

TEST(RoverSegments, ATripAloneGetsParkingsOfNoLengthAtBothEnds)
{
    CGpsCondition q;
    History h;
    h.Fix(0).Drive(10);
    const std::vector<CTrajSegment> a = Split(h, &q);
    ASSERT_EQ(Segs(a), (std::vector<Seg>{{PARK, 0, 0, 0, 0}, {MOVE, 0, 300, 0, 10}, {PARK, 300, 300, 10, 10}}));
    for (size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_EQ(a[i].nID, int32_t(i) + 1);
        EXPECT_EQ(a[i].m_pParent, &q);
    }
    EXPECT_EQ(a[0].nCount, 1);
    EXPECT_EQ(a[0].ptMap0, a[1].ptMap0);
    EXPECT_EQ(a[0].ptMapAvg, a[1].ptMap0);  // placed at the trip's start, not the map origin
    EXPECT_EQ(a[0].Avg(), a[1].Start());
    EXPECT_EQ(a[2].ptMapAvg, a[1].ptMap1);
    EXPECT_EQ(a[2].Avg(), a[1].End());
    EXPECT_EQ(a[2].nCount, 1);
}

TEST(RoverSegments, FuelLevelsStretchTheEndsAndCarryAcrossTouchingSegments)
{
    auto p = Rover(Trip());
    p->m_aFuel = {{uint32_t(kBase - 60), 80}, {uint32_t(kBase + 300), 79}, {uint32_t(kBase + 900), 70},
                  {uint32_t(kBase + 1500), 69}, {uint32_t(kBase + 1860), 0}};
    p->SplitIntoSegments(5, 5, nullptr, nullptr);
    const std::vector<CTrajSegment>& a = p->m_aSegments;
    ASSERT_EQ(Segs(a), (std::vector<Seg>{{PARK, -60, 540, 0, 18}, {MOVE, 540, 1200, 18, 40}, {PARK, 1200, 1860, 40, 59}}));
    struct Fuel
    {
        int32_t n0, t0, n1, t1;
    };
    const Fuel expected[] = {{80, -60, 79, 300}, {79, 300, 70, 900}, {70, 900, 70, 900}};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(a[i].nFuel0, expected[i].n0) << i;
        EXPECT_EQ(a[i].tFuel0.GetTime() - kBase, expected[i].t0) << i;
        EXPECT_EQ(a[i].nFuel1, expected[i].n1) << i;  // the last: an end of 0 takes the start
        EXPECT_EQ(a[i].tFuel1.GetTime() - kBase, expected[i].t1) << i;
    }

    // Without stored samples the main fuel channel's records become them.
    History h = Trip();
    h.a.insert(h.a.begin() + 5, CMapEpoch(h.a[4]));
    h.a[5].nType = ET_FUEL1;
    h.a[5].wValue1 = 55;
    auto q = Rover(h);
    q->SplitIntoSegments(5, 5, nullptr, nullptr);
    ASSERT_EQ(q->m_aFuel.size(), 1u);
    EXPECT_EQ(q->m_aFuel[0].wLevel, 55);
    EXPECT_EQ(q->m_aSegments[0].nFuel0, 55);
}

TEST(RoverSegments, OdometerReadingsReachTheSegmentsWithout)
{
    History h;
    h.Park(20).Drive(5).Event(ET_ODOMETER1, 1, 1000, 1).Drive(10).Event(ET_ODOMETER1, 1, 7000, 1).Drive(5).Park(20);
    const std::vector<CTrajSegment> a = Split(h);
    ASSERT_EQ(Kinds(a), (std::vector<int32_t>{PARK, MOVE, PARK}));
    EXPECT_DOUBLE_EQ(a[0].dOdo0, 66.536);  // the next segment's start
    EXPECT_DOUBLE_EQ(a[0].dOdo1, 66.536);
    EXPECT_DOUBLE_EQ(a[1].dOdo0, 66.536);
    EXPECT_DOUBLE_EQ(a[1].dOdo1, 72.536);
    EXPECT_DOUBLE_EQ(a[2].dOdo0, 72.536);  // the previous segment's end
    EXPECT_DOUBLE_EQ(a[2].dOdo1, 72.536);

    const std::vector<CTrajSegment> b = Split(Trip());
    ASSERT_FALSE(b.empty());
    EXPECT_TRUE(std::isnan(b[0].dOdo0));
}

namespace {

// Cancels at the given pump; may also run a step in the middle of the work.
class PumpingProgress : public CProgressStub
{
public:
    explicit PumpingProgress(int nCancelAt = 0) : m_nCancelAt(nCancelAt) {}
    bool Cancelled() override { return m_bCancelled; }
    void PeekAndPump(bool) override
    {
        ++nPumps;
        if (fnStep)
            fnStep();
        if (m_nCancelAt > 0 && nPumps >= m_nCancelAt)
            m_bCancelled = true;
    }
    int nPumps = 0;
    std::function<void()> fnStep;
    bool m_bCancelled = false;

private:
    int m_nCancelAt;
};

}  // namespace

TEST(RoverSegments, ACancelKeepsWhatWasCutWithItsParent)
{
    CGpsCondition q;
    {
        auto p = Rover(Trip());
        PumpingProgress progress(1);
        p->SplitIntoSegments(5, 5, &progress, &q);
        ASSERT_EQ(Segs(p->m_aSegments), (std::vector<Seg>{{PARK, 0, 540, 0, 18}}));
        EXPECT_EQ(p->m_aSegments[0].m_pParent, &q);
        EXPECT_EQ(progress.nPumps, 2);  // the numbering pass pumps once and stops
    }
    {
        auto p = Rover(Trip());
        p->m_aSegments.resize(2);
        PumpingProgress progress;
        progress.m_bCancelled = true;
        p->SplitIntoSegments(5, 5, &progress, &q);
        EXPECT_TRUE(p->m_aSegments.empty());
        EXPECT_EQ(progress.nPumps, 0);
    }
    {
        // Uncancelled: one pump per segment cut and per segment numbered.
        auto p = Rover(Trip());
        PumpingProgress progress;
        p->SplitIntoSegments(5, 5, &progress, &q);
        EXPECT_EQ(progress.nPumps, 3 + 3);
        EXPECT_EQ(Segs(p->m_aSegments), Segs(Split(Trip())));
    }
}

TEST(RoverSegments, IndicesTakenBeforeTheListWasRebuiltAreStale)
{
    // Whoever keeps an index into the list keeps its version: a list emptied or rebuilt gets a
    // version no list of any object had, and an index taken while the cut pumped is stale once
    // the passes after it have moved segments; one taken while the numbering pumps is not.
    auto p = Rover(Trip());
    auto other = Rover(Trip());
    std::vector<uint32_t> seen = {p->GetSegmentsVersion(), other->GetSegmentsVersion()};
    PumpingProgress progress;
    std::vector<uint32_t> atPumps;
    progress.fnStep = [&] { atPumps.push_back(p->GetSegmentsVersion()); };
    p->SplitIntoSegments(5, 5, &progress, nullptr);
    ASSERT_EQ(atPumps.size(), 6u);  // 3 cut, 3 numbered
    const uint32_t nBuilt = p->GetSegmentsVersion();
    EXPECT_NE(atPumps[0], nBuilt);
    EXPECT_EQ(atPumps[2], atPumps[0]);
    EXPECT_EQ(atPumps[3], nBuilt);
    EXPECT_EQ(atPumps[5], nBuilt);
    seen.push_back(atPumps[0]);
    seen.push_back(nBuilt);
    p->ClearHistory();
    seen.push_back(p->GetSegmentsVersion());
    other->SplitIntoSegments(5, 5, nullptr, nullptr);
    seen.push_back(other->GetSegmentsVersion());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    // A copy (the tooltip's) holds the same list under the same version.
    EXPECT_EQ(CRoverTrack(*other).GetSegmentsVersion(), other->GetSegmentsVersion());
}

TEST(RoverSegments, EventsPumpedMeanwhileLeaveTheListsConsistent)
{
    {
        // A live record reaching the recent track changes nothing of the segments.
        auto p = Rover(Trip());
        PumpingProgress progress;
        int32_t t = kBase + 100000;
        progress.fnStep = [&] {
            CEpochFullData r{};
            r.t = uint32_t(++t);
            p->AddRecentEpochs(&r, 1, 6);
            for (const CTrajSegment& s : p->m_aSegments)
                ASSERT_LT(s.nEpoch1, int32_t(p->m_aHistory.size()));
        };
        p->SplitIntoSegments(5, 5, &progress, nullptr);
        EXPECT_EQ(Segs(p->m_aSegments), Segs(Split(Trip())));
        EXPECT_EQ(p->m_aRecent.size(), 6u);
    }
    {
        // A history cleared meanwhile stops the work; nothing points past the records.
        auto p = Rover(Trip());
        PumpingProgress progress;
        progress.fnStep = [&] { p->ClearHistory(); };
        p->SplitIntoSegments(5, 5, &progress, nullptr);
        for (const CTrajSegment& s : p->m_aSegments)
            EXPECT_LT(s.nEpoch1, int32_t(p->m_aHistory.size()));
        EXPECT_EQ(progress.nPumps, 1);
    }
}

TEST(RoverSegments, AListRebuiltWhileEventsArePumpedIsLeftAsRebuilt)
{
    // Two trips too far apart for a filled gap: a second run of the passes over the finished
    // list would join them, as the first trip was stretched to touch the second.
    History far;
    far.Fix(0).Drive(10).Event(ET_IGNITION_OFF, 5).Fix(5100, 385).Drive(10);
    ASSERT_EQ(Kinds(Split(far)), (std::vector<int32_t>{PARK, MOVE, MOVE, PARK}));
    // Short halts that the merging joins into the trips: the cut makes more segments than
    // the list ends with, so the cut may go on past the size of a rebuilt list.
    History halts;
    halts.Park(20).Drive(6).Park(8).Drive(6).Park(8).Drive(6).Park(8).Drive(6).Park(20);
    for (const History* h : {&far, &halts})
    {
        const std::vector<Seg> clean = Segs(Split(*h));
        PumpingProgress counting;
        Rover(*h)->SplitIntoSegments(5, 5, &counting, nullptr);
        // Rebuilt at every pump in turn: while cutting, then while numbering.
        for (int nAtPump = 1; nAtPump <= counting.nPumps; ++nAtPump)
        {
            SCOPED_TRACE(testing::Message() << h->a.size() << " records, rebuilt at pump " << nAtPump << " of "
                                            << counting.nPumps);
            auto p = Rover(*h);
            PumpingProgress progress;
            progress.fnStep = [&] {
                if (progress.nPumps == nAtPump)
                {
                    // The query loaded again: the same records, segmented anew.
                    p->ClearHistory();
                    p->m_aHistory = h->a;
                    p->SplitIntoSegments(5, 5, nullptr, nullptr);
                }
            };
            p->SplitIntoSegments(5, 5, &progress, nullptr);
            EXPECT_EQ(Segs(p->m_aSegments), clean);
            for (size_t i = 0; i < p->m_aSegments.size(); ++i)
                EXPECT_EQ(p->m_aSegments[i].nID, int32_t(i) + 1);
        }
    }
}

namespace {

// Names map points with x of 0 or more; counts its calls.
class FakeMap : public IMapLocator
{
public:
    bool FindNearestLocation(CGeoDict*, const QPoint& pt, QString& text) override
    {
        ++nCalls;
        if (pt.x() < 0)
            return false;
        text = QStringLiteral("map %1").arg(pt.x());
        return true;
    }
    int nCalls = 0;
};

// Answers for points east of 0 degrees; remembers the dump flag.
class FakeGeocoder : public CGeocoder
{
public:
    explicit FakeGeocoder(int nMode) : CGeocoder(Config(nMode)) {}
    QString GeoCodeOnInet(const CF2DPoint& pt, int nFlag) override
    {
        ++nCalls;
        nLastFlag = nFlag;
        return pt.x > 0 ? QStringLiteral("inet %1").arg(pt.x) : QString();
    }
    int nCalls = 0;
    int nLastFlag = -1;

private:
    static CGeocoderConfig Config(int nMode)
    {
        CGeocoderConfig c;
        c.nMode = nMode;
        return c;
    }
};

CTrajSegment At(int32_t eType, int32_t x, double lon)
{
    CTrajSegment s;
    s.eType = eType;
    s.ptMapAvg = QPoint(x, 0);
    s.lonAvg = lon;
    s.latAvg = 55;
    return s;
}

}  // namespace

TEST(RoverSegmentAddresses, ByTheGeocodingMode)
{
    struct Case
    {
        int nMode;  // -1: no geocoder
        int32_t x;
        double lon;
        const char* expected;
        int nMapCalls, nInetCalls;
    } cases[] = {
        {-1, 5, 37, "map 5", 1, 0},
        {GEOCODE_MAP, 5, 37, "map 5", 1, 0},
        {GEOCODE_MAP, -5, 37, "", 1, 0},
        {GEOCODE_MAP_INET, 5, 37, "map 5", 1, 0},
        {GEOCODE_MAP_INET, -5, 37, "inet 37", 1, 1},
        {GEOCODE_MAP_INET, -5, -37, "", 1, 1},
        {GEOCODE_OSM, 5, 37, "inet 37", 0, 1},
        {GEOCODE_OSM, 5, -37, "map 5", 1, 1},
        {GEOCODE_YANDEX, 5, 37, "inet 37", 0, 1},
        {GEOCODE_YANDEX, -5, -37, "", 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.nMode << " " << c.x << " " << c.lon);
        CRoverTrack o;
        FakeGeocoder geocoder(c.nMode < 0 ? GEOCODE_MAP : c.nMode);
        if (c.nMode >= 0)
            o.SetGeocoder(&geocoder);
        o.m_aSegments = {At(PARK, c.x, c.lon)};
        o.m_aSegments[0].strGeoName = QStringLiteral("old");
        FakeMap map;
        o.FillSegmentAddresses(&map, nullptr, true, nullptr, nullptr);
        EXPECT_EQ(o.m_aSegments[0].strGeoName, QString::fromUtf8(c.expected));
        EXPECT_EQ(map.nCalls, c.nMapCalls);
        EXPECT_EQ(geocoder.nCalls, c.nInetCalls);
    }
}

TEST(RoverSegmentAddresses, MovesSkippedOnRequestOtherListsAndCancel)
{
    CRoverTrack o;
    FakeGeocoder geocoder(GEOCODE_OSM);
    o.SetGeocoder(&geocoder);
    FakeMap map;
    o.m_aSegments = {At(PARK, 1, 37), At(MOVE, 2, 38), At(HALT, 3, 39)};
    o.FillSegmentAddresses(&map, nullptr, true, nullptr, nullptr);
    EXPECT_EQ(o.m_aSegments[0].strGeoName, QStringLiteral("inet 37"));
    EXPECT_EQ(o.m_aSegments[1].strGeoName, QString());
    EXPECT_EQ(o.m_aSegments[2].strGeoName, QStringLiteral("inet 39"));

    // The dump flag follows the debug level.
    const uint32_t nLevel = g_nDebugLevel;
    g_nDebugLevel = 1;
    std::vector<CTrajSegment> report{At(MOVE, 4, 40)};
    o.FillSegmentAddresses(&map, nullptr, false, &report, nullptr);
    g_nDebugLevel = nLevel;
    EXPECT_EQ(report[0].strGeoName, QStringLiteral("inet 40"));
    EXPECT_EQ(geocoder.nLastFlag, 1);
    EXPECT_EQ(o.m_aSegments[1].strGeoName, QString());  // the own list untouched

    // A cancel stops after the address just set.
    PumpingProgress progress(1);
    for (CTrajSegment& s : o.m_aSegments)
        s.strGeoName.clear();
    o.FillSegmentAddresses(&map, nullptr, false, nullptr, &progress);
    EXPECT_EQ(o.m_aSegments[0].strGeoName, QStringLiteral("inet 37"));
    EXPECT_EQ(o.m_aSegments[1].strGeoName, QString());
    EXPECT_EQ(progress.nPumps, 1);

    // A list emptied while events are pumped ends the loop.
    PumpingProgress clearing;
    clearing.fnStep = [&] { o.m_aSegments.clear(); };
    o.m_aSegments = {At(PARK, 1, 37), At(HALT, 3, 39)};
    o.FillSegmentAddresses(&map, nullptr, false, nullptr, &clearing);
    EXPECT_EQ(clearing.nPumps, 1);
    EXPECT_TRUE(o.m_aSegments.empty());
}

class RoverSegmentLog : public TempDirTest
{
protected:
    void TearDown() override
    {
        g_nDebugLevel = m_nOldDebug;
        TempDirTest::TearDown();
    }
    ScopedTimeZone m_tz{"Europe/Moscow"};
    uint32_t m_nOldDebug = g_nDebugLevel;
};

TEST_F(RoverSegmentLog, TripsStretchedToTheirNeighboursAreLogged)
{
    g_nDebugLevel = 1;
    History h;
    h.Fix(0).Drive(10).Event(ET_IGNITION_OFF, 5).Fix(5100, 385).Drive(10);
    const std::vector<CTrajSegment> a = Split(h);
    ASSERT_EQ(Kinds(a), (std::vector<int32_t>{PARK, MOVE, MOVE, PARK}));
    const QString log = QString::fromUtf8(ReadFileBytes(Path(QStringLiteral("Orvo.log"))));
    EXPECT_TRUE(log.contains(QStringLiteral("Adjusting end of segment 1 from 14:05:00 to 14:11:30"))) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Adjusting")), 1);
}

// While a report's cache is in force each spot is searched once, over every list the report
// names (a nameless spot too); outside it every call searches, and an outer cache goes on
// serving an inner scope.
TEST(RoverSegmentAddresses, OneSearchPerSpotWhileAReportCacheIsInForce)
{
    CRoverTrack o;
    FakeMap map;
    const std::vector<CTrajSegment> stops{At(PARK, 5, 37), At(MOVE, 6, 37), At(PARK, 7, 37), At(PARK, 5, 37),
                                          At(HALT, -1, 37), At(PARK, 5, 37.5), At(PARK, -1, 37)};
    const char* const expected[] = {"map 5", "", "map 7", "map 5", "", "map 5", ""};
    CPlaceCache outer;
    {
        const CPlaceCache::CScope scope(outer);
        CPlaceCache inner;
        const CPlaceCache::CScope innerScope(inner);
        o.m_aSegments = stops;
        o.FillSegmentAddresses(&map, nullptr, true, nullptr, nullptr);
        // Spots 5 at 37, 7, -1 and 5 at 37.5 (another position): four searches.
        EXPECT_EQ(map.nCalls, 4);
        for (size_t i = 0; i < std::size(expected); ++i)
            EXPECT_EQ(o.m_aSegments[i].strGeoName, QString::fromUtf8(expected[i])) << i;
        std::vector<CTrajSegment> again = stops;
        o.FillSegmentAddresses(&map, nullptr, false, &again, nullptr);
        EXPECT_EQ(map.nCalls, 5);  // only the move's spot is new
        EXPECT_EQ(again[1].strGeoName, QStringLiteral("map 6"));
        EXPECT_EQ(inner.Searched(), 0u);
        EXPECT_EQ(outer.Searched(), 5u);
        EXPECT_EQ(outer.Hits(), 8u);
    }
    EXPECT_EQ(CPlaceCache::Current(), nullptr);
    o.m_aSegments = stops;
    o.FillSegmentAddresses(&map, nullptr, true, nullptr, nullptr);
    EXPECT_EQ(map.nCalls, 5 + 6);
}
