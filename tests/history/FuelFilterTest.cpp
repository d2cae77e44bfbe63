// The fuel-level fit: hold points across gaps, the greedy straight pieces within 2 litres, the
// longest interval inside a piece, and the same pieces as the plain quadratic fit.

#include "FuelTestSupport.h"

#include "history/FuelFilters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

using namespace FuelFilters;


namespace {

// Points are {seconds, level} pairs and are kept in the order given, without sorting, so a test
// must list them by rising time.
CFuelSeries Series(std::initializer_list<std::pair<int32_t, uint32_t>> points)
{
    CFuelSeries s;
    for (auto [t, level] : points)
        s.emplace_back(CTime32(t), level);
    return s;
}

// Levels `step` seconds apart from t = 0.
CFuelSeries Evenly(int32_t step, std::initializer_list<uint32_t> levels)
{
    CFuelSeries s;
    int32_t t = 0;
    for (uint32_t level : levels)
    {
        s.emplace_back(CTime32(t), level);
        t += step;
    }
    return s;
}

CFuelLineSeg Seg(int32_t t0, int32_t t1, double l0, double l1, int32_t n)
{
    CFuelLineSeg seg;
    seg.tStart = t0;
    seg.tEnd = t1;
    seg.dStartLevel = l0;
    seg.dEndLevel = l1;
    seg.nIntervals = n;
    return seg;
}

// The list starts with a junk piece so that a fit which only appended to its output would fail
// each comparison made through this helper.
CFuelLineSegs Fit(const CFuelSeries& s)
{
    CFuelLineSegs segs{Seg(1, 2, 3, 4, 5)};  // must be emptied
    FitFuelLineSegs(segs, s);
    return segs;
}

// The plain form of the greedy fit: every extension re-checks every point of the candidate.
// Deviations are compared exactly: |dL(e) * dt(k) - dL(k) * dt(e)| > 2 * dt(e).
CFuelLineSegs QuadraticFit(const CFuelSeries& series)
{
    // First the hold points: a gap of 901 s or more gets a copy of the old level one second before
    // the next sample. Samples 0:50 and 1000:80 become 0:50, 999:50, 1000:80.
    CFuelSeries p;
    for (size_t i = 0; i < series.size(); ++i)
    {
        if (i > 0 && series[i].t.GetTime() - series[i - 1].t.GetTime() >= 901)
            p.emplace_back(CTime32(series[i].t.GetTime() - 1), series[i - 1].nLevel);
        p.push_back(series[i]);
    }
    CFuelLineSegs out;
    if (p.size() < 2)
        return out;
    // Tells whether one straight line from p[s] to p[e] may stand for all points between them.
    // With e = s + 1 it is always true, since both ends lie on the line, so a piece has at least
    // one interval.
    auto good = [&](size_t s, size_t e) {
        // Only the newest interval is tested, and not when it is the piece's first: a piece may
        // begin with an interval over 3600 s but may not grow by one.
        if (e - s >= 2 && p[e].t.GetTime() - p[e - 1].t.GetTime() > 3600)
            return false;
        // A level difference near 4e9 times a time difference near 2^32 would not fit in 64 bits.
        // Levels are widened to signed before subtracting, so a falling level gives a negative
        // difference.
        const __int128 dte = p[e].t.GetTime() - p[s].t.GetTime();
        const __int128 dle = int64_t(p[e].nLevel) - int64_t(p[s].nLevel);
        for (size_t k = s; k <= e; ++k)
        {
            const __int128 dtk = p[k].t.GetTime() - p[s].t.GetTime();
            const __int128 dlk = int64_t(p[k].nLevel) - int64_t(p[s].nLevel);
            // The distance from the line multiplied by dte, which avoids division and rounding.
            // For levels 10, 14, 14 a minute apart, the middle point gives 4 * 60 - 4 * 120 =
            // -240; the limit is 2 * 120 = 240, so it passes. With 10, 15, 14 it is 360 and fails.
            __int128 dev = dle * dtk - dlk * dte;
            if (dev < 0)
                dev = -dev;
            if (dev > 2 * dte)
                return false;
        }
        return true;
    };
    size_t s = 0;
    for (size_t e = 1; e < p.size(); ++e)
    {
        if (!good(s, e))
        {
            out.emplace_back(p[s], p[e - 1], int32_t(e - 1 - s));
            // The next piece starts at the last accepted point, so neighbours share it. Point e
            // needs no second check, because a single interval always fits.
            s = e - 1;
        }
    }
    // The last piece is still open when the loop ends. At least two points are present here, so it
    // is never empty.
    out.emplace_back(p[s], p.back(), int32_t(p.size() - 1 - s));
    return out;
}

} // namespace

