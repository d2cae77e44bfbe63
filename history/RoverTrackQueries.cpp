// Read-only queries of a track's loaded history: sensor series, the channels met, the record
// nearest to a time, bounds of a period, and the engine-on and engine-off spans.

#include "history/RoverTrack.h"

#include "history/FixBounds.h"
#include "history/GpsCondition.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The reading time is narrowed to the item's unsigned 32-bit seconds, the same form in which the
// noting load stores its ET_FUEL1 samples.
CRoverFuelLevelItem Item(CTime32 t, uint16_t wValue)
{
    CRoverFuelLevelItem item;
    item.t = uint32_t(t.GetTime());
    item.wLevel = wValue;
    return item;
}

// A linear search is enough here: a holds distinct byte values, so it stays short however long the
// history is.
void AddOnce(std::vector<uint8_t>& a, uint8_t nKind)
{
    if (std::find(a.begin(), a.end(), nKind) == a.end())
        a.push_back(nKind);
}

}  // namespace

// Appends in history order and leaves what a already holds in place, so a caller reusing a vector
// clears it first.
void CRoverTrack::GetSensorValues(uint8_t nKind, std::vector<CRoverFuelLevelItem>& a) const
{
    for (const CMapEpoch& e : m_aHistory)
        if (e.nType == nKind)
            a.push_back(Item(e.GetValueTime(), e.GetFuelValue()));
}

void CRoverTrack::GetRawSensorValues(uint8_t nKind, std::vector<CRoverFuelLevelItem>& a) const
{
    for (const CMapEpoch& e : m_aHistory)
        if (e.nType == nKind)
            a.push_back(Item(e.GetValueTime(), e.wValue1));
}

// Stored samples replace the content of a, while the fallback appends to it; pass an empty vector
// to get the same meaning from both.
void CRoverTrack::GetFuelLevels(std::vector<CRoverFuelLevelItem>& a) const
{
    if (!m_aFuel.empty())
    {
        a = m_aFuel;
        return;
    }
    for (const CMapEpoch& e : m_aHistory)
        if (e.nType == ET_FUEL1)
            a.push_back(Item(e.t, e.wValue1));
}

// Both lower limits are exclusive: the main fuel channel and ET_IGNITION1, which GetTrajSegments
// counts as main ignition, are not reported as extras.
void CRoverTrack::GetSensorKinds(std::vector<uint8_t>& a) const
{
    for (const CMapEpoch& e : m_aHistory)
    {
        if (e.nType > ET_FUEL1 && e.nType <= ET_FUEL5)
            AddOnce(a, e.nType);
        else if (e.nType > ET_IGNITION1 && e.nType <= ET_IGNITION10)
            AddOnce(a, uint8_t(e.nType - 10));  // an extra engine: 21 to 29
    }
    std::sort(a.begin(), a.end());
}

void CRoverTrack::GetConsumptionKinds(std::vector<uint8_t>& a) const
{
    for (const CMapEpoch& e : m_aHistory)
        if (e.IsConsumption())
            AddOnce(a, e.nType);
    std::sort(a.begin(), a.end());
}

bool CRoverTrack::HasEpochType(uint8_t nKind) const
{
    return std::any_of(m_aHistory.begin(), m_aHistory.end(), [&](const CMapEpoch& e) { return e.nType == nKind; });
}

bool CRoverTrack::HasAnyEpochType(const uint8_t* pKinds, int nCount) const
{
    // A null or empty list matches nothing, and the search below never does arithmetic on a null
    // pointer.
    if (!pKinds || nCount <= 0)
        return false;
    return std::any_of(m_aHistory.begin(), m_aHistory.end(),
                       [&](const CMapEpoch& e) { return std::find(pKinds, pKinds + nCount, e.nType) != pKinds + nCount; });
}

bool CRoverTrack::FindNearestEpoch(CTime32 t, uint8_t nKind, CMapEpoch& out) const
{
    constexpr int64_t c_nFarthest = 2592000;  // 30 days
    const CMapEpoch* pBest = nullptr;
    // Starting at the limit lets one strict comparison do two jobs: a record exactly 30 days away
    // is refused, and on a tie the first one met stays. With t = 1000 and records at 990 and 1010,
    // both 10 s away, the one at 990 is returned.
    int64_t nBest = c_nFarthest;
    for (const CMapEpoch& e : m_aHistory)
    {
        if (e.nType != nKind)
            continue;
        // Subtracted in 64 bits, since the difference of two distant 32-bit times could overflow.
        const int64_t d = std::llabs(int64_t(e.t.GetTime()) - t.GetTime());
        if (d < nBest)
        {
            nBest = d;
            pBest = &e;
        }
    }
    if (!pBest)
        return false;
    out = *pBest;
    return true;
}

