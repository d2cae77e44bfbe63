#include "history/FuelTankSettings.h"

#include "history/GpsRoverInfo.h"
#include "history/MapEpoch.h"
#include "history/RoverTrack.h"

#include <algorithm>
#include <cstdlib>

CFuelTankSettings CFuelTankSettings::Of(const CGpsRoverInfo& rover, int nTank)
{
    CFuelTankSettings tank;
    tank.wMinFilPerc = rover.m_wMinFilPerc;
    tank.wMinDisPerc = rover.m_wMinDisPerc;
    tank.bDetectDisOnStop = rover.m_bDetectDisOnStop != 0;
    tank.bRoundFills = rover.m_bRoundFills != 0;
    tank.wRoundFillsUpTo = rover.m_wRoundFillsUpTo;
    if (nTank > 0 && size_t(nTank) < rover.m_awTankVolume.size())
    {
        tank.nTankVolume = int16_t(rover.m_awTankVolume[size_t(nTank)]);
        tank.bTankVolumeAuto = rover.m_abTankVolumeAuto[size_t(nTank)] != 0;
    }
    else
    {
        tank.nTankVolume = rover.m_nTankVolume;
        tank.bTankVolumeAuto = rover.m_bTankVolumeAuto != 0;
    }
    tank.nRecordVolume = std::max<int16_t>(tank.nTankVolume, 0);
    return tank;
}

void CFuelTankSettings::SeeLevel(uint32_t nLevel)
{
    if (!bTankVolumeAuto)
        return;
    if (FuelFilters::IsOffScale(nLevel))
    {
        nPrevLevel = -1;
        return;
    }
    const int32_t nClamped = int32_t(std::min<uint32_t>(nLevel, INT16_MAX));
    // A level counts once two consecutive samples reach it: one glitch sample (a saturated
    // 4095, say) must not become the volume.
    const int32_t nHeld = nPrevLevel < 0 ? -1 : std::min(nPrevLevel, nClamped);
    nPrevLevel = nClamped;
    if (nHeld > nTankVolume)
        nTankVolume = int16_t(nHeld);
}

int32_t CFuelTankSettings::LevelCeiling() const
{
    if (nRecordVolume <= 0)
        return 0;
    const int32_t nVolume = std::max<int32_t>(nTankVolume, nRecordVolume);
    // Sensors read the full tank poorly: a little above the volume is still the full tank.
    return nVolume + std::max<int32_t>(int32_t(FuelBreaks::c_dFullTankTolerance), nVolume / 10);
}