TEST(FuelLineSeg, DefaultAndThroughTwoSamples)
{
    EXPECT_EQ(CFuelLineSeg(), Seg(0, 0, 0.0, 0.0, 0));
    const CFuelLineSeg seg(CFuelSample(CTime32(100), 10), CFuelSample(CTime32(200), 30), 4);
    EXPECT_EQ(seg, Seg(100, 200, 10.0, 30.0, 4));
    EXPECT_DOUBLE_EQ(seg.LevelAt(CTime32(150)), 20.0);
    // Time 250 lies past the end, and the line is extended rather than clamped: 10 + 20 * 150 /
    // 100 = 40.
    EXPECT_DOUBLE_EQ(seg.LevelAt(CTime32(250)), 40.0);
    EXPECT_FALSE(std::isfinite(Seg(5, 5, 10, 20, 1).LevelAt(CTime32(6))));
}

TEST(FuelFilterHoldPoints, OnlyGapsLongerThan900Seconds)
{
    EXPECT_EQ(AddHoldPoints(Series({{0, 50}, {900, 80}})), Series({{0, 50}, {900, 80}}));
    EXPECT_EQ(AddHoldPoints(Series({{0, 50}, {901, 80}})), Series({{0, 50}, {900, 50}, {901, 80}}));
    EXPECT_EQ(AddHoldPoints(Series({{0, 50}, {1000, 80}, {1060, 81}, {5000, 70}})),
              Series({{0, 50}, {999, 50}, {1000, 80}, {1060, 81}, {4999, 81}, {5000, 70}}));
}

struct FitCase
{
    // Becomes part of the test's name, so it must be unique and hold only characters GoogleTest
    // accepts there.
    const char* name;
    CFuelSeries series;
    CFuelLineSegs expected;
};

class FuelFitTable : public testing::TestWithParam<FitCase>
{
};

