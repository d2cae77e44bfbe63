/*
 * Turns the straight pieces of a fuel series into refuels and drains and hands these to trip
 * segments and chart series. Neighbouring pieces are first joined in one pass from the left and
 * each result is judged by its net change, so a dip that recovers cancels out before the minimums
 * apply. Detection only appends to the caller's list; segments and chart read that list, so it has
 * to be filled first.
 */
#include "history/FuelBreak.h"

#include "history/TrajSegment.h"
#include "history/MapEpoch.h"

#include <algorithm>
#include <cmath>

using namespace FuelBreaks;
using FuelFilters::CFuelLineSegs;

namespace {

// A piece during detection: x = start time, y = duration, z = change.
struct CWorkPiece
{
    CF3DPoint pt;
    double dStartLevel = 0;
    double dEndLevel = 0;
    int32_t nIntervals = 0;

    bool Rises() const { return pt.z > 0; }
    bool Falls() const { return pt.z < 0; }
    // The floor of one second keeps a piece whose two times are equal from dividing by zero: 5
    // litres in 0 s give a rate of 5.
    double MergeRate() const { return std::fabs(pt.z) / std::max(std::fabs(pt.y), 1.0); }
};

// p may already be several pieces joined, its rate then being their average. Each merging rule
// needs p to be fast, above 2 litres a minute, so nothing joins a flat or slow p.
bool ShouldMerge(const CWorkPiece& p, const CWorkPiece& c)
{
    if (c.pt.x > p.pt.x + p.pt.y)
        return false;
    const bool bFastFall = p.Falls() && p.MergeRate() > c_dFastRate;
    // After a fast rise of 50 litres a fast fall of 8 is joined (below 0.2 * 50 = 10), leaving 42;
    // a fall of 12 only if both together last under 180 s.
    const bool bFastRise = p.Rises() && p.MergeRate() > c_dFastRate;
    // A sensor that dips and recovers at once.
    if (bFastFall && c.Rises() && c.MergeRate() > c_dFastRate)
        return true;
    // A refuel seen as several rises.
    if (bFastRise && c.Rises() && (p.pt.y < c_nShortPiece || c.pt.y < c_nShortPiece))
        return true;
    // The level settling back after a refuel.
    if (bFastRise && c.Falls() && c.MergeRate() > c_dFastRate)
        return std::fabs(c.pt.z) < c_dSmallFall * p.pt.z || p.pt.y + c.pt.y < c_nShortPair;
    // One drain seen as several falls.
    if (bFastFall && c.Falls() && c.MergeRate() > c_dSlowFallRate && p.pt.y < c_nShortPiece &&
        c.pt.y < c_nShortPiece)
        return true;
    return false;
}

std::vector<CWorkPiece> MergePieces(const CFuelLineSegs& segs)
{
    // Each merged piece takes the place of the previous one and is compared next with the piece
    // that follows; it is never compared again with the one before it.
    std::vector<CWorkPiece> out;
    out.reserve(segs.size());
    for (const auto& seg : segs)
    {
        CWorkPiece c;
        c.pt = CF3DPoint(seg.tStart.GetTime(), (seg.tEnd - seg.tStart).GetTotalSeconds(),
                         seg.dEndLevel - seg.dStartLevel);
        c.dStartLevel = seg.dStartLevel;
        c.dEndLevel = seg.dEndLevel;
        c.nIntervals = seg.nIntervals;
        if (!out.empty() && ShouldMerge(out.back(), c))
        {
            // Start time and start level stay those of the first piece, so the change remains end
            // minus start: 20 to 60, then 60 to 55, gives +35.
            CWorkPiece& p = out.back();
            p.pt.y += c.pt.y;
            p.pt.z += c.pt.z;
            p.dEndLevel = c.dEndLevel;
            p.nIntervals += c.nIntervals;
        }
        else
            out.push_back(c);
    }
    return out;
}

CTime32 EndOf(const CWorkPiece& p)
{
    return CTime32(int32_t(p.pt.x + p.pt.y));
}

} // namespace

bool IsStandingBetween(CTime32 tStart, CTime32 tEnd, const std::vector<CMapEpoch>& epochs)
{
    const int64_t from = int64_t(tStart.GetTime()) + c_nStopMargin;
    // In a drain shorter than 120 s the two margins cross, no fix qualifies and the vehicle counts
    // as standing.
    const int64_t to = int64_t(tEnd.GetTime()) - c_nStopMargin;
    double dSum = 0;
    int nCount = 0;
    for (const CMapEpoch& e : epochs)
    {
        // Fuel channel records keep their reading in wValue1, so only ET_OK records may enter the
        // speed average.
        if (e.nType != ET_OK || e.t.GetTime() < from || e.t.GetTime() > to)
            continue;
        dSum += double(e.wValue1) * c_dKnot / 100;
        ++nCount;
    }
    return nCount == 0 || dSum / nCount < c_dStopSpeed;
}

