#pragma once
// Refuel and drain detection over the straight pieces of a fuel series (FuelFilters.h), and
// the use of the detected breaks by trip segments and the fuel chart. UI thread only.

#include "core/F2DPoint.h"
#include "core/Time32.h"
#include "history/FuelFilters.h"

#include <vector>

struct CMapEpoch;
class CTrajSegment;

// One detected refuel (change > 0) or drain (change < 0); times are whole seconds.
struct CFuelBreak
{
    CTime32 tStart;      // start of its first piece
    CTime32 tEnd;        // end of its last piece
    double dChange = 0;  // litres
    double dLevel = 0;   // the lower level: before a refuel, after a drain

    double LevelBefore() const { return dChange > 0 ? dLevel : dLevel - dChange; }
    double LevelAfter() const { return dChange > 0 ? dLevel + dChange : dLevel; }
    bool operator==(const CFuelBreak&) const = default;
};
using CFuelBreaks = std::vector<CFuelBreak>;

namespace FuelBreaks {

// Rates in litres per second.
constexpr double c_dFastRate = 1.0 / 30;
constexpr double c_dSlowFallRate = 0.2 * c_dFastRate;
constexpr int32_t c_nShortPiece = 900;   // seconds
constexpr int32_t c_nShortPair = 180;    // seconds
constexpr double c_dSmallFall = 0.2;     // of the preceding rise
constexpr double c_dFullTankTolerance = 10.0;
constexpr int32_t c_nStopMargin = 60;    // seconds at each end of a drain
constexpr double c_dStopSpeed = 5.0;     // km/h
constexpr double c_dKnot = 1.852;        // km/h

} // namespace FuelBreaks

// Merges neighbouring pieces by the four rules, then appends a drain for every fast fall
// beyond dMinDrain (with bDetectDisOnStop only while the vehicle stood) and a refuel for every
// rise beyond dMinFill, rounded to a multiple of nRoundStep litres when bRoundFills is set and
// it does not end near the full tank. A step of 0 or less means no rounding. The records serve
// only the stop test.
void DetectFuelBreaks(const FuelFilters::CFuelLineSegs& segs, const std::vector<CMapEpoch>& epochs, double dMinFill,
                      double dMinDrain, int nTankVolume, CFuelBreaks& breaks, bool bRoundFills, int nRoundStep,
                      bool bDetectDisOnStop);

// True when the fixes between tStart + 60 s and tEnd - 60 s average below 5 km/h, or there
// are none.
bool IsStandingBetween(CTime32 tStart, CTime32 tEnd, const std::vector<CMapEpoch>& epochs);

// Sets the fuel levels and their times of the segments that contain a break's start.
void AssignFuelBreaks(const CFuelBreaks& breaks, std::vector<CTrajSegment>& segments);

// AssignFuelBreaks, then appends the chart's bar series: refuels at their start with the change
// as height, drains at their end with the fall as height; levels and durations beside them.
void FillFuelBreakSeries(const CFuelBreaks& breaks, std::vector<CF2DPoint>& fillPoints,
                         std::vector<CF2DPoint>& drainPoints, std::vector<double>& fillLevels,
                         std::vector<double>& fillDurations, std::vector<double>& drainLevels,
                         std::vector<double>& drainDurations, std::vector<CTrajSegment>& segments);
