#pragma once
// The one trip and stop segmentation of a run of records in time order, in stages:
//  1. cut: span by span between power-on records, elementary segments over windows of three
//     fixes, joined while they are cut (TrajWindows); the time without power is a segment;
//  2. join: short parkings into what follows, neighbouring trips and parkings;
//  3. gaps: a gap of four minutes or more next to a stop is closed, one between two trips gets
//     a segment of its own;
//  4. for a vehicle's track only: stops of one place merged, centres, a parking at either end,
//     numbers, fuel levels, times stretched to touch, odometer readings.
// The history store runs stages 1 to 3 over each day's stored records for its run totals; the
// vehicle's track runs them all over its loaded history. Records are read through an adapter:
// IsFix(i), IsIgnitionOff(i), IsPowerOn(i), Time(i), LonLat(i) (x = longitude), MapPoint(i),
// and for stage 4 LonLatF(i) (the stored float degrees) and Odometer(i) (km); the track hands
// its power-on and odometer records over as found in its own walk (CMarkedRecords).

#include "core/VectorState.h"
#include "history/RoverMapDataItem.h"
#include "history/TrajSegment.h"
#include "history/TrajWindows.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

class CGpsNode;

namespace TrajSegmentation {

struct CParams
{
    double dCorPerc = 0;  // run correction in percent, applied to every distance
    int nStopMin = 5;     // parkings shorter than this many minutes are absorbed
    int nGapMin = 5;      // neighbours closer in time than this many minutes may join
    int nMaxGapMin = 5;   // a longer pause in minutes between two fixes cuts a movement
};

// How a gap is closed. The store measures from the later segment's start and puts a stop into
// a gap between trips; the track measures from the earlier segment's end and puts a parking
// into a gap of six minutes or more.
struct CGapRule
{
    bool bFromEarlierEnd = false;
    bool bLongGapParks = false;
};
constexpr CGapRule c_storeGaps{false, false};
constexpr CGapRule c_trackGaps{true, true};

// Segments closer than this in metres get their gap closed (see CGpsCondition::c_nMaxStopDist).
constexpr int c_nGapCloseMetres = 2000;
// Neighbouring stops closer than this in metres become one parking.
constexpr int c_nStopMergeMetres = 50;

// Stage 2.
void JoinSegments(std::vector<CTrajSegment>& a, int nStopMin, int nGapMin);
// Stage 3; a segment put in gets pParent.
void CloseGaps(std::vector<CTrajSegment>& a, double dCorPerc, const CGapRule& rule, CGpsNode* pParent);
// Stage 4, the parts that read no records: stops merged, the parkings at either end.
void MergeStops(std::vector<CTrajSegment>& a, double dCorPerc);
void AddEndParkings(std::vector<CTrajSegment>& a, CGpsNode* pParent);
// Stage 4: number i + 1, the time range stretched over the samples (first and last segment)
// and the fuel levels of segment i.
void NumberAndFuel(std::vector<CTrajSegment>& a, size_t i, const std::vector<CRoverFuelLevelItem>& aFuel,
                   bool bFuelSorted);
// Stage 4: everything but parkings stretched to touch its neighbours (one debug line each).
void AdjustTimes(std::vector<CTrajSegment>& a);

// Stage 1 over records [0, nCount), whose power-on records are aPowerOn
// (TrajWindows::PowerOnRecords). fnAppended(segment, bLastSpan) is called on each segment
// appended by a window cut; it returns false to stop that span. A span without power is
// numbered and gets pParent.
template <typename Records, typename Appended>
void Cut(std::vector<CTrajSegment>& a, const Records& rec, int nCount, const std::vector<int>& aPowerOn,
         const CParams& p, CGpsNode* pParent, Appended fnAppended)
{
    ClearUpperVectorState();
    TrajWindows::CutPowerSpans(
        rec, nCount, aPowerOn,
        [&](int nFirst, int nEnd, bool bLast) {
            TrajWindows::Cut(a, rec, nFirst, nEnd, p.dCorPerc, p.nMaxGapMin,
                             [&](CTrajSegment& s) { return fnAppended(s, bLast); });
        },
        [&](CTrajSegment& s) {
            s.nID = int32_t(a.size()) + 1;
            s.m_pParent = pParent;
            a.push_back(s);
        });
}

// Stages 1 to 3 as the history store runs them.
template <typename Records>
void SegmentRun(std::vector<CTrajSegment>& a, const Records& rec, int nCount, const CParams& p)
{
    Cut(a, rec, nCount, TrajWindows::PowerOnRecords(rec, nCount), p, nullptr,
        [](CTrajSegment&, bool) { return true; });
    JoinSegments(a, p.nStopMin, p.nGapMin);
    CloseGaps(a, p.dCorPerc, c_storeGaps, nullptr);
}

// Stage 4: the centre of everything but trips, the running mean of its fixes in whole map
// units; the start without fixes.
template <typename Records> void SetCentres(std::vector<CTrajSegment>& a, const Records& rec, int nCount)
{
    for (CTrajSegment& s : a)
    {
        if (s.eType == CTrajSegment::TS_MOVE)
            continue;
        double x = 0, y = 0;
        float lon = 0, lat = 0;
        int n = 0;
        const int iEnd = std::min(s.nEpoch1, int32_t(nCount));
        for (int k = std::max(s.nEpoch0, 0); k < iEnd; ++k)
        {
            if (!rec.IsFix(k))
                continue;
            const QPoint pt = rec.MapPoint(k);
            const auto [fLon, fLat] = rec.LonLatF(k);
            // A whole mean that meets the next point stays (a parked vehicle's fixes): n * x +
            // x is exact below 2^53, so the division gives x back. Only a large count is
            // computed anyway.
            if (!(pt.x() == x && n < (1 << 21)))
                x = std::trunc((n * x + pt.x()) / (n + 1));
            if (!(pt.y() == y && n < (1 << 21)))
                y = std::trunc((n * y + pt.y()) / (n + 1));
            lon = (float(n) * lon + fLon) / float(n + 1);
            lat = (float(n) * lat + fLat) / float(n + 1);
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

// Records the stages look up by kind, ascending. The caller finds them in the one walk over
// the records that takes whatever else it needs from them.
struct CMarkedRecords
{
    std::vector<int> aPowerOn;   // Records::IsPowerOn
    std::vector<int> aOdometer;  // Records::IsOdometer
};

// Stage 4: odometer readings of the segments (from the odometer records aOdometer, ascending),
// then carried into the segments that hold none.
template <typename Records>
void SetOdometers(std::vector<CTrajSegment>& a, const Records& rec, int nCount, const std::vector<int>& aOdometer)
{
    auto hasOdometer = [](const CTrajSegment& s) { return !std::isnan(s.dOdo0) && !std::isnan(s.dOdo1); };
    size_t iFirstOdo = a.size();
    for (size_t i = 0; i < a.size() && !aOdometer.empty(); ++i)
    {
        CTrajSegment& s = a[i];
        const int iEnd = std::min(s.nEpoch1, int32_t(nCount));
        for (auto it = std::lower_bound(aOdometer.begin(), aOdometer.end(), std::max(s.nEpoch0, 0));
             it != aOdometer.end() && *it < iEnd; ++it)
        {
            const double r = rec.Odometer(*it);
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
        if (!hasOdometer(a[i]))
            a[i].dOdo0 = a[i].dOdo1 = a[i - 1].dOdo1;
    for (size_t i = iFirstOdo; i-- > 0;)
        if (!hasOdometer(a[i]))
            a[i].dOdo0 = a[i].dOdo1 = a[i + 1].dOdo0;
}

// All four stages as a vehicle's track runs them, into a (which the caller has emptied), with
// the marked records of [0, nCount). The caller's control is asked while the list is built,
// since it may pump events:
//   bool Appended(CTrajSegment&, bool bLastSpan)  a segment was cut; false stops its span;
//   bool StillCurrent()   after the cut: false when the list was taken meanwhile (stop);
//   void Rebuilt()        the list was reordered; indices taken before are stale;
//   bool Step()           before each segment is numbered; false stops there.
template <typename Records, typename Control>
void SegmentTrack(std::vector<CTrajSegment>& a, const Records& rec, int nCount, const CMarkedRecords& marks,
                  const std::vector<CRoverFuelLevelItem>& aFuel, const CParams& p, CGpsNode* pParent, Control& ctl)
{
    Cut(a, rec, nCount, marks.aPowerOn, p, pParent,
        [&](CTrajSegment& s, bool bLast) { return ctl.Appended(s, bLast); });
    // Another segmentation or a cleared history took the list while events were pumped: the
    // stages below must not run over that list a second time.
    if (!ctl.StillCurrent())
        return;
    JoinSegments(a, p.nStopMin, p.nGapMin);
    CloseGaps(a, p.dCorPerc, c_trackGaps, pParent);
    MergeStops(a, p.dCorPerc);
    SetCentres(a, rec, nCount);
    AddEndParkings(a, pParent);

    // The stages above moved segments without pumping events; from here on the list keeps its
    // order while events run, so indices taken during the cut are stale but new ones are not.
    ctl.Rebuilt();
    const bool bFuelSorted = std::is_sorted(
        aFuel.begin(), aFuel.end(), [](const CRoverFuelLevelItem& l, const CRoverFuelLevelItem& r) { return l.t < r.t; });
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (!ctl.Step())
            return;
        NumberAndFuel(a, i, aFuel, bFuelSorted);
    }
    AdjustTimes(a);
    for (CTrajSegment& s : a)
        s.m_pParent = pParent;
    SetOdometers(a, rec, nCount, marks.aOdometer);
}

} // namespace TrajSegmentation
