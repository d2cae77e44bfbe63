#include "history/FuelFilters.h"

#include "history/FuelBreak.h"
#include "history/MapEpoch.h"

#include <algorithm>
#include <cstdlib>

namespace FuelFilters {

namespace {

// Levels and times are whole numbers, so the tolerance test is made exactly in integers; a
// deviation of exactly the tolerance is accepted whatever the rounding of a division would say.
constexpr int64_t c_nToleranceWhole = 2;
static_assert(double(c_nToleranceWhole) == c_dTolerance);

using Wide = __int128;

// A slope dL / dt with dt > 0.
struct CSlope
{
    int64_t num = 0;
    int64_t den = 1;
};

// A gap after which the level before is held until a second before the next sample.
bool NeedsHoldPoint(const CFuelSample& a, const CFuelSample& b)
{
    return (b.t - a.t).GetTotalSeconds() > c_nHoldGap;
}

CSlope MakeSlope(int64_t num, int64_t den)
{
    return den < 0 ? CSlope{-num, -den} : CSlope{num, den};
}

bool Less(const CSlope& a, const CSlope& b)
{
    return Wide(a.num) * b.den < Wide(b.num) * a.den;
}

// The points a piece starting at one point may span. A line through the start point with slope
// m keeps an inner point k (dt = t(k) - t(s), dL = L(k) - L(s)) within the tolerance exactly
// when m * dt lies in [dL - tol, dL + tol]: every inner point narrows an interval of slopes.
// Testing a candidate end point is then a test of its slope against that interval, so each
// extension costs O(1) instead of a pass over the whole piece.
class CSlopeWindow
{
public:
    explicit CSlopeWindow(const CFuelSample& start) : m_t(start.t.GetTime()), m_level(start.nLevel) {}

    bool Accepts(const CFuelSample& end) const
    {
        const int64_t dt = int64_t(end.t.GetTime()) - m_t;
        const int64_t dl = int64_t(end.nLevel) - m_level;
        if (dt == 0)
            // The slope is infinite (or undefined): every inner point at another time is
            // infinitely far off, one at the same time gives an undefined deviation, which never
            // rejects.
            return dl == 0 || !m_bAnyTimed;
        if (m_bOffAtStart)
            return false;
        const CSlope m = MakeSlope(dl, dt);
        if (m_bLow && Less(m, m_low))
            return false;
        if (m_bHigh && Less(m_high, m))
            return false;
        return true;
    }

    void AddInner(const CFuelSample& p)
    {
        const int64_t dt = int64_t(p.t.GetTime()) - m_t;
        const int64_t dl = int64_t(p.nLevel) - m_level;
        if (dt == 0)
        {
            // The line passes the start level here whatever its slope.
            if (std::llabs(dl) > c_nToleranceWhole)
                m_bOffAtStart = true;
            return;
        }
        m_bAnyTimed = true;
        CSlope lo = MakeSlope(dl - c_nToleranceWhole, dt);
        CSlope hi = MakeSlope(dl + c_nToleranceWhole, dt);
        if (dt < 0)
            std::swap(lo, hi);
        if (!m_bLow || Less(m_low, lo))
            m_low = lo, m_bLow = true;
        if (!m_bHigh || Less(hi, m_high))
            m_high = hi, m_bHigh = true;
    }

private:
    int64_t m_t;
    int64_t m_level;
    CSlope m_low, m_high;
    bool m_bLow = false;
    bool m_bHigh = false;
    bool m_bOffAtStart = false;  // an inner point at the start time lies beyond the tolerance
    bool m_bAnyTimed = false;    // an inner point at another time than the start
};

} // namespace

CFuelSeries ToFuelSeries(const std::vector<CRoverFuelLevelItem>& items)
{
    return CFuelSeries(items.begin(), items.end());
}

CFuelSeries AddHoldPoints(const CFuelSeries& series)
{
    CFuelSeries out;
    out.reserve(series.size());
    for (size_t i = 0; i < series.size(); ++i)
    {
        if (i > 0 && NeedsHoldPoint(series[i - 1], series[i]))
            out.emplace_back(series[i].t - CTimeSpan32(1), series[i - 1].nLevel);
        out.push_back(series[i]);
    }
    return out;
}

void FitFuelLineSegs(CFuelLineSegs& segs, const CFuelSeries& series)
{
    segs.clear();
    // Most series have no gap that needs a hold point: those are fitted as they are, not copied.
    const bool bGaps = std::adjacent_find(series.begin(), series.end(), NeedsHoldPoint) != series.end();
    CFuelSeries withHolds;
    if (bGaps)
        withHolds = AddHoldPoints(series);
    const CFuelSeries& pts = bGaps ? withHolds : series;
    const size_t n = pts.size();
    if (n < 2)
        return;

    size_t s = 0;
    size_t e = 1;
    CSlopeWindow window(pts[s]);
    for (;;)
    {
        const bool bLongStep = e - s >= 2 && (pts[e].t - pts[e - 1].t).GetTotalSeconds() > c_nMaxInterval;
        if (bLongStep || !window.Accepts(pts[e]))
        {
            // The last good piece ends one point back; the next one starts there. A piece of
            // one interval is always good, so e - 1 > s here.
            segs.emplace_back(pts[s], pts[e - 1], int32_t(e - 1 - s));
            s = e - 1;
            window = CSlopeWindow(pts[s]);
            continue;
        }
        if (e == n - 1)
        {
            segs.emplace_back(pts[s], pts[e], int32_t(e - s));
            return;
        }
        window.AddInner(pts[e]);
        ++e;
    }
}

void GetFuelSeries(int nKind, const std::vector<CMapEpoch>& epochs, const std::vector<CRoverFuelLevelItem>& fuels,
                   CFuelSeries& series)
{
    if (nKind == c_nSeriesFuelSamples)
        series = ToFuelSeries(fuels);
    else if (nKind >= ET_FUEL1 && nKind <= ET_FUEL5)
    {
        for (const CMapEpoch& e : epochs)
            if (e.nType == nKind)
                series.emplace_back(e.t, e.wValue1);
    }
    else if (nKind >= ET_CONSUMPTION1 && nKind <= ET_CONSUMPTION5)
    {
        uint32_t nTotal = 0;
        for (const CMapEpoch& e : epochs)
            if (e.nType == nKind)
            {
                nTotal += e.wValue1;
                series.emplace_back(e.t, nTotal);
            }
    }
}

void BuildFuelLineSegs(CFuelLineSegs& segs, const CFuelSeries& series, const std::vector<CMapEpoch>& epochs,
                       std::vector<CFuelBreak>& breaks, double dMinFill, double dMinDrain, int nTankVolume,
                       bool bRoundFills, int nRoundStep, bool bDetectDisOnStop, bool bClearBreaks)
{
    FitFuelLineSegs(segs, series);
    if (series.size() < 2)
        return;
    if (bClearBreaks)
        breaks.clear();
    DetectFuelBreaks(segs, epochs, dMinFill, dMinDrain, nTankVolume, breaks, bRoundFills, nRoundStep,
                     bDetectDisOnStop);
}

} // namespace FuelFilters
