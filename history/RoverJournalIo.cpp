// The journals' shared helpers (RoverJournalIo.h): this process's holders of journals, record
// bytes, locks and flushes.

#include "history/RoverJournalIo.h"

#include "history/RoverDiskFile.h"

#include "core/Crc32.h"
#include "core/FdIo.h"

#include <QSet>
#include <cerrno>
#include <mutex>

#include <sys/file.h>
#include <unistd.h>

namespace {

// The journals held by objects of this process (HeldHere).
std::mutex g_heldMutex;
QSet<QString> g_held;

} // namespace

namespace roverjournal {

// The answer can be stale as soon as the lock is released; claiming a journal takes Hold, which
// tests and inserts under one lock.
bool HeldHere(const QString& strJournal)
{
    std::lock_guard lock(g_heldMutex);
    return g_held.contains(strJournal);
}

// False when the journal is already held in this process. Paths are compared as plain strings, so
// Release needs the same spelling.
bool Hold(const QString& strJournal)
{
    std::lock_guard lock(g_heldMutex);
    if (g_held.contains(strJournal))
        return false;
    g_held.insert(strJournal);
    return true;
}

void Release(const QString& strJournal)
{
    std::lock_guard lock(g_heldMutex);
    g_held.remove(strJournal);
}

// Returns 0 or an errno value. The first nInside bytes are not charged to the write budget;
// nInside must not exceed n, or the unsigned difference wraps.
int WriteBudgeted(int fd, const QString& path, const char* p, size_t n, uint64_t pos, size_t nInside)
{
    if (int err = RoverIoFault(ERoverIo::write, path))
        return err;
    const size_t allowed = nInside + TakeRoverWriteBudget(n - nInside);
    if (!WriteFullyAt(fd, p, allowed, pos))
        return errno;
    // With n 100, nInside 60 and 10 granted, 70 bytes are written and ENOSPC is returned; the
    // partial write stays in the file.
    return allowed < n ? ENOSPC : 0;
}

void PutHead(QByteArray& out, uint32_t magic, uint32_t gen)
{
    const qsizetype at = out.size();
    Put<uint32_t>(out, magic);
    Put<uint32_t>(out, gen);
    Put<uint32_t>(out, CalcCrc32c(out.constData() + at, 8));
    out.append(qsizetype(kHeadSize) - (out.size() - at), '\0');
}

// Must count exactly what PutRecord appends, which takes its payload length from here. One range
// of 100 bytes without a name gives 20 + 24 + 8 + 100 = 152.
uint64_t RecordSize(const QByteArray* pName, const std::vector<CRoverWrite>& writes)
{
    uint64_t n = kRecordHead2 + kPayloadHead + (pName ? 4 + uint64_t(pName->size()) : 0);
    for (const CRoverWrite& w : writes)
        n += 8 + uint64_t(w.bytes.size());
    return n;
}

bool FitsReplay(uint64_t nRecord, uint64_t nMaxJournal)
{
    return kHeadSize + nRecord <= nMaxJournal;
}

void PutRecord(QByteArray& out, const QByteArray* pName, uint32_t gen, uint32_t seq, uint64_t dev, uint64_t ino,
               uint64_t nNewLength, const std::vector<CRoverWrite>& writes)
{
    const uint64_t nPayload = RecordSize(pName, writes) - kRecordHead2;
    const qsizetype at = out.size();
    Put<uint32_t>(out, kMagic);
    Put<uint32_t>(out, uint32_t(nPayload));
    Put<uint32_t>(out, 0);  // the CRC, below
    Put<uint32_t>(out, gen);
    Put<uint32_t>(out, seq);
    if (pName)
    {
        Put<uint32_t>(out, uint32_t(pName->size()));
        out.append(*pName);
    }
    Put<uint64_t>(out, dev);
    Put<uint64_t>(out, ino);
    Put<uint32_t>(out, uint32_t(nNewLength));
    Put<uint32_t>(out, uint32_t(writes.size()));
    for (const CRoverWrite& w : writes)
    {
        Put<uint32_t>(out, uint32_t(w.nPos));
        Put<uint32_t>(out, uint32_t(w.bytes.size()));
        out.append(w.bytes);
    }
    // Starts behind the CRC field, so generation and sequence number are covered too. Offsets
    // count from at because out may already hold earlier records.
    const uint32_t crc = CalcCrc32c(out.constData() + at + 12, size_t(out.size() - at - 12));
    std::memcpy(out.data() + at + 8, &crc, 4);
}

// Never waits: EWOULDBLOCK means that another open of the file holds the lock.
int Lock(int fd)
{
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR)
            return errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
    return 0;
}

// Reports success without flushing when RoverFileSync() is off.
bool Sync(int fd)
{
    return !RoverFileSync() || ::fdatasync(fd) == 0;
}

bool Empty(int fd, const QString& path, bool bRemove)
{
    // The truncation is flushed before the name goes, so a name that survives leads to an empty
    // journal with nothing to replay.
    if (::ftruncate(fd, 0) != 0 || !Sync(fd))
        return false;
    if (bRemove)
        ::unlink(Native(path).constData());
    return true;
}

}  // namespace roverjournal
