#include "GpsRoverFile.h"

#include "history/EpochPool.h"
#include "history/MapTransform.h"
#include "history/RoverArchive.h"
#include "history/RoverDiskFile.h"
#include "history/RoverFileReader.h"
#include "history/RoverFileWriter.h"
#include "history/RoverFileMaintenance.h"
#include "history/RoverJournal.h"
#include "history/RoverJournalReplay.h"
#include "history/RoverRoundJournalRegistry.h"

#include "core/AtomicFile.h"
#include "core/Log.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <atomic>
#include <unistd.h>
#include <climits>
#include <mutex>
#include <set>
#include <type_traits>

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

// Objects keeping their read descriptor between block reads; beyond the limit each read
// opens the file for itself.
std::atomic<int> g_nReadFiles{0};
constexpr int kMaxReadFiles = 64;

// Where the search for the slot of t may start: a slot ends the search when t lies before its
// corrected start or end, and a correction moves a boundary by at most an hour, so no slot
// whose raw boundaries both lie an hour or more before or at t can end it. When those raw
// boundaries ascend (as in every well-formed file) the slots to skip form a prefix, found
// by bisection without converting a boundary to local time; otherwise nothing is skipped.
int FirstSlotToTest(const CRoverIndex& index, int nCount, CTime32 t)
{
    if (!index.BoundariesAscend(nCount))
        return 0;
    auto reach = [&](int i) { return std::max<int64_t>(index[i].t0.GetTime(), index[i].t1.GetTime()) + 3600; };
    const int64_t tt = t.GetTime();
    int lo = 0, hi = nCount;  // the first slot whose reach lies after t
    // Slots are days one after another: counting days from the first slot's start lands on the
    // answer or next to it, two or three reads of a cold index where bisecting 400 slots takes
    // nine (each vehicle's first records of a day search it). Then, or for other slots, the
    // bisection goes on.
    auto probe = [&](int mid) {
        if (reach(mid) <= tt)
            lo = mid + 1;
        else
            hi = mid;
    };
    if (nCount > 0)
    {
        const int g = int(std::clamp<int64_t>((tt - int64_t(index[0].t0.GetTime())) / 86400, 0, nCount - 1));
        probe(g);
        if (lo < hi)
            probe(lo == g + 1 ? lo : hi - 1);
    }
    while (lo < hi)
        probe(lo + (hi - lo) / 2);
    return lo;
}

// Room for one more record in a day block that receives records. The capacity doubles, as a
// vector's would, but each vehicle's block grows at its own point of every doubling (64 to 127
// records times a power of two, spread evenly on a log scale by the vehicle's id): a fleet
// reporting at one rate would otherwise reallocate every vehicle's block in the same poll,
// copying all of them at once on the UI thread. Spread so, a fleet whose blocks started
// together (at midnight, or when the program started) copies about the same each poll.
size_t GrownCapacity(int32_t nRoverId, size_t nFull)
{
    const double dPoint = double((uint32_t(nRoverId) * 2654435761u) >> 24) / 256.0;
    double dCapacity = 64.0 * std::exp2(dPoint);
    while (size_t(dCapacity) <= nFull)
        dCapacity *= 2.0;
    return size_t(dCapacity);
}

// The capacity a vector of that capacity has after nMore records were added one at a time
// (GrownCapacity each time it was full).
size_t CapacityForMore(int32_t nRoverId, size_t nSize, size_t nCapacity, size_t nMore)
{
    while (nSize + nMore > nCapacity)
        nCapacity = GrownCapacity(nRoverId, nCapacity);
    return nCapacity;
}

// Widens one axis of an area (its start v0 and extent cv), as CRoverArea::Widen does, by one
// coordinate (axis) of a run's positions taken in order. When none of them lies before the
// start, the start stays and only the extent can grow, to the greatest difference from the
// start: the difference of the greatest value (rounding keeps the order), found without
// walking the run.
using CLonLat = std::pair<float, float>;
void WidenAxis(float& v0, float& cv, float vMin, float vMax, const CLonLat* pLonLat, size_t n, float CLonLat::*axis)
{
    if (!(vMin < v0))
    {
        if (vMax - v0 > cv)
            cv = vMax - v0;
        return;
    }
    for (size_t i = 0; i < n; ++i)
    {
        const float v = pLonLat[i].*axis;
        if (v < v0)
        {
            cv += v0 - v;
            v0 = v;
        }
        else if (v - v0 > cv)
            cv = v - v0;
    }
}

// Widens the area by a run's positions one at a time (every record of the run has one), as
// CRoverArea::Widen does: the two axes of a non-empty area grow apart from each other.
void WidenByRun(CRoverArea& area, const CReadyEpochs::CRun& run, const CLonLat* pLonLat, size_t n)
{
    if (n == 0)
        return;
    if (area.IsEmpty())
    {
        area.Widen(pLonLat->first, pLonLat->second);
        ++pLonLat;
        --n;
    }
    WidenAxis(area.x0, area.cx, run.lonMin, run.lonMax, pLonLat, n, &CLonLat::first);
    WidenAxis(area.y0, area.cy, run.latMin, run.latMax, pLonLat, n, &CLonLat::second);
}

// A received record as it is stored; its map point is worked out by the caller.
CEpochFullData StoredEpoch(const CRoverMapDataItem& r)
{
    CEpochFullData e;
    e.t = r.t;
    e.lat = r.lat;
    e.lon = r.lon;
    e.wValue1 = r.wValue1;
    e.wValue2 = r.wValue2;
    return e;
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

CGpsRoverFile::~CGpsRoverFile()
{
    if (!CloseJournal(false))
        LogMessage("Cannot close the journal of %s\n", Path(m_strFileName).constData());
    if (m_nMemFd >= 0)
        ::close(m_nMemFd);
}

QString CGpsRoverFile::ReadPath() const
{
    return m_nMemFd >= 0 ? QStringLiteral("/proc/self/fd/%1").arg(m_nMemFd) : m_strFileName;
}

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
    m_bReadOnly = false;
    if (!CloseJournal(false))
        LogMessage("Cannot close the journal of %s\n", Path(m_strFileName).constData());
    // Saves journaled before a crash are written again before anything reads the file. One
    // that cannot be written now stops the open: any write to the file would be undone by the
    // journal's later replay.
    if (!RecoverRoverJournal(m_strFileName, (m_pJournals ? m_pJournals->Limits() : CRoverJournalLimits()).nMaxJournal))
        return false;
    if (!CRoverFileReader(m_h, m_strFileName).Open(pProgress))
        return false;
    UndoInterruptedShift();
    return true;
}