namespace FuelFilters {

void GetBlockFuelSamples(const CGpsRoverFile::CCachedData& block, std::vector<CRoverFuelLevelItem>& samples,
                         int nChannel)
{
    block.GetFuelSamples(samples, nChannel);
}

namespace {

// Drops the blocks loaded for the walk and clears the keep-loaded flags on every way out.
class CCacheWalk
{
public:
    explicit CCacheWalk(CGpsRoverFile& file) : m_file(file) { m_file.LockCache(true); }
    ~CCacheWalk()
    {
        m_file.ReleaseCache();
        m_file.LockCache(false);
    }
    CCacheWalk(const CCacheWalk&) = delete;
    CCacheWalk& operator=(const CCacheWalk&) = delete;

private:
    CGpsRoverFile& m_file;
};

using CStretches = std::vector<std::pair<size_t, size_t>>;

// The series' stretches between the lost parts of the unread days (ascending, so are their lost
// parts): [begin, end) of each, in order; a lost part that begins between two samples ends a
// stretch.
CStretches Stretches(const CFuelSeries& series, const std::vector<CUnreadDay>& aUnread)
{
    CStretches a;
    size_t nBegin = 0;
    if (aUnread.empty())
        return {{0, series.size()}};
    CLostParts lost(aUnread);
    for (size_t i = 1; i < series.size(); ++i)
        if (lost.Between(series[i - 1].t, series[i].t))
        {
            a.emplace_back(nBegin, i);
            nBegin = i;
        }
    if (nBegin < series.size())
        a.emplace_back(nBegin, series.size());
    return a;
}

void SeeStretches(CFuelTankSettings& tank, const CFuelSeries& series, const CStretches& aStretches)
{
    for (const auto& [nBegin, nEnd] : aStretches)
    {
        tank.nPrevLevel = -1;
        for (size_t i = nBegin; i < nEnd; ++i)
            tank.SeeLevel(series[i].nLevel);
    }
    tank.nPrevLevel = -1;
}

// The levels of the stretch [nBegin, nEnd) of the series (Levels): the level each sample stands
// for, -1 where none is known yet. True when one differs from the sample's own.
bool StretchLevels(const CFuelTankSettings& tank, const CFuelSeries& series, size_t nBegin, size_t nEnd,
                   std::vector<int64_t>& aLevels)
{
    aLevels.resize(nEnd - nBegin);
    if (!tank.bLevelSeries)
    {
        for (size_t i = nBegin; i < nEnd; ++i)
            aLevels[i - nBegin] = series[i].nLevel;
        return false;
    }
    const int64_t nCeiling = tank.LevelCeiling();
    const size_t n = nEnd - nBegin;
    const auto level = [&](size_t k) { return int64_t(series[nBegin + k].nLevel); };
    const auto beyond = [&](size_t k) { return nCeiling > 0 && level(k) > nCeiling; };
    // Readings that may be levels: on the scale, and beyond the tank only when a neighbour on
    // the scale is too (two readings in a row are the tank's, whatever its record says).
    std::vector<char> aMay(n);
    size_t nPrev = n;
    for (size_t k = 0; k < n; ++k)
    {
        if (IsOffScale(uint32_t(level(k))))
            continue;
        size_t nNextOn = k + 1;
        while (nNextOn < n && IsOffScale(uint32_t(level(nNextOn))))
            ++nNextOn;
        aMay[k] = !beyond(k) || (nPrev < n && beyond(nPrev)) || (nNextOn < n && beyond(nNextOn));
        nPrev = k;
    }
    // The next reading that may be a level behind each, found from the end.
    std::vector<size_t> aNext(n);
    size_t nNext = n;
    for (size_t k = n; k-- > 0;)
    {
        aNext[k] = nNext;
        if (aMay[k])
            nNext = k;
    }
    bool bChanged = false;
    int64_t nLevel = -1;
    for (size_t k = 0; k < n; ++k)
    {
        const int64_t x = level(k);
        bool bLevel = aMay[k] != 0;
        if (bLevel && nLevel >= 0 && aNext[k] < n)
        {
            // One reading away and the next one back: a glitch, not a level.
            const int64_t nAway = x - nLevel, nBack = level(aNext[k]) - x;
            if (double(std::llabs(nAway)) > c_dTolerance && double(std::llabs(nBack)) > c_dTolerance &&
                (nAway > 0) != (nBack > 0))
                bLevel = false;
        }
        if (bLevel)
            nLevel = x;
        else
            bChanged = true;
        aLevels[k] = nLevel;
    }
    return bChanged;
}

// The stretches of the series with the tank's volume raised over them, and each stretch's levels
// handed to fn (stretch begin, end, levels, whether any differs from its sample).
template <class Fn>
void ForEachStretchLevels(CFuelTankSettings& tank, const CFuelSeries& series, const std::vector<CUnreadDay>& aUnread,
                          Fn fn)
{
    const CStretches aStretches = Stretches(series, aUnread);
    SeeStretches(tank, series, aStretches);
    std::vector<int64_t> aLevels;
    for (const auto& [nBegin, nEnd] : aStretches)
    {
        const bool bChanged = StretchLevels(tank, series, nBegin, nEnd, aLevels);
        fn(nBegin, nEnd, aLevels, bChanged);
    }
}

// The samples of the stretch with their levels, those without one left out.
template <class Item, class Make>
void AppendLevels(const std::vector<Item>& items, size_t nBegin, const std::vector<int64_t>& aLevels,
                  std::vector<Item>& out, Make make)
{
    for (size_t k = 0; k < aLevels.size(); ++k)
        if (aLevels[k] >= 0)
            out.push_back(make(items[nBegin + k], aLevels[k]));
}

CKeptFuelBreaks& Kept(const CRoverTrack& track, const CFuelTankSettings& tank)
{
    CKeptFuelBreaks* pKept = track.m_pKeptFuel.get();
    if (pKept && pKept->tank == tank && pKept->pFuel == track.m_aFuel.data() && pKept->nFuel == track.m_aFuel.size() &&
        pKept->pEpochs == track.m_aHistory.data() && pKept->nEpochs == track.m_aHistory.size() &&
        pKept->aUnread == track.m_aUnreadDays)
        return *pKept;
    auto pNew = std::make_shared<CKeptFuelBreaks>();
    pNew->tank = tank;
    pNew->pFuel = track.m_aFuel.data();
    pNew->nFuel = track.m_aFuel.size();
    pNew->pEpochs = track.m_aHistory.data();
    pNew->nEpochs = track.m_aHistory.size();
    pNew->aUnread = track.m_aUnreadDays;
    track.m_pKeptFuel = pNew;
    return *pNew;
}

} // namespace

void SeeLevels(CFuelTankSettings& tank, const CFuelSeries& series, const std::vector<CUnreadDay>& aUnread)
{
    SeeStretches(tank, series, Stretches(series, aUnread));
}

bool CLostParts::Between(CTime32 tA, CTime32 tB)
{
    while (m_nNext < m_aUnread.size() &&
           (!(tA < m_aUnread[m_nNext].LostFrom()) || !(m_aUnread[m_nNext].LostFrom() < m_aUnread[m_nNext].t1)))
        ++m_nNext;
    return m_nNext < m_aUnread.size() && !(tB < m_aUnread[m_nNext].LostFrom());
}

CFuelSeries Levels(CFuelTankSettings& tank, const CFuelSeries& series, const std::vector<CUnreadDay>& aUnread)
{
    CFuelSeries out;
    out.reserve(series.size());
    ForEachStretchLevels(tank, series, aUnread, [&](size_t nBegin, size_t, const std::vector<int64_t>& aLevels, bool) {
        AppendLevels(series, nBegin, aLevels, out,
                     [](const CFuelSample& s, int64_t n) { return CFuelSample(s.t, uint32_t(n)); });
    });
    return out;
}

std::vector<CRoverFuelLevelItem> LevelSamples(CFuelTankSettings& tank, const std::vector<CRoverFuelLevelItem>& samples,
                                              const std::vector<CUnreadDay>& aUnread)
{
    std::vector<CRoverFuelLevelItem> out;
    out.reserve(samples.size());
    ForEachStretchLevels(tank, ToFuelSeries(samples), aUnread,
                         [&](size_t nBegin, size_t, const std::vector<int64_t>& aLevels, bool) {
                             AppendLevels(samples, nBegin, aLevels, out, [](CRoverFuelLevelItem s, int64_t n) {
                                 s.wLevel = uint16_t(n);
                                 return s;
                             });
                         });
    return out;
}

void DetectFuel(CFuelTankSettings& tank, const CFuelSeries& series, const std::vector<CMapEpoch>& epochs,
                const std::vector<CUnreadDay>& aUnread, CFuelBreaks& breaks)
{
    CFuelSeries part;
    ForEachStretchLevels(tank, series, aUnread,
                         [&](size_t nBegin, size_t nEnd, const std::vector<int64_t>& aLevels, bool bChanged) {
                             // A stretch that is the whole series (no day lost) and all levels is not
                             // copied.
                             const bool bWhole = nBegin == 0 && nEnd == series.size() && !bChanged;
                             part.clear();
                             if (!bWhole)
                                 AppendLevels(series, nBegin, aLevels, part, [](const CFuelSample& s, int64_t n) {
                                     return CFuelSample(s.t, uint32_t(n));
                                 });
                             CFuelLineSegs segs;
                             BuildFuelLineSegs(segs, bWhole ? series : part, epochs, breaks, tank.MinFill(),
                                               tank.MinDrain(), tank.nTankVolume, tank.bRoundFills,
                                               tank.wRoundFillsUpTo, tank.bDetectDisOnStop, false);
                         });
}

const CFuelBreaks& HistoryFuelBreaks(const CRoverTrack& track, const CFuelTankSettings& tank)
{
    CKeptFuelBreaks& kept = Kept(track, tank);
    if (!kept.bBreaks)
    {
        CFuelTankSettings seen = tank;
        DetectFuel(seen, ToFuelSeries(track.m_aFuel), track.m_aHistory, track.m_aUnreadDays, kept.breaks);
        kept.bBreaks = true;
    }
    return kept.breaks;
}

const std::vector<CRoverFuelLevelItem>& HistoryFuelLevels(const CRoverTrack& track, const CFuelTankSettings& tank)
{
    CKeptFuelBreaks& kept = Kept(track, tank);
    if (!kept.bLevels)
    {
        CFuelTankSettings seen = tank;
        kept.aLevels = LevelSamples(seen, track.m_aFuel, track.m_aUnreadDays);
        kept.bLevels = true;
    }
    return kept.aLevels;
}

void LoadFileFuel(CGpsRoverFile* pFile, CTime32 tFrom, int32_t nLength, int nChannel, CFuelTankSettings& tank,
                  CFuelBreaks& breaks, std::vector<CRoverFuelLevelItem>* pSamples)
{
    if (!pFile)
        return;
    std::vector<CRoverFuelLevelItem> aFuels;
    std::vector<CMapEpoch> aEpochs;
    std::vector<CUnreadDay> aUnread;
    {
        CCacheWalk walk(*pFile);
        const CTime32 tEnd = tFrom + CTimeSpan32(nLength);
        std::vector<CRoverFuelLevelItem> dayFuels;
        // The file's day slots by their stored times, whatever the reader's zone.
        pFile->WalkDays(tFrom, tEnd, [&](const CGpsRoverFile::CDayRun& day) {
            if (!day.IsWhole())
                aUnread.push_back(day.Unread());
            if (day.bUnread)
                return true;
            GetBlockFuelSamples(*day.pBlock, dayFuels, nChannel);
            for (const CRoverFuelLevelItem& s : dayFuels)
            {
                if (s.GetTime() < tFrom)
                    continue;
                if (s.GetTime() > tEnd)
                    break;
                aFuels.push_back(s);
            }
            for (int i = 0; i < day.Count(); ++i)
                aEpochs.push_back(CMapEpoch::FromFullData(day.Data()[i]));
            return true;
        });
        DetectFuel(tank, ToFuelSeries(aFuels), aEpochs, aUnread, breaks);
    }
    if (pSamples)
        pSamples->insert(pSamples->end(), aFuels.begin(), aFuels.end());
}

} // namespace FuelFilters
