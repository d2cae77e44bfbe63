// Trips, halts, parkings and spans without power of a track's loaded history, and the places of
// those segments.

#include "history/RoverTrack.h"

#include "core/IProgress.h"
#include "core/VectorState.h"
#include "history/FuelTankSettings.h"
#include "history/MapLocator.h"
#include "history/PlaceCache.h"
#include "history/TrajSegmentation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// The loaded history as the segmentation reads it.
struct Epochs
{
    static constexpr size_t c_nAhead = 24;
    const std::vector<CMapEpoch>& a;
    const CMapEpoch& E(int i) const { return a[size_t(i)]; }
    // Every pass reads the records in order and asks this first: the records a little ahead
    // are fetched meanwhile (a year of them is far larger than a core's own caches, and the
    // work per record is too short to hide the wait). A fetch never faults, past the end
    // neither.
    bool IsFix(int i) const
    {
        __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(a.data()) +
                                                         (size_t(i) + c_nAhead) * sizeof(CMapEpoch)));
        return E(i).nType == ET_OK;
    }
    bool IsIgnitionOff(int i) const { return E(i).nType == ET_IGNITION_OFF; }
    bool IsPowerOn(int i) const { return E(i).nType == ET_POWER_ON; }
    CTime32 Time(int i) const { return E(i).t; }
    CF2DPoint LonLat(int i) const { return CF2DPoint(E(i).lon, E(i).lat); }
    std::pair<float, float> LonLatF(int i) const { return {E(i).lon, E(i).lat}; }
    QPoint MapPoint(int i) const { return QPoint(E(i).x, E(i).y); }
    bool IsOdometer(int i) const { return E(i).nType == ET_ODOMETER1; }
    double Odometer(int i) const { return double(uint32_t(E(i).wValue2) << 16 | E(i).wValue1) / 1000; }
};

}  // namespace

bool CRoverTrack::CutSegments(int nFirst, int nEnd, IProgress* pProgress)
{
    nFirst = std::max(nFirst, 0);
    nEnd = std::min(nEnd, int(m_aHistory.size()));
    const uint32_t nVersion = m_nSegmentsVersion;
    ClearUpperVectorState();
    // Each new segment belongs to its query at once; a cancel (or a history or segment list
    // replaced while events were pumped, even by one of the same size) stops the cut there.
    return TrajWindows::Cut(m_aSegments, Epochs{m_aHistory}, nFirst, nEnd, m_dPercent, m_nMaxGapMinutes,
                            [&](CTrajSegment& s) {
                                s.m_pParent = m_pSegmentParent;
                                if (!pProgress)
                                    return true;
                                const size_t nHistory = m_aHistory.size(), nSegments = m_aSegments.size();
                                pProgress->PeekAndPump(true);
                                ClearUpperVectorState();
                                return !pProgress->Cancelled() && m_aHistory.size() == nHistory &&
                                       m_aSegments.size() == nSegments && m_nSegmentsVersion == nVersion;
                            });
}

