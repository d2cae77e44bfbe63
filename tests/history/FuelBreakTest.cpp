// Refuel and drain detection: the four merge rules, the drain and refuel tests with rounding,
// the stop test, fuel levels of trip segments and the chart series; series selection and a
// realistic synthetic day through the whole filter.

#include "FuelTestSupport.h"

#include "history/FuelBreak.h"
#include "history/FuelFilters.h"
#include "history/TrajSegment.h"
#include "history/MapEpoch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace FuelFilters;

namespace {

constexpr int32_t T0 = 1'600'000'000;

CFuelLineSeg Seg(int32_t t0, int32_t t1, double l0, double l1, int32_t n = 1)
{
    CFuelLineSeg seg;
    seg.tStart = t0;
    seg.tEnd = t1;
    seg.dStartLevel = l0;
    seg.dEndLevel = l1;
    seg.nIntervals = n;
    return seg;
}

// Consecutive pieces from (t, level) through each (duration, change, intervals).
CFuelLineSegs Chain(int32_t t, double level, std::initializer_list<std::tuple<int32_t, double, int32_t>> steps)
{
    CFuelLineSegs segs;
    for (auto [d, change, n] : steps)
    {
        segs.push_back(Seg(t, t + d, level, level + change, n));
        t += d;
        level += change;
    }
    return segs;
}

CFuelBreak Break(int32_t t0, int32_t t1, double change, double level)
{
    return CFuelBreak{CTime32(t0), CTime32(t1), change, level};
}

CMapEpoch Epoch(int32_t t, uint8_t kind, uint16_t value)
{
    CMapEpoch e;
    e.nType = kind;
    e.t = t;
    e.wValue1 = value;
    return e;
}

// Speed in hundredths of a knot.
uint16_t Knots100(double kmh)
{
    return uint16_t(std::lround(kmh / 1.852 * 100));
}

// The settings of the examples: a 100-litre tank, minimum refuel 5 l, minimum drain 17 l,
// rounding on with a step of 5, drains anywhere.
struct Detect
{
    double dMinFill = 5;
    double dMinDrain = 17;
    int nTank = 100;
    bool bRound = true;
    int nStep = 5;
    bool bOnStop = false;
    std::vector<CMapEpoch> epochs;

    CFuelBreaks operator()(const CFuelLineSegs& segs) const
    {
        CFuelBreaks breaks;
        DetectFuelBreaks(segs, epochs, dMinFill, dMinDrain, nTank, breaks, bRound, nStep, bOnStop);
        return breaks;
    }
};

} // namespace

struct RefuelCase
{
    const char* name;
    double from;
    double to;
    int step;
    double expected;  // 0: no refuel
};

class RefuelRounding : public testing::TestWithParam<RefuelCase>
{
};

TEST_P(RefuelRounding, Change)
{
    const RefuelCase& c = GetParam();
    Detect detect;
    detect.nStep = c.step;
    const CFuelBreaks breaks = detect({Seg(T0, T0 + 1, c.from, c.to)});
    if (c.expected == 0)
        EXPECT_TRUE(breaks.empty());
    else
        EXPECT_EQ(breaks, CFuelBreaks{Break(T0, T0 + 1, c.expected, c.from)});
}

INSTANTIATE_TEST_SUITE_P(
    Examples, RefuelRounding,
    testing::Values(RefuelCase{"MultipleStays", 50, 80, 5, 30}, RefuelCase{"RoundsDown", 50, 82, 5, 30},
                    RefuelCase{"RoundsUp", 50, 83, 5, 35}, RefuelCase{"TieGoesUp", 40, 75, 10, 40},
                    RefuelCase{"NearFullTankKeepsItsChange", 58, 100, 5, 42},
                    RefuelCase{"RoundedToZeroIsDropped", 50, 56, 20, 0},
                    RefuelCase{"ExactlyTheMinimumIsNoRefuel", 50, 55, 5, 0},
                    RefuelCase{"StepOfZeroMeansNoRounding", 50, 83, 0, 33},
                    RefuelCase{"NegativeStepMeansNoRounding", 50, 83, -5, 33}),
    [](const testing::TestParamInfo<RefuelCase>& info) { return std::string(info.param.name); });