void DetectFuelBreaks(const CFuelLineSegs& segs, const std::vector<CMapEpoch>& epochs, double dMinFill,
                      double dMinDrain, int nTankVolume, CFuelBreaks& breaks, bool bRoundFills, int nRoundStep,
                      bool bDetectDisOnStop)
{
    const double dFullTolerance = std::min(dMinFill, c_dFullTankTolerance);
    for (const CWorkPiece& p : MergePieces(segs))
    {
        const double dChange = p.pt.z;
        const CTime32 tStart(int32_t(p.pt.x));
        if (dChange < -dMinDrain)
        {
            const bool bFast = p.pt.y == 0 || std::fabs(dChange) / std::fabs(p.pt.y) >= c_dFastRate;
            // A slow fall within one sample interval still counts, as the samples don't show how
            // fast the fuel went between them: 20 litres over 800 s is only 0.025 per second. The
            // stop test comes last because it scans all records.
            if ((bFast || p.nIntervals < 2) && (!bDetectDisOnStop || IsStandingBetween(tStart, EndOf(p), epochs)))
                breaks.push_back({tStart, EndOf(p), dChange, p.dEndLevel});
        }
        if (dChange > dMinFill)
        {
            double dFill = dChange;
            // Sensors read the full tank poorly: a refuel that ends near it keeps its change.
            if (bRoundFills && nRoundStep > 0 && std::fabs(p.dStartLevel + dChange - nTankVolume) > dFullTolerance)
            {
                // With a step of 10, a change of 42 becomes 40; a tie such as 45 goes up to 50.
                const double v = std::floor(dChange / nRoundStep) * nRoundStep;
                const double w = v + nRoundStep;
                dFill = std::fabs(v - dChange) < std::fabs(w - dChange) ? v : w;
                // A refuel under half a step rounds to nothing and is dropped, even beyond
                // dMinFill: 20 litres with a step of 50.
                if (dFill == 0)
                    continue;
            }
            breaks.push_back({tStart, EndOf(p), dFill, p.dStartLevel});
        }
    }
}

void AssignFuelBreaks(const CFuelBreaks& breaks, std::vector<CTrajSegment>& segments)
{
    if (breaks.empty())
        return;
    // Segments whose starts and ends both go forward (a track's): those starting by a time make
    // a prefix, those ending after it a suffix, so the first holding it is found by bisection.
    const bool bInOrder =
        std::adjacent_find(segments.begin(), segments.end(), [](const CTrajSegment& a, const CTrajSegment& b) {
            return b.tTime0 < a.tTime0 || b.tTime1 < a.tTime1;
        }) == segments.end();
    for (const CFuelBreak& b : breaks)
    {
        auto holds = [&](const CTrajSegment& s) { return s.tTime0 <= b.tStart && b.tStart < s.tTime1; };
        auto it = segments.end();
        if (bInOrder)
        {
            it = std::upper_bound(segments.begin(), segments.end(), b.tStart,
                                  [](CTime32 t, const CTrajSegment& s) { return t < s.tTime1; });
            // The segment found may start after the break, which then lies in a gap; later
            // segments start no earlier, so none holds it.
            if (it != segments.end() && !holds(*it))
                it = segments.end();
        }
        else
            it = std::find_if(segments.begin(), segments.end(), holds);
        if (it == segments.end())
            continue;
        // A negative level means not set. The earliest start decides nFuel0 and the latest end
        // nFuel1, so breaks with distinct times may come in any order.
        if (it->nFuel0 < 0 || it->tFuel0 > b.tStart)
        {
            it->nFuel0 = int32_t(b.LevelBefore());
            it->tFuel0 = b.tStart;
        }
        if (it->nFuel1 < 0 || it->tFuel1 < b.tEnd)
        {
            it->nFuel1 = int32_t(b.LevelAfter());
            it->tFuel1 = b.tEnd;
        }
    }
}

void FillFuelBreakSeries(const CFuelBreaks& breaks, std::vector<CF2DPoint>& fillPoints,
                         std::vector<CF2DPoint>& drainPoints, std::vector<double>& fillLevels,
                         std::vector<double>& fillDurations, std::vector<double>& drainLevels,
                         std::vector<double>& drainDurations, std::vector<CTrajSegment>& segments)
{
    AssignFuelBreaks(breaks, segments);
    for (const CFuelBreak& b : breaks)
    {
        const double dDuration = (b.tEnd - b.tStart).GetTotalSeconds();
        if (b.dChange > 0)
        {
            // Each refuel adds one entry to all three fill vectors, so vectors of equal length on
            // entry stay aligned by index.
            fillPoints.emplace_back(b.tStart.GetTime(), b.dChange);
            fillLevels.push_back(b.dLevel);
            fillDurations.push_back(dDuration);
        }
        else
        {
            drainPoints.emplace_back(b.tEnd.GetTime(), std::fabs(b.dChange));
            drainLevels.push_back(b.dLevel);
            drainDurations.push_back(dDuration);
        }
    }
}
