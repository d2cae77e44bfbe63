#pragma once
// The data file of one vehicle or tracker, as its users see it: the header and index in memory,
// the day blocks loaded on demand into a cache (m_cds), appended to there and written back by
// Save. The format is in RoverFileFormat.h; opening, writing, maintenance and archives are
// classes of their own (RoverFileReader, RoverFileWriter, RoverFileMaintenance, RoverArchive) that
// this facade drives. The file is opened only for the time of each operation. UI thread only;
// not re-entrant.

#include "core/Time32.h"
#include "history/EpochFullData.h"
#include "history/RoverFileFormat.h"
#include "history/RoverMapDataItem.h"
#include "history/UnreadDay.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

class CDumpContext;
class CGeoTriangle;
class CQelFile;
class CRoverJournal;
class CRoverRoundJournalRegistry;
class CEpochPool;
struct CRoverTailSave;
class CRoverDiskFile;
class CTrajBreakParams;
class ISheetWriter;
class IMapTransform;
class CReadyMapPoints;
class IProgress;

class alignas(128) CGpsRoverFile
{
public:
    static constexpr uint32_t c_dwVersion = roverformat::kVersion;
    static constexpr uint16_t c_wIndexLen = roverformat::kIndexLen;
    static constexpr uint32_t c_nFixedHeaderSize = roverformat::kFixedHeaderSize;
    static constexpr uint32_t c_dwBlockVersion = roverformat::kBlockVersion;
    static constexpr uint32_t c_dwMaxBlockVersion = roverformat::kMaxBlockVersion;
    static constexpr int c_nShiftDays = roverformat::kShiftDays;

    using CIndexEntry = CRoverIndexEntry;
    using CCachedData = CRoverDayBlock;

    // A walk over many days of the file (history loading, run, speeding, visits). The blocks
    // loaded before it keep the keep-loaded flag; those it loads are dropped when it ends. While
    // a walk is in progress the window must not move under it: RearrangeData refuses, and the
    // tracking engine's store step waits while AnyWalkInProgress() holds (a walk pumps events
    // through its progress, so an engine step can come in the middle).
    class CWalk
    {
    public:
        explicit CWalk(CGpsRoverFile& file);
        ~CWalk();
        CWalk(const CWalk&) = delete;
        CWalk& operator=(const CWalk&) = delete;

    private:
        CGpsRoverFile& m_file;
    };

    // The records of one day of a walk: a contiguous run of the block's own array.
    struct CDayRun
    {
        CCachedData* pBlock = nullptr;
        CTime32 tFrom;  // the walk's start: the block's records and samples before it are not the period's
        // The day's stored block could not be read (an I/O failure, or damage before anything
        // whole): the run is empty, and the period has no record of this day.
        bool bUnread = false;
        // The block is damaged: the run (and the block's samples) hold what was read whole
        // before the damage; the records from pBlock->tLostFrom on are lost.
        bool bPartly = false;
        int nFirst = 0; // [nFirst, nEnd) of pBlock->aEpochs
        int nEnd = 0;
        const CEpochFullData* Data() const { return pBlock->aEpochs.data() + nFirst; }
        int Count() const { return nEnd - nFirst; }
        // The day was not read whole: the period marks it.
        bool IsWhole() const { return !bUnread && !bPartly; }
        CUnreadDay Unread() const
        {
            return bPartly ? CUnreadDay{pBlock->t0, pBlock->t1, pBlock->tLostFrom, true}
                           : CUnreadDay::Whole(pBlock->t0, pBlock->t1);
        }
    };

    // One run of days holding data, see GetDataFragments.
    struct CContDataFrag
    {
        QString strLabel;
        CTime32 tBegin;       // start of its first day
        CTime32 tEnd;         // last second of its last day holding data
        int32_t nEpochs = 0;  // records in its day blocks
    };

    // For the file of a vehicle (extension "rvr") or a tracker ("phn") in the data directory.
    // Touches no file.
    CGpsRoverFile(const QString& strDataDir, int32_t nId, bool bIsPhone);
    // For an existing data or archive file: reads its id. Throws CFileException when the file
    // cannot be opened, CArchiveException when it is shorter than 8 bytes.
    explicit CGpsRoverFile(const QString& strPath);
    CGpsRoverFile(const CGpsRoverFile&) = delete;
    CGpsRoverFile& operator=(const CGpsRoverFile&) = delete;
    // Frees the index and every loaded block; never saves (the owner calls Save first).
    ~CGpsRoverFile();

