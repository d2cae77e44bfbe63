#pragma once
// The round journal of a folder ("round.jnl"): one per folder, shared by the data files saved
// through it in the periodic rounds (RunRoundSaves); its bytes: RoverJournalFormat.h. Records are
// appended round after round; the data files they wrote are flushed only when it settles (past a
// limit, or when no file of it is left), and it is then emptied durably. Before another writer
// touches one of its files, that file alone is flushed and voided by a record without ranges. A
// file whose owner goes keeps its records here untouched (nothing to flush: they are durable);
// once every file of it has gone, the journal settles, flushing their file system once when they
// are many.

#include "history/RoverJournal.h"
#include "history/RoverJournalFormat.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CRoverRoundJournal : public IRoundJournal, public std::enable_shared_from_this<CRoverRoundJournal>
{
public:
    // Made by its registry (RoverRoundJournalRegistry.h), with the store's limits and the count
    // of its journals whose descriptors are open.
    CRoverRoundJournal(const QString& strFolder, const CRoverJournalLimits& limits, std::shared_ptr<std::atomic<int>> pOpen)
        : m_strFolder(strFolder), m_strPath(CRoverJournal::RoundJournalPath(strFolder)), m_limits(limits),
          m_pOpen(std::move(pOpen))
    {
    }
    CRoverRoundJournal(const CRoverRoundJournal&) = delete;
    CRoverRoundJournal& operator=(const CRoverRoundJournal&) = delete;
    // Gives the journal up as it is: records not settled stay for the next start's replay.
    ~CRoverRoundJournal() override;

    const QString& Folder() const { return m_strFolder; }
    // Carries the saves out: records, one flush, the data files. Each save finished. With
    // bFlushFileSystem the flush is that of the journal's whole file system (syncfs), which
    // makes whatever else was written on it durable too; true when such a flush made the
    // records durable.
    bool Save(const std::vector<CRoverTailSave*>& saves, bool bFlushFileSystem = false) override;
    // Flushes every data file written through it since it last settled, then empties it durably
    // (bRemove: and gives it up). False (logged) when a flush failed: it is kept.
    bool Settle(bool bRemove);
    // Before another writer touches one data file of it: that file flushed, then a durable
    // record that voids its records before it (no ranges). The journal settles and goes when
    // no file of it is left. False (logged) on failure: nothing may write the file.
    bool Void(const QString& strData, uint64_t nDev, uint64_t nIno) override;
    // The file's owner goes with nothing written since its records here were made durable: its
    // records stay, nothing is flushed. Once every file written through it has gone, it settles
    // and goes. False (logged) when that settle failed: it stays for the next start's replay.
    bool Leave(const QString& strData, uint64_t nDev, uint64_t nIno) override;
    // The program ends: once every file written through it has gone, its durable records stay
    // for the next start's replay (which writes them again, flushes the files and empties it)
    // instead of the files being flushed and the journal emptied now. The journal is closed with
    // a mark by which that replay tells an orderly exit from an interruption.
    void KeepForNextStart() override;
    // A new owner of a file that left takes its records over: its saves come here again and a
    // writer of another kind voids it first. False when the file has no records here.
    bool Adopt(const QString& strData, uint64_t& nDev, uint64_t& nIno, uint64_t& nEpoch) override;
    uint64_t Epoch() const override { return m_nEpoch; }
    void CountOpen(int nDelta) override;
    int OpenCount() const override;

private:
    bool OpenLocked();
    // Behind the last record, the close mark of an orderly exit (RoverJournalFormat.h).
    void MarkKeptLocked();
    // Closes the journal and gives it up as this process's; its bytes stay as they are.
    void GiveUpLocked();
    bool SettleLocked(bool bRemove);
    // The records in m_records (from m_nLength, under a new head when it is 0) made durable with
    // one flush, then the planned saves' data files written; each save finished.
    bool CommitLocked(const std::vector<CRoverTailSave*>& planned, uint32_t gen, uint32_t seq, bool bFlushFileSystem);

    const QString m_strFolder;
    const QString m_strPath;
    const CRoverJournalLimits m_limits;
    const std::shared_ptr<std::atomic<int>> m_pOpen;
    std::mutex m_mutex;
    std::atomic<uint64_t> m_nEpoch{1};  // settles so far, plus one
    // Under the mutex:
    int m_fd = -1;
    bool m_bHeld = false;
    bool m_bNewName = false;  // created; its folder entry not yet flushed
    bool m_bTorn = false;     // a write or flush failed: bytes past the end may be anything
    bool m_bKeepForNextStart = false;
    uint64_t m_nLength = 0;   // behind the last durable record; 0: a head comes first
    uint64_t m_nSize = 0;     // the file's length
    uint32_t m_nGen = 0;
    uint32_t m_nSeq = 0;
    QSet<QString> m_pending;  // data files written through it and not flushed since
    struct CLeft
    {
        uint64_t nDev = 0, nIno = 0;
    };
    QHash<QString, CLeft> m_left;  // those of m_pending whose owners went
    QByteArray m_records;
};
