#pragma once
// The fuel-level filter: a vehicle's fuel series is fitted with straight pieces that follow it
// within 2 litres; refuel and drain detection (FuelBreak.h) works on those pieces.
// UI thread only.

#include "core/Time32.h"
#include "history/RoverMapDataItem.h"

#include <cstdint>
#include <vector>

struct CFuelBreak;
struct CMapEpoch;

namespace FuelFilters {

// Tolerance of a piece around the samples it spans, litres.
constexpr double c_dTolerance = 2.0;
// A gap longer than this between two samples gets a hold point, seconds.
constexpr int32_t c_nHoldGap = 900;
// A piece never grows across a sample interval longer than this, seconds.
constexpr int32_t c_nMaxInterval = 3600;

// One point of a fuel series in memory. The level is 32-bit so that the running total of a
// consumption channel does not wrap; stored samples (CRoverFuelLevelItem) stay 16-bit.
struct CFuelSample
{
    CTime32 t;
    uint32_t nLevel = 0;

    CFuelSample() = default;
    CFuelSample(CTime32 time, uint32_t level) : t(time), nLevel(level) {}
    CFuelSample(const CRoverFuelLevelItem& item) : t(item.GetTime()), nLevel(item.wLevel) {}
    bool operator==(const CFuelSample&) const = default;
};
// In ascending time order.
using CFuelSeries = std::vector<CFuelSample>;

// Readings that are no level whatever the series: the full scale of a saturated 12-bit sensor
// and the 16-bit "no reading".
constexpr uint32_t c_nSensorFullScale = 4095;
constexpr uint32_t c_nNoReading = 0xFFFF;
inline bool IsOffScale(uint32_t nLevel)
{
    return nLevel == c_nSensorFullScale || nLevel == c_nNoReading;
}

CFuelSeries ToFuelSeries(const std::vector<CRoverFuelLevelItem>& items);

// One straight piece of a series. Consecutive pieces share a point.
struct CFuelLineSeg
{
    CTime32 tStart;
    CTime32 tEnd;
    double dStartLevel = 0.0;
    double dEndLevel = 0.0;
    int32_t nIntervals = 0;  // sample intervals the piece spans

    CFuelLineSeg() = default;
    CFuelLineSeg(const CFuelSample& first, const CFuelSample& last, int32_t intervals)
        : tStart(first.t), tEnd(last.t), dStartLevel(double(first.nLevel)), dEndLevel(double(last.nLevel)),
          nIntervals(intervals)
    {
    }

    // The level of the piece's line at t; infinite or NaN when both times are equal.
    double LevelAt(CTime32 t) const
    {
        return (dEndLevel - dStartLevel) / double((tEnd - tStart).GetTotalSeconds()) *
                   double((t - tStart).GetTotalSeconds()) +
               dStartLevel;
    }
    bool operator==(const CFuelLineSeg&) const = default;
};
using CFuelLineSegs = std::vector<CFuelLineSeg>;

// The series the fit works on: every gap longer than c_nHoldGap gets a point one second
// before its end at the level before it, so a change across a gap shows as a step at its end.
CFuelSeries AddHoldPoints(const CFuelSeries& series);

// Empties segs and fits the series (hold points added) with pieces, greedily from the left:
// a piece runs through its two end points, keeps every point it spans within c_dTolerance and,
// from two intervals on, never takes in an interval longer than c_nMaxInterval. Nothing for
// fewer than two samples. Linear in the number of samples.
void FitFuelLineSegs(CFuelLineSegs& segs, const CFuelSeries& series);

// Series kinds of GetFuelSeries besides the record kinds of the fuel and consumption channels.
constexpr int c_nSeriesFuelSamples = 0;

// The series a chart or a detection works on, from a vehicle's loaded records and fuel
// samples: kind 0 replaces the series by the samples; ET_FUEL1 .. ET_FUEL5 append the
// channel's readings; ET_CONSUMPTION1 .. ET_CONSUMPTION5 append the running total of the
// channel's readings. Any other kind leaves the series as it is.
void GetFuelSeries(int nKind, const std::vector<CMapEpoch>& epochs, const std::vector<CRoverFuelLevelItem>& fuels,
                   CFuelSeries& series);

// Fits the series into segs and, when it has two samples or more, detects its refuels and
// drains (DetectFuelBreaks, FuelBreak.h) into breaks, emptied first when bClearBreaks is set.
// The records cover the same period; minimums and volume are litres, the step whole litres.
void BuildFuelLineSegs(CFuelLineSegs& segs, const CFuelSeries& series, const std::vector<CMapEpoch>& epochs,
                       std::vector<CFuelBreak>& breaks, double dMinFill, double dMinDrain, int nTankVolume,
                       bool bRoundFills, int nRoundStep, bool bDetectDisOnStop, bool bClearBreaks);

} // namespace FuelFilters