    static QString GetFileName(const QString& strDataDir, int32_t nId, bool bIsPhone);
    // The empty header times: 2030-01-01 and 2000-01-01, 00:00 local time.
    static CTime32 EmptyFirstTime() { return roverformat::EmptyFirstTime(); }
    static CTime32 EmptyLastTime() { return roverformat::EmptyLastTime(); }
    // The next day boundary: +86,400 s, moved back onto midnight across a DST change.
    static CTime32 NextDayBoundary(CTime32 t) { return roverformat::NextDayBoundary(t); }
    static CTime32 CorrectBoundary(CTime32 t) { return roverformat::CorrectBoundary(t); }

    // The header, the index and the cache, for reading.
    int32_t GetId() const { return m_h.nRoverId; }
    bool IsPhone() const { return m_bPhone; }
    const QString& GetPath() const { return m_strFileName; }
    CTime32 FirstTime() const { return m_h.times.tFirst; }
    CTime32 LastTime() const { return m_h.times.tLast; }
    CTime32 FirstFuelTime() const { return m_h.times.tFirstFuel; }
    CTime32 LastFuelTime() const { return m_h.times.tLastFuel; }
    const CRoverArea& Area() const { return m_h.rArea; }
    uint16_t GetIndexLen() const { return m_h.wIndexLen; }
    // The day slots; nullptr until opened.
    const CIndexEntry* GetIndex() const { return m_h.pIndex.get(); }
    // The loaded blocks, ascending by slot start.
    const std::vector<std::unique_ptr<CCachedData>>& GetCache() const { return m_cds; }
    // Asks the memory for what AddEpochs touches, one pointer deeper each step (0 to
    // c_nPrefetchSteps - 1); see CGpsRoverInfo::PrefetchForAdd.
    static constexpr int c_nPrefetchSteps = 4;
    void PrefetchForAppend(int nStep) const;

    // Reads the header and index, or creates the file when it is missing; converts files of
    // versions 1 to 3 (the progress, optional, shows the conversion). A file that cannot be
    // used as it is (a last time far in the future, no slots, too short for its index) is
    // renamed aside with a time stamp and a new one is created. False when the file cannot
    // be used; a file of another id is left untouched.
    [[nodiscard]] bool Open(IProgress* pProgress = nullptr);
    // The registry of its store that makes its journals (round journals, limits), given before
    // the file is opened. A file given none has no journal: every save is the whole writer's.
    // Every file of a folder saved in the same rounds must have the same one.
    void SetJournals(std::shared_ptr<CRoverRoundJournalRegistry> journals) { m_pJournals = std::move(journals); }
    const std::shared_ptr<CRoverRoundJournalRegistry>& Journals() const { return m_pJournals; }
    // The pool its store makes the blocks' memory in (none: the heap, when the block grows).
    void SetEpochPool(std::shared_ptr<CEpochPool> pool) { m_pEpochPool = std::move(pool); }
    // Opens a file only to read it (archives): nothing on disk is created, renamed or
    // converted; a file of an older version is converted in memory. Every write of the object
    // (appending, Save, the window shift, Cure, the recalculation) then refuses.
    [[nodiscard]] bool OpenForReading();
    bool IsReadOnly() const { return m_bReadOnly; }
    // Storing: writes the header and index at offset 0 in one piece. Loading: reads them back
    // (stops after the id when it is not this object's). Raises the file's errors.
    void SerializeHeader(CQelFile& file, bool bLoad);
    uint32_t GetHeaderSize() const { return m_h.Size(); }

