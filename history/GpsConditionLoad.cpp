// Loading the ticked history queries of a vehicle from its archives and data file into its
// track.

#include "history/FuelBreak.h"
#include "history/FuelTankSettings.h"
#include "history/GpsCondition.h"
#include "history/GpsNodeDb.h"
#include "history/GpsRoverFile.h"
#include "history/GpsRoverInfo.h"
#include "history/RoverTrack.h"

#include "core/IProgress.h"
#include "core/Log.h"
#include "core/QelArchive.h"
#include "core/QelFile.h"

#include <QFileInfo>
#include <algorithm>

void CGpsCondition::AddInterval(std::vector<CTimeInterval>& a, const CTimeInterval& interval)
{
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (a[i].Touches(interval))
        {
            a[i].Union(interval);
            // The grown element may now reach its successors.
            for (size_t k = 1; k < a.size();)
            {
                if (a[k].Touches(a[k - 1]))
                {
                    a[k - 1].Union(a[k]);
                    a.erase(a.begin() + std::ptrdiff_t(k));
                }
                else
                {
                    ++k;
                }
            }
            return;
        }
        if (a[i].tStart > interval.tStart)
        {
            a.insert(a.begin() + std::ptrdiff_t(i), interval);
            return;
        }
    }
    a.push_back(interval);
}

QStringList CGpsRoverInfo::GetArchiveFiles() const
{
    QStringList list;
    QString strDir;
    if (IGpsNodeDb* pDb = GetDb())
        strDir = pDb->GetDataDir();
    else if (m_pFile)
        strDir = QFileInfo(m_pFile->GetPath()).absolutePath();
    else
        return list;
    CGpsRoverFile::getArchFiles(strDir, int32_t(m_nID), IsPhone(), list, true);
    return list;
}

void CGpsRoverInfo::LoadCondition(CGpsCondition* pCondition, bool bTemporary, IProgress* pProgress)
{
    std::vector<CGpsCondition*> aList;
    if (bTemporary)
    {
        if (pCondition)
        {
            pCondition->m_pParent = this;
            aList.push_back(pCondition);
        }
    }
    else
    {
        if (pCondition && !std::any_of(m_aConditions.begin(), m_aConditions.end(),
                                       [pCondition](const auto& p) { return p.get() == pCondition; }))
        {
            pCondition->m_pParent = this;
            m_aConditions.emplace_back(pCondition);
        }
        for (const auto& p : m_aConditions)
            aList.push_back(p.get());
    }
    if (!m_pFile || !m_pTrack)
        return;

    std::vector<CTimeInterval> aIntervals;
    CTime32 tEarliest, tLatest;
    bool bAny = false;
    for (const CGpsCondition* q : aList)
    {
        if (!q->m_nCheck)
            continue;
        if (!bAny || q->tFrom < tEarliest)
            tEarliest = q->tFrom;
        if (!bAny || q->tTo > tLatest)
            tLatest = q->tTo;
        bAny = true;
        CGpsCondition::AddInterval(aIntervals, CTimeInterval(q->tFrom, int64_t(q->tTo.GetTime()) - q->tFrom.GetTime()));
    }

    m_pTrack->ClearHistory();
    // The segmentation after the load takes the records it looks up by kind from the load.
    CRoverTrack::CNotedKinds noted;
    m_pTrack->BeginNoting(noted);
    // The index knows each day's block size: room for the records of the days asked for, so
    // that a large query fills the track's array once.
    if (bAny && m_pFile->GetIndex())
    {
        uint64_t nRoom = 0;
        for (int i = 0; i < m_pFile->GetIndexLen(); ++i)
        {
            const CGpsRoverFile::CIndexEntry& ie = m_pFile->GetIndex()[i];
            if (ie.HasBlock() && ie.dwLen > 12 && !(ie.t1 < tEarliest) && !(tLatest < ie.t0))
                nRoom += (ie.dwLen - 12) / sizeof(CEpochFullData);
        }
        m_pTrack->ReserveHistory(size_t(std::min<uint64_t>(nRoom, 1u << 24)));
    }

    for (const QString& strPath : GetArchiveFiles())
    {
        // One archive that cannot be read costs its own days only.
        try
        {
            CGpsRoverFile archive(strPath);
            if (archive.OpenForReading() && !(archive.LastTime() < tEarliest) && !(tLatest < archive.FirstTime()))
                LoadConditionFile(&archive, aIntervals, pProgress, &noted);
        }
        catch (const CFileException& e)
        {
            LogMessage("LoadCondition: cannot read archive %s: %s\n", strPath.toUtf8().constData(), e.what());
        }
        catch (const CArchiveException& e)
        {
            LogMessage("LoadCondition: cannot read archive %s: %s\n", strPath.toUtf8().constData(), e.what());
        }
    }
    if (!(tLatest < m_pFile->FirstTime()) && !(m_pFile->LastTime() < tEarliest))
    {
        try
        {
            LoadConditionFile(m_pFile.get(), aIntervals, pProgress, &noted);
        }
        catch (const CFileException& e)
        {
            LogMessage("LoadCondition: cannot read %s: %s\n", m_pFile->GetPath().toUtf8().constData(), e.what());
        }
        catch (const CArchiveException& e)
        {
            LogMessage("LoadCondition: cannot read %s: %s\n", m_pFile->GetPath().toUtf8().constData(), e.what());
        }
    }

    const CFuelTankSettings tank = CFuelTankSettings::Of(*this);
    m_pTrack->SplitIntoSegments(5, 5, pProgress, pCondition, &noted, &tank);
    IGpsNodeDb* pDb = GetDb();
    m_pTrack->FillSegmentAddresses(pDb ? pDb->GetVectorMap() : nullptr, pDb ? pDb->GetGeoDict() : nullptr, true,
                                   nullptr, pProgress);
    // The refuels and drains of the history, for the report pane's list, page and chart; a
    // temporary load (a report over many vehicles) finds them only when it asks.
    if (m_bDetectFuelBreaks && !bTemporary)
        FuelFilters::HistoryFuelBreaks(*m_pTrack, tank);
}