bool CRoverTrack::GetEpochBounds(const CGpsCondition& q, CMapRect& rc, CF2DRectF& rcGeo) const
{
    // rc is zeroed even when no fix is found, whereas rcGeo is then left as it was. Fixes exactly
    // at tFrom or tTo count as inside.
    rc = {};
    fixbounds::FixBounds b;
    for (const CMapEpoch& e : m_aHistory)
        if (e.nType == ET_OK && !(e.t < q.tFrom) && !(q.tTo < e.t))
            b.Add(e);
    if (!b.bAny)
        return false;
    rc = b.map;
    rcGeo = b.geo;
    fixbounds::GrowByATenth(rc);
    fixbounds::GrowByATenth(rcGeo);
    return true;
}

// Walks the history once with the last segment of a as the open one. With records from 100, on at
// 200, off at 500, on at 600 and the last record at 900, it appends parking 100-200, move 200-500,
// parking 500-600, move 600-900 and a zero-length parking at 900.
void CRoverTrack::GetTrajSegments(uint8_t nKind, std::vector<CTrajSegment>& a,
                                   const std::vector<CRoverFuelLevelItem>& aFuels, IMapLocator* pMap, CGeoDict* pDict)
{
    if (m_aHistory.empty())
        return;
    auto setPoint = [](CTrajSegment& s, const CF2DPoint& pt, const QPoint& ptMap) {
        s.lon0 = s.lon1 = s.lonAvg = pt.x;
        s.lat0 = s.lat1 = s.latAvg = pt.y;
        s.ptMapAvg = ptMap;
    };
    auto startSegment = [&](int32_t eType, CTime32 t, const CF2DPoint& pt, const QPoint& ptMap) {
        CTrajSegment s;
        s.eType = eType;
        s.tTime0 = s.tTime1 = t;
        setPoint(s, pt, ptMap);
        a.push_back(s);
    };
    auto endAt = [](CTrajSegment& s, CTime32 t, const CF2DPoint& pt) {
        s.tTime1 = t;
        s.lon1 = pt.x;
        s.lat1 = pt.y;
        s.lonAvg = (s.lon0 + s.lon1) / 2;
        s.latAvg = (s.lat0 + s.lat1) / 2;
    };

    {
        CTrajSegment first;
        first.eType = CTrajSegment::TS_PARKING;
        first.tTime0 = first.tTime1 = m_aHistory.front().t;
        // Pushed before the loop so that a.back() is a segment of this call from the first record
        // on.
        a.push_back(first);
    }
    // The latest fix seen; ignition records take their place from it, not from their own fields.
    CF2DPoint pt;
    QPoint ptMap;
    CTime32 tLast;
    for (const CMapEpoch& e : m_aHistory)
    {
        CTrajSegment& L = a.back();
        tLast = e.t;
        if (e.nType == ET_OK)
        {
            pt = CF2DPoint(e.lon, e.lat);
            ptMap = QPoint(e.x, e.y);
            // Zero coordinates mean the segment was opened before any fix was known, so the first
            // fix becomes its place.
            if (L.lon0 == 0 && L.lat0 == 0)
                setPoint(L, pt, ptMap);
        }
        const bool bTaken = nKind != 0 ? e.nType == nKind
                                       : e.nType == ET_IGNITION_ON || e.nType == ET_IGNITION_OFF || e.nType == ET_IGNITION1;
        if (!bTaken)
            continue;
        const bool bOn = e.IsIgnitionOn();
        const CTime32 t = e.GetValueTime();
        // True when the signal contradicts the open segment: parking and on, or move and off. A
        // repeated signal only extends the segment.
        if ((L.eType == CTrajSegment::TS_PARKING) == bOn)
        {
            endAt(L, t, pt);
            const int32_t eNext = bOn ? CTrajSegment::TS_MOVE : CTrajSegment::TS_PARKING;
            startSegment(eNext, t, pt, ptMap);  // L is not used past this point
        }
        else
        {
            endAt(L, t, pt);
            L.ptMapAvg = ptMap;
        }
    }
    if (a.back().eType == CTrajSegment::TS_MOVE)
    {
        a.back().tTime1 = tLast;
        startSegment(CTrajSegment::TS_PARKING, tLast, pt, ptMap);
    }

    FillSegmentAddresses(pMap, pDict, false, &a, nullptr);

    // Spans are half-open, so a sample at a shared boundary goes to the later segment only and a
    // zero-length one gets none. A negative nFuel0 means no level yet; the first sample sets it
    // and each later one overwrites nFuel1, which relies on aFuels ascending in time.
    for (CTrajSegment& s : a)
    {
        for (const CRoverFuelLevelItem& f : aFuels)
        {
            const CTime32 t = f.GetTime();
            if (t < s.tTime0 || !(t < s.tTime1))
                continue;
            if (s.nFuel0 < 0)
            {
                s.nFuel0 = f.wLevel;
                s.tFuel0 = t;
            }
            s.nFuel1 = f.wLevel;
            s.tFuel1 = t;
        }
    }
}