TEST(FuelBreakDetect, RoundingOffKeepsTheChange)
{
    Detect detect;
    detect.bRound = false;
    EXPECT_EQ(detect({Seg(T0, T0 + 60, 20, 53)}), CFuelBreaks{Break(T0, T0 + 60, 33, 20)});
}

TEST(FuelBreakDetect, DrainNeedsAFastFallOrASingleInterval)
{
    Detect detect;
    // Exactly the minimum is no drain.
    EXPECT_TRUE(detect({Seg(T0, T0 + 10, 60, 43)}).empty());
    // 20 litres over one interval of 800 s: slower than 1/30 l/s, still a drain.
    EXPECT_EQ(detect({Seg(T0, T0 + 800, 60, 40, 1)}), CFuelBreaks{Break(T0, T0 + 800, -20, 40)});
    // The same fall over five intervals of 160 s is consumption.
    EXPECT_TRUE(detect({Seg(T0, T0 + 800, 60, 40, 5)}).empty());
    // 1/30 l/s itself is fast enough; a zero duration counts as infinitely fast.
    EXPECT_EQ(detect({Seg(T0, T0 + 600, 60, 40, 5)}), CFuelBreaks{Break(T0, T0 + 600, -20, 40)});
    EXPECT_EQ(detect({Seg(T0, T0, 60, 40, 3)}), CFuelBreaks{Break(T0, T0, -20, 40)});
    // Drains are never rounded.
    EXPECT_EQ(detect({Seg(T0, T0 + 60, 60, 37, 2)}), CFuelBreaks{Break(T0, T0 + 60, -23, 37)});
}

TEST(FuelBreakDetect, MergeRules)
{
    Detect detect;
    detect.bRound = false;
    // A fast dip and a fast recovery cancel out.
    EXPECT_TRUE(detect(Chain(T0, 50, {{60, -20, 1}, {60, 20, 1}})).empty());
    // A fast rise and a following rise, one of them short, are one refuel.
    EXPECT_EQ(detect(Chain(T0, 50, {{60, 4, 1}, {1000, 4, 3}})), CFuelBreaks{Break(T0, T0 + 1060, 8, 50)});
    EXPECT_EQ(detect(Chain(T0, 50, {{900, 40, 1}, {900, 4, 3}})), CFuelBreaks{Break(T0, T0 + 900, 40, 50)});
    // A small settling after a refuel joins it (5 < 0.2 x 40) ...
    EXPECT_EQ(detect(Chain(T0, 20, {{60, 40, 1}, {60, -5, 1}})), CFuelBreaks{Break(T0, T0 + 120, 35, 20)});
    // ... and so does any fall when the pair lasts less than 180 s ...
    EXPECT_EQ(detect(Chain(T0, 20, {{60, 40, 1}, {100, -10, 1}})), CFuelBreaks{Break(T0, T0 + 160, 30, 20)});
    // ... else the two stay apart (10 >= 8 and 260 s >= 180 s).
    EXPECT_EQ(detect(Chain(T0, 20, {{60, 40, 1}, {200, -10, 1}})), CFuelBreaks{Break(T0, T0 + 60, 40, 20)});
    // Two short falls, neither above the minimum, make one drain.
    EXPECT_EQ(detect(Chain(T0, 80, {{200, -10, 2}, {300, -10, 2}})), CFuelBreaks{Break(T0, T0 + 500, -20, 60)});
    EXPECT_TRUE(detect(Chain(T0, 80, {{200, -10, 2}, {900, -10, 2}})).empty());
    // Pieces that do not touch are never merged.
    EXPECT_TRUE(detect({Seg(T0, T0 + 60, 50, 30), Seg(T0 + 61, T0 + 121, 30, 50)}).size() == 2);
}

TEST(FuelBreakDetect, MergedPieceIsComparedWithTheNextOnlyOnwards)
{
    Detect detect;
    detect.bRound = false;
    // Three short fast rises collect into one refuel; the slow fall after them stays apart.
    EXPECT_EQ(detect(Chain(T0, 10, {{60, 10, 1}, {60, 10, 1}, {60, 10, 1}, {3000, -3, 40}})),
              CFuelBreaks{Break(T0, T0 + 180, 30, 10)});
}