void CRoverTrack::SplitIntoSegments(int nStopMin, int nGapMin, IProgress* pProgress, CGpsNode* pParent,
                                    const CNotedKinds* pNoted, const CFuelTankSettings* pTank)
{
    // The notes hold while the history is the one they were begun on (a cleared history or a
    // rebuilt segment list takes a new version) and every record was noted.
    const bool bNoted = pNoted && pNoted->nVersion == m_nSegmentsVersion && pNoted->nRecords == m_aHistory.size();
    m_aSegments.clear();
    // Room from the record count, so that a year's list is not moved and grown a dozen times:
    // a trip or a stop spans many records, a sixteenth of them is ample, and room that is never
    // written takes address space only.
    m_aSegments.reserve(std::min<size_t>(m_aHistory.size() / 16 + 16, size_t(1) << 20));
    SegmentsReplaced();
    Changed(IRoverTrackView::TC_REDRAW);
    m_pSegmentParent = pParent;
    if (pProgress && pProgress->Cancelled())
        return;

    // Fuel samples from the main fuel channel's records when none were stored, found in the
    // same walk as the records the stages look up (a year of records is walked once), or
    // noted by the load as it added them.
    TrajSegmentation::CMarkedRecords marks;
    const Epochs rec{m_aHistory};
    const bool bFuelFromRecords = m_aFuel.empty();
    if (bNoted)
    {
        marks.aPowerOn = pNoted->aPowerOn;
        marks.aOdometer = pNoted->aOdometer;
        if (bFuelFromRecords)
            m_aFuel = pNoted->aFuel1;
    }
    else
    {
        for (int i = 0; i < int(m_aHistory.size()); ++i)
        {
            const CMapEpoch& e = rec.E(i);
            if (e.nType == ET_FUEL1 && bFuelFromRecords)
                m_aFuel.push_back({uint32_t(e.t.GetTime()), e.wValue1});
            else if (rec.IsPowerOn(i))
                marks.aPowerOn.push_back(i);
            else if (rec.IsOdometer(i))
                marks.aOdometer.push_back(i);
        }
    }

    // Events are pumped only while the last power span is cut and while the segments are
    // numbered; whatever ran meanwhile may have replaced the history or the list.
    struct Control
    {
        CRoverTrack& track;
        IProgress* pProgress;
        uint32_t nVersion;
        size_t nHistory;

        bool Appended(CTrajSegment& s, bool bLast)
        {
            s.m_pParent = track.m_pSegmentParent;
            if (!bLast || !pProgress)
                return true;
            const size_t nSegments = track.m_aSegments.size();
            const size_t nNow = track.m_aHistory.size();
            pProgress->PeekAndPump(true);
            ClearUpperVectorState();
            return !pProgress->Cancelled() && track.m_aHistory.size() == nNow &&
                   track.m_aSegments.size() == nSegments && track.m_nSegmentsVersion == nVersion;
        }
        bool StillCurrent()
        {
            nHistory = track.m_aHistory.size();
            return track.m_nSegmentsVersion == nVersion;
        }
        void Rebuilt()
        {
            track.SegmentsReplaced();
            nVersion = track.m_nSegmentsVersion;
        }
        bool Step()
        {
            if (!pProgress)
                return true;
            const size_t nSegments = track.m_aSegments.size();
            pProgress->PeekAndPump(true);
            ClearUpperVectorState();
            return !pProgress->Cancelled() && track.m_aSegments.size() == nSegments &&
                   track.m_aHistory.size() == nHistory && track.m_nSegmentsVersion == nVersion;
        }
    } control{*this, pProgress, m_nSegmentsVersion, 0};

    // The levels stay with this walk whatever the events pumped meanwhile do to the track.
    const std::vector<CRoverFuelLevelItem>& aLevels =
        FuelFilters::HistoryFuelLevels(*this, pTank ? *pTank : CFuelTankSettings());
    const std::shared_ptr<const CKeptFuelBreaks> pLevelsKept = m_pKeptFuel;
    TrajSegmentation::SegmentTrack(m_aSegments, rec, int(m_aHistory.size()), marks, aLevels,
                                   {m_dPercent, nStopMin, nGapMin, m_nMaxGapMinutes}, pParent, control);
    if (control.track.m_nSegmentsVersion == control.nVersion)
        CutAtUnreadDays(aLevels);
}

