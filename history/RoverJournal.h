#pragma once
// The redo journal of a data file ("<data file>.jnl"): a save that only appends at the file's
// end (its last day block grown, new day blocks behind it) writes its byte ranges here first,
// as one record, makes them durable with one flush, and only then writes them into the data
// file without a flush of its own. A crash between the two leaves a data file that the next
// Open mends by writing the journal's ranges again. The data file is
// flushed and the journal emptied before any other kind of write touches the data file and
// when the owner is destroyed; when the journal grows past a limit, the data file is flushed
// and the journal starts again from its head.
//
// The journal is reused in place: a checkpoint flushes the data file and leaves the journal as it
// is; the next record starts it again under a head of the next generation, which voids every
// record behind it. It is grown by zeros ahead of its records, so that a save's flush overwrites
// blocks the file already has and carries no change of its size. The holder keeps the journal
// locked (flock) while it may append, against other programs.
// Its bytes, and which records a replay applies: RoverJournalFormat.h.

#include "history/RoverFileFormat.h"
#include "history/RoverJournalFormat.h"

#include <QByteArray>
#include <QString>
#include <QVarLengthArray>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CRoverJournal;
class CRoverRoundJournalRegistry;
class IRoundJournal;

// A tail save handed out by the data file's owner from its memory (no disk access), planned and
// carried out by RunTailSaves or RunRoundSaves on any thread, and applied to the owner's memory
// by the owner. Between the two the owner writes nothing else to the file and keeps the journal
// alive. It saves one or more day blocks at the end of the file, in slot order: the first may be
// a stored block that only grew (it grows in place, the file's last), every other is new and goes
// behind the one before it.
//
// The owner hands over only what an append changes (each block's counts and where its records
// lie, its slot, the header's times and area) and keeps the records below those counts unchanged
// until it takes the outcome; the writes are worked out where the save is carried out, so that
// handing a save out costs the owner the same however many records it holds.
struct CRoverTailSave
{
    enum EResult { pending, saved, failed, refused };

    // One day block of the save.
    struct CPart
    {
        // Handed over by the owner.
        CRoverIndexEntry entry;  // the block's slot as it stood (its place, then the area)
        const CEpochFullData* pEpochs = nullptr;
        const CRoverFuelLevelItem* pFuels = nullptr;
        int32_t nStoredEpochs = 0;  // what the stored block holds (a grown one)
        int32_t nStoredFuels = 0;
        int iSlot = -1;
        bool bNew = false;  // no stored bytes: placed by Locate
        // What the owner takes over once saved.
        uint32_t dwPos = 0;
        uint32_t dwLen = 0;
        int32_t nEpochs = 0;
        int32_t nFuels = 0;
        // Worked out by Build.
        int iBlockWrite = -1;  // a new block's write of its bytes
        int iSlotWrite = -1;   // the write of its slot
    };

private:
    std::atomic<int> m_result{pending};

public:
    // What the owner writes and reads comes first, together: a round hands out thousands.
    bool bBuilt = false;
    int32_t nRoverId = 0;
    int nSlots = 0;
    CRoverTimes times;  // the header's times as handed over, then after the save
    CRoverArea area;    // the header's area
    uint64_t nHeaderSize = 0;
    // The owner's index, read by Locate only (the owner changes no slot's place while the save
    // is out, only the saved slots' areas, which the parts hold as they were).
    const CRoverIndexEntry* pIndex = nullptr;
    // Where the file keeps its journal, and the registry of its store that makes one (none: no
    // journal, Build fails). Before the file's first save it has none: the journal is then made
    // where the save is carried out (it looks for records an earlier owner of the file left in
    // the folder's round journal). The owner reads the slot only once it has taken the outcome.
    std::unique_ptr<CRoverJournal>* pJournalSlot = nullptr;
    const QString* pDataPath = nullptr;
    const std::shared_ptr<CRoverRoundJournalRegistry>* pJournals = nullptr;
    QVarLengthArray<CPart, 2> parts;  // ascending by slot; mostly one day, two after midnight

    // Where the save is carried out.
    CRoverJournal* pJournal = nullptr;  // the file's journal, once built
    QByteArray buffer;  // the bytes the writes are views of
    std::vector<CRoverWrite> writes;
    uint64_t nExpectedLength = 0;  // the data file's length the writes were planned for
    uint64_t nNewLength = 0;

    // On the thread that carries the save out, before anything else: the file's journal when it
    // has none yet, and the writes from the parts (nothing when they are made already). parts'
    // write numbers count the writes. False when no journal can be made (the file has no
    // journals' registry): the whole writer must save.
    bool Build();
    // Against the data file's length: no stored block behind the first part's slot, and the
    // file ends where the stored blocks do; the new blocks' places are then set. False: the
    // whole writer must save.
    bool Locate(uint64_t nLength);
    // Owner's thread, for the next save of the same file once nobody else holds this one: every
    // field as new, the buffers' capacity kept.
    void Reset();
    void Finish(EResult result);
    // Blocks until finished.
    EResult Wait();
    bool IsFinished() const { return m_result.load(std::memory_order_acquire) != pending; }
};