    // The loaded block whose slot contains t, loading or creating it; nullptr when no slot
    // contains t. *pbAfterWindow (optional) becomes true only when t lies after the last slot.
    CCachedData* GetCachedData(CTime32 t, bool* pbAfterWindow = nullptr);
    // Room for the appends that follow in a block that has none left (the day receiving
    // records, as the opening reads it): the first append after the opening then copies
    // nothing. Nothing for a file opened only to read it.
    void MakeRoomToAppend(CCachedData& block);
    // Saves the file when the block is modified, then drops it unless it is kept. True when it
    // was dropped (also by the save). A modified block whose save failed stays loaded.
    bool FreeBlock(CCachedData* pData);
    // Saves when a block without the keep-loaded flag is modified, then drops every such block
    // (a modified one whose save failed stays).
    void ReleaseCache();
    // Sets the keep-loaded flag of every block now loaded.
    void LockCache(bool bKeep);
    // Writes every modified block back, from the first modified day on. False when nothing
    // was modified or the file could not be read or written; then the file keeps every day
    // before the first modified one and the blocks stay modified.
    [[nodiscard]] bool Save();
    // For a save round: the save of the file's modified blocks when they are its last ones (the
    // first may be a stored block that only grew, every later one is new: yesterday and today
    // after midnight), handed out here (no disk access, only the blocks' counts and slots) to be
    // planned and carried out by RunTailSaves or RunRoundSaves on another thread. nullptr when
    // nothing is modified, a save is in flight, or the save needs the whole writer (call Save
    // then). Until FinishSave every write of this object waits for it; reads go on, since the
    // save touches only the last block (held in memory) and the header (read only at Open).
    // Appends go on too: the save reads the saved blocks' records where they lie (handing out
    // copies none), and memory an append moves them out of is kept until FinishSave. into
    // (optional): the object to hand it out in, which nobody else holds (a save round's);
    // else the file's own.
    std::shared_ptr<CRoverTailSave> PrepareSave(std::shared_ptr<CRoverTailSave> into = {});
    // Waits for the save handed out by PrepareSave and takes its outcome into memory: the slots
    // and times when it saved, the blocks unmodified unless records came in meanwhile; a day
    // the append path has left is then dropped from memory. False
    // when it did not save (logged): its records stay modified for the next save. True when
    // none was in flight.
    [[nodiscard]] bool FinishSave();
    // A loaded block differs from its stored form.
    bool IsModified() const
    {
        return std::any_of(m_cds.begin(), m_cds.end(), [](const auto& p) { return p->bModified; });
    }

    // Any thread (touches no file object): pItems made ready for the file of nRoverId. With
    // pPoints, the map points too (see CReadyEpochs). dwHeldUpTo is the newest record the file
    // holds, as far as the caller knows (0: not known): a first run of the same local day from
    // that record on goes in the memory of ready's resource; every other run gets a vector of
    // its own, of the capacity a new day block of the file grows to for it.
    static void PrepareEpochs(const CRoverMapDataItem* pItems, int nCount, int32_t nRoverId, CReadyEpochs& ready,
                              CReadyMapPoints* pPoints = nullptr, uint32_t dwHeldUpTo = 0);
    // Stores received records in order; returns the block of the last stored record's day,
    // nullptr when none or when a window shift failed (the rest of the batch is then left).
    // tServerTime is the server's current time (0: the local clock); a record more than a day
    // after it is dropped alone. Any other record gets a slot: the window shifts as often as
    // needed, or starts anew around it when its newer half holds nothing (also for a window
    // that holds nothing at all). *pnHandled (optional) gets how many records were dealt with
    // (stored or dropped for good) before a failed shift; *pdwUpTo (optional) the latest time
    // among them that was not dropped as a future record, 0 when none: the next request may
    // ask for records after it.
    // pReady (optional) holds the same records made ready by PrepareEpochs: a batch AddReady
    // takes on the owner's terms goes that way, any other one record at a time.
    CCachedData* AddEpochs(const CRoverMapDataItem* pItems, int nCount, IMapTransform* pTransform,
                           CTime32 tServerTime, int* pnHandled = nullptr, uint32_t* pdwUpTo = nullptr,
                           CReadyEpochs* pReady = nullptr);
    // The store of a batch made ready by PrepareEpochs: its fuel samples and its records, in one
    // piece per day, exactly as AddFuels and AddEpochs one record at a time would store them.
    // It takes a batch whose runs of records go, in order, behind the records of their days'
    // blocks in memory or into days the file holds nothing of yet (a new day's block is the one
    // made with its run), with none to drop and the fuel samples in the first day; then the
    // last day's block is returned and the counts and latest times are set. Otherwise nothing
    // changes and nullptr is returned, and the batch is for AddFuels and AddEpochs.
    CCachedData* AddReady(const CRoverMapDataItem* pItems, int nCount, const CRoverFuelLevelItem* pFuels, int nFuelCount,
                          IMapTransform* pTransform, CTime32 tServerTime, CReadyEpochs* pReady, int& nHandled,
                          uint32_t& dwUpTo, int& nFuelsHandled, uint32_t& dwFuelsUpTo);
    // Stores fuel samples in order (before the records of the same batch); returns the last
    // block used or nullptr. *pnHandled and *pdwUpTo as for AddEpochs.
    CCachedData* AddFuels(const CRoverFuelLevelItem* pItems, int nCount, CTime32 tServerTime, int* pnHandled = nullptr,
                          uint32_t* pdwUpTo = nullptr);
    // Moves the window on by 200 days, writing the older days into an archive. Refused while a
    // block carries the keep-loaded flag (slot numbers change). On any failure the data file,
    // the object and the existing archives stay as they were.
    bool RearrangeData();

