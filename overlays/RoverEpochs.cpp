// Read-only queries of a vehicle's loaded history: sensor series, the channels met, the
// record nearest to a time, bounds of a period, and the engine-on and engine-off spans.

#include "overlays/VisGpsRover.h"

#include "history/GpsCondition.h"

#include <algorithm>
#include <cstdlib>

namespace {

CRoverFuelLevelItem Item(CTime32 t, uint16_t wValue)
{
    CRoverFuelLevelItem item;
    item.t = uint32_t(t.GetTime());
    item.wLevel = wValue;
    return item;
}

void AddOnce(std::vector<uint8_t>& a, uint8_t nKind)
{
    // Keeps the order of first meeting, so the callers sort afterwards.
    if (std::find(a.begin(), a.end(), nKind) == a.end())
        a.push_back(nKind);
}

// Extends the rectangle over a point: left and top the minimum, the right and bottom edges
// the maximum of the old edge and the point.
template <typename T, typename R> void Extend(R& rc, T x, T y)
{
    // Both far edges are worked out before x and y change, as they depend on the old ones. With x
    // 10 and width 5, a point at 4 gives right 15, x 4 and width 11.
    const T right = std::max<T>(T(rc.x + rc.width), x);
    const T bottom = std::max<T>(T(rc.y + rc.height), y);
    rc.x = std::min<T>(rc.x, x);
    rc.y = std::min<T>(rc.y, y);
    rc.width = right - rc.x;
    rc.height = bottom - rc.y;
}

}  // namespace

// Appends to the list without clearing it, in history order. GetRawSensorValues differs only in
// taking the stored wValue1 in place of GetFuelValue.
void CVisGpsRover::GetSensorValues(uint8_t nKind, std::vector<CRoverFuelLevelItem>& a) const
{
    for (const CMapEpoch& e : m_aHistory)
        if (e.nType == nKind)
            a.push_back(Item(e.GetValueTime(), e.GetFuelValue()));
}

void CVisGpsRover::GetRawSensorValues(uint8_t nKind, std::vector<CRoverFuelLevelItem>& a) const
{
    for (const CMapEpoch& e : m_aHistory)
        if (e.nType == nKind)
            a.push_back(Item(e.GetValueTime(), e.wValue1));
}

void CVisGpsRover::GetFuelLevels(std::vector<CRoverFuelLevelItem>& a) const
{
    // A ready fuel series replaces the caller's list. The fallback appends to it instead, and uses
    // the record's own time, not GetValueTime.
    if (!m_aFuel.empty())
    {
        a = m_aFuel;
        return;
    }
    for (const CMapEpoch& e : m_aHistory)
        if (e.nType == ET_FUEL1)
            a.push_back(Item(e.t, e.wValue1));
}

void CVisGpsRover::GetSensorKinds(std::vector<uint8_t>& a) const
{
    for (const CMapEpoch& e : m_aHistory)
    {
        // The strict lower bounds leave out the first fuel sensor and the first ignition. Extra
        // engines are listed 10 below their record type, 31 as 21, so these values cannot be
        // compared with nType directly.
        if (e.nType > ET_FUEL1 && e.nType <= ET_FUEL5)
            AddOnce(a, e.nType);
        else if (e.nType > ET_IGNITION1 && e.nType <= ET_IGNITION10)
            AddOnce(a, uint8_t(e.nType - 10));  // an extra engine: 21 to 29
    }
    std::sort(a.begin(), a.end());
}

void CVisGpsRover::GetConsumptionKinds(std::vector<uint8_t>& a) const
{
    for (const CMapEpoch& e : m_aHistory)
        if (e.IsConsumption())
            AddOnce(a, e.nType);
    std::sort(a.begin(), a.end());
}

bool CVisGpsRover::HasEpochType(uint8_t nKind) const
{
    return std::any_of(m_aHistory.begin(), m_aHistory.end(), [&](const CMapEpoch& e) { return e.nType == nKind; });
}

bool CVisGpsRover::HasAnyEpochType(const uint8_t* pKinds, int nCount) const
{
    if (!pKinds || nCount <= 0)
        return false;
    return std::any_of(m_aHistory.begin(), m_aHistory.end(),
                       [&](const CMapEpoch& e) { return std::find(pKinds, pKinds + nCount, e.nType) != pKinds + nCount; });
}

