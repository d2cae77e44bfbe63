#include "GpsRoverFile.h"

#include "history/MapTransform.h"
#include "history/RoverArchive.h"
#include "history/RoverDiskFile.h"
#include "history/RoverFileReader.h"
#include "history/RoverFileWriter.h"
#include "history/RoverMaintenance.h"

#include "core/Log.h"

#include <QFileInfo>
#include <algorithm>

using namespace roverformat;

namespace {

QByteArray Text(CTime32 t)
{
    return t.Format("%d.%m.%y %H:%M:%S").toUtf8();
}

QByteArray Path(const QString& path)
{
    return path.toUtf8();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction, names

CGpsRoverFile::CGpsRoverFile(const QString& strDataDir, int32_t nId, bool bIsPhone)
    : m_bPhone(bIsPhone), m_strFileName(GetFileName(strDataDir, nId, bIsPhone))
{
    m_h.nRoverId = nId;
}

CGpsRoverFile::CGpsRoverFile(const QString& strPath) : m_strFileName(strPath)
{
    m_h.nRoverId = CRoverFileReader::ReadId(strPath);
}

CGpsRoverFile::~CGpsRoverFile() = default;

QString CGpsRoverFile::GetFileName(const QString& strDataDir, int32_t nId, bool bIsPhone)
{
    QString dir = strDataDir;
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return QString::asprintf("%s/%08i.%s", qUtf8Printable(dir), nId, bIsPhone ? "phn" : "rvr");
}

// ---------------------------------------------------------------------------------------------
// Opening, saving, the window shift, maintenance: the classes of their own

bool CGpsRoverFile::Open(IProgress* pProgress)
{
    return CRoverFileReader(m_h, m_strFileName).Open(pProgress);
}

void CGpsRoverFile::SerializeHeader(CQelFile& file, bool bLoad)
{
    CRoverFileReader(m_h, m_strFileName).SerializeHeader(file, bLoad);
}

bool CGpsRoverFile::Save()
{
    if (!m_h.pIndex)
        return false;
    std::vector<CCachedData*> mods;
    for (auto& p : m_cds)
        if (p->bModified)
            mods.push_back(p.get());
    return CRoverFileWriter(m_h, m_strFileName, std::move(mods)).Save();
}

bool CGpsRoverFile::RearrangeData()
{
    if (!m_h.pIndex)
        return false;
    // The slot numbers change: a walk that keeps blocks loaded would find other days under them.
    if (IsWalking() || std::any_of(m_cds.begin(), m_cds.end(), [](const auto& p) { return p->bKeep; }))
    {
        LogMessage("%s: %s has blocks kept loaded; the window is not moved\n", "RearrangeData", Path(m_strFileName).constData());
        return false;
    }
    if (std::any_of(m_cds.begin(), m_cds.end(), [](const auto& p) { return p->bModified; }) && !Save())
        return false;
    ReleaseCache();
    if (!m_cds.empty())
        return false;
    return CRoverArchive(m_h, m_strFileName, m_bPhone).ShiftWindow();
}

QString CGpsRoverFile::GetArchiveDir(const QString& strDataDir)
{
    return CRoverArchive::GetArchiveDir(strDataDir);
}

int CGpsRoverFile::GetArchiveNumber(const QString& strName)
{
    return CRoverArchive::GetArchiveNumber(strName);
}

void CGpsRoverFile::getArchFiles(const QString& strDataDir, int32_t nId, bool bIsPhone, QStringList& list, bool bAscending)
{
    CRoverArchive::getArchFiles(strDataDir, nId, bIsPhone, list, bAscending);
}

bool CGpsRoverFile::arcData(CRoverDiskFile& file, QString* pstrArchive)
{
    return CRoverArchive(m_h, m_strFileName, m_bPhone).arcData(file, pstrArchive);
}

QString CGpsRoverFile::getArchFileName()
{
    return CRoverArchive(m_h, m_strFileName, m_bPhone).getArchFileName();
}

bool CGpsRoverFile::CheckBlocks(QString& strText)
{
    return CRoverFileMaintenance(m_h, m_strFileName).CheckBlocks(strText);
}

bool CGpsRoverFile::Cure(QString& strText, bool bDropFuel)
{
    return CRoverFileMaintenance(m_h, m_strFileName).Cure(strText, bDropFuel);
}

void CGpsRoverFile::Dump(CDumpContext& dc)
{
    CRoverFileMaintenance(m_h, m_strFileName).Dump(dc);
}

void CGpsRoverFile::DumpFuel(CDumpContext& dc)
{
    CRoverFileMaintenance(m_h, m_strFileName).DumpFuel(dc);
}

// ---------------------------------------------------------------------------------------------
// Cache

CGpsRoverFile::CCachedData* CGpsRoverFile::GetSlotData(int iSlot)
{
    for (auto& p : m_cds)
        if (p->iEntry == iSlot)
            return p.get();

    const CIndexEntry& ie = m_h.pIndex[iSlot];
    auto block = std::make_unique<CCachedData>();
    block->iEntry = iSlot;
    block->t0 = ie.GetT0();
    block->t1 = ie.GetT1();
    CCachedData* pData = block.get();
    auto where = std::find_if(m_cds.begin(), m_cds.end(), [&](const auto& p) { return p->t0 > pData->t0; });
    m_cds.insert(where, std::move(block));

    if (ie.HasBlock())
    {
        CRoverDiskFile file;
        int err = 0;
        if (!file.OpenFile(m_strFileName, CQelDiskFile::modeRead, &err))
        {
            LogMessage("Cannot open %s: %i\n", Path(m_strFileName).constData(), err);
            pData->bUnread = true;
        }
        else
            pData->Load(file, ie, m_h.Size(), "GetCachedData");
    }
    return pData;
}

CGpsRoverFile::CCachedData* CGpsRoverFile::GetCachedData(CTime32 t, bool* pbAfterWindow)
{
    for (auto& p : m_cds)
        if (p->Contains(t))
            return p.get();
    if (pbAfterWindow)
        *pbAfterWindow = false;
    if (!m_h.pIndex)
        return nullptr;
    for (int i = 0; i < m_h.wIndexLen; ++i)
    {
        const CIndexEntry& ie = m_h.pIndex[i];
        if (t < ie.GetT0())
        {
            LogDebug("CGpsRoverFile::GetCachedData t (%s) < ie.t0 (%s)\n", Text(t).constData(), Text(ie.t0).constData());
            return nullptr;
        }
        if (ie.Contains(t))
            return GetSlotData(i);
    }
    if (pbAfterWindow)
        *pbAfterWindow = true;
    return nullptr;
}

bool CGpsRoverFile::FreeBlock(CCachedData* pData)
{
    if (!pData)
        return false;
    auto it = std::find_if(m_cds.begin(), m_cds.end(), [&](const auto& p) { return p.get() == pData; });
    if (it == m_cds.end())
        return false;
    // Modified data never leaves memory unsaved.
    if (pData->bModified && !Save())
        return false;
    if (pData->bKeep || pData->bModified)
        return false;
    m_cds.erase(it);
    return true;
}

void CGpsRoverFile::ReleaseCache()
{
    const bool bDirty = std::any_of(m_cds.begin(), m_cds.end(), [](const auto& p) { return !p->bKeep && p->bModified; });
    if (bDirty)
        Save();
    std::erase_if(m_cds, [](const auto& p) { return !p->bKeep && !p->bModified; });
}

void CGpsRoverFile::LockCache(bool bKeep)
{
    for (auto& p : m_cds)
        p->bKeep = bKeep;
}

// ---------------------------------------------------------------------------------------------
// Appending

CTime32 CGpsRoverFile::WindowReach() const
{
    CTime32 t = m_h.pIndex[m_h.wIndexLen - 1].t1;
    for (int i = 0; i < kShiftDays; ++i)
        t = NextDayBoundary(t);
    return CorrectBoundary(t);
}

CGpsRoverFile::CCachedData* CGpsRoverFile::BlockForAppend(CCachedData* pCurrent, CTime32 t, CTime32 tLimit, bool& bDrop,
                                                          bool& bGiveUp)
{
    bDrop = bGiveUp = false;
    if (t > tLimit)
    {
        LogMessage("Record of rover %i at %s is more than a day after the server time and is dropped\n", m_h.nRoverId,
                   Text(t).constData());
        bDrop = true;
        return pCurrent;
    }
    if (pCurrent && pCurrent->Contains(t))
        return pCurrent;
    if (pCurrent)
        FreeBlock(pCurrent);
    bool bAfter = false;
    CCachedData* pData = GetCachedData(t, &bAfter);
    if (pData || !bAfter)
        return pData;
    if (t >= WindowReach())
    {
        LogMessage("Record of rover %i at %s lies beyond one shift of the data window and is dropped\n", m_h.nRoverId,
                   Text(t).constData());
        bDrop = true;
        return nullptr;
    }
    LogMessage("Rearranging data in %s with range (%s - %s) for time %s\n", Path(m_strFileName).constData(),
               Text(m_h.times.tFirst).constData(), Text(m_h.times.tLast).constData(), Text(t).constData());
    if (RearrangeData())
        pData = GetCachedData(t);
    if (!pData)
    {
        LogMessage("Rearranging data was not successfull.\n");
        bGiveUp = true;
        return nullptr;
    }
    LogMessage("Rearranging data succeeded.\n");
    return pData;
}

bool CGpsRoverFile::FindMapPointBefore(const CCachedData& current, CEpochFullData::CPoint& pt)
{
    // Day by day through the slots, so that no calendar day is skipped across DST changes.
    for (int k = current.iEntry - 1; k >= 0; --k)
    {
        if (!(m_h.pIndex[k].GetT1() > m_h.times.tFirst))
            break;
        CCachedData* pData = GetSlotData(k);
        bool bFound = false;
        for (auto it = pData->aEpochs.rbegin(); it != pData->aEpochs.rend(); ++it)
            if (it->HasPosition())
            {
                pt = it->pt;
                bFound = true;
                break;
            }
        FreeBlock(pData);
        if (bFound)
            return true;
    }
    return false;
}

CGpsRoverFile::CCachedData* CGpsRoverFile::AddEpochs(const CRoverMapDataItem* pItems, int nCount, IMapTransform* pTransform,
                                                     CTime32 tServerTime, int* pnHandled)
{
    if (pnHandled)
        *pnHandled = 0;
    if (!m_h.pIndex || !pItems)
        return nullptr;
    const CTime32 tLimit = (tServerTime.m_time ? tServerTime : CTime32::GetCurrentTime()) + CTimeSpan32(kDaySeconds);
    const CGeoTriangle* pHint = nullptr;
    auto transform = [&](const CRoverMapDataItem& r, CEpochFullData::CPoint& pt) {
        if (!pTransform)
            return;
        auto [lon, lat] = r.GetLonLat();
        pTransform->Transform(lon, lat, m_h.nRoverId, pHint, pt.x, pt.y);
    };

    CCachedData* cd = nullptr;
    for (int i = 0; i < nCount; ++i)
    {
        const CRoverMapDataItem& r = pItems[i];
        const CTime32 t = r.GetTime();
        bool bDrop, bGiveUp;
        CCachedData* next = BlockForAppend(cd, t, tLimit, bDrop, bGiveUp);
        if (bGiveUp)
            return nullptr;
        if (pnHandled)
            *pnHandled = i + 1;
        if (bDrop)
        {
            cd = next;
            continue;
        }
        cd = next;
        if (!cd)
        {
            LogDebug("CGpsRoverFile::AddEpochs: too old data for rover %i (%s)\n", m_h.nRoverId,
                     qUtf8Printable(FormatTimeResource(t, 61447)));
            continue;
        }

        CEpochFullData e;
        e.t = r.t;
        e.lat = r.lat;
        e.lon = r.lon;
        e.wValue1 = r.wValue1;
        e.wValue2 = r.wValue2;
        if (r.HasPosition())
            transform(r, e.pt);
        else if (!cd->aEpochs.empty())
            e.pt = cd->aEpochs.back().pt;
        else
        {
            int j = i + 1;
            while (j < nCount && !pItems[j].HasPosition())
                ++j;
            if (j < nCount)
                transform(pItems[j], e.pt);
            else
                FindMapPointBefore(*cd, e.pt);
        }

        if (!cd->aEpochs.empty() && cd->aEpochs.back().GetTime() > t)
        {
            LogDebug("CGpsRoverFile::AddEpochs: Wrong epoch order detected %s > %s\n", Text(cd->aEpochs.back().GetTime()).constData(),
                     Text(t).constData());
            continue;
        }

        cd->aEpochs.push_back(e);
        cd->bModified = true;
        if (t < m_h.times.tFirst)
            m_h.times.tFirst = t;
        if (t > m_h.times.tLast)
            m_h.times.tLast = t;
        if (e.HasPosition())
        {
            auto [lon, lat] = e.GetLonLat();
            m_h.pIndex[cd->iEntry].rArea.Widen(lon, lat);
            m_h.rArea.Widen(lon, lat);
        }
    }
    return cd;
}

CGpsRoverFile::CCachedData* CGpsRoverFile::AddFuels(const CRoverFuelLevelItem* pItems, int nCount, CTime32 tServerTime,
                                                    int* pnHandled)
{
    if (pnHandled)
        *pnHandled = 0;
    if (!m_h.pIndex || !pItems)
        return nullptr;
    const CTime32 tLimit = (tServerTime.m_time ? tServerTime : CTime32::GetCurrentTime()) + CTimeSpan32(kDaySeconds);
    CCachedData* cd = nullptr;
    for (int i = 0; i < nCount; ++i)
    {
        const CRoverFuelLevelItem& s = pItems[i];
        const CTime32 t = s.GetTime();
        bool bDrop, bGiveUp;
        CCachedData* next = BlockForAppend(cd, t, tLimit, bDrop, bGiveUp);
        if (bGiveUp)
            return nullptr;
        if (pnHandled)
            *pnHandled = i + 1;
        cd = next;
        if (bDrop || !cd)
            continue;
        if (!cd->aFuels.empty() && !(cd->aFuels.back().GetTime() < t))
            continue;
        cd->aFuels.push_back(s);
        cd->bModified = true;
        if (t < m_h.times.tFirstFuel)
            m_h.times.tFirstFuel = t;
        if (t > m_h.times.tLastFuel)
            m_h.times.tLastFuel = t;
    }
    return cd;
}