TEST(FuelBreakDetect, DrainsOnlyAtStops)
{
    Detect detect;
    detect.bOnStop = true;
    // 30 litres in 10 minutes while the fixes average 40 km/h.
    for (int32_t t = T0; t <= T0 + 600; t += 30)
        detect.epochs.push_back(Epoch(t, ET_OK, Knots100((t - T0) / 30 % 2 ? 30 : 50)));
    detect.epochs.push_back(Epoch(T0 + 300, ET_FUEL1, 0));  // not a fix: no speed
    EXPECT_TRUE(detect({Seg(T0, T0 + 600, 70, 40, 1)}).empty());
    // Shorter than 120 s: nothing lies inside the window, so the vehicle counts as standing.
    EXPECT_EQ(detect({Seg(T0, T0 + 110, 70, 40, 1)}), CFuelBreaks{Break(T0, T0 + 110, -30, 40)});
    detect.bOnStop = false;
    EXPECT_EQ(detect({Seg(T0, T0 + 600, 70, 40, 1)}), CFuelBreaks{Break(T0, T0 + 600, -30, 40)});
}

TEST(FuelBreakStop, WindowAndMeanSpeed)
{
    const std::vector<CMapEpoch> fixes = {Epoch(T0 + 59, ET_OK, Knots100(100)), Epoch(T0 + 60, ET_OK, Knots100(4)),
                                          Epoch(T0 + 200, ET_OK, Knots100(5.5)), Epoch(T0 + 240, ET_OK, Knots100(100)),
                                          Epoch(T0 + 241, ET_OK, Knots100(100)), Epoch(T0 + 100, ET_FUEL1, 50000)};
    // Inside [start + 60, end - 60] lie the fixes at +60 and +200 (and +240 for end +300).
    EXPECT_TRUE(IsStandingBetween(CTime32(T0), CTime32(T0 + 260), fixes));   // mean 4.75 km/h
    EXPECT_FALSE(IsStandingBetween(CTime32(T0), CTime32(T0 + 300), fixes));  // the 100 km/h fix joins
    EXPECT_TRUE(IsStandingBetween(CTime32(T0), CTime32(T0 + 100), fixes));   // empty window
    EXPECT_TRUE(IsStandingBetween(CTime32(T0), CTime32(T0 + 300), {}));
}

TEST(FuelBreakDetect, NoPiecesNoBreaks)
{
    CFuelBreaks breaks{Break(1, 2, 3, 4)};
    DetectFuelBreaks({}, {}, 5, 17, 100, breaks, true, 5, false);
    EXPECT_EQ(breaks, CFuelBreaks{Break(1, 2, 3, 4)});
}

namespace {

CTrajSegment Segment(int32_t t0, int32_t t1)
{
    CTrajSegment s;
    s.tTime0 = t0;
    s.tTime1 = t1;
    return s;
}

} // namespace

TEST(FuelBreakSegments, AssignLevelsAroundBreaks)
{
    std::vector<CTrajSegment> segs = {Segment(0, 250), Segment(250, 500), Segment(500, 600)};
    AssignFuelBreaks({Break(100, 200, 30, 50), Break(300, 400, -20, 60), Break(500, 520, -20, 10),
                      Break(700, 800, 25, 10)},
                     segs);
    EXPECT_EQ(segs[0].nFuel0, 50);
    EXPECT_EQ(segs[0].tFuel0, CTime32(100));
    EXPECT_EQ(segs[0].nFuel1, 80);
    EXPECT_EQ(segs[0].tFuel1, CTime32(200));
    EXPECT_EQ(segs[1].nFuel0, 80);
    EXPECT_EQ(segs[1].tFuel0, CTime32(300));
    EXPECT_EQ(segs[1].nFuel1, 60);
    EXPECT_EQ(segs[1].tFuel1, CTime32(400));
    // A break at a segment's end time belongs to the next one.
    EXPECT_EQ(segs[2].nFuel0, 30);
    EXPECT_EQ(segs[2].tFuel0, CTime32(500));
}