// Carries the saves out, each file on its own: its journal's record made durable, then its data
// file written. A file whose last saves went through its folder's round journal goes there
// again (its records there are newer than its own journal's). "refused": the file was not as
// planned (its length differs), or its record is more than a replay reads; the owner must use
// the whole writer.
void RunTailSaves(const std::vector<std::shared_ptr<CRoverTailSave>>& saves);
// The periodic round: every save's record into its folder's round journal ("round.jnl", shared
// by the files of the round, which each file's journal was given), that journal made durable with one
// flush, then the data files written without flushes of their own. Records that would take the
// journal past half of what a replay reads go in further batches, each after the data files of
// the one before are flushed and the journal settled; a save whose record alone a replay could
// not read is refused (the whole writer saves it).
// bFlushFileSystem: the journal's flush is that of its whole file system, which makes what
// else was written on it durable too; true when every journal of the saves was flushed so.
bool RunRoundSaves(const std::vector<std::shared_ptr<CRoverTailSave>>& saves, bool bFlushFileSystem = false);

// What a data file's journal asks of its folder's round journal (CRoverRoundJournal, which
// implements it): the journal only joins and leaves rounds, the rounds themselves are run there.
class IRoundJournal
{
public:
    virtual ~IRoundJournal() = default;
    // Carries one file's saves out through the round journal (its last saves went there).
    virtual bool Save(const std::vector<CRoverTailSave*>& saves, bool bFlushFileSystem = false) = 0;
    // Before another writer touches the file: the file flushed and its records voided.
    virtual bool Void(const QString& strData, uint64_t nDev, uint64_t nIno) = 0;
    // The file's owner goes; its durable records stay.
    virtual bool Leave(const QString& strData, uint64_t nDev, uint64_t nIno) = 0;
    // The program ends: the durable records stay for the next start's replay.
    virtual void KeepForNextStart() = 0;
    // A new owner of a file that left takes its records over; false when it has none here.
    virtual bool Adopt(const QString& strData, uint64_t& nDev, uint64_t& nIno, uint64_t& nEpoch) = 0;
    // Settles so far, plus one.
    virtual uint64_t Epoch() const = 0;
    // The journals of the store whose descriptors are open (counted once for all its folders):
    // one more or one fewer, and how many now.
    virtual void CountOpen(int nDelta) = 0;
    virtual int OpenCount() const = 0;
};

// The journals' limits of a store's data files, set by the store's registry when it is made.
struct CRoverJournalLimits
{
    // The most a replay reads of a journal; a round whose records would take its journal past
    // half of it writes them in batches.
    uint64_t nMaxJournal = roverjournal::kMaxJournal;
    // Beyond this many journals with their two descriptors open, a journal closes them after
    // each save (its state stays known), so that thousands of vehicles stay within the
    // process's descriptor limit.
    int nMaxOpen = 256;
};

// A data file's journal (CRoverJournal), as the folder's round journal sees it while it carries
// the file's saves out: the round journal asks only this of it.
class IRoundJournalFile
{
public:
    virtual const QString& DataPath() const = 0;
    // The data file's length, opening it for writing when needed (bJournal: its own journal too).
    virtual bool DataLength(uint64_t& nLength, bool bJournal = true) = 0;
    // Before the round journal takes a save of the file: the records of its own journal go into
    // the flushed data file (the round's are newer). False when the file cannot be flushed.
    virtual bool FlushOwnRecords() = 0;
    // The data file's device and inode, as the records name it.
    virtual void Identity(uint64_t& nDev, uint64_t& nIno) const = 0;
    // Closes the descriptors only; the journal's state stays known.
    virtual void CloseFds() = 0;
    // The round's record of a save is durable in pRound at nEpoch: the file's next saves go there
    // too. Then the save's ranges are written into the data file; false (logged) when they are not.
    virtual bool ApplyAfterRound(std::shared_ptr<IRoundJournal> pRound, uint64_t nEpoch,
                                 const std::vector<CRoverWrite>& writes) = 0;

protected:
    ~IRoundJournalFile() = default;
};

class CRoverJournal final : public IRoundJournalFile
{
public:
    // strDataPath must stay the data file's path for the object's life; pFolderRound: the round
    // journal of its folder, limits those of the data files' store, both from the store's
    // registry (CRoverRoundJournalRegistry::MakeJournal). Touches no file.
    CRoverJournal(const QString& strDataPath, std::shared_ptr<IRoundJournal> pFolderRound, const CRoverJournalLimits& limits);
    CRoverJournal(const CRoverJournal&) = delete;
    CRoverJournal& operator=(const CRoverJournal&) = delete;
    // Checkpoints and removes the journal.
    ~CRoverJournal();