    // Archives: files of the data file's format in "<data dir>/Archive/", "%08i_%03i.rvr|phn".
    static QString GetArchiveDir(const QString& strDataDir);
    // The number of an archive file name: the digits behind its first '_' (0 for "_000").
    static int GetArchiveNumber(const QString& strName);
    // Writes slots 0 to 199 of the data file the caller holds open into the next archive (built
    // aside, checked and renamed in; an existing name is never replaced). *pstrArchive gets its
    // path. False, logged, when the archive could not be written whole.
    bool arcData(CRoverDiskFile& file, QString* pstrArchive = nullptr);
    // The path of the next archive of this id and kind; creates the archive folder when it is
    // missing; empty (logged) on failure.
    QString getArchFileName();
    // Appends the archive paths of an id and kind, sorted by number (ascending or descending).
    static void getArchFiles(const QString& strDataDir, int32_t nId, bool bIsPhone, QStringList& list, bool bAscending);

    // The day walk over [tFrom, tEnd]: the day slots that may hold records of the period, in
    // slot order, found by their stored times (not by the reader's local midnights: a file
    // written in another time zone, or across another daylight-saving rule, is read whole); a
    // slot without data is skipped. Each day's run holds the block's records from the first at
    // or after tFrom up to the first one after tEnd. fn (const CDayRun&) returns false to end
    // the walk. The caller holds a CWalk.
    template <class Fn>
    void WalkDays(CTime32 tFrom, CTime32 tEnd, Fn fn);
    // The start of the first slot; 0 before the file is opened.
    CTime32 WindowStart() const;
    bool IsWalking() const { return m_nWalks > 0; }
    static bool AnyWalkInProgress();

    // Lookups over the day-block cache.
    // The last record of the day of tLastTime; false, epoch untouched, when there is none.
    bool GetLastEpoch(CEpochFullData& epoch);
    // The latest record with a position, searching back day by day from the day of tLastTime.
    bool GetLastPosition(CEpochFullData& epoch);
    // Replaces aEpochs with the stored records of [tBegin, tEnd] (both included), in stored order.
    void SplitByDay(CTime32 tBegin, CTime32 tEnd, std::vector<CEpochFullData>& aEpochs);
    // Appends the runs of days holding stored data; one empty day inside a run does not split it.
    void GetDataFragments(const QString& strLabel, std::vector<CContDataFrag>& aFrags);
    // Recomputes in place the map points of the stored records not before tSince through
    // pTransform. *pnBytes (the caller's running count over all vehicles) drives the progress
    // in KiB. Saves and empties the cache first. False when the file cannot be opened or written.
    bool RecalcMapCoords(IMapTransform& transform, IProgress* pProgress, uint64_t* pnBytes, CTime32 tSince);

