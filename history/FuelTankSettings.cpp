#include "history/FuelTankSettings.h"

#include "history/GpsRoverInfo.h"
#include "history/MapEpoch.h"
#include "history/RoverTrack.h"

#include <algorithm>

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
    return tank;
}

void CFuelTankSettings::SeeLevel(uint32_t nLevel)
{
    if (!bTankVolumeAuto)
        return;
    if (nLevel == 0xFFFF)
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

// The series' stretches between the lost parts of the unread days (ascending, so are their lost
// parts): [begin, end) of each, in order; a lost part that begins between two samples ends a
// stretch.
std::vector<std::pair<size_t, size_t>> Stretches(const CFuelSeries& series, const std::vector<CUnreadDay>& aUnread)
{
    std::vector<std::pair<size_t, size_t>> a;
    size_t nBegin = 0;
    size_t d = 0;
    if (aUnread.empty())
        return {{0, series.size()}};
    for (size_t i = 1; i < series.size(); ++i)
    {
        const CTime32 tPrev = series[i - 1].t, t = series[i].t;
        while (d < aUnread.size() && (!(tPrev < aUnread[d].LostFrom()) || !(aUnread[d].LostFrom() < aUnread[d].t1)))
            ++d;
        if (d < aUnread.size() && !(t < aUnread[d].LostFrom()))
        {
            a.emplace_back(nBegin, i);
            nBegin = i;
        }
    }
    if (nBegin < series.size())
        a.emplace_back(nBegin, series.size());
    return a;
}

void SeeStretches(CFuelTankSettings& tank, const CFuelSeries& series,
                  const std::vector<std::pair<size_t, size_t>>& aStretches)
{
    for (const auto& [nBegin, nEnd] : aStretches)
    {
        tank.nPrevLevel = -1;
        for (size_t i = nBegin; i < nEnd; ++i)
            tank.SeeLevel(series[i].nLevel);
    }
    tank.nPrevLevel = -1;
}

} // namespace

void SeeLevels(CFuelTankSettings& tank, const CFuelSeries& series, const std::vector<CUnreadDay>& aUnread)
{
    SeeStretches(tank, series, Stretches(series, aUnread));
}

void DetectFuel(CFuelTankSettings& tank, const CFuelSeries& series, const std::vector<CMapEpoch>& epochs,
                const std::vector<CUnreadDay>& aUnread, CFuelBreaks& breaks)
{
    const std::vector<std::pair<size_t, size_t>> aStretches = Stretches(series, aUnread);
    SeeStretches(tank, series, aStretches);
    for (const auto& [nBegin, nEnd] : aStretches)
    {
        // A stretch that is the whole series (no day lost) is not copied.
        const bool bWhole = nBegin == 0 && nEnd == series.size();
        CFuelSeries part;
        if (!bWhole)
            part.assign(series.begin() + std::ptrdiff_t(nBegin), series.begin() + std::ptrdiff_t(nEnd));
        const CFuelSeries& stretch = bWhole ? series : part;
        CFuelLineSegs segs;
        BuildFuelLineSegs(segs, stretch, epochs, breaks, tank.MinFill(), tank.MinDrain(), tank.nTankVolume,
                          tank.bRoundFills, tank.wRoundFillsUpTo, tank.bDetectDisOnStop, false);
    }
}

const CFuelBreaks& HistoryFuelBreaks(const CRoverTrack& track, const CFuelTankSettings& tank)
{
    const CKeptFuelBreaks* pKept = track.m_pKeptFuel.get();
    if (pKept && pKept->tank == tank && pKept->pFuel == track.m_aFuel.data() && pKept->nFuel == track.m_aFuel.size() &&
        pKept->pEpochs == track.m_aHistory.data() && pKept->nEpochs == track.m_aHistory.size() &&
        pKept->aUnread == track.m_aUnreadDays)
        return pKept->breaks;
    auto pNew = std::make_shared<CKeptFuelBreaks>();
    pNew->tank = tank;
    pNew->pFuel = track.m_aFuel.data();
    pNew->nFuel = track.m_aFuel.size();
    pNew->pEpochs = track.m_aHistory.data();
    pNew->nEpochs = track.m_aHistory.size();
    pNew->aUnread = track.m_aUnreadDays;
    CFuelTankSettings seen = tank;
    DetectFuel(seen, ToFuelSeries(track.m_aFuel), track.m_aHistory, track.m_aUnreadDays, pNew->breaks);
    track.m_pKeptFuel = pNew;
    return pNew->breaks;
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