void CGpsRoverFile::UndoInterruptedShift()
{
    const QString dir = GetArchiveDir(QFileInfo(m_strFileName).absolutePath());
    if (!QFileInfo::exists(dir))
        return;
    RemoveStaleAsideFiles(dir);
    CRoverArchive::SettleInterruptedShift(m_strFileName, m_h.nRoverId, m_bPhone);
}

bool CGpsRoverFile::OpenForReading()
{
    if (!CloseJournal(false))
        LogMessage("Cannot close the journal of %s\n", Path(m_strFileName).constData());
    m_bReadOnly = true;
    CRoverFileReader reader(m_h, m_strFileName, true);
    const bool bOpen = reader.Open(nullptr);
    if (m_nMemFd >= 0)
        ::close(m_nMemFd);
    m_nMemFd = reader.MemFd();
    return bOpen;
}

void CGpsRoverFile::SerializeHeader(CQelFile& file, bool bLoad)
{
    CRoverFileReader(m_h, m_strFileName).SerializeHeader(file, bLoad);
}

bool CGpsRoverFile::Save()
{
    // A save handed to another thread ends first; when it failed, its records are still modified.
    const bool bHadPending = m_pPending != nullptr;
    const bool bPendingSaved = FinishSave();
    if (!m_h.pIndex || m_bReadOnly)
        return false;
    std::vector<CCachedData*> mods;
    for (auto& p : m_cds)
        if (p->bModified)
            mods.push_back(p.get());
    if (mods.empty() && bHadPending)
        return bPendingSaved;
    if (PrepareSave())
    {
        const std::shared_ptr<CRoverTailSave> save = m_pPending;
        RunTailSaves({save});
        if (save->Wait() != CRoverTailSave::refused)
            return FinishSave();
        m_pPending.reset();
    }
    if (!CloseJournal())
        return false;
    if (!CRoverFileWriter(m_h, m_strFileName, std::move(mods)).Save())
        return false;
    DropLeftDays();
    return true;
}

std::shared_ptr<CRoverTailSave> CGpsRoverFile::PlanTail(std::shared_ptr<CRoverTailSave> into)
{
    if (m_nMemFd >= 0)
        return nullptr;
    const uint64_t nHeader = m_h.Size();
    const uint32_t nSlotsNow = m_h.pIndex.Generation();
    // The block's copy of its slot while it is the slot's.
    auto slotOf = [&](const CCachedData& b) -> const CIndexEntry& {
        return b.nSlotFor == nSlotsNow ? b.slot : m_h.pIndex[b.iEntry];
    };
    // The bytes the writes take: their buffer has a 32-bit size.
    uint64_t nBytes = kFixedHeaderSize;
    const CCachedData* pPrev = nullptr;  // the modified block before
    for (const auto& p : m_cds)
    {
        const CCachedData& b = *p;
        if (!b.bModified)
            continue;
        if (b.bUnread || b.nStoredEpochs < 0 || b.nStoredFuels < 0 || size_t(b.nStoredEpochs) > b.aEpochs.size() ||
            size_t(b.nStoredFuels) > b.aFuels.size())
            return nullptr;
        const int k = b.iEntry;
        if (k < 0 || k >= m_h.wIndexLen || (pPrev && k <= pPrev->iEntry))
            return nullptr;
        const CIndexEntry& ie = slotOf(b);
        // Only the first block may have stored bytes: the others go behind it.
        if (ie.HasBlock())
        {
            const uint64_t nStoredSize = kBlockHeadSize + uint64_t(b.nStoredEpochs) * sizeof(CEpochFullData) +
                                         uint64_t(b.nStoredFuels) * sizeof(CRoverFuelLevelItem);
            if (pPrev || ie.dwLen != nStoredSize || ie.dwPos < nHeader)
                return nullptr;
            if (uint64_t(ie.dwPos) + b.GetSize() > UINT32_MAX)
                return nullptr;
            nBytes += 4 + b.GetSize() - (8 + uint64_t(b.nStoredEpochs) * sizeof(CEpochFullData));
        }
        else
        {
            if (b.nStoredEpochs != 0 || b.nStoredFuels != 0)
                return nullptr;
            nBytes += b.GetSize();
        }
        nBytes += kSlotSize;
        pPrev = &b;
    }
    if (!pPrev || nBytes > UINT32_MAX)
        return nullptr;

    // The last save's object is taken again once nobody else holds it: its buffers keep their
    // capacity, so a save allocates next to nothing.
    std::shared_ptr<CRoverTailSave> save = std::move(into);
    if (!save && m_pSpareSave && m_pSpareSave.use_count() == 1)
        save = m_pSpareSave;
    if (save)
        save->Reset();
    else
    {
        save = std::make_shared<CRoverTailSave>();
        m_pSpareSave = save;
    }
    save->pJournalSlot = &m_pJournal;
    save->pDataPath = &m_strFileName;
    save->pJournals = &m_pJournals;
    save->pIndex = m_h.pIndex.get();
    save->nSlots = m_h.wIndexLen;
    save->nRoverId = m_h.nRoverId;
    save->nHeaderSize = nHeader;
    save->times = m_h.times;
    save->area = m_h.rArea;
    // Handed over as the blocks stand: the records and samples are read where they lie (kept as
    // they are until the save is finished, see Reserve), and the writes are worked out where the
    // save is carried out.
    for (const auto& p : m_cds)
    {
        const CCachedData& b = *p;
        if (!b.bModified)
            continue;
        CRoverTailSave::CPart& part = save->parts.emplace_back();
        part.entry = slotOf(b);
        part.pEpochs = b.aEpochs.data();
        part.pFuels = b.aFuels.data();
        part.iSlot = b.iEntry;
        part.bNew = !part.entry.HasBlock();
        part.nStoredEpochs = part.bNew ? 0 : b.nStoredEpochs;
        part.nStoredFuels = part.bNew ? 0 : b.nStoredFuels;
        part.dwPos = part.bNew ? 0 : part.entry.dwPos;
        part.dwLen = b.GetSize();
        part.nEpochs = int32_t(b.aEpochs.size());
        part.nFuels = int32_t(b.aFuels.size());
    }
    return save;
}