    // Maintenance of the file on disk; none of them uses the cache.
    // True when every used slot follows its predecessor and its block reads whole and in time
    // order; strText gets the report.
    bool CheckBlocks(QString& strText);
    // Rewrites the file from its readable blocks, packed behind the index, after copying it to
    // "<file>.bak". The new file is built aside and renamed in; on any failure the file and the
    // index in memory stay as they were. strText gets one result line.
    bool Cure(QString& strText, bool bDropFuel);
    // A readable listing of the header, the day slots and the blocks.
    void Dump(CDumpContext& dc);
    // Every stored fuel sample, day block by day block: "dd.mm.yy HH:MM:SS\tlevel" lines.
    void DumpFuel(CDumpContext& dc);
    // Writes the implausible jumps and the long gaps driven through between the file's fixes
    // into the sheet from row nRow on (one row per break, or one summary row with bShort) and
    // advances nRow. False when the file fails its check, cannot be opened, or a summary cell
    // cannot be written.
    bool FindTrajBreaks(int& nRow, ISheetWriter& sheet, const CTrajBreakParams& params);

private:
    CCachedData* GetSlotData(int iSlot);
    // Where t's day is, as GetCachedData finds it without loading or logging: its block in
    // memory, else the slot where the search for t stopped (the slot holding t, one whose day
    // starts after t, or wIndexLen when t lies after the window). The index must be there.
    CCachedData* LoadedDay(CTime32 t) const;
    int SlotSearchEnd(CTime32 t) const;
    // Logs once per file and day that a stored day block could not be read, and why.
    void NoteUnreadDay(const CCachedData& block, const QString& why);
    // The first slot that may hold a record at or after t (see WalkDays); bAscending: the
    // slots' boundaries ascend, so that no slot after one that starts too late can be the
    // period's.
    int FirstSlotFrom(CTime32 t, bool& bAscending) const;
    // Whether the slot's day, by its stored or its corrected boundaries, may hold records of
    // [tFrom, tEnd]: -1 when it lies wholly before, 1 when wholly after, 0 when it may.
    static int SlotAgainst(const CIndexEntry& ie, CTime32 tFrom, CTime32 tEnd);
    CTime32 WindowReach() const;
    bool NewerHalfEmpty() const;
    bool AnyBlock() const;
    // Saves and empties the cache for a window move; false when blocks are kept or a save fails.
    bool PrepareWindowMove();
    // A new window around t (the newer half holds nothing), the older half archived.
    bool RestartWindow(CTime32 t);
    // Drops every loaded block but pKeep and the kept ones; a modified one is left for the next
    // save instead (LeaveDay).
    void ReleaseOtherBlocks(const CCachedData* pKeep);
    // The append path moves on from a day: dropped when unmodified, else marked to be dropped
    // once saved, so that crossing midnight writes nothing on the owner's thread.
    void LeaveDay(CCachedData* pData);
    // Drops the days the append path left once they are saved (not while a walk holds days).
    void DropLeftDays();
    // The block's copy of its slot taken again (see CRoverDayBlock::slot), after the owner
    // read or wrote the slot.
    void KeepSlot(CCachedData& block) const
    {
        block.slot = m_h.pIndex[size_t(block.iEntry)];
        block.nSlotFor = m_h.pIndex.Generation();
    }
    bool FindMapPointBefore(const CCachedData& current, CEpochFullData::CPoint& pt);
    // Appends the ready records [nFrom, nTo), which go in order behind the block's last record
    // (the first of them has a position when the block is empty), and works out their map
    // points; pHint as for IMapTransform.
    void AppendReady(CCachedData& block, CReadyEpochs& ready, int nFrom, int nTo, IMapTransform* pTransform,
                     const CGeoTriangle*& pHint);
    // A fuel sample appended to the block of its day, as AddFuels does.
    void AppendFuel(CCachedData& block, const CRoverFuelLevelItem& s);
    // The block of t for the append path, shifting the window when t lies after it. Sets
    // *pbGiveUp when the shift failed.
    CCachedData* BlockForAppend(CCachedData* pCurrent, CTime32 t, CTime32 tLimit, bool& bDrop, bool& bGiveUp);
    // Grows a block's array to hold nCapacity elements, the records into the pool's memory when
    // there is one and bFromPool, which then frees the old memory. A save handed out reads the
    // blocks' memory (CRoverTailSave::CPart): the old memory is then kept until FinishSave.
    template <typename T> void Reserve(std::vector<T>& a, size_t nCapacity, bool bFromPool = true);
    // Once nMore records were appended to the block: when fewer than twice as many again fit,
    // the pool is asked for the memory it will grow to.
    void AskForRoom(const CCachedData& block, size_t nMore);