void CRoverTrack::CutAtUnreadDays(const std::vector<CRoverFuelLevelItem>& aLevels)
{
    if (m_aUnreadDays.empty() || m_aSegments.empty())
        return;
    const int nHistory = int(m_aHistory.size());
    const auto timeOf = [&](int i) { return m_aHistory[size_t(i)].t; };
    // The last record before t, the first at or after t, among [first, last].
    const auto lastBefore = [&](int first, int last, CTime32 t) {
        while (last >= first && timeOf(last) >= t)
            --last;
        return last;
    };
    const auto firstFrom = [&](int first, int last, CTime32 t) {
        while (first <= last && timeOf(first) < t)
            ++first;
        return first;
    };
    std::vector<CTrajSegment> out;
    out.reserve(m_aSegments.size() + m_aUnreadDays.size());
    bool bChanged = false;
    for (const CTrajSegment& s : m_aSegments)
    {
        const bool bRecords = s.nEpoch0 >= 0 && s.nEpoch1 >= s.nEpoch0 && s.nEpoch1 < nHistory;
        CTrajSegment rest = s;
        bool bRestCut = false;  // rest starts behind a lost part
        bool bKeep = true;
        for (const CUnreadDay& day : m_aUnreadDays)
        {
            const CTime32 lo = day.LostFrom(), hi = day.t1;
            if (!(lo < hi) || !(rest.tTime0 < hi && lo < rest.tTime1))
                continue;
            bChanged = true;
            const int nBefore = bRecords ? lastBefore(rest.nEpoch0, rest.nEpoch1, lo) : -1;
            // The lost part holds nothing read; records the day received after its damage was
            // read follow it.
            const int nAfter = bRecords ? firstFrom(rest.nEpoch0, rest.nEpoch1, lo) : rest.nEpoch1 + 1;
            const CTime32 tAfter = bRecords && nAfter <= rest.nEpoch1 ? std::min(hi, timeOf(nAfter)) : hi;
            if (rest.tTime0 < lo && (!bRecords || nBefore >= rest.nEpoch0))
            {
                CTrajSegment before = rest;
                before.tTime1 = lo;
                if (bRecords)
                {
                    before.nEpoch1 = nBefore;
                    TakeOwnFigures(before, s, bRestCut, true, aLevels);
                }
                out.push_back(before);
            }
            if (tAfter < rest.tTime1 && (!bRecords || nAfter <= rest.nEpoch1))
            {
                rest.tTime0 = tAfter;
                if (bRecords)
                    rest.nEpoch0 = nAfter;
                bRestCut = true;
                continue;
            }
            bKeep = false;
            break;
        }
        if (bKeep)
        {
            if (bRestCut && bRecords)
                TakeOwnFigures(rest, s, true, false, aLevels);
            out.push_back(rest);
        }
    }
    if (!bChanged)
        return;
    for (size_t i = 0; i < out.size(); ++i)
        out[i].nID = int32_t(i + 1);
    m_aSegments = std::move(out);
    SegmentsReplaced();
}