std::shared_ptr<CRoverTailSave> CGpsRoverFile::PrepareSave(std::shared_ptr<CRoverTailSave> into)
{
    if (m_pPending || !m_h.pIndex || m_bReadOnly)
        return nullptr;
    m_pPending = PlanTail(std::move(into));
    return m_pPending;
}

bool CGpsRoverFile::FinishSave()
{
    if (!m_pPending)
        return true;
    const std::shared_ptr<CRoverTailSave> save = std::move(m_pPending);
    const CRoverTailSave::EResult result = save->Wait();
    m_pKept.reset();
    // The file was not as planned: the whole writer saves it now.
    if (result == CRoverTailSave::refused)
        return Save();
    if (result != CRoverTailSave::saved)
        return false;
    // Records stored meanwhile widened the times in memory already.
    m_h.times.tFirst = std::min(m_h.times.tFirst, save->times.tFirst);
    m_h.times.tLast = std::max(m_h.times.tLast, save->times.tLast);
    m_h.times.tFirstFuel = std::min(m_h.times.tFirstFuel, save->times.tFirstFuel);
    m_h.times.tLastFuel = std::max(m_h.times.tLastFuel, save->times.tLastFuel);
    for (const CRoverTailSave::CPart& part : save->parts)
    {
        CIndexEntry& ie = m_h.pIndex[part.iSlot];
        ie.dwPos = part.dwPos;
        ie.dwLen = part.dwLen;
        for (auto& p : m_cds)
            if (p->iEntry == part.iSlot)
            {
                p->nStoredEpochs = part.nEpochs;
                p->nStoredFuels = part.nFuels;
                p->bModified = p->aEpochs.size() != size_t(part.nEpochs) || p->aFuels.size() != size_t(part.nFuels);
                // The copy of the slot follows without reading the slot back: the write into
                // the index goes on while the next file is taken over.
                p->slot.dwPos = part.dwPos;
                p->slot.dwLen = part.dwLen;
            }
    }
    DropLeftDays();
    return true;
}

void CGpsRoverFile::DropLeftDays()
{
    // A walk holds pointers to its days.
    if (IsWalking())
        return;
    std::erase_if(m_cds, [](const auto& p) { return p->bLeft && !p->bModified && !p->bKeep; });
}

CRoverDiskFile* CGpsRoverFile::ReadFile(int& err)
{
    if (m_pReadFile)
        return m_pReadFile.get();
    auto file = std::make_unique<CRoverDiskFile>();
    if (!file->OpenFile(ReadPath(), CQelDiskFile::modeRead, &err))
        return nullptr;
    m_pReadFile = std::move(file);
    ++g_nReadFiles;
    return m_pReadFile.get();
}

void CGpsRoverFile::DropReadFile()
{
    if (m_pReadFile)
    {
        m_pReadFile.reset();
        --g_nReadFiles;
    }
}

bool CGpsRoverFile::CloseJournal(bool bForWrite)
{
    // Any writer but the tail save may rename another file in: blocks are then read anew.
    DropReadFile();
    if (!FinishSave())
        LogMessage("Cannot finish the save of %s\n", Path(m_strFileName).constData());
    // Records an earlier owner left in the round journal are voided before another writer
    // comes (the journal object takes them over as it is made).
    if (!m_pJournal && bForWrite && m_pJournals)
        m_pJournal = m_pJournals->MakeJournal(m_strFileName);
    if (m_pJournal)
    {
        // A journal kept after a failed flush is replayed by the next tail save or Open. Closing
        // for no writer leaves what the round journal holds of the file to it: no flush.
        if (!m_pJournal->Checkpoint(true, !bForWrite))
            return false;
        m_pJournal.reset();
    }
    if (bForWrite && CRoverJournal::HeldElsewhere(m_strFileName))
    {
        LogMessage("Cannot write %s: another program saves it\n", Path(m_strFileName).constData());
        return false;
    }
    return true;
}

bool CGpsRoverFile::RearrangeData()
{
    if (!PrepareWindowMove())
        return false;
    return CRoverArchive(m_h, m_strFileName, m_bPhone).ShiftWindow();
}

bool CGpsRoverFile::PrepareWindowMove()
{
    if (!m_h.pIndex || m_bReadOnly)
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
    return m_cds.empty() && CloseJournal();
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
    if (!CloseJournal())
        return false;
    return CRoverArchive(m_h, m_strFileName, m_bPhone).arcData(file, pstrArchive);
}

QString CGpsRoverFile::getArchFileName()
{
    return CRoverArchive(m_h, m_strFileName, m_bPhone).getArchFileName();
}

bool CGpsRoverFile::CheckBlocks(QString& strText)
{
    return CRoverFileMaintenance(m_h, ReadPath()).CheckBlocks(strText);
}

bool CGpsRoverFile::Cure(QString& strText, bool bDropFuel)
{
    if (m_bReadOnly)
    {
        strText = QString::asprintf("\tCannot open %s for writing\n", qUtf8Printable(m_strFileName));
        return false;
    }
    if (!CloseJournal())
    {
        strText = QString::asprintf("\tCannot flush %s\n", qUtf8Printable(m_strFileName));
        return false;
    }
    return CRoverFileMaintenance(m_h, m_strFileName).Cure(strText, bDropFuel);
}

void CGpsRoverFile::Dump(CDumpContext& dc)
{
    CRoverFileMaintenance(m_h, ReadPath()).Dump(dc);
}

void CGpsRoverFile::DumpFuel(CDumpContext& dc)
{
    CRoverFileMaintenance(m_h, ReadPath()).DumpFuel(dc);
}

// ---------------------------------------------------------------------------------------------
// Cache