    // Removes the archive of a window shift that was killed before its data file was swapped in,
    // and leftovers of interrupted archive writes.
    void UndoInterruptedShift();
    // Where blocks are read from: the file, or the memory image of a read-only conversion.
    QString ReadPath() const;
    // The save of the modified blocks when they are the file's last ones, ascending by slot: the
    // first may only have grown (its appended bytes and count), the others are new (whole); with
    // the header's changed parts, to go through the journal. Only what an append changes is
    // taken here; the writes are worked out where the save is carried out. nullptr when no
    // block is modified or the blocks do not qualify.
    std::shared_ptr<CRoverTailSave> PlanTail(std::shared_ptr<CRoverTailSave> into);
    // The data file open for block reads, kept between reads while few objects keep theirs;
    // nullptr (err set) when it cannot be opened. Dropped before any writer but the tail save.
    CRoverDiskFile* ReadFile(int& err);
    void DropReadFile();
    // Flushes the data file and empties its journal, before any other writer touches the file.
    // False (logged) when the flush failed: no other writer may touch the file then.
    // bForWrite: another kind of write follows, refused (false, logged) while another program
    // saves the file through its journal.
    [[nodiscard]] bool CloseJournal(bool bForWrite = true);

    // Memory a save handed out reads, which an append moved records out of (see Reserve).
    struct CKeptMemory
    {
        std::vector<std::vector<CEpochFullData>> aEpochs;
        std::vector<std::vector<CRoverFuelLevelItem>> aFuels;
    };

    // What a save round reads and writes of every file lies in the object's first two cache
    // lines (aligned as a pair, which the memory fetches together): a round walks thousands of
    // files, and each line it touches is a miss.
    CRoverHeader m_h;
    std::vector<std::unique_ptr<CCachedData>> m_cds;  // ascending by slot start
    std::shared_ptr<CRoverTailSave> m_pPending;       // a save handed to another thread
    std::unique_ptr<CKeptMemory> m_pKept;             // while a save is out, when needed
    bool m_bPhone = false;
    bool m_bReadOnly = false;
    int m_nMemFd = -1;
    int m_nWalks = 0;  // walks in progress over this file
    std::unique_ptr<CRoverJournal> m_pJournal;        // while tail saves are in progress
    std::shared_ptr<CRoverTailSave> m_pSpareSave;     // the last one handed out, for the next
    QString m_strFileName;
    std::shared_ptr<CRoverRoundJournalRegistry> m_pJournals;
    std::shared_ptr<CEpochPool> m_pEpochPool;
    std::unique_ptr<CRoverDiskFile> m_pReadFile;  // see ReadFile
};

template <class Fn>
void CGpsRoverFile::WalkDays(CTime32 tFrom, CTime32 tEnd, Fn fn)
{
    if (!m_h.pIndex || tEnd < tFrom)
        return;
    bool bAscending = false;
    for (int i = FirstSlotFrom(tFrom, bAscending); i < m_h.wIndexLen; ++i)
    {
        const int where = SlotAgainst(m_h.pIndex[i], tFrom, tEnd);
        if (where > 0 && bAscending)
            return;
        if (where != 0)
            continue;
        CCachedData* pBlock = GetSlotData(i);
        if (!pBlock)
            continue;
        CDayRun run;
        run.pBlock = pBlock;
        run.tFrom = tFrom;
        // What a damaged block read whole before the damage is used; the period marks the day.
        run.bUnread = pBlock->bUnread || (pBlock->bDamaged && pBlock->aEpochs.empty() && pBlock->aFuels.empty());
        run.bPartly = !run.bUnread && pBlock->bDamaged;
        const int n = run.bUnread ? 0 : int(pBlock->aEpochs.size());
        while (run.nFirst < n && pBlock->aEpochs[size_t(run.nFirst)].GetTime() < tFrom)
            ++run.nFirst;
        run.nEnd = run.nFirst;
        while (run.nEnd < n && pBlock->aEpochs[size_t(run.nEnd)].GetTime() <= tEnd)
            ++run.nEnd;
        if (!fn(static_cast<const CDayRun&>(run)))
            return;
    }
}