TEST_P(FuelFitTable, Pieces)
{
    EXPECT_EQ(Fit(GetParam().series), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, FuelFitTable,
    testing::Values(
        FitCase{"Empty", {}, {}},
        FitCase{"OneSample", Series({{10, 50}}), {}},
        FitCase{"TwoSamples", Series({{10, 50}, {70, 20}}), {Seg(10, 70, 50, 20, 1)}},
        FitCase{"GapHoldsTheLevel", Series({{0, 50}, {1000, 80}}),
                {Seg(0, 999, 50, 50, 1), Seg(999, 1000, 50, 80, 1)}},
        FitCase{"GapOf900IsNoGap", Series({{0, 50}, {900, 80}}), {Seg(0, 900, 50, 80, 1)}},
        FitCase{"NoiseWithinTolerance", Evenly(60, {10, 11, 13, 12}), {Seg(0, 180, 10, 12, 3)}},
        FitCase{"StepBreaksThePiece", Evenly(60, {10, 10, 15}),
                {Seg(0, 60, 10, 10, 1), Seg(60, 120, 10, 15, 1)}},
        FitCase{"SmallerStepStaysOnePiece", Evenly(60, {10, 11, 15}), {Seg(0, 120, 10, 15, 2)}},
        FitCase{"DeviationOfExactlyTwoIsAccepted", Evenly(60, {10, 14, 14}), {Seg(0, 120, 10, 14, 2)}},
        FitCase{"DeviationOfExactlyTwoOnAnOddSlope", Evenly(30, {10, 13, 12, 13}), {Seg(0, 90, 10, 13, 3)}},
        FitCase{"DeviationAboveTwoIsRejected", Evenly(60, {10, 15, 14}),
                {Seg(0, 60, 10, 15, 1), Seg(60, 120, 15, 14, 1)}},
        FitCase{"NoPieceGrowsAcrossALongInterval", Series({{0, 40}, {4000, 40}, {8000, 40}}),
                {Seg(0, 4000, 40, 40, 2), Seg(4000, 8000, 40, 40, 2)}},
        FitCase{"IntervalOf3600IsNotTooLong", Series({{0, 40}, {600, 40}, {4200, 40}, {4800, 40}}),
                {Seg(0, 4800, 40, 40, 4)}},
        FitCase{"InnerPointOutOfReachEndsThePiece", Evenly(60, {10, 12, 10, 8, 8, 8}),
                {Seg(0, 120, 10, 10, 2), Seg(120, 300, 10, 8, 3)}}),
    [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

TEST(FuelFilterFit, PiecesCoverTheSeriesWithSharedPoints)
{
    std::mt19937 rng(7);
    CFuelSeries s;
    int32_t t = 0;
    for (int i = 0; i < 3000; ++i)
    {
        // Steps of 20 to 1219 s, so some exceed 900 s and bring hold points into the check.
        t += 20 + int32_t(rng() % 1200);
        s.emplace_back(CTime32(t), 100 + rng() % 7);
    }
    const CFuelLineSegs segs = Fit(s);
    const CFuelSeries p = AddHoldPoints(s);
    ASSERT_FALSE(segs.empty());
    EXPECT_EQ(segs.front().tStart, p.front().t);
    EXPECT_EQ(segs.back().tEnd, p.back().t);
    int32_t intervals = 0;
    for (size_t i = 0; i < segs.size(); ++i)
    {
        intervals += segs[i].nIntervals;
        if (i > 0)
        {
            EXPECT_EQ(segs[i].tStart, segs[i - 1].tEnd);
            EXPECT_EQ(segs[i].dStartLevel, segs[i - 1].dEndLevel);
        }
    }
    // Pieces share their end points but no intervals, so the counts must add up to one less than
    // the number of points, hold points included.
    EXPECT_EQ(size_t(intervals), p.size() - 1);
}

// The fast fit must give exactly the pieces of the plain one.
TEST(FuelFilterFit, SameAsThePlainQuadraticFit)
{
    // The fixed seed repeats the same series on each run, so a reported round can be reproduced.
    std::mt19937 rng(12345);
    for (int round = 0; round < 200; ++round)
    {
        CFuelSeries s;
        int32_t t = 1'600'000'000;
        double level = 20 + rng() % 200;
        const int n = 2 + int(rng() % 300);
        for (int i = 0; i < n; ++i)
        {
            const unsigned pick = rng() % 100;
            // Gaps run from 901 to 5900 s, on both sides of the 3600 s limit.
            if (pick < 3)
                t += 901 + int32_t(rng() % 5000);  // a gap
            else
                t += 1 + int32_t(rng() % 120);
            if (pick >= 3 && pick < 6)
                level += double(rng() % 60) - 20;  // a refuel or a drain
            level -= 0.05 * double(rng() % 3);     // slow consumption
            level = std::max(level, 0.0);
            // Noise of up to 3 either way straddles the tolerance of 2, so pieces both grow and
            // break.
            const int noise = int(rng() % 7) - 3;
            // Clamped while still signed; a negative sum cast to unsigned would become a huge
            // level.
            s.emplace_back(CTime32(t), uint32_t(std::max(0, int(level) + noise)));
        }
        ASSERT_EQ(Fit(s), QuadraticFit(s)) << "round " << round;
    }
}

TEST(FuelFilterFit, LargeLevelsDoNotOverflow)
{
    // Running totals of consumption reach far past 16 bits.
    CFuelSeries s = Series({{0, 4'000'000'000u}, {60, 4'000'000'002u}, {120, 4'000'000'000u}, {180, 4'000'000'010u}});
    EXPECT_EQ(Fit(s), QuadraticFit(s));
    EXPECT_EQ(Fit(s).size(), 2u);
}

// A month of samples every 30 s on one straight line is one piece; a fit that re-checked
// every point of a piece on each extension would not end in a test's time.
TEST(FuelFilterFit, LongStraightSeriesIsOnePiece)
{
    CFuelSeries s;
    // Levels cycle through 500, 501 and 502, so no sample can be more than 2 from a line between
    // two of them, and steps of 30 s add no hold points.
    for (int32_t i = 0; i < 30 * 2880; ++i)
        s.emplace_back(CTime32(i * 30), 500 + (i % 3));
    const CFuelLineSegs segs = Fit(s);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].nIntervals, 30 * 2880 - 1);
}