void CGpsRoverInfo::LoadConditionFile(CGpsRoverFile* pFile, const std::vector<CTimeInterval>& aIntervals,
                                      IProgress* pProgress, CRoverTrack::CNotedKinds* pNoted)
{
    if (!pFile || !m_pTrack)
        return;
    CGpsRoverFile::CWalk walk(*pFile);
    for (const CTimeInterval& interval : aIntervals)
    {
        const CTime32 tEnd = interval.GetEnd();
        pFile->WalkDays(interval.tStart, tEnd, [&](const CGpsRoverFile::CDayRun& day) {
            // A day not read whole is marked; what was read of it is loaded.
            if (!day.IsWhole())
                m_pTrack->AddUnreadDay(day.Unread());
            if (day.bUnread)
                return true;
            if (day.Count() > 0)
                m_pTrack->AddHistoryEpochs(day.Data(), day.Count(), false, pNoted);
            // The day's stored samples, by the same time rule as its records.
            const std::vector<CRoverFuelLevelItem>& aFuels = day.pBlock->aFuels;
            size_t f0 = 0;
            while (f0 < aFuels.size() && aFuels[f0].GetTime() < day.tFrom)
                ++f0;
            size_t f1 = f0;
            while (f1 < aFuels.size() && aFuels[f1].GetTime() <= tEnd)
                ++f1;
            if (day.Count() > 0 || f1 > f0)
                m_pTrack->AddFuelLevels(aFuels.data() + f0, int(f1 - f0));
            // The track holds the day now: a block this walk loaded goes at once, so that a
            // long query keeps one day in memory, not all of them, and the next day's block
            // takes the memory back while it is still warm.
            if (!day.pBlock->bKeep && !day.pBlock->bModified)
                pFile->FreeBlock(day.pBlock);
            if (pProgress)
            {
                pProgress->PeekAndPump(true);
                if (pProgress->Cancelled())
                    return false;
            }
            return true;
        });
    }
}

void CGpsRoverInfo::LoadEpochs(CGpsCondition& q, int nChannel, std::vector<CFuelBreak>& aBreaks,
                               std::vector<CRoverFuelLevelItem>* pSamples)
{
    if (!m_pFile)
        return;
    q.nRefuelled = q.nDrained = -1;
    // One copy of the tank's settings for the whole period: the volume the earlier files raised
    // holds for the later ones; the vehicle's own stays.
    CFuelTankSettings tank = CFuelTankSettings::Of(*this);
    CTime32 t = q.tFrom;
    if (t < m_pFile->FirstTime())
    {
        for (const QString& strPath : GetArchiveFiles())
        {
            // One archive that cannot be read costs its own days only.
            try
            {
                CGpsRoverFile archive(strPath);
                if (!archive.OpenForReading() || archive.LastTime() < t || q.tTo < archive.FirstTime())
                    continue;
                const CTime32 tEnd = std::min(q.tTo, archive.LastTime());
                FuelFilters::LoadFileFuel(&archive, t, (tEnd - t).GetTotalSeconds(), nChannel, tank, aBreaks, pSamples);
                t = tEnd;
            }
            catch (const CFileException& e)
            {
                LogMessage("LoadEpochs: cannot read archive %s: %s\n", strPath.toUtf8().constData(), e.what());
            }
            catch (const CArchiveException& e)
            {
                LogMessage("LoadEpochs: cannot read archive %s: %s\n", strPath.toUtf8().constData(), e.what());
            }
        }
    }
    FuelFilters::LoadFileFuel(m_pFile.get(), t, (q.tTo - t).GetTotalSeconds(), nChannel, tank, aBreaks, pSamples);
}