    static QString JournalPath(const QString& strDataPath) { return roverjournal::JournalPath(strDataPath); }

    // The data file's length, opening it for writing when needed; false (logged) when it cannot
    // be opened or was replaced under the object (then the old one is checkpointed first).
    // bJournal: the file's own journal is opened too.
    bool DataLength(uint64_t& nLength, bool bJournal = true) override;
    // Journals the ranges durably, then writes them into the data file. False (logged) on any
    // failure: the save did not happen as far as the caller is concerned; ranges already
    // journaled are only ever replayed before the caller's next save writes the same ranges
    // again, so nothing is lost.
    [[nodiscard]] bool Commit(const std::vector<CRoverWrite>& writes, uint64_t nNewLength);
    // Commit in three steps: the record written (not yet durable), the journal made durable,
    // and the ranges written into the data file. Each is false (logged) on failure; then the
    // save has not happened.
    bool Append(const std::vector<CRoverWrite>& writes, uint64_t nNewLength);
    bool MakeDurable();
    bool Apply(const std::vector<CRoverWrite>& writes);
    const QString& DataPath() const override { return m_strData; }
    const CRoverJournalLimits& Limits() const { return m_limits; }
    // The round journal of the data file's folder, and the one its last saves went through.
    const std::shared_ptr<IRoundJournal>& FolderRound() const { return m_pFolderRound; }
    const std::shared_ptr<IRoundJournal>& RoundJournal() const { return m_pRound; }
    // Flushes the data file and empties the journal; closes both. False (logged) when the data
    // file could not be flushed: the journal is then kept. bLeave: the owner goes; records of
    // the file in the round journal, durable there, are left to it (see CRoverRoundJournal)
    // instead of being voided with a flush of the file.
    bool Checkpoint(bool bRemove = false, bool bLeave = false);

    // Whether another program holds the file's journal now (it saves through it): then no other
    // kind of write may touch the file, which its journal would later be replayed over.
    static bool HeldElsewhere(const QString& strDataPath);
    // The round journal of the data files in strFolder.
    static QString RoundJournalPath(const QString& strFolder) { return roverjournal::RoundJournalPath(strFolder); }
    // Whether this file's last saves went through a round journal not settled since.
    bool RoundPending() const;

private:
    // IRoundJournalFile
    bool FlushOwnRecords() override;
    void Identity(uint64_t& nDev, uint64_t& nIno) const override;
    void CloseFds() override;
    bool ApplyAfterRound(std::shared_ptr<IRoundJournal> pRound, uint64_t nEpoch,
                         const std::vector<CRoverWrite>& writes) override;

    bool OpenFiles(bool bJournal = true);
    // The file's own journal, beside the data file opened already.
    bool OpenOwnJournal();
    // Opens the journal, creating it when missing.
    [[nodiscard]] bool OpenJournal();
    // Closes the descriptors and gives the journal up.
    void CloseFiles();
    // The records are in the flushed data file: the next one starts a new generation.
    bool Restart();

    const QString m_strData;
    const QString m_strJournal;
    const CRoverJournalLimits m_limits;
    const std::shared_ptr<IRoundJournal> m_pFolderRound;
    int m_fdData = -1;
    int m_fdJournal = -1;
    uint64_t m_nDev = 0;
    uint64_t m_nIno = 0;
    uint64_t m_nJournalLength = 0;  // behind the last record known durable; 0: a head comes first
    uint64_t m_nAppended = 0;       // behind the record written by Append, not yet durable
    uint64_t m_nAllocated = 0;      // the journal's length (records, then zeros)
    uint32_t m_nGen = 0;            // the generation of the head written last
    uint32_t m_nSeq = 0;            // the sequence number of the next record
    uint64_t m_nChanges = 0;        // RoverFileChanges() when the data file was last found as held
    uint64_t m_nDataLength = 0;     // the data file's length, while m_bLengthKnown
    bool m_bLengthKnown = false;
    // The data file's bytes at the end of each range the last save wrote (what the next save
    // overwrites and puts back when it fails), so that they need not be read again.
    std::vector<CRoverWrite> m_known;
    std::vector<CRoverWrite> m_before;
    QByteArray m_record;
    bool m_bNewName = false;        // the journal was created and its folder not yet flushed
    bool m_bHeld = false;           // registered as this process's holder of the journal
    // The round journal the last saves went through, and its settle count then.
    std::shared_ptr<IRoundJournal> m_pRound;
    uint64_t m_nRoundEpoch = 0;
};
