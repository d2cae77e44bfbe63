#pragma once
// The redo journal of a data file ("<data file>.jnl"): a save that only appends to the last day
// block writes its byte ranges here first, makes them durable with one flush, and only then
// writes them into the data file without a flush of its own. A crash between the two leaves a
// data file that the next Open mends by writing the journal's ranges again. The data file is
// flushed and the journal emptied before any other kind of write touches the data file, when
// the journal grows past a limit, and when the owner is destroyed.
//
// Journal record, little-endian: u32 magic, u32 payload length, u32 CRC-32 of the payload;
// payload: u64 device and u64 inode of the data file, u32 its length after the save, u32 count
// of ranges, then per range u32 position, u32 length and the bytes. A record whose CRC does not
// match ends the journal (a torn last append); a record of another inode is never applied.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

struct CRoverWrite
{
    uint64_t nPos = 0;
    QByteArray bytes;
};

class CRoverJournal
{
public:
    // strDataPath must stay the data file's path for the object's life. Touches no file.
    explicit CRoverJournal(const QString& strDataPath);
    CRoverJournal(const CRoverJournal&) = delete;
    CRoverJournal& operator=(const CRoverJournal&) = delete;
    // Checkpoints and removes the journal.
    ~CRoverJournal();

    static QString JournalPath(const QString& strDataPath);

    // The data file's length, opening it for writing when needed; false (logged) when it cannot
    // be opened or was replaced under the object (then the old one is checkpointed first).
    bool DataLength(uint64_t& nLength);
    // Journals the ranges durably, then writes them into the data file. False (logged) on any
    // failure: the save did not happen as far as the caller is concerned; ranges already
    // journaled are only ever replayed before the caller's next save writes the same ranges
    // again, so nothing is lost.
    bool Commit(const std::vector<CRoverWrite>& writes, uint64_t nNewLength);
    // Flushes the data file and empties the journal; closes both. False (logged) when the data
    // file could not be flushed: the journal is then kept.
    bool Checkpoint(bool bRemove = false);

    // Before the data file is opened by its owner: replays a journal left by a crash into the
    // data file, flushes it and removes the journal. Nothing happens while an object of this
    // process holds the journal. False (logged) when a journal was there but could not be
    // applied; it is then kept for the next attempt.
    static bool Recover(const QString& strDataPath);

private:
    static bool Recover(const QString& strDataPath, bool bHeldByCaller);
    bool OpenFiles();
    void CloseFiles();

    const QString m_strData;
    const QString m_strJournal;
    int m_fdData = -1;
    int m_fdJournal = -1;
    uint64_t m_nDev = 0;
    uint64_t m_nIno = 0;
    uint64_t m_nJournalLength = 0;  // behind the last record known durable
    bool m_bHeld = false;           // registered as this process's holder of the journal
};