void CGpsRoverFile::NoteUnreadDay(const CCachedData& block, const QString& why)
{
    // Walks load a day again and again; the log names it once.
    static std::mutex mutex;
    static std::set<QString> noted;
    const QString day = block.Middle().Format("%d.%m.%Y");
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (noted.size() > 100000 || !noted.insert(m_strFileName + u'|' + QString::number(block.t0.GetTime())).second)
            return;
    }
    LogMessage("%s: the day %s cannot be read: %s\n", Path(m_strFileName).constData(), qUtf8Printable(day),
               qUtf8Printable(why));
}

CGpsRoverFile::CCachedData* CGpsRoverFile::GetSlotData(int iSlot)
{
    for (auto& p : m_cds)
        if (p->iEntry == iSlot)
            return p.get();

    const CIndexEntry& ie = m_h.pIndex[iSlot];
    auto block = std::make_unique<CCachedData>();
    block->iEntry = iSlot;
    KeepSlot(*block);
    block->t0 = ie.GetT0();
    block->t1 = ie.GetT1();
    if (!ie.HasBlock())
        block->nStoredEpochs = block->nStoredFuels = 0;
    CCachedData* pData = block.get();
    auto where = std::find_if(m_cds.begin(), m_cds.end(), [&](const auto& p) { return p->t0 > pData->t0; });
    m_cds.insert(where, std::move(block));

    if (ie.HasBlock())
    {
        int err = 0;
        if (CRoverDiskFile* pFile = ReadFile(err))
        {
            QString why;
            if (!pData->Load(*pFile, ie, m_h.Size(), "GetCachedData", &why))
                NoteUnreadDay(*pData, why);
            // Many objects (thousands of vehicles) each keeping one would run out of descriptors.
            if (g_nReadFiles > kMaxReadFiles || pData->bUnread)
                DropReadFile();
        }
        else
        {
            pData->bUnread = true;
            NoteUnreadDay(*pData, QStringLiteral("cannot open the file: %1").arg(err));
        }
    }
    return pData;
}

int CGpsRoverFile::FirstSlotFrom(CTime32 t, bool& bAscending) const
{
    bAscending = m_h.pIndex && m_h.pIndex.BoundariesAscend(m_h.wIndexLen);
    return m_h.pIndex ? FirstSlotToTest(m_h.pIndex, m_h.wIndexLen, t) : 0;
}

int CGpsRoverFile::SlotAgainst(const CIndexEntry& ie, CTime32 tFrom, CTime32 tEnd)
{
    // The stored boundaries are the writer's local midnights; the corrected ones may move an
    // hour in the reader's zone. A slot is the period's when either form of it overlaps.
    const CTime32 lo = std::min(ie.t0, ie.GetT0());
    const CTime32 hi = std::max(ie.t1, ie.GetT1());
    if (hi <= tFrom)
        return -1;
    if (lo > tEnd)
        return 1;
    return 0;
}

CGpsRoverFile::CCachedData* CGpsRoverFile::LoadedDay(CTime32 t) const
{
    for (auto& p : m_cds)
        if (p->Contains(t))
            return p.get();
    return nullptr;
}

int CGpsRoverFile::SlotSearchEnd(CTime32 t) const
{
    int i = FirstSlotToTest(m_h.pIndex, m_h.wIndexLen, t);
    while (i < m_h.wIndexLen && !(t < m_h.pIndex[i].GetT0()) && !m_h.pIndex[i].Contains(t))
        ++i;
    return i;
}

CGpsRoverFile::CCachedData* CGpsRoverFile::GetCachedData(CTime32 t, bool* pbAfterWindow)
{
    if (CCachedData* pLoaded = LoadedDay(t))
        return pLoaded;
    if (pbAfterWindow)
        *pbAfterWindow = false;
    if (!m_h.pIndex)
        return nullptr;
    const int i = SlotSearchEnd(t);
    if (i == m_h.wIndexLen)
    {
        if (pbAfterWindow)
            *pbAfterWindow = true;
        return nullptr;
    }
    const CIndexEntry& ie = m_h.pIndex[i];
    if (ie.Contains(t))
        return GetSlotData(i);
    LogDebug("CGpsRoverFile::GetCachedData t (%s) < ie.t0 (%s)\n", Text(t).constData(), Text(ie.t0).constData());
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
    if (pData->bModified)
    {
        if (!Save())
            return false;
        // The save may have dropped it already (a day the append path left).
        it = std::find_if(m_cds.begin(), m_cds.end(), [&](const auto& p) { return p.get() == pData; });
        if (it == m_cds.end())
            return true;
    }
    if (pData->bKeep || pData->bModified)
        return false;
    m_cds.erase(it);
    return true;
}

void CGpsRoverFile::ReleaseCache()
{
    const bool bDirty = std::any_of(m_cds.begin(), m_cds.end(), [](const auto& p) { return !p->bKeep && p->bModified; });
    if (bDirty && !Save())
        LogMessage("Cannot save %s: its modified days stay in memory\n", Path(m_strFileName).constData());
    std::erase_if(m_cds, [](const auto& p) { return !p->bKeep && !p->bModified; });
}

void CGpsRoverFile::LockCache(bool bKeep)
{
    for (auto& p : m_cds)
        p->bKeep = bKeep;
}

// ---------------------------------------------------------------------------------------------
// Appending

void CGpsRoverFile::PrefetchForAppend(int nStep) const
{
    switch (nStep)
    {
    case 0:
        __builtin_prefetch(&m_h.pIndex);
        __builtin_prefetch(&m_h.rArea);
        __builtin_prefetch(&m_cds);
        break;
    case 1:
        if (!m_cds.empty())
            __builtin_prefetch(m_cds.data());
        break;
    case 2:
        for (const auto& p : m_cds)
        {
            __builtin_prefetch(p.get());
            __builtin_prefetch(&p->t1);
        }
        break;
    case 3:
        for (const auto& p : m_cds)
        {
            const auto& a = p->aEpochs;
            if (!a.empty())
                __builtin_prefetch(&a.back());
            // Where a poll's records go (a minute of fixes every few seconds).
            const char* pEnd = reinterpret_cast<const char*>(a.data() + a.size());
            const char* pRoom = reinterpret_cast<const char*>(a.data() + a.capacity());
            for (int k = 0; k < 8 && pEnd + 64 * k < pRoom; ++k)
                __builtin_prefetch(pEnd + 64 * k, 1);
            if (m_h.pIndex && p->iEntry >= 0 && p->iEntry < m_h.wIndexLen)
                __builtin_prefetch(&m_h.pIndex[p->iEntry], 1);
        }
        break;
    default:
        break;
    }
}

