// Walks over the days of a data file and the fuel samples of a day block.

#include "history/GpsRoverFile.h"

#include "history/MapEpoch.h"

namespace {

int s_nWalks = 0;  // walks in progress over all files; UI thread only

} // namespace

CGpsRoverFile::CWalk::CWalk(CGpsRoverFile& file) : m_file(file)
{
    m_file.LockCache(true);
    ++m_file.m_nWalks;
    ++s_nWalks;
}

CGpsRoverFile::CWalk::~CWalk()
{
    --s_nWalks;
    m_file.ReleaseCache();
    // A walk that began inside another one leaves the flags to the outer walk, whose blocks
    // must stay.
    if (--m_file.m_nWalks == 0)
        m_file.LockCache(false);
}

bool CGpsRoverFile::AnyWalkInProgress()
{
    return s_nWalks > 0;
}

CTime32 CGpsRoverFile::WindowStart() const
{
    return m_h.pIndex && m_h.wIndexLen > 0 ? m_h.pIndex[0].GetT0() : CTime32();
}

void CRoverDayBlock::GetFuelSamples(std::vector<CRoverFuelLevelItem>& samples, int nChannel) const
{
    samples.clear();
    if (!aFuels.empty() && (nChannel == 0 || nChannel == 1))
    {
        samples = aFuels;
        return;
    }
    for (const CEpochFullData& e : aEpochs)
    {
        const CMapEpoch m = CMapEpoch::FromFullData(e);
        if (m.IsFuelSensor(nChannel))
            samples.push_back({uint32_t(m.t.GetTime()), m.GetFuelValue()});
    }
}