TEST(FuelBreakSegments, KeepsTheEarliestStartAndTheLatestEnd)
{
    std::vector<CTrajSegment> segs = {Segment(0, 1000)};
    AssignFuelBreaks({Break(300, 400, 30.7, 20.9), Break(100, 200, -10, 40), Break(500, 600, -5.5, 45.2)}, segs);
    EXPECT_EQ(segs[0].nFuel0, 50);  // the drain at 100 starts earlier than the refuel at 300
    EXPECT_EQ(segs[0].tFuel0, CTime32(100));
    EXPECT_EQ(segs[0].nFuel1, 45);  // truncated
    EXPECT_EQ(segs[0].tFuel1, CTime32(600));
}

// The segment a break goes to is the first that holds its start, found by bisection when the
// segments run forward and by a scan else: the same either way, gaps and overlaps included.
TEST(FuelBreakSegments, TheFirstSegmentHoldingTheStartTakesTheBreak)
{
    std::mt19937 rng(90);
    auto scan = [](const CFuelBreaks& breaks, std::vector<CTrajSegment> segs) {
        for (const CFuelBreak& b : breaks)
            for (CTrajSegment& s : segs)
                if (s.tTime0 <= b.tStart && b.tStart < s.tTime1)
                {
                    if (s.nFuel0 < 0 || s.tFuel0 > b.tStart)
                    {
                        s.nFuel0 = int32_t(b.LevelBefore());
                        s.tFuel0 = b.tStart;
                    }
                    if (s.nFuel1 < 0 || s.tFuel1 < b.tEnd)
                    {
                        s.nFuel1 = int32_t(b.LevelAfter());
                        s.tFuel1 = b.tEnd;
                    }
                    break;
                }
        return segs;
    };
    for (int round = 0; round < 200; ++round)
    {
        std::vector<CTrajSegment> segs;
        int32_t t = 0;
        const int nSegs = int(rng() % 40);
        for (int i = 0; i < nSegs; ++i)
        {
            // Joined, with a gap, empty, or overlapping the one before.
            const int32_t t0 = std::max<int32_t>(0, t + int32_t(rng() % 7) * 10 - 20);
            const int32_t t1 = t0 + int32_t(rng() % 5) * 30;
            segs.push_back(Segment(t0, t1));
            t = t1;
        }
        if (round % 4 == 3 && segs.size() > 1)
            std::swap(segs.front(), segs.back());  // out of order
        CFuelBreaks breaks;
        for (int i = int(rng() % 12); i > 0; --i)
        {
            const int32_t t0 = int32_t(rng() % uint32_t(t + 40));
            breaks.push_back(Break(t0, t0 + int32_t(rng() % 90), double(int(rng() % 80)) - 40, 50));
        }
        std::vector<CTrajSegment> got = segs;
        AssignFuelBreaks(breaks, got);
        const std::vector<CTrajSegment> want = scan(breaks, segs);
        for (size_t i = 0; i < segs.size(); ++i)
        {
            EXPECT_EQ(got[i].nFuel0, want[i].nFuel0) << round << ' ' << i;
            EXPECT_EQ(got[i].tFuel0, want[i].tFuel0) << round << ' ' << i;
            EXPECT_EQ(got[i].nFuel1, want[i].nFuel1) << round << ' ' << i;
            EXPECT_EQ(got[i].tFuel1, want[i].tFuel1) << round << ' ' << i;
        }
    }
}

TEST(FuelBreakSegments, ChartSeriesAppend)
{
    std::vector<CTrajSegment> segs = {Segment(0, 1000)};
    std::vector<CF2DPoint> fills{CF2DPoint(1, 1)}, drains;
    std::vector<double> fillLevels, fillDurations, drainLevels, drainDurations;
    FillFuelBreakSeries({Break(100, 200, 30, 50), Break(300, 420, -20, 60)}, fills, drains, fillLevels, fillDurations,
                        drainLevels, drainDurations, segs);
    EXPECT_EQ(fills, (std::vector<CF2DPoint>{CF2DPoint(1, 1), CF2DPoint(100, 30)}));
    EXPECT_EQ(fillLevels, std::vector<double>{50});
    EXPECT_EQ(fillDurations, std::vector<double>{100});
    EXPECT_EQ(drains, std::vector<CF2DPoint>{CF2DPoint(420, 20)});
    EXPECT_EQ(drainLevels, std::vector<double>{60});
    EXPECT_EQ(drainDurations, std::vector<double>{120});
    EXPECT_EQ(segs[0].nFuel0, 50);
    EXPECT_EQ(segs[0].nFuel1, 60);

    // No breaks: nothing changes.
    std::vector<CTrajSegment> untouched = {Segment(0, 1000)};
    FillFuelBreakSeries({}, fills, drains, fillLevels, fillDurations, drainLevels, drainDurations, untouched);
    EXPECT_EQ(fills.size(), 2u);
    EXPECT_EQ(untouched[0].nFuel0, -1);
    EXPECT_EQ(untouched[0].nFuel1, -1);
}