CTime32 CGpsRoverFile::WindowReach() const
{
    CTime32 t = m_h.pIndex[m_h.wIndexLen - 1].t1;
    for (int i = 0; i < kShiftDays; ++i)
        t = NextDayBoundary(t);
    return CorrectBoundary(t);
}

bool CGpsRoverFile::NewerHalfEmpty() const
{
    for (int i = kShiftDays; i < m_h.wIndexLen; ++i)
        if (m_h.pIndex[i].HasBlock())
            return false;
    return true;
}

bool CGpsRoverFile::AnyBlock() const
{
    for (int i = 0; i < m_h.wIndexLen; ++i)
        if (m_h.pIndex[i].HasBlock())
            return true;
    return false;
}

bool CGpsRoverFile::RestartWindow(CTime32 t)
{
    if (!PrepareWindowMove())
        return false;
    return CRoverArchive(m_h, m_strFileName, m_bPhone).ShiftWindow(&t);
}

void CGpsRoverFile::LeaveDay(CCachedData* pData)
{
    // Its records wait for the next save like the current day's; the save drops it then.
    if (pData->bModified)
        pData->bLeft = true;
    else
        FreeBlock(pData);
}

void CGpsRoverFile::ReleaseOtherBlocks(const CCachedData* pKeep)
{
    // Few blocks are loaded here: the erase keeps the order of the rest.
    for (size_t i = 0; i < m_cds.size();)
    {
        CCachedData* p = m_cds[i].get();
        if (p == pKeep || p->bKeep)
            ++i;
        else if (p->bModified)
        {
            p->bLeft = true;
            ++i;
        }
        else
            m_cds.erase(m_cds.begin() + qsizetype(i));
    }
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
    // Crossing midnight saves nothing here: the finished day stays until the save round.
    if (pCurrent)
        LeaveDay(pCurrent);
    bool bAfter = false;
    CCachedData* pData = GetCachedData(t, &bAfter);
    // A window that holds nothing yet (made with the clock ahead) moves to a record within a
    // day of the server time.
    if (!pData && !bAfter && m_h.pIndex && t >= tLimit - CTimeSpan32(2 * kDaySeconds) && !AnyBlock() && m_cds.empty())
    {
        LogMessage("Rearranging data in %s with range (%s - %s) for time %s\n", Path(m_strFileName).constData(),
                   Text(m_h.times.tFirst).constData(), Text(m_h.times.tLast).constData(), Text(t).constData());
        if (RestartWindow(t))
            pData = GetCachedData(t, &bAfter);
    }
    // After the window: shift as often as needed; once the newer half is empty, a new window
    // around the record saves the empty shifts.
    for (int nMoves = 0; !pData && bAfter; ++nMoves)
    {
        // Two shifts empty the newer half and a restart takes the record in: more is a fault.
        if (nMoves == 4)
        {
            LogMessage("Rearranging data was not successfull.\n");
            bGiveUp = true;
            return nullptr;
        }
        LogMessage("Rearranging data in %s with range (%s - %s) for time %s\n", Path(m_strFileName).constData(),
                   Text(m_h.times.tFirst).constData(), Text(m_h.times.tLast).constData(), Text(t).constData());
        const bool bMoved = (t >= WindowReach() && NewerHalfEmpty()) ? RestartWindow(t) : RearrangeData();
        if (!bMoved)
        {
            LogMessage("Rearranging data was not successfull.\n");
            bGiveUp = true;
            return nullptr;
        }
        LogMessage("Rearranging data succeeded.\n");
        pData = GetCachedData(t, &bAfter);
    }
    // Besides kept blocks and days not yet saved only the day receiving records stays loaded.
    if (pData)
    {
        pData->bLeft = false;
        ReleaseOtherBlocks(pData);
    }
    return pData;
}

template <typename T> void CGpsRoverFile::Reserve(std::vector<T>& a, size_t nCapacity, bool bFromPool)
{
    if (nCapacity <= a.capacity())
        return;
    constexpr bool c_bEpochs = std::is_same_v<T, CEpochFullData>;
    const bool bPool = c_bEpochs && bFromPool && m_pEpochPool;
    if (!m_pPending && !bPool)
    {
        a.reserve(nCapacity);
        return;
    }
    std::vector<T> grown;
    if constexpr (c_bEpochs)
    {
        if (bPool)
            grown = m_pEpochPool->Take(this, nCapacity);
    }
    grown.reserve(nCapacity);
    grown.insert(grown.end(), a.begin(), a.end());
    a.swap(grown);
    if constexpr (c_bEpochs)
    {
        if (!m_pPending && bPool)
        {
            m_pEpochPool->GiveBack(std::move(grown));
            return;
        }
    }
    // The save out reads the old memory: it goes when the save is finished.
    if (!m_pKept)
        m_pKept = std::make_unique<CKeptMemory>();
    if constexpr (std::is_same_v<T, CEpochFullData>)
        m_pKept->aEpochs.push_back(std::move(grown));
    else
        m_pKept->aFuels.push_back(std::move(grown));
}

void CGpsRoverFile::AskForRoom(const CCachedData& block, size_t nMore)
{
    const std::vector<CEpochFullData>& a = block.aEpochs;
    // The pool pointer is read only for a block near its end: for the others it would be a
    // cache miss per vehicle and poll.
    if (nMore > 0 && a.capacity() - a.size() < 2 * nMore && m_pEpochPool)
        m_pEpochPool->Ask(this, CapacityForMore(m_h.nRoverId, a.size(), a.capacity(), 2 * nMore));
}

