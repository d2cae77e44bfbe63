#include "history/RoverTrack.h"

#include "history/EpochFullData.h"
#include "history/FixBounds.h"

#include <algorithm>
#include <cstdint>
#include <atomic>

CRoverTrack::CRoverTrack(int nMaxGapMinutes) : m_nMaxGapMinutes(nMaxGapMinutes)
{
    SegmentsReplaced();
}

CRoverTrack::CRoverTrack(const CRoverTrack& other)
    : m_dPercent(other.m_dPercent),
      m_rcRecent(other.m_rcRecent),
      m_rcHistory(other.m_rcHistory),
      m_rcBounds(other.m_rcBounds),
      m_aRecent(other.m_aRecent),
      m_aHistory(other.m_aHistory),
      m_aFuel(other.m_aFuel),
      m_aSegments(other.m_aSegments),
      m_aUnreadDays(other.m_aUnreadDays),
      m_nMaxGapMinutes(other.m_nMaxGapMinutes),
      m_nSegmentsVersion(other.m_nSegmentsVersion),
      m_pGeocoder(other.m_pGeocoder),
      m_pSegmentParent(other.m_pSegmentParent)
{
}

void CRoverTrack::Changed(int nChanges) const
{
    if (m_pView)
        m_pView->OnTrackChanged(nChanges);
}

void CRoverTrack::SegmentsReplaced()
{
    // One counter for every track, so that a value names one list of one track.
    static std::atomic<uint32_t> s_nVersions{0};
    m_nSegmentsVersion = ++s_nVersions;
}

bool CRoverTrack::HasRecentData(CTime32 tNow) const
{
    return !m_aRecent.empty() && int64_t(tNow.GetTime()) - m_aRecent.front().t.GetTime() < 300;
}

void CRoverTrack::GetEpochsRect(const std::vector<CMapEpoch>& a, CMapRect& rc)
{
    rc = {};
    ExtendEpochsRect(a, 0, rc);
}

void CRoverTrack::ExtendEpochsRect(const std::vector<CMapEpoch>& a, size_t nFrom, CMapRect& rc)
{
    // A rectangle that holds a fix is at least one unit wide. Folded as edges; fix by fix only
    // where it outgrows 32 bits.
    fixbounds::CFoldedMapRect fold(rc);
    for (size_t i = nFrom; i < a.size(); ++i)
        if (a[i].nType == ET_OK)
            fold.Add(a[i].x, a[i].y);
    if (!fold.Any() || fold.Get(rc))
        return;
    bool bFirst = rc.width <= 0;
    for (size_t i = nFrom; i < a.size(); ++i)
    {
        const CMapEpoch& e = a[i];
        if (e.nType != ET_OK)
            continue;
        if (bFirst)
        {
            rc = {e.x, e.y, 1, 1};
            bFirst = false;
            continue;
        }
        fixbounds::ExtendMapRect(rc, e.x, e.y);
    }
}

namespace {

bool RectEmpty(const CMapRect& rc)
{
    return rc.width <= 0 || rc.height <= 0;
}

CMapRect Union(const CMapRect& a, const CMapRect& b)
{
    const int64_t l = std::min<int64_t>(a.x, b.x), t = std::min<int64_t>(a.y, b.y);
    const int64_t r = std::max<int64_t>(int64_t(a.x) + a.width, int64_t(b.x) + b.width);
    const int64_t bt = std::max<int64_t>(int64_t(a.y) + a.height, int64_t(b.y) + b.height);
    return {int32_t(l), int32_t(t), int32_t(r - l), int32_t(bt - t)};
}

bool HasPlace(const CMapEpoch& e)
{
    return e.lon != 0 || e.lat != 0 || e.x != 0 || e.y != 0;
}

void TakePlace(CMapEpoch& to, const CMapEpoch& from)
{
    to.lon = from.lon;
    to.lat = from.lat;
    to.x = from.x;
    to.y = from.y;
}

}  // namespace