void CRoverTrack::TakeOwnFigures(CTrajSegment& p, const CTrajSegment& whole, bool bStartCut, bool bEndCut,
                                 const std::vector<CRoverFuelLevelItem>& aLevels) const
{
    const Epochs rec{m_aHistory};
    p.nCount = p.nEpoch1 - p.nEpoch0 + 1;

    // The run as the segmentation measures these records alone: the path and straight lines of
    // their windows, no step into or out of the piece.
    std::vector<CTrajSegment> parts;
    TrajWindows::Cut(parts, rec, p.nEpoch0, p.nEpoch1 + 1, m_dPercent, m_nMaxGapMinutes,
                     [](const CTrajSegment&) { return true; });
    p.dTotRun = p.dAvgRun = 0;
    for (const CTrajSegment& part : parts)
    {
        p.dTotRun += part.dTotRun;
        p.dAvgRun += part.dAvgRun;
    }
    const int32_t d = p.Duration();
    p.dAvgVel = d > 0 ? p.dAvgRun / d * 3600 : 0;
    p.dPathVel = d > 0 ? p.dTotRun / d * 3600 : 0;

    // The ends at its own first and last fix; records without one carry the place before them.
    int iFirstFix = -1, iLastFix = -1;
    for (int k = p.nEpoch0; k <= p.nEpoch1; ++k)
        if (rec.IsFix(k))
        {
            if (iFirstFix < 0)
                iFirstFix = k;
            iLastFix = k;
        }
    if (bStartCut)
    {
        const CMapEpoch& e = rec.E(iFirstFix >= 0 ? iFirstFix : p.nEpoch0);
        p.lon0 = e.lon;
        p.lat0 = e.lat;
        p.ptMap0 = QPoint(e.x, e.y);
    }
    if (bEndCut)
    {
        const CMapEpoch& e = rec.E(iLastFix >= 0 ? iLastFix : p.nEpoch1);
        p.lon1 = e.lon;
        p.lat1 = e.lat;
        p.ptMap1 = QPoint(e.x, e.y);
    }
    if (p.eType == CTrajSegment::TS_MOVE)
    {
        p.ptMapAvg = p.ptMap0;
        p.lonAvg = p.lon0;
        p.latAvg = p.lat0;
    }
    else
    {
        std::vector<CTrajSegment> one{p};
        TrajSegmentation::SetCentres(one, rec, int(m_aHistory.size()));
        p.ptMapAvg = one[0].ptMapAvg;
        p.lonAvg = one[0].lonAvg;
        p.latAvg = one[0].latAvg;
    }

    // Odometer: its own readings, else the one before it (or the first after it), as a segment
    // without readings carries its neighbour's.
    p.dOdo0 = p.dOdo1 = std::numeric_limits<double>::quiet_NaN();
    for (int k = p.nEpoch0; k <= p.nEpoch1; ++k)
        if (rec.IsOdometer(k))
        {
            if (std::isnan(p.dOdo0))
                p.dOdo0 = rec.Odometer(k);
            p.dOdo1 = rec.Odometer(k);
        }
    for (int k = p.nEpoch0 - 1; std::isnan(p.dOdo0) && k >= 0; --k)
        if (rec.IsOdometer(k))
            p.dOdo0 = p.dOdo1 = rec.Odometer(k);
    for (int k = p.nEpoch1 + 1; std::isnan(p.dOdo0) && k < int(m_aHistory.size()); ++k)
        if (rec.IsOdometer(k))
            p.dOdo0 = p.dOdo1 = rec.Odometer(k);

    // Fuel levels from its own samples; an end that was not cut keeps the level it had (taken
    // over from the segment before, or stretched to a sample).
    int nFirst = -1, nLast = -1;
    CTime32 tFirst, tLast;
    for (const CRoverFuelLevelItem& f : aLevels)
    {
        const CTime32 t = f.GetTime();
        if (t < p.tTime0 || p.tTime1 < t)
            continue;
        if (nFirst < 0 || t < tFirst)
        {
            nFirst = f.wLevel;
            tFirst = t;
        }
        if (nLast < 0 || !(t < tLast))
        {
            nLast = f.wLevel;
            tLast = t;
        }
    }
    if (bStartCut || whole.nFuel0 < 0 || !(whole.tFuel0 < p.tTime1))
    {
        p.nFuel0 = nFirst;
        p.tFuel0 = nFirst < 0 ? CTime32() : tFirst;
    }
    if (bEndCut || whole.nFuel1 < 0 || whole.tFuel1 < p.tTime0)
    {
        p.nFuel1 = nLast;
        p.tFuel1 = nLast < 0 ? CTime32() : tLast;
    }
}

void CRoverTrack::FillSegmentAddresses(IMapLocator* pMap, CGeoDict* pDict, bool bSkipMoves,
                                       std::vector<CTrajSegment>* pSegments, IProgress* pProgress)
{
    std::vector<CTrajSegment>& a = pSegments ? *pSegments : m_aSegments;
    // The size is read again after every pump: the list may have been rebuilt meanwhile.
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (bSkipMoves && a[i].eType == CTrajSegment::TS_MOVE)
            continue;
        const QPoint ptMap = a[i].ptMapAvg;
        const float fLon = float(a[i].lonAvg), fLat = float(a[i].latAvg);
        const auto lookup = [&] {
            QString text;
            if (m_pGeocoder)
                text = m_pGeocoder->GetAddressOfPoint(pMap, pDict, ptMap, fLon, fLat);
            else if (pMap && !pMap->FindNearestLocation(pDict, ptMap, text))
                text.clear();
            return text;
        };
        CPlaceCache* pCache = CPlaceCache::Current();
        a[i].strGeoName = pCache ? pCache->Get(ptMap, fLon, fLat, lookup) : lookup();
        if (pProgress)
        {
            pProgress->PeekAndPump(true);
            if (pProgress->Cancelled())
                break;
        }
    }
}