TEST(FuelBreakSegments, SetFuelLevelsFromSamples)
{
    const std::vector<CRoverFuelLevelItem> samples = {{90, 70}, {100, 60}, {150, 55}, {200, 50}, {201, 49}};
    CTrajSegment seg = Segment(100, 200), next = Segment(200, 300);
    seg.SetFuelLevels(samples, CTime32(100), CTime32(200), &next);
    EXPECT_EQ(seg.nFuel1, 50);
    EXPECT_EQ(seg.tFuel1, CTime32(200));
    EXPECT_EQ(next.nFuel0, 50);
    EXPECT_EQ(next.tFuel0, CTime32(200));

    CTrajSegment lone = Segment(0, 50);
    lone.SetFuelLevels(samples, CTime32(0), CTime32(50), nullptr);
    EXPECT_EQ(lone.nFuel1, -1);
    lone.SetFuelLevels(samples, CTime32(0), CTime32(95), nullptr);
    EXPECT_EQ(lone.nFuel1, 70);
}

// ---------------------------------------------------------------------------------------------
// Series selection and the whole filter

TEST(FuelSeries, Kinds)
{
    const std::vector<CRoverFuelLevelItem> fuels = {{100, 40}, {200, 41}};
    const std::vector<CMapEpoch> epochs = {Epoch(10, ET_FUEL2, 30), Epoch(20, ET_OK, 99), Epoch(30, ET_FUEL2, 31),
                                           Epoch(40, ET_CONSUMPTION1, 40000), Epoch(50, ET_FUEL1, 7),
                                           Epoch(60, ET_CONSUMPTION1, 30000)};
    const CFuelSeries before = {CFuelSample(CTime32(1), 5)};

    CFuelSeries s = before;
    GetFuelSeries(0, epochs, fuels, s);
    EXPECT_EQ(s, (CFuelSeries{{CTime32(100), 40}, {CTime32(200), 41}}));
    GetFuelSeries(0, epochs, {}, s);
    EXPECT_TRUE(s.empty());

    s = before;
    GetFuelSeries(ET_FUEL2, epochs, fuels, s);
    EXPECT_EQ(s, (CFuelSeries{{CTime32(1), 5}, {CTime32(10), 30}, {CTime32(30), 31}}));

    // The running total goes past 65535 without wrapping.
    s = before;
    GetFuelSeries(ET_CONSUMPTION1, epochs, fuels, s);
    EXPECT_EQ(s, (CFuelSeries{{CTime32(1), 5}, {CTime32(40), 40000}, {CTime32(60), 70000}}));

    for (int kind : {int(ET_FUEL3), int(ET_CONSUMPTION5), 1, 30, 255})
    {
        s = before;
        GetFuelSeries(kind, epochs, fuels, s);
        EXPECT_EQ(s, before) << kind;
    }
}

TEST(FuelBuild, ShortSeriesLeavesTheBreaks)
{
    const CFuelBreaks old{Break(1, 2, 3, 4)};
    for (const CFuelSeries& s : {CFuelSeries{}, CFuelSeries{{CTime32(5), 10}}})
    {
        CFuelLineSegs segs{Seg(1, 2, 3, 4)};
        CFuelBreaks breaks = old;
        BuildFuelLineSegs(segs, s, {}, breaks, 5, 17, 100, false, 5, false, true);
        EXPECT_TRUE(segs.empty());
        EXPECT_EQ(breaks, old);
    }
}