void CRoverTrack::AddRecentEpochs(const CEpochFullData* pEpochs, int nCount, int nMaxCount)
{
    if (!pEpochs)
        nCount = 0;
    if (nMaxCount <= 0)
    {
        // Nothing is to be shown: the track empties rather than keeping what it held.
        m_aRecent.clear();
    }
    else
    {
        const int32_t tNewest = m_aRecent.empty() ? 0 : m_aRecent.front().t.GetTime();
        // The block ascends: behind the first record not newer nothing newer comes (a day of
        // fixes every second is not walked for each poll). The newest first, in one insert.
        int nFirst = nCount;
        while (nFirst > 0 && nCount - nFirst < nMaxCount && int32_t(pEpochs[nFirst - 1].t) > tNewest)
            --nFirst;
        const bool bAllPlaced =
            std::all_of(pEpochs + nFirst, pEpochs + nCount, [](const CEpochFullData& e) { return e.HasPosition(); });
        if (nCount - nFirst == nMaxCount && bAllPlaced)
        {
            // New fixes only, as many as are shown: they are the list.
            m_aRecent.resize(size_t(nMaxCount));
            for (int k = 0; k < nMaxCount; ++k)
                m_aRecent[size_t(k)] = CMapEpoch::FromFullData(pEpochs[nCount - 1 - k]);
            GetEpochsRect(m_aRecent, m_rcRecent);
            m_rcBounds = RectEmpty(m_rcHistory) ? m_rcRecent : Union(m_rcRecent, m_rcHistory);
            Changed(IRoverTrackView::TC_RECENT);
            return;
        }
        if (nFirst < nCount)
        {
            const size_t nTaken = size_t(nCount - nFirst);
            m_aRecent.insert(m_aRecent.begin(), nTaken, CMapEpoch());
            for (size_t k = 0; k < nTaken; ++k)
                m_aRecent[k] = CMapEpoch::FromFullData(pEpochs[nCount - 1 - int(k)]);
        }

        // Records without position take the place of the nearest older one that has one.
        const CMapEpoch* pPlace = nullptr;
        for (auto it = m_aRecent.rbegin(); it != m_aRecent.rend(); ++it)
        {
            if (it->nType == ET_OK || HasPlace(*it))
                pPlace = &*it;
            else if (pPlace)
                TakePlace(*it, *pPlace);
        }
        if (!pPlace)
        {
            for (int i = nCount - 1; i >= 0; --i)
            {
                if (!pEpochs[i].HasPosition())
                    continue;
                const CMapEpoch fix = CMapEpoch::FromFullData(pEpochs[i]);
                bool bHasFix = false;
                for (CMapEpoch& e : m_aRecent)
                {
                    TakePlace(e, fix);
                    bHasFix = bHasFix || e.nType == ET_OK;
                }
                if (!bHasFix)
                {
                    if (m_aRecent.empty())
                        m_aRecent.push_back(fix);
                    else
                    {
                        const size_t at = std::min(m_aRecent.size() - 1, size_t(nMaxCount - 1));
                        m_aRecent.insert(m_aRecent.begin() + ptrdiff_t(at), fix);
                    }
                }
                break;
            }
        }
        if (m_aRecent.size() > size_t(nMaxCount))
            m_aRecent.resize(size_t(nMaxCount));
    }
    GetEpochsRect(m_aRecent, m_rcRecent);
    m_rcBounds = RectEmpty(m_rcHistory) ? m_rcRecent : Union(m_rcRecent, m_rcHistory);
    Changed(IRoverTrackView::TC_RECENT);
}

void CRoverTrack::ReserveRecent(int nMaxCount)
{
    if (nMaxCount > 0)
        m_aRecent.reserve(size_t(nMaxCount));
}

void CRoverTrack::PrefetchForRecent(int nStep) const
{
    if (nStep == 0)
    {
        __builtin_prefetch(&m_rcRecent);
        __builtin_prefetch(&m_aRecent);
        __builtin_prefetch(&m_pView);
    }
    else if (nStep == 1)
    {
        const size_t nBytes = m_aRecent.size() * sizeof(CMapEpoch);
        for (size_t k = 0; k < nBytes; k += 64)
            __builtin_prefetch(reinterpret_cast<const char*>(m_aRecent.data()) + k, 1);
        __builtin_prefetch(m_pView);
    }
}

void CRoverTrack::ReserveHistory(size_t nEpochs)
{
    m_aHistory.reserve(nEpochs);
}

void CRoverTrack::BeginNoting(CNotedKinds& noted) const
{
    noted.aPowerOn.clear();
    noted.aOdometer.clear();
    noted.aFuel1.clear();
    noted.nVersion = m_nSegmentsVersion;
    noted.nRecords = m_aHistory.size();
}