void CGpsRoverFile::MakeRoomToAppend(CCachedData& block)
{
    if (m_bReadOnly)
        return;
    auto room = [this](auto& a) {
        const size_t n = a.size();
        if (n < a.capacity())
            return;
        // Room for half as much again at least, as the doubling gives it on average.
        // At the opening, where every file does it at once, the old memory goes at once too.
        Reserve(a, GrownCapacity(m_h.nRoverId, n + n / 2), false);
        // The first page of the new room is touched here, not by the first append.
        a.resize(std::min(a.capacity(), n + 4096 / sizeof(a[0]) + 1));
        a.resize(n);
    };
    room(block.aEpochs);
    room(block.aFuels);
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
        // A day not yet saved stays for its save; one loaded for this search goes.
        if (!pData->bModified)
            FreeBlock(pData);
        if (bFound)
            return true;
    }
    return false;
}

void CGpsRoverFile::PrepareEpochs(const CRoverMapDataItem* pItems, int nCount, int32_t nRoverId, CReadyEpochs& ready,
                                  CReadyMapPoints* pPoints, uint32_t dwHeldUpTo)
{
    ready.aRuns.clear();
    ready.aLonLat.clear();
    ready.bAscending = false;
    ready.tLast = CTime32();
    ready.dwMaxTime = 0;
    ready.bAlarm = false;
    if (!pItems || nCount <= 0)
        return;
    ready.bAscending = true;
    for (int i = 0; i < nCount; ++i)
    {
        if (i > 0 && pItems[i - 1].GetTime() > pItems[i].GetTime())
            ready.bAscending = false;
        ready.dwMaxTime = std::max(ready.dwMaxTime, uint32_t{pItems[i].t});
        ready.bAlarm = ready.bAlarm || pItems[i].IsAlarm();
    }
    ready.tLast = pItems[nCount - 1].GetTime();
    ready.aLonLat.reserve(size_t(nCount));
    const CGeoTriangle** ppRemembered = pPoints ? &pPoints->Remembered(nRoverId) : nullptr;
    // The first record from the newest held one on, in that record's local day.
    const CTime32 tHeld{int32_t(dwHeldUpTo)};
    const CTime32 tFirst = pItems[0].GetTime();
    const bool bFirstBehindHeld = dwHeldUpTo != 0 && !(tFirst < tHeld) && tFirst < NextLocalMidnight(tHeld);
    // A batch that crosses local midnight goes in one run per day, so that each new day's block
    // can take its run over; the day's end is worked out once per run.
    for (int iFrom = 0; iFrom < nCount;)
    {
        const CTime32 tStart = pItems[iFrom].GetTime();
        const CTime32 tNext = NextLocalMidnight(tStart);
        int iEnd = iFrom + 1;
        if (tNext > tStart)
            while (iEnd < nCount && pItems[iEnd].GetTime() < tNext)
                ++iEnd;
        else
            iEnd = nCount;
        CReadyEpochs::CRun& run = ready.aRuns.emplace_back(ready.aRuns.get_allocator().resource());
        run.nFrom = size_t(iFrom);
        // A first run behind the held record goes behind the records of that day's block; any
        // other may start a block, and gets as much as a new day block would hold after taking
        // its records one at a time.
        std::vector<CEpochFullData>* pOwn = iFrom == 0 && bFirstBehindHeld ? nullptr : &run.aEpochs;
        if (pOwn)
            pOwn->reserve(CapacityForMore(nRoverId, 0, 0, size_t(iEnd - iFrom)));
        else
            run.aShared.reserve(size_t(iEnd - iFrom));
        if (ppRemembered)
            run.pTriangleFrom = *ppRemembered;
        run.bAllPositioned = true;
        bool bAnyPosition = false;
        for (int i = iFrom; i < iEnd; ++i)
        {
            const CRoverMapDataItem& r = pItems[i];
            CEpochFullData& e = pOwn ? pOwn->emplace_back(StoredEpoch(r)) : run.aShared.emplace_back(StoredEpoch(r));
            if (!r.HasPosition())
            {
                run.bAllPositioned = false;
                ready.aLonLat.emplace_back(0.0f, 0.0f);
                continue;
            }
            const std::pair<float, float> lonLat = r.GetLonLat();
            ready.aLonLat.push_back(lonLat);
            if (!bAnyPosition)
            {
                run.lonMin = run.lonMax = lonLat.first;
                run.latMin = run.latMax = lonLat.second;
                bAnyPosition = true;
            }
            run.lonMin = std::min(run.lonMin, lonLat.first);
            run.lonMax = std::max(run.lonMax, lonLat.first);
            run.latMin = std::min(run.latMin, lonLat.second);
            run.latMax = std::max(run.latMax, lonLat.second);
            if (ppRemembered)
            {
                const QPoint pt = pPoints->Geo().TransformWith(lonLat.first, lonLat.second, *ppRemembered);
                e.pt = {pt.x(), pt.y()};
            }
        }
        if (ppRemembered)
        {
            run.pTriangleTo = *ppRemembered;
            run.bMapped = true;
        }
        iFrom = iEnd;
    }
}

