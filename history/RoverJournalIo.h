#pragma once
// What the journal's writer (RoverJournal.cpp), its replay (RoverJournalReplay.cpp) and the round
// journal (RoverRoundJournal.cpp) share: byte helpers, records, locks and this process's holders
// of journals (RoverJournalIo.cpp). For those files only. The replay uses nothing of the other
// two: both call it before they write.

#include "history/RoverJournalFormat.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace roverjournal {

// Data files of a round journal from which a settle or a replay flushes their whole file system
// at once instead of each file: one flush instead of thousands for a fleet.
constexpr int kFlushWholeAt = 16;

// Journals held open by objects of this process: no Recover may replay them under their holder.
bool HeldHere(const QString& strJournal);
// Makes the caller the journal's holder in this process; false when it has one already.
bool Hold(const QString& strJournal);
void Release(const QString& strJournal);

inline QByteArray Path(const QString& path)
{
    return path.toUtf8();
}

inline QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

template <typename T> void Put(QByteArray& out, T v)
{
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

template <typename T> T Get(const char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Writes n bytes at pos through the fault hook and the write budget, of which the first nInside
// overwrite bytes the file has and need no new space; 0 or the errno of the failure.
int WriteBudgeted(int fd, const QString& path, const char* p, size_t n, uint64_t pos, size_t nInside);
// A head of a journal reused in place, padded to its sector.
void PutHead(QByteArray& out, uint32_t magic, uint32_t gen);
// The bytes of a record: its head and payload.
uint64_t RecordSize(const QByteArray* pName, const std::vector<CRoverWrite>& writes);
// Whether a replay reads a record of that size whole behind a head.
bool FitsReplay(uint64_t nRecord, uint64_t nMaxJournal);
// A record appended to out; pName: the data file's name, in the round journal's records.
void PutRecord(QByteArray& out, const QByteArray* pName, uint32_t gen, uint32_t seq, uint64_t dev, uint64_t ino,
               uint64_t nNewLength, const std::vector<CRoverWrite>& writes);
// Locks a journal against replays and writers of other programs while its holder may append to
// it; released by closing the descriptor. 0, EWOULDBLOCK when held elsewhere, or another errno
// (a file system without locks: then nothing is locked).
int Lock(int fd);
bool Sync(int fd);
// Empties a journal durably, then removes its name.
bool Empty(int fd, const QString& path, bool bRemove);

}  // namespace roverjournal
