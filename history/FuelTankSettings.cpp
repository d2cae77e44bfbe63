#include "history/FuelTankSettings.h"

#include "history/MapEpoch.h"

#include <algorithm>

void CFuelTankSettings::SeeLevel(uint16_t wLevel)
{
    if (!bTankVolumeAuto)
        return;
    if (wLevel == 0xFFFF)
    {
        nPrevLevel = -1;
        return;
    }
    const int32_t nLevel = std::min<int32_t>(wLevel, INT16_MAX);
    // A level counts once two consecutive samples reach it: one glitch sample (a saturated
    // 4095, say) must not become the volume.
    const int32_t nHeld = nPrevLevel < 0 ? -1 : std::min(nPrevLevel, nLevel);
    nPrevLevel = nLevel;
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

} // namespace

void LoadFileFuel(CGpsRoverFile* pFile, CTime32 tFrom, int32_t nLength, int nChannel, CFuelTankSettings& tank,
                  CFuelBreaks& breaks, std::vector<CRoverFuelLevelItem>* pSamples)
{
    if (!pFile)
        return;
    std::vector<CRoverFuelLevelItem> aFuels;
    std::vector<CMapEpoch> aEpochs;
    {
        CCacheWalk walk(*pFile);
        const CTime32 tEnd = tFrom + CTimeSpan32(nLength);
        std::vector<CRoverFuelLevelItem> dayFuels;
        // The file's day slots by their stored times, whatever the reader's zone.
        pFile->WalkDays(tFrom, tEnd, [&](const CGpsRoverFile::CDayRun& day) {
            if (day.bUnread)
                return true;
            GetBlockFuelSamples(*day.pBlock, dayFuels, nChannel);
            for (const CRoverFuelLevelItem& s : dayFuels)
            {
                if (s.GetTime() < tFrom)
                    continue;
                if (s.GetTime() > tEnd)
                    break;
                tank.SeeLevel(s.wLevel);
                aFuels.push_back(s);
            }
            for (int i = 0; i < day.Count(); ++i)
                aEpochs.push_back(CMapEpoch::FromFullData(day.Data()[i]));
            return true;
        });

        CFuelLineSegs segs;
        BuildFuelLineSegs(segs, ToFuelSeries(aFuels), aEpochs, breaks, tank.MinFill(), tank.MinDrain(),
                          tank.nTankVolume, tank.bRoundFills, tank.wRoundFillsUpTo, tank.bDetectDisOnStop, false);
    }
    if (pSamples)
        pSamples->insert(pSamples->end(), aFuels.begin(), aFuels.end());
}

} // namespace FuelFilters