void CGpsRoverFile::AppendReady(CCachedData& block, CReadyEpochs& ready, int nFrom, int nTo, IMapTransform* pTransform,
                                const CGeoTriangle*& pHint)
{
    std::vector<CEpochFullData>& a = block.aEpochs;
    const size_t nOld = a.size(), nMore = size_t(nTo - nFrom);
    // The capacity the records would have grown the block to one at a time: a new block that
    // takes a whole run takes the run's vector, which has it already.
    const size_t nCapacity = CapacityForMore(m_h.nRoverId, nOld, a.capacity(), nMore);
    CReadyEpochs::CRun* pRun = nullptr;
    for (CReadyEpochs::CRun& run : ready.aRuns)
        if (run.nFrom == size_t(nFrom))
            pRun = &run;
    const bool bWholeRun = pRun && pRun->Size() == nMore;
    if (nOld == 0 && a.capacity() == 0 && bWholeRun && !pRun->aEpochs.empty() && pRun->aEpochs.capacity() == nCapacity)
        a.swap(pRun->aEpochs);
    else
    {
        // Each run's part is copied behind the records into room reserved first, so that the
        // new records are written once and not zeroed before.
        Reserve(a, nCapacity);
        for (const CReadyEpochs::CRun& run : ready.aRuns)
        {
            const size_t b = std::max(run.nFrom, size_t(nFrom)), e = std::min(run.nFrom + run.Size(), size_t(nTo));
            if (b < e)
                a.insert(a.end(), run.Data() + (b - run.nFrom), run.Data() + (e - run.nFrom));
        }
    }
    // The map points worked out with the run are this file's when the transform started from
    // the same triangle for the vehicle.
    const bool bMapped = bWholeRun && pRun->bMapped && pTransform &&
                         pTransform->TakeRemembered(m_h.nRoverId, pRun->pTriangleFrom, pRun->pTriangleTo);
    CRoverIndexEntry& ie = m_h.pIndex[block.iEntry];
    // A whole run whose points came with it and whose records all have a position leaves its
    // records as they are: the areas take its positions by their bounds where that comes to
    // the same (see WidenByRun), and in time order its first and last record widen the times.
    if (bMapped && ready.bAscending && nMore > 0 && pRun->bAllPositioned)
    {
        const std::pair<float, float>* pLonLat = ready.aLonLat.data() + nFrom;
        WidenByRun(ie.rArea, *pRun, pLonLat, nMore);
        WidenByRun(m_h.rArea, *pRun, pLonLat, nMore);
        m_h.times.tFirst = std::min(m_h.times.tFirst, a[nOld].GetTime());
        m_h.times.tLast = std::max(m_h.times.tLast, a.back().GetTime());
        block.bModified = true;
        KeepSlot(block);
        return;
    }
    // The areas and times are widened in locals, which the records' writes cannot alias: one
    // record at a time, in order, as the plain append does.
    CRoverArea dayArea = ie.rArea, fileArea = m_h.rArea;
    CTime32 tFirst = m_h.times.tFirst, tLast = m_h.times.tLast;
    const std::pair<float, float>* pLonLat = ready.aLonLat.data() + nFrom;
    for (size_t k = nOld; k < a.size(); ++k, ++pLonLat)
    {
        CEpochFullData& e = a[k];
        const CTime32 t = e.GetTime();
        if (e.HasPosition())
        {
            const auto [lon, lat] = *pLonLat;
            if (!pTransform)
                e.pt = {};
            else if (!bMapped)
                pTransform->Transform(lon, lat, m_h.nRoverId, pHint, e.pt.x, e.pt.y);
            dayArea.Widen(lon, lat);
            fileArea.Widen(lon, lat);
        }
        else
            e.pt = a[k - 1].pt;  // never the block's first record (see AddEpochs)
        if (t < tFirst)
            tFirst = t;
        if (t > tLast)
            tLast = t;
    }
    ie.rArea = dayArea;
    m_h.rArea = fileArea;
    m_h.times.tFirst = tFirst;
    m_h.times.tLast = tLast;
    if (nMore > 0)
        block.bModified = true;
    KeepSlot(block);
}

CGpsRoverFile::CCachedData* CGpsRoverFile::AddEpochs(const CRoverMapDataItem* pItems, int nCount, IMapTransform* pTransform,
                                                     CTime32 tServerTime, int* pnHandled, uint32_t* pdwUpTo,
                                                     CReadyEpochs* pReady)
{
    if (pnHandled)
        *pnHandled = 0;
    if (pdwUpTo)
        *pdwUpTo = 0;
    if (!m_h.pIndex || !pItems || m_bReadOnly)
        return nullptr;
    const CTime32 tLimit = (tServerTime.m_time ? tServerTime : CTime32::GetCurrentTime()) + CTimeSpan32(kDaySeconds);
    const CGeoTriangle* pHint = nullptr;
    auto transform = [&](const CRoverMapDataItem& r, CEpochFullData::CPoint& pt) {
        if (!pTransform)
            return;
        auto [lon, lat] = r.GetLonLat();
        pTransform->Transform(lon, lat, m_h.nRoverId, pHint, pt.x, pt.y);
    };

    // Records made ready elsewhere go in one piece per day where the batch allows it; otherwise
    // one at a time below.
    if (pReady)
    {
        int nHandled = 0, nFuels = 0;
        uint32_t dwUpTo = 0, dwFuelsUpTo = 0;
        if (CCachedData* cd =
                AddReady(pItems, nCount, nullptr, 0, pTransform, tServerTime, pReady, nHandled, dwUpTo, nFuels, dwFuelsUpTo))
        {
            if (pnHandled)
                *pnHandled = nHandled;
            if (pdwUpTo)
                *pdwUpTo = dwUpTo;
            return cd;
        }
    }
    CCachedData* cd = nullptr;
    for (int i = 0; i < nCount; ++i)
    {
        const CRoverMapDataItem& r = pItems[i];
        const CTime32 t = r.GetTime();
        bool bDrop = false, bGiveUp = false;
        CCachedData* next = BlockForAppend(cd, t, tLimit, bDrop, bGiveUp);
        if (bGiveUp)
            return nullptr;
        if (pnHandled)
            *pnHandled = i + 1;
        // A dropped future record must not move the next request past records not yet sent.
        if (pdwUpTo && !bDrop)
            *pdwUpTo = std::max(*pdwUpTo, uint32_t(t.m_time));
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

        CEpochFullData e = StoredEpoch(r);
        // A position is unpacked once, for the map point and for the areas.
        std::pair<float, float> lonLat{0.0f, 0.0f};
        if (r.HasPosition())
        {
            lonLat = r.GetLonLat();
            if (pTransform)
                pTransform->Transform(lonLat.first, lonLat.second, m_h.nRoverId, pHint, e.pt.x, e.pt.y);
        }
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

        if (cd->aEpochs.size() == cd->aEpochs.capacity())
            Reserve(cd->aEpochs, GrownCapacity(m_h.nRoverId, cd->aEpochs.size()));
        cd->aEpochs.push_back(e);
        cd->bModified = true;
        if (t < m_h.times.tFirst)
            m_h.times.tFirst = t;
        if (t > m_h.times.tLast)
            m_h.times.tLast = t;
        if (e.HasPosition())
        {
            m_h.pIndex[cd->iEntry].rArea.Widen(lonLat.first, lonLat.second);
            m_h.rArea.Widen(lonLat.first, lonLat.second);
            KeepSlot(*cd);
        }
    }
    if (cd && pReady)
        AskForRoom(*cd, size_t(nCount));
    return cd;
}