void CRoverTrack::AddHistoryEpochs(const CEpochFullData* pEpochs, int nCount, bool bPositionlessOnly,
                                   CNotedKinds* pNoted)
{
    // Records added without noting leave the notes short of the history, and so not taken.
    if (pNoted && pNoted->nRecords != m_aHistory.size())
        pNoted = nullptr;
    // The bounds of the whole history, grown over the new epochs only: a query loads one day
    // block at a time, and a year's worth must not be walked again for every day.
    if (m_aHistory.empty())
        m_rcHistory = {};
    // The edges are folded as the records are written and the rectangle made once at the end;
    // a block that outgrows 32 bits is extended fix by fix (see ExtendEpochsRect).
    const size_t nFirstAdded = m_aHistory.size();
    m_pKeptFuel.reset();
    fixbounds::CFoldedMapRect fold(m_rcHistory);
    // The place of the last fix, carried into the records without position after it. Records
    // are written field by field where they stay: a record made aside and copied in (or read
    // back for the carried place) stalls on its own narrow stores.
    int32_t xCarried = 0, yCarried = 0;
    float lonCarried = 0, latCarried = 0;
    // A parked vehicle repeats its stored position: it is unpacked once.
    int32_t nPackedLat = 0, nPackedLon = 0;
    float fLon = 0, fLat = 0;
    // The block's room made at once (and grown as appending would), the records written into
    // it, and what a positionless-only load left unused given back at the end.
    const size_t nBase = m_aHistory.size();
    if (pEpochs && nCount > 0)
    {
        if (m_aHistory.capacity() - nBase < size_t(nCount))
            m_aHistory.reserve(std::max(nBase + size_t(nCount), 2 * m_aHistory.capacity()));
        m_aHistory.resize(nBase + size_t(nCount));
    }
    CMapEpoch* const pOut = m_aHistory.data() + nBase;
    size_t nAdded = 0;
    for (int i = 0; pEpochs && i < nCount; ++i)
    {
        const CEpochFullData& r = pEpochs[i];
        const bool bFix = r.HasPosition();
        if (bPositionlessOnly && bFix)
            continue;
        CMapEpoch& e = pOut[nAdded++];
        e.t = r.GetTime();
        e.wValue1 = r.wValue1;
        e.wValue2 = r.wValue2;
        if (bFix)
        {
            if (r.lat != nPackedLat || r.lon != nPackedLon)
            {
                std::tie(fLon, fLat) = r.GetLonLat();
                nPackedLat = r.lat;
                nPackedLon = r.lon;
            }
            xCarried = r.pt.x;
            yCarried = r.pt.y;
            lonCarried = fLon;
            latCarried = fLat;
        }
        const uint8_t nType = bFix ? uint8_t(ET_OK) : r.lon == 0 ? uint8_t(ET_NO_POSITION) : uint8_t(r.lon);
        e.nType = nType;
        e.x = xCarried;
        e.y = yCarried;
        e.lon = lonCarried;
        e.lat = latCarried;
        if (nType != ET_OK)
        {
            if (pNoted)
            {
                const int k = int(nBase + nAdded) - 1;
                if (nType == ET_FUEL1)
                    pNoted->aFuel1.push_back({uint32_t(e.t.GetTime()), e.wValue1});
                else if (nType == ET_POWER_ON)
                    pNoted->aPowerOn.push_back(k);
                else if (nType == ET_ODOMETER1)
                    pNoted->aOdometer.push_back(k);
            }
            continue;
        }
        fold.Add(xCarried, yCarried);
    }
    m_aHistory.resize(nBase + nAdded);
    if (fold.Any() && !fold.Get(m_rcHistory))
        ExtendEpochsRect(m_aHistory, nFirstAdded, m_rcHistory);
    if (pNoted)
        pNoted->nRecords = m_aHistory.size();
    if (RectEmpty(m_rcRecent))
        m_rcBounds = m_rcHistory;
    else if (!RectEmpty(m_rcHistory))
        m_rcBounds = Union(m_rcRecent, m_rcHistory);
    Changed(IRoverTrackView::TC_HISTORY);
}

void CRoverTrack::AddFuelLevels(const CRoverFuelLevelItem* pSamples, int nCount)
{
    if (pSamples && nCount > 0)
        m_aFuel.insert(m_aFuel.end(), pSamples, pSamples + nCount);
    m_pKeptFuel.reset();
    Changed(IRoverTrackView::TC_REDRAW);
}

void CRoverTrack::ClearHistory()
{
    m_aHistory.clear();
    m_aFuel.clear();
    m_aSegments.clear();
    m_aUnreadDays.clear();
    m_pKeptFuel.reset();
    SegmentsReplaced();
    m_rcHistory = {};
    Changed(IRoverTrackView::TC_HISTORY_CLEARED);
}

void CRoverTrack::AddUnreadDay(const CUnreadDay& day)
{
    auto it = std::lower_bound(m_aUnreadDays.begin(), m_aUnreadDays.end(), day,
                               [](const CUnreadDay& a, const CUnreadDay& b) { return a.t0 < b.t0; });
    if (it == m_aUnreadDays.end() || it->t0 != day.t0)
        m_aUnreadDays.insert(it, day);
    m_pKeptFuel.reset();
}