// Scans the whole history, so it needs no time order. On failure out is left untouched.
bool CVisGpsRover::FindNearestEpoch(CTime32 t, uint8_t nKind, CMapEpoch& out) const
{
    constexpr int64_t c_nFarthest = 2592000;  // 30 days
    const CMapEpoch* pBest = nullptr;
    int64_t nBest = c_nFarthest;
    for (const CMapEpoch& e : m_aHistory)
    {
        if (e.nType != nKind)
            continue;
        // Widened first, because the difference of two 32-bit times may not fit in 32 bits.
        const int64_t d = std::llabs(int64_t(e.t.GetTime()) - t.GetTime());
        // Strict, so a record exactly 30 days away is not found, and of two equally near ones the
        // first in the history wins: for t 1000, a record at 900 beats a later one at 1100.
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

// Both ends of the period are included. When no position falls in it, rc comes back zeroed while
// rcGeo keeps what the caller had.
bool CVisGpsRover::GetEpochBounds(const CGpsCondition& q, CMapRect& rc, CF2DRectF& rcGeo) const
{
    rc = {};
    bool bAny = false;
    for (const CMapEpoch& e : m_aHistory)
    {
        if (e.nType != ET_OK || e.t < q.tFrom || q.tTo < e.t)
            continue;
        if (!bAny)
        {
            // The first position starts a rectangle of non-zero size, so that a single fix still
            // gives something to show.
            rc = {e.x, e.y, 1, 1};
            rcGeo = CF2DRectF(e.lon, e.lat, 0.02f, 0.02f);
            bAny = true;
            continue;
        }
        // 64 bits: points near both ends of the map plane must not wrap the width.
        struct
        {
            int64_t x, y, width, height;
        } r{rc.x, rc.y, rc.width, rc.height};
        Extend<int64_t>(r, e.x, e.y);
        rc = {int32_t(r.x), int32_t(r.y), int32_t(r.width), int32_t(r.height)};
        Extend<float>(rcGeo, e.lon, e.lat);
    }
    if (!bAny)
        return false;
    // Adds a tenth on each side: a width of 1000 moves x by 100 and becomes 1200. Integer division
    // leaves a width under 10 without a margin.
    const int32_t dx = rc.width / 10, dy = rc.height / 10;
    rc.x -= dx;
    rc.y -= dy;
    rc.width += 2 * dx;
    rc.height += 2 * dy;
    const float gx = rcGeo.width / 10, gy = rcGeo.height / 10;
    rcGeo.x -= gx;
    rcGeo.y -= gy;
    rcGeo.width += 2 * gx;
    rcGeo.height += 2 * gy;
    return true;
}

// Splits the history into alternating parking and moving segments, switching at the engine
// records. New segments are appended, and then addresses and fuel levels are filled in for the
// whole list, including entries the caller passed in.
void CVisGpsRover::GetTrajSegments(uint8_t nKind, std::vector<CTrajSegment>& a,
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
        // Starts as parked at the first record, so a.back() is valid throughout the loop.
        CTrajSegment first;
        first.eType = CTrajSegment::TS_PARKING;
        first.tTime0 = first.tTime1 = m_aHistory.front().t;
        a.push_back(first);
    }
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
            // Zero coordinates mark a segment opened before any position was known; the first fix
            // then places it.
            if (L.lon0 == 0 && L.lat0 == 0)
                setPoint(L, pt, ptMap);
        }
        // Kind 0 follows the main engine, which reports through three record types; any other kind
        // follows that channel alone.
        const bool bTaken = nKind != 0 ? e.nType == nKind
                                       : e.nType == ET_IGNITION_ON || e.nType == ET_IGNITION_OFF || e.nType == ET_IGNITION1;
        if (!bTaken)
            continue;
        const bool bOn = e.IsIgnitionOn();
        const CTime32 t = e.GetValueTime();
        // True when the engine state contradicts the open segment. Engine on at 500 while parked
        // ends the parking at 500 and starts a move at 500, so neighbours share their boundary
        // time.
        if ((L.eType == CTrajSegment::TS_PARKING) == bOn)
        {
            endAt(L, t, pt);
            const int32_t eNext = bOn ? CTrajSegment::TS_MOVE : CTrajSegment::TS_PARKING;
            // push_back may move the vector's storage, which would leave L dangling.
            startSegment(eNext, t, pt, ptMap);  // L is not used past this point
        }
        else
        {
            // A repeat of the same state only stretches the open segment to this record.
            endAt(L, t, pt);
            L.ptMapAvg = ptMap;
        }
    }
    // A history that breaks off in motion ends its move at the last record and gets a parking of
    // zero length, so the list ends with a parking either way.
    if (a.back().eType == CTrajSegment::TS_MOVE)
    {
        a.back().tTime1 = tLast;
        startSegment(CTrajSegment::TS_PARKING, tLast, pt, ptMap);
    }

    // Waits until the loop is done, because the segments' points keep changing while they are
    // open.
    FillSegmentAddresses(pMap, pDict, false, &a, nullptr);

    for (CTrajSegment& s : a)
    {
        for (const CRoverFuelLevelItem& f : aFuels)
        {
            const CTime32 t = f.GetTime();
            // The end is excluded: with segments 100 to 200 and 200 to 300, a reading at 200
            // counts for the second only, and a zero-length segment takes none.
            if (t < s.tTime0 || !(t < s.tTime1))
                continue;
            // A negative nFuel0 means no reading yet. The first match sets the starting level and
            // each match overwrites the final one, so aFuels must be in time order.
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