TEST(FuelBuild, ClearFlagEmptiesOrAppends)
{
    const CFuelSeries s = {{CTime32(0), 20}, {CTime32(60), 20}, {CTime32(120), 80}, {CTime32(180), 80}};
    CFuelLineSegs segs;
    CFuelBreaks breaks{Break(1, 2, 3, 4)};
    BuildFuelLineSegs(segs, s, {}, breaks, 5, 17, 100, false, 5, false, false);
    EXPECT_EQ(breaks, (CFuelBreaks{Break(1, 2, 3, 4), Break(60, 120, 60, 20)}));
    BuildFuelLineSegs(segs, s, {}, breaks, 5, 17, 100, false, 5, false, true);
    EXPECT_EQ(breaks, (CFuelBreaks{Break(60, 120, 60, 20)}));
    EXPECT_EQ(segs.size(), 3u);
}

namespace {

// One day of a vehicle: samples and fixes every 30 s with sensor noise of +-1 litre.
// 00:00-06:00 stands at 150 l; 06:00-10:00 drives (7.2 l/h); 10:00 refuels 120 l in 3 min;
// drives 10:30-14:00; stands 14:00-15:00 and loses 50 l in 5 min from 14:20; drives
// 15:00-20:00 and loses 40 l in 4 min from 17:00 at full speed; stands after 20:00.
struct SyntheticDay
{
    CFuelSeries series;
    std::vector<CMapEpoch> epochs;

    explicit SyntheticDay(int32_t tDay)
    {
        std::mt19937 rng(2024);
        double level = 150;
        for (int32_t s = 0; s < 86400; s += 30)
        {
            const double h = s / 3600.0;
            const bool bMoving = (h >= 6 && h < 10) || (h >= 10.5 && h < 14) || (h >= 15 && h < 20);
            if (bMoving)
                level -= 0.002 * 30;
            if (h >= 10 && h < 10 + 3 / 60.0)
                level += 120.0 / 6;
            if (h >= 14 + 20 / 60.0 && h < 14 + 25 / 60.0)
                level -= 50.0 / 10;
            if (h >= 17 && h < 17 + 4 / 60.0)
                level -= 40.0 / 8;
            const int noise = int(rng() % 3) - 1;
            series.emplace_back(CTime32(tDay + s), uint32_t(std::lround(level)) + noise);
            epochs.push_back(Epoch(tDay + s, ET_OK, bMoving ? Knots100(60) : 0));
        }
    }
};

} // namespace

TEST(FuelBuild, SyntheticDayGivesItsRefuelAndDrains)
{
    const int32_t tDay = 1'700'000'000 - 1'700'000'000 % 86400;
    const SyntheticDay day(tDay);
    auto near = [](double v, double expected, double tol) { return std::fabs(v - expected) <= tol; };

    CFuelLineSegs segs;
    CFuelBreaks breaks;
    // A 300-litre tank, minimum refuel 15 l, minimum drain 30 l, no rounding.
    BuildFuelLineSegs(segs, day.series, day.epochs, breaks, 15, 30, 300, false, 5, false, true);
    ASSERT_EQ(breaks.size(), 3u) << testing::PrintToString(breaks);
    EXPECT_TRUE(near(breaks[0].dChange, 120, 4)) << breaks[0].dChange;
    EXPECT_TRUE(near(breaks[0].tStart.GetTime(), tDay + 10 * 3600, 60));
    EXPECT_TRUE(near(breaks[0].dLevel, 121, 4));
    EXPECT_TRUE(near(breaks[1].dChange, -50, 4)) << breaks[1].dChange;
    EXPECT_TRUE(near(breaks[1].tStart.GetTime(), tDay + 14 * 3600 + 20 * 60, 60));
    EXPECT_TRUE(near(breaks[2].dChange, -40, 4)) << breaks[2].dChange;
    EXPECT_TRUE(near(breaks[2].tStart.GetTime(), tDay + 17 * 3600, 60));

    // Drains only at stops: the one while driving goes.
    BuildFuelLineSegs(segs, day.series, day.epochs, breaks, 15, 30, 300, false, 5, true, true);
    ASSERT_EQ(breaks.size(), 2u) << testing::PrintToString(breaks);
    EXPECT_GT(breaks[0].dChange, 0);
    EXPECT_TRUE(near(breaks[1].dChange, -50, 4));
}