CGpsRoverFile::CCachedData* CGpsRoverFile::AddFuels(const CRoverFuelLevelItem* pItems, int nCount, CTime32 tServerTime,
                                                    int* pnHandled, uint32_t* pdwUpTo)
{
    if (pnHandled)
        *pnHandled = 0;
    if (pdwUpTo)
        *pdwUpTo = 0;
    if (!m_h.pIndex || !pItems || m_bReadOnly)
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
        // A dropped future record must not move the next request past records not yet sent.
        if (pdwUpTo && !bDrop)
            *pdwUpTo = std::max(*pdwUpTo, uint32_t(t.m_time));
        cd = next;
        if (bDrop || !cd)
            continue;
        AppendFuel(*cd, s);
    }
    return cd;
}

void CGpsRoverFile::AppendFuel(CCachedData& block, const CRoverFuelLevelItem& s)
{
    const CTime32 t = s.GetTime();
    if (!block.aFuels.empty() && !(block.aFuels.back().GetTime() < t))
        return;
    if (block.aFuels.size() == block.aFuels.capacity())
        Reserve(block.aFuels, GrownCapacity(m_h.nRoverId, block.aFuels.size()));
    block.aFuels.push_back(s);
    block.bModified = true;
    if (t < m_h.times.tFirstFuel)
        m_h.times.tFirstFuel = t;
    if (t > m_h.times.tLastFuel)
        m_h.times.tLastFuel = t;
}

CGpsRoverFile::CCachedData* CGpsRoverFile::AddReady(const CRoverMapDataItem* pItems, int nCount,
                                                    const CRoverFuelLevelItem* pFuels, int nFuelCount,
                                                    IMapTransform* pTransform, CTime32 tServerTime, CReadyEpochs* pReady,
                                                    int& nHandled, uint32_t& dwUpTo, int& nFuelsHandled, uint32_t& dwFuelsUpTo)
{
    nHandled = nFuelsHandled = 0;
    dwUpTo = dwFuelsUpTo = 0;
    if (!m_h.pIndex || m_bReadOnly || (nCount > 0 && !pItems) || (nFuelCount > 0 && !pFuels) ||
        nCount + nFuelCount <= 0)
        return nullptr;
    const CTime32 tLimit = (tServerTime.m_time ? tServerTime : CTime32::GetCurrentTime()) + CTimeSpan32(kDaySeconds);
    // Each day the batch goes to, as BlockForAppend finds it: its block in memory, or the slot
    // of a day the file holds nothing of yet, whose block is made without reading (a stored day
    // is read by AddEpochs). Worked out first, changing nothing.
    struct CDay
    {
        CCachedData* pBlock = nullptr;
        int iNewSlot = -1;
        bool Contains(const CGpsRoverFile& file, CTime32 t) const
        {
            return pBlock ? pBlock->Contains(t) : file.m_h.pIndex[iNewSlot].Contains(t);
        }
        bool Empty() const { return !pBlock || pBlock->aEpochs.empty(); }
    };
    auto findDay = [&](CTime32 t, CDay& day) {
        if ((day.pBlock = LoadedDay(t)))
            return true;
        day.iNewSlot = SlotSearchEnd(t);
        return day.iNewSlot < m_h.wIndexLen && m_h.pIndex[day.iNewSlot].Contains(t) &&
               !m_h.pIndex[day.iNewSlot].HasBlock();
    };
    // One day per run of ready records (a batch across midnight has two); a longer backlog
    // goes one record at a time.
    constexpr int c_nMaxDays = 8;
    CDay days[c_nMaxDays];
    const int nDays = nCount > 0 ? int(pReady ? pReady->aRuns.size() : 0) : 1;
    if (nDays < 1 || nDays > c_nMaxDays)
        return nullptr;
    if (nCount > 0)
    {
        if (!pReady->Covers(nCount) || !pReady->bAscending || pReady->tLast > tLimit)
            return nullptr;
        for (int d = 0; d < nDays; ++d)
        {
            const CReadyEpochs::CRun& run = pReady->aRuns[size_t(d)];
            const CTime32 tRun = pItems[run.nFrom].GetTime();
            CDay& day = days[d];
            if (!findDay(tRun, day) || !day.Contains(*this, pItems[run.nFrom + run.Size() - 1].GetTime()))
                return nullptr;
            // A day's first record without position takes its map point from the records
            // around it, and an older record than the block's last is dropped: AddEpochs' way.
            if (day.Empty() ? !pItems[run.nFrom].HasPosition() : day.pBlock->aEpochs.back().GetTime() > tRun)
                return nullptr;
            if (d > 0 && (day.pBlock ? day.pBlock == days[d - 1].pBlock : day.iNewSlot == days[d - 1].iNewSlot))
                return nullptr;
        }
    }
    else if (!findDay(pFuels[0].GetTime(), days[0]))
        return nullptr;
    // The fuel samples go first, to the first day's block.
    for (int i = 0; i < nFuelCount; ++i)
        if (pFuels[i].GetTime() > tLimit || !days[0].Contains(*this, pFuels[i].GetTime()))
            return nullptr;
    CCachedData* pBlock = nullptr;
    const CGeoTriangle* pHint = nullptr;
    for (int d = 0; d < nDays; ++d)
    {
        // Moving on to the next day leaves the one before to the save, as the append path does.
        if (pBlock)
            LeaveDay(pBlock);
        pBlock = days[d].pBlock ? days[d].pBlock : GetSlotData(days[d].iNewSlot);
        pBlock->bLeft = false;
        ReleaseOtherBlocks(pBlock);
        if (d == 0)
        {
            for (int i = 0; i < nFuelCount; ++i)
            {
                AppendFuel(*pBlock, pFuels[i]);
                dwFuelsUpTo = std::max(dwFuelsUpTo, uint32_t{pFuels[i].t});
            }
            nFuelsHandled = nFuelCount;
        }
        if (nCount > 0)
        {
            const CReadyEpochs::CRun& run = pReady->aRuns[size_t(d)];
            AppendReady(*pBlock, *pReady, int(run.nFrom), int(run.nFrom + run.Size()), pTransform, pHint);
        }
    }
    if (nCount > 0)
    {
        nHandled = nCount;
        dwUpTo = pReady->dwMaxTime;
        AskForRoom(*pBlock, size_t(nCount));
    }
    return pBlock;
}
