#include "RoverJournal.h"

#include "history/RoverDiskFile.h"
#include "history/RoverJournalFormat.h"

#include "core/AtomicFile.h"
#include "core/Crc32.h"
#include "core/FdIo.h"
#include "core/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace roverjournal;

namespace {

constexpr uint64_t kGrowBy = 64u << 10;          // at most this many zeros ahead of the records
constexpr size_t kKeep = 8u << 10;               // bytes kept of the end of each range written
constexpr uint64_t kCheckpointAt = 1u << 20;     // journal bytes that make the next save checkpoint
constexpr uint64_t kRoundSettleAt = 64u << 20;   // round journal bytes that make the next round settle

// Journals held open by objects of this process: no Recover may replay them under their holder.
std::mutex g_heldMutex;
QSet<QString> g_held;
// Journals whose two descriptors are open; beyond the limit a journal closes them after each
// save (its state stays known), so that thousands of vehicles stay within the process's
// descriptor limit.
std::atomic<int> g_nOpen{0};
constexpr int kMaxOpen = 256;
// Pending data files from which a settle flushes their whole file system at once instead of each
// file: one flush instead of thousands when a fleet's owners go.
constexpr qsizetype kFlushWholeAt = 16;
constexpr size_t kRoundChunk = 128;  // saves of a round whose descriptors are open at once

QByteArray Path(const QString& path)
{
    return path.toUtf8();
}

QByteArray Native(const QString& path)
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
int WriteBudgeted(int fd, const QString& path, const char* p, size_t n, uint64_t pos, size_t nInside)
{
    if (int err = RoverIoFault(ERoverIo::write, path))
        return err;
    const size_t allowed = nInside + TakeRoverWriteBudget(n - nInside);
    if (!WriteFullyAt(fd, p, allowed, pos))
        return errno;
    return allowed < n ? ENOSPC : 0;
}

// The most a replay reads of a journal; lowered by tests.
std::atomic<uint64_t> g_nMaxJournal{kMaxJournal};

bool ReadAll(int fd, QByteArray& out)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    // Records past the limit were not written by this program: what comes before is read.
    out.resize(qsizetype(std::min<uint64_t>(uint64_t(st.st_size), g_nMaxJournal)));
    size_t done = 0;
    while (done < size_t(out.size()))
    {
        const ssize_t k = ::pread(fd, out.data() + done, size_t(out.size()) - done, off_t(done));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            break;
        done += size_t(k);
    }
    out.resize(qsizetype(done));
    return true;
}

// A head of a journal reused in place, padded to its sector.
void PutHead(QByteArray& out, uint32_t magic, uint32_t gen)
{
    const qsizetype at = out.size();
    Put<uint32_t>(out, magic);
    Put<uint32_t>(out, gen);
    Put<uint32_t>(out, CalcCrc32c(out.constData() + at, 8));
    out.append(qsizetype(kHeadSize) - (out.size() - at), '\0');
}

// The bytes of a record: its head and payload.
uint64_t RecordSize(const QByteArray* pName, const std::vector<CRoverWrite>& writes)
{
    uint64_t n = kRecordHead2 + kPayloadHead + (pName ? 4 + uint64_t(pName->size()) : 0);
    for (const CRoverWrite& w : writes)
        n += 8 + uint64_t(w.bytes.size());
    return n;
}

// Whether a replay reads a record of that size whole behind a head.
bool FitsReplay(uint64_t nRecord)
{
    return kHeadSize + nRecord <= g_nMaxJournal;
}

// A record appended to out; pName: the data file's name, in the round journal's records.
void PutRecord(QByteArray& out, const QByteArray* pName, uint32_t gen, uint32_t seq, uint64_t dev, uint64_t ino,
               uint64_t nNewLength, const std::vector<CRoverWrite>& writes)
{
    size_t nPayload = 24 + (pName ? 4 + size_t(pName->size()) : 0);
    for (const CRoverWrite& w : writes)
        nPayload += 8 + size_t(w.bytes.size());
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
    const uint32_t crc = CalcCrc32c(out.constData() + at + 12, size_t(out.size() - at - 12));
    std::memcpy(out.data() + at + 8, &crc, 4);
}

// Locks a journal against replays and writers of other programs while its holder may append to
// it; released by closing the descriptor. 0, EWOULDBLOCK when held elsewhere, or another errno
// (a file system without locks: then nothing is locked).
int Lock(int fd)
{
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR)
            return errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
    return 0;
}

bool Sync(int fd)
{
    return !RoverFileSync() || ::fdatasync(fd) == 0;
}

// Empties a journal durably, then removes its name.
bool Empty(int fd, const QString& path, bool bRemove)
{
    if (::ftruncate(fd, 0) != 0 || !Sync(fd))
        return false;
    if (bRemove)
        ::unlink(Native(path).constData());
    return true;
}

// A journal left for replay, opened, locked and read whole into bytes; its descriptor, or -1
// with bResult the recovery's answer: nothing to replay (absent, or held by this process when
// bSkipHeldHere), held by a live writer of another process (refused when bForWrite), or
// unreadable.
int OpenForReplay(const QString& strJournal, bool bSkipHeldHere, bool bForWrite, QByteArray& bytes, bool& bResult)
{
    bResult = true;
    if (bSkipHeldHere)
    {
        // Its holder in this process makes its records good.
        std::lock_guard lock(g_heldMutex);
        if (g_held.contains(strJournal))
            return -1;
    }
    const int fd = ::open(Native(strJournal).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
    {
        bResult = errno == ENOENT;
        return -1;
    }
    if (Lock(fd) == EWOULDBLOCK)
    {
        // Its holder is alive and writing: its records are its own to make good.
        ::close(fd);
        if (bForWrite)
            LogMessage("%s is held by another writer\n", Path(strJournal).constData());
        bResult = !bForWrite;
        return -1;
    }
    if (!ReadAll(fd, bytes))
    {
        LogMessage("Cannot read %s: %i\n", Path(strJournal).constData(), errno);
        ::close(fd);
        bResult = false;
        return -1;
    }
    return fd;
}

} // namespace

// The round journal of a folder (below).
class CRoverRoundJournal : public std::enable_shared_from_this<CRoverRoundJournal>
{
public:
    explicit CRoverRoundJournal(const QString& strFolder)
        : m_strFolder(strFolder), m_strPath(CRoverJournal::RoundJournalPath(strFolder))
    {
    }
    CRoverRoundJournal(const CRoverRoundJournal&) = delete;
    CRoverRoundJournal& operator=(const CRoverRoundJournal&) = delete;

    // The folder's round journal of this process, made when there is none and bMake.
    static std::shared_ptr<CRoverRoundJournal> For(const QString& strFolder, bool bMake = true);

    // Carries the saves out: records, one flush, the data files. Each save finished.
    void Save(const std::vector<CRoverTailSave*>& saves);
    // Flushes every data file written through it since it last settled, then empties it durably
    // (bRemove: and gives it up). False (logged) when a flush failed: it is kept.
    bool Settle(bool bRemove);
    // Before another writer touches one data file of it: that file flushed, then a durable
    // record that voids its records before it (no ranges). The journal settles and goes when
    // no file of it is left. False (logged) on failure: nothing may write the file.
    bool Void(const QString& strData, uint64_t nDev, uint64_t nIno);
    // The file's owner goes with nothing written since its records here were made durable: its
    // records stay, nothing is flushed. Once every file written through it has gone, it settles
    // and goes. False (logged) when that settle failed: it stays for the next start's replay.
    bool Leave(const QString& strData, uint64_t nDev, uint64_t nIno);
    // A new owner of a file that left takes its records over: its saves come here again and a
    // writer of another kind voids it first. False when the file has no records here.
    bool Adopt(const QString& strData, uint64_t& nDev, uint64_t& nIno, uint64_t& nEpoch);
    // The folder's round journal of this process if there is one.
    static std::shared_ptr<CRoverRoundJournal> Find(const QString& strFolder);
    uint64_t Epoch() const { return m_nEpoch; }

private:
    bool OpenLocked();
    bool SettleLocked(bool bRemove);
    // The records in m_records (from m_nLength, under a new head when it is 0) made durable with
    // one flush, then the planned saves' data files written; each save finished.
    bool CommitLocked(const std::vector<CRoverTailSave*>& planned, uint32_t gen, uint32_t seq);

    const QString m_strFolder;
    const QString m_strPath;
    std::mutex m_mutex;
    std::atomic<uint64_t> m_nEpoch{1};  // settles so far, plus one
    // Under the mutex:
    int m_fd = -1;
    bool m_bHeld = false;
    bool m_bNewName = false;  // created; its folder entry not yet flushed
    bool m_bTorn = false;     // a write or flush failed: bytes past the end may be anything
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

CRoverJournal::CRoverJournal(const QString& strDataPath) : m_strData(strDataPath), m_strJournal(JournalPath(strDataPath))
{
    // An owner before this one left its records in the folder's round journal: they are this
    // object's to void or to follow.
    if (auto pRound = CRoverRoundJournal::Find(QFileInfo(strDataPath).absolutePath()))
        if (pRound->Adopt(m_strData, m_nDev, m_nIno, m_nRoundEpoch))
            m_pRound = std::move(pRound);
}

CRoverJournal::~CRoverJournal()
{
    Checkpoint(true);
    CloseFiles();
}

QString CRoverJournal::JournalPath(const QString& strDataPath)
{
    return strDataPath + QStringLiteral(".jnl");
}

bool CRoverJournal::OpenFiles(bool bJournal)
{
    const uint64_t nChanges = RoverFileChanges();
    if (m_fdData >= 0)
    {
        // No writer of this process touched a data file since: the one held open is the file.
        // Other programs' writers are refused while the journal is locked.
        if (nChanges == m_nChanges)
            return !bJournal || OpenOwnJournal();
        // Another writer may have renamed a new file in: the one held open is then not the file.
        // It may have written this one: its length and bytes are read again.
        m_bLengthKnown = false;
        m_known.clear();
        struct stat now;
        if (::stat(Native(m_strData).constData(), &now) == 0 && uint64_t(now.st_dev) == m_nDev && uint64_t(now.st_ino) == m_nIno)
        {
            m_nChanges = nChanges;
            return !bJournal || OpenOwnJournal();
        }
        LogMessage("%s was replaced while its journal was open\n", Path(m_strData).constData());
        Checkpoint(false);
    }
    if (int err = RoverIoFault(ERoverIo::open, m_strData))
    {
        LogMessage("Cannot open %s for write: %i\n", Path(m_strData).constData(), err);
        return false;
    }
    m_fdData = ::open(Native(m_strData).constData(), O_RDWR | O_CLOEXEC);
    struct stat st;
    if (m_fdData < 0 || ::fstat(m_fdData, &st) != 0)
    {
        LogMessage("Cannot open %s for write: %i\n", Path(m_strData).constData(), errno);
        CloseFiles();
        return false;
    }
    ++g_nOpen;
    m_bLengthKnown = false;
    m_known.clear();
    if (m_bHeld && (uint64_t(st.st_dev) != m_nDev || uint64_t(st.st_ino) != m_nIno))
    {
        // Replaced while the descriptors were closed: the journal's records are of the old
        // file, which another writer has made durable before its rename.
        LogMessage("%s was replaced while its journal was open\n", Path(m_strData).constData());
        m_nJournalLength = 0;
        // A failure leaves no descriptor, which the test below reports.
        if (m_fdJournal < 0)
            static_cast<void>(OpenJournal());
        if (m_fdJournal < 0 || ::ftruncate(m_fdJournal, 0) != 0 || !Sync(m_fdJournal))
        {
            LogMessage("Cannot empty %s: %i\n", Path(m_strJournal).constData(), errno);
            CloseFiles();
            return false;
        }
        m_nAllocated = 0;
    }
    m_nDev = uint64_t(st.st_dev);
    m_nIno = uint64_t(st.st_ino);
    if (!m_bHeld)
    {
        {
            // Two journals of one file would undo each other's saves on a replay.
            std::lock_guard lock(g_heldMutex);
            if (!g_held.contains(m_strJournal))
            {
                g_held.insert(m_strJournal);
                m_bHeld = true;
            }
        }
        if (!m_bHeld)
        {
            CloseFiles();
            return false;
        }
        // Not under the mutex: a failure gives the journal up (CloseFiles takes it).
        // A journal left by a crash belongs to the data file's state before this object
        // opened it: it was replayed by Open, or this object writes a file it did not open.
        if (!Recover(m_strData, true))
        {
            CloseFiles();
            return false;
        }
        m_nJournalLength = 0;
    }
    m_nChanges = nChanges;
    return !bJournal || OpenOwnJournal();
}

bool CRoverJournal::OpenOwnJournal()
{
    if (m_fdJournal >= 0)
        return true;
    if (int err = RoverIoFault(ERoverIo::open, m_strJournal))
    {
        LogMessage("Cannot open %s: %i\n", Path(m_strJournal).constData(), err);
        CloseFiles();
        return false;
    }
    if (!OpenJournal())
    {
        LogMessage("Cannot open %s: %i\n", Path(m_strJournal).constData(), errno);
        CloseFiles();
        return false;
    }
    return true;
}

bool CRoverJournal::OpenJournal()
{
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        m_fdJournal = ::open(Native(m_strJournal).constData(), O_RDWR | O_CLOEXEC);
        if (m_fdJournal < 0 && errno == ENOENT)
        {
            // A new name: its folder entry is made durable with the first record.
            m_fdJournal = ::open(Native(m_strJournal).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            m_bNewName = m_fdJournal >= 0;
        }
        if (m_fdJournal < 0)
            return false;
        const int lock = Lock(m_fdJournal);
        struct stat held, named;
        if (lock == EWOULDBLOCK)
        {
            // Another program (or object) writes this file through the journal.
            LogMessage("%s is held by another writer\n", Path(m_strJournal).constData());
            ::close(m_fdJournal);
            m_fdJournal = -1;
            errno = EWOULDBLOCK;
            return false;
        }
        // A replay by another program may have removed the name before the lock was taken.
        if (::fstat(m_fdJournal, &held) == 0 && ::stat(Native(m_strJournal).constData(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        {
            // Shorter than the records this object wrote, or headed by another generation:
            // replayed by another program while the descriptors were closed; the file holds
            // those records now. A new head goes past any generation found.
            m_nAllocated = uint64_t(held.st_size);
            char head[12];
            if (m_nAllocated >= sizeof head && ::pread(m_fdJournal, head, sizeof head, 0) == ssize_t(sizeof head) &&
                Get<uint32_t>(head) == kHeadMagic)
            {
                const uint32_t gen = Get<uint32_t>(head + 4);
                if (CalcCrc32c(head, 8) == Get<uint32_t>(head + 8) && gen != m_nGen)
                {
                    m_nJournalLength = 0;
                    m_nGen = std::max(m_nGen, gen);
                }
            }
            if (m_nAllocated < m_nJournalLength)
                m_nJournalLength = 0;
            return true;
        }
        ::close(m_fdJournal);
        m_fdJournal = -1;
    }
    errno = EAGAIN;
    return false;
}

void CRoverJournal::CloseFds()
{
    if (m_fdData >= 0)
    {
        ::close(m_fdData);
        --g_nOpen;
    }
    if (m_fdJournal >= 0)
        ::close(m_fdJournal);
    m_fdData = m_fdJournal = -1;
    m_bLengthKnown = false;
    m_known.clear();
}

void CRoverJournal::CloseFiles()
{
    CloseFds();
    if (m_bHeld)
    {
        std::lock_guard lock(g_heldMutex);
        g_held.remove(m_strJournal);
        m_bHeld = false;
    }
}

bool CRoverJournal::DataLength(uint64_t& nLength, bool bJournal)
{
    if (!OpenFiles(bJournal))
        return false;
    if (!m_bLengthKnown)
    {
        struct stat st;
        if (::fstat(m_fdData, &st) != 0)
            return false;
        m_nDataLength = uint64_t(st.st_size);
        m_bLengthKnown = true;
    }
    nLength = m_nDataLength;
    return true;
}

bool CRoverJournal::Commit(const std::vector<CRoverWrite>& writes, uint64_t nNewLength)
{
    return Append(writes, nNewLength) && MakeDurable() && Apply(writes);
}

bool CRoverJournal::Append(const std::vector<CRoverWrite>& writes, uint64_t nNewLength)
{
    m_nAppended = 0;
    if (!OpenFiles())
        return false;
    // A replay reads a journal only up to a limit: a record that would end past it goes behind
    // a new head, once the data file holds the records before it.
    if (m_nJournalLength >= kHeadSize && m_nJournalLength + RecordSize(nullptr, writes) > g_nMaxJournal && !Restart())
        return false;
    // The first record after a checkpoint goes with a head of a new generation, written with it.
    const bool bHead = m_nJournalLength < kHeadSize;
    if (bHead)
    {
        ++m_nGen;
        m_nSeq = 0;
    }
    QByteArray& record = m_record;
    record.resize(0);
    if (bHead)
        PutHead(record, kHeadMagic, m_nGen);
    PutRecord(record, nullptr, m_nGen, m_nSeq, m_nDev, m_nIno, nNewLength, writes);

    // The record behind the last durable one; a failure leaves the journal's end where it was,
    // so the next record goes over the torn one. Bytes the journal has already need no space.
    const uint64_t nPos = bHead ? 0 : m_nJournalLength;
    const uint64_t nEnd = nPos + uint64_t(record.size());
    const size_t nInside = size_t(std::min<uint64_t>(m_nAllocated > nPos ? m_nAllocated - nPos : 0, uint64_t(record.size())));
    if (const int err = WriteBudgeted(m_fdJournal, m_strJournal, record.constData(), size_t(record.size()), nPos, nInside))
    {
        LogMessage("CGpsRoverFile::Save: Cannot write %s: %s\n", Path(m_strJournal).constData(), std::strerror(err));
        return false;
    }
    if (nEnd > m_nAllocated)
    {
        // Zeros ahead, flushed with this record: the next records overwrite blocks the file has,
        // so that their flushes need not commit a new size. A new journal is filled to the end
        // of its first page (written anyway); then it doubles (by 64 KiB at most), so that a
        // vehicle that saves little keeps a small one. Not needed for the records' safety: a
        // full disk only leaves them out.
        static const char zeros[kGrowBy + 4096] = {};
        const uint64_t nGrow = m_nAllocated == 0 ? 0 : std::min<uint64_t>(nEnd, kGrowBy);
        const uint64_t nTo = (nEnd + nGrow + 4095) / 4096 * 4096;
        m_nAllocated = nEnd;
        if (WriteFullyAt(m_fdJournal, zeros, size_t(nTo - nEnd), nEnd))
            m_nAllocated = nTo;
    }
    m_nAppended = nEnd;
    return true;
}

bool CRoverJournal::MakeDurable()
{
    if (m_fdJournal < 0 || m_nAppended == 0)
        return false;
    int err = RoverIoFault(ERoverIo::flush, m_strJournal);
    if (!err && !Sync(m_fdJournal))
        err = errno;
    // Without its folder's entry a crash would take the durable record away with the name.
    if (!err && m_bNewName)
    {
        const QString folder = QFileInfo(m_strJournal).absolutePath();
        err = RoverIoFault(ERoverIo::flush, folder);
        if (!err && RoverFileSync() && !SyncFolder(folder))
            err = errno;
    }
    if (err)
    {
        LogMessage("CGpsRoverFile::Save: Cannot write %s: %s\n", Path(m_strJournal).constData(), std::strerror(err));
        m_nAppended = 0;
        return false;
    }
    m_bNewName = false;
    m_nJournalLength = m_nAppended;
    m_nAppended = 0;
    ++m_nSeq;
    return true;
}

bool CRoverJournal::Apply(const std::vector<CRoverWrite>& writes)
{
    if (m_fdData < 0)
        return false;
    // The length Append planned with (this object alone has written the file since).
    struct stat st;
    if (!m_bLengthKnown && ::fstat(m_fdData, &st) != 0)
    {
        LogMessage("CGpsRoverFile::Save: Cannot write %s: %s\n", Path(m_strData).constData(), std::strerror(errno));
        return false;
    }
    const uint64_t nOldLength = m_bLengthKnown ? m_nDataLength : uint64_t(st.st_size);
    // Then the data file. Overwritten bytes need no budget. On a failure the bytes overwritten
    // so far are put back and the file cut to its old length, so that readers see the file as
    // before the save; the journaled record only ever comes back with the caller's next save
    // (a superset of it) or a replay after a crash. The bytes to put back are mostly those the
    // last save wrote, kept; others are read.
    uint64_t nLength = nOldLength;
    std::vector<CRoverWrite>& before = m_before;
    before.clear();
    for (const CRoverWrite& w : writes)
        if (w.nPos < nOldLength)
        {
            const uint64_t n = std::min<uint64_t>(nOldLength - w.nPos, uint64_t(w.bytes.size()));
            const auto known = std::find_if(m_known.begin(), m_known.end(), [&](const CRoverWrite& k) {
                return k.nPos <= w.nPos && w.nPos + n <= k.nPos + uint64_t(k.bytes.size());
            });
            if (known != m_known.end())
            {
                before.push_back({w.nPos, QByteArray::fromRawData(known->bytes.constData() + (w.nPos - known->nPos), qsizetype(n))});
                continue;
            }
            QByteArray old(qsizetype(n), '\0');
            if (::pread(m_fdData, old.data(), size_t(old.size()), off_t(w.nPos)) != ssize_t(old.size()))
            {
                LogMessage("CGpsRoverFile::Save: Cannot read %s: %s\n", Path(m_strData).constData(), std::strerror(errno));
                return false;
            }
            before.push_back({w.nPos, std::move(old)});
        }
    auto undo = [&] {
        for (auto it = before.rbegin(); it != before.rend(); ++it)
            if (!WriteFullyAt(m_fdData, it->bytes.constData(), size_t(it->bytes.size()), it->nPos))
                LogMessage("Cannot put %s back: %i\n", Path(m_strData).constData(), errno);
        m_known.clear();
        m_nDataLength = nOldLength;
        m_bLengthKnown = ::ftruncate(m_fdData, off_t(nOldLength)) == 0;
        if (!m_bLengthKnown)
            LogMessage("Cannot cut %s back: %i\n", Path(m_strData).constData(), errno);
    };
    for (const CRoverWrite& w : writes)
    {
        const size_t n = size_t(w.bytes.size());
        const uint64_t nInside = w.nPos < nLength ? std::min<uint64_t>(nLength - w.nPos, n) : 0;
        if (const int err = WriteBudgeted(m_fdData, m_strData, w.bytes.constData(), n, w.nPos, size_t(nInside)))
        {
            LogMessage("CGpsRoverFile::Save: Cannot write %s: %s\n", Path(m_strData).constData(), std::strerror(err));
            undo();
            return false;
        }
        nLength = std::max<uint64_t>(nLength, w.nPos + n);
    }
    before.clear();
    m_nDataLength = nLength;
    m_bLengthKnown = true;
    // What the file holds now at the end of each range, for the next save; a range that a
    // later one overlaps is not kept.
    m_known.resize(writes.size());
    size_t nKept = 0;
    for (size_t i = 0; i < writes.size(); ++i)
    {
        const CRoverWrite& w = writes[i];
        const uint64_t nEnd = w.nPos + uint64_t(w.bytes.size());
        const size_t nKeep = std::min<size_t>(size_t(w.bytes.size()), kKeep);
        const uint64_t nFrom = nEnd - nKeep;
        if (nKeep == 0 || std::any_of(writes.begin() + qsizetype(i) + 1, writes.end(), [&](const CRoverWrite& l) {
                return l.nPos < nEnd && nFrom < l.nPos + uint64_t(l.bytes.size());
            }))
            continue;
        CRoverWrite& k = m_known[nKept++];
        k.nPos = nFrom;
        k.bytes.resize(qsizetype(nKeep));
        std::memcpy(k.bytes.data(), w.bytes.constData() + (w.bytes.size() - qsizetype(nKeep)), nKeep);
    }
    m_known.resize(nKept);
    if (m_nJournalLength >= kCheckpointAt)
        Restart();
    else if (g_nOpen > kMaxOpen)
        CloseFds();
    return true;
}

bool CRoverJournal::Restart()
{
    if (RoverIoFault(ERoverIo::flush, m_strData) || !Sync(m_fdData))
    {
        LogMessage("Cannot flush %s; its journal is kept\n", Path(m_strData).constData());
        return false;
    }
    // The records are in the data file for good: the next one goes to the head with the next
    // generation, which voids them. Until that head is durable, a replay writes them again,
    // which changes nothing.
    m_nJournalLength = 0;
    return true;
}

bool CRoverJournal::Checkpoint(bool bRemove, bool bLeave)
{
    bool ok = true;
    if (m_bHeld && m_nJournalLength > 0 && (m_fdData < 0 || m_fdJournal < 0))
    {
        // Descriptors closed for the limit: reopen the same files, or find the file replaced.
        m_nAppended = 0;
        if (!OpenFiles())
            return false;
    }
    if (m_fdData >= 0 && m_fdJournal >= 0 && m_nJournalLength > 0)
    {
        if (RoverIoFault(ERoverIo::flush, m_strData) || !Sync(m_fdData))
        {
            LogMessage("Cannot flush %s; its journal is kept\n", Path(m_strData).constData());
            ok = false;
        }
        else if (!Empty(m_fdJournal, m_strJournal, bRemove))
        {
            LogMessage("Cannot empty %s: %i\n", Path(m_strJournal).constData(), errno);
            ok = false;
        }
        else
            m_nJournalLength = 0;
    }
    else if (m_fdJournal >= 0 && bRemove && m_nJournalLength == 0)
    {
        // A record whose flush failed may reach the disk later: emptied durably first.
        struct stat st;
        if (::fstat(m_fdJournal, &st) == 0 && st.st_size == 0)
            ::unlink(Native(m_strJournal).constData());
        else if (!Empty(m_fdJournal, m_strJournal, true))
        {
            LogMessage("Cannot empty %s: %i\n", Path(m_strJournal).constData(), errno);
            ok = false;
        }
    }
    // Its records in the round journal are newer than its own journal's (emptied above): they
    // are voided before any other writer may touch the file. An owner that goes leaves them
    // there, durable already, for the round journal's settle or a later owner.
    if (ok && RoundPending())
    {
        if (bLeave)
        {
            ok = m_pRound->Leave(m_strData, m_nDev, m_nIno);
            m_pRound.reset();
        }
        else if (!m_pRound->Void(m_strData, m_nDev, m_nIno))
            ok = false;
        else
            m_pRound.reset();
    }
    CloseFiles();
    return ok;
}

bool CRoverJournal::HeldElsewhere(const QString& strDataPath)
{
    for (const QString& strJournal : {JournalPath(strDataPath), RoundJournalPath(QFileInfo(strDataPath).absolutePath())})
    {
        {
            std::lock_guard lock(g_heldMutex);
            if (g_held.contains(strJournal))
                continue;
        }
        const int fd = ::open(Native(strJournal).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        const bool bHeld = Lock(fd) == EWOULDBLOCK;
        ::close(fd);
        if (bHeld)
            return true;
    }
    return false;
}

bool CRoverJournal::Recover(const QString& strDataPath)
{
    return Recover(strDataPath, false);
}

namespace {

// A record's payload, checked whole: u64 device, u64 inode, u32 length after the save, u32
// count of ranges, the ranges (the round journal's records name their file before it).
struct CPayload
{
    QString name;  // the data file's name in the round journal's folder; empty in a file's own
    const char* p;
    uint32_t n;
};

// Whether the ranges of the payload at q fill it exactly.
bool RangesFill(const char* q, uint32_t nPayload)
{
    const char* const pEnd = q + nPayload;
    const uint32_t nWrites = Get<uint32_t>(q + 20);
    const char* r = q + 24;
    for (uint32_t i = 0; i < nWrites; ++i)
    {
        if (pEnd - r < 8 || uint64_t(pEnd - r - 8) < Get<uint32_t>(r + 4))
            return false;
        r += 8 + Get<uint32_t>(r + 4);
    }
    return r == pEnd;
}

// The whole records of a journal, in order. The first that is not whole ends the journal (a
// torn last append, or what is left of an earlier generation). bNamed: the round journal's.
std::vector<CPayload> ParseRecords(const QByteArray& bytes, bool bNamed)
{
    std::vector<CPayload> payloads;
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    // The payload of a record, past its name: false when it is not whole.
    auto take = [&](const char* q, uint32_t nPayload) {
        QString name;
        if (bNamed)
        {
            const uint32_t nName = Get<uint32_t>(q);
            if (nName == 0 || nName > 1024 || uint64_t(nPayload) < 4 + uint64_t(nName) + 24)
                return false;
            name = QString::fromUtf8(q + 4, qsizetype(nName));
            // A name only: never a path out of the folder.
            if (name.contains(QLatin1Char('/')) || name == QStringLiteral("..") || name == QStringLiteral("."))
                return false;
            q += 4 + nName;
            nPayload -= 4 + nName;
        }
        if (nPayload < 24 || !RangesFill(q, nPayload))
            return false;
        payloads.push_back({std::move(name), q, nPayload});
        return true;
    };
    const uint32_t headMagic = bNamed ? kRoundHeadMagic : kHeadMagic;
    if (end - p >= 12 && Get<uint32_t>(p) == headMagic && CalcCrc32c(p, 8) == Get<uint32_t>(p + 8))
    {
        // Reused in place: the records of the head's generation, in sequence.
        const uint32_t gen = Get<uint32_t>(p + 4);
        uint32_t seq = 0;
        p = uint64_t(end - p) >= kHeadSize ? p + kHeadSize : end;
        while (end - p >= kRecordHead2)
        {
            const uint32_t magic = Get<uint32_t>(p), nPayload = Get<uint32_t>(p + 4), crc = Get<uint32_t>(p + 8);
            if (magic != kMagic || Get<uint32_t>(p + 12) != gen || Get<uint32_t>(p + 16) != seq || nPayload < 24 ||
                uint64_t(end - p - kRecordHead2) < nPayload)
                break;
            if (CalcCrc32c(p + 12, 8 + size_t(nPayload)) != crc || !take(p + kRecordHead2, nPayload))
                break;
            p += kRecordHead2 + nPayload;
            ++seq;
        }
    }
    else if (!bNamed)
        // The earlier layout, left by an older version: records from the start.
        while (end - p >= kRecordHead)
        {
            const uint32_t magic = Get<uint32_t>(p), nPayload = Get<uint32_t>(p + 4), crc = Get<uint32_t>(p + 8);
            if (magic != kMagic || nPayload < 24 || uint64_t(end - p - kRecordHead) < nPayload)
                break;
            uint32_t actual = 0;
            CalcCrc32(p + kRecordHead, int32_t(nPayload), &actual);
            if (actual != crc || !take(p + kRecordHead, nPayload))
                break;
            p += kRecordHead + nPayload;
        }
    return payloads;
}

// Writes the payloads into the data file and flushes it. A record of another inode is never
// applied, nor any when the file is longer than every record made it (saves through a journal
// only grow the file: a longer one was written by something else since). True when done or
// when the file is gone (its records dropped); false (logged) when they could not be written.
bool ReplayInto(const QString& strDataPath, const std::vector<const CPayload*>& payloads)
{
    if (payloads.empty())
        return true;
    const int openFault = RoverIoFault(ERoverIo::open, strDataPath);
    const int fdData = openFault ? -1 : ::open(Native(strDataPath).constData(), O_RDWR | O_CLOEXEC);
    struct stat st;
    if (fdData < 0 && !openFault && errno == ENOENT)
    {
        // The file went (removed, or its days moved away whole): no file for the records.
        LogMessage("Journal of %s dropped: the file is gone\n", Path(strDataPath).constData());
        return true;
    }
    if (fdData < 0 || ::fstat(fdData, &st) != 0)
    {
        LogMessage("Cannot replay the journal of %s: cannot open it: %i\n", Path(strDataPath).constData(), openFault ? openFault : errno);
        if (fdData >= 0)
            ::close(fdData);
        return false;
    }
    std::vector<const CPayload*> records;
    int nForeign = 0;
    uint64_t nLongest = 0;
    for (const CPayload* r : payloads)
        if (Get<uint64_t>(r->p) != uint64_t(st.st_dev) || Get<uint64_t>(r->p + 8) != uint64_t(st.st_ino))
            ++nForeign;
        else
        {
            records.push_back(r);
            nLongest = std::max<uint64_t>(nLongest, Get<uint32_t>(r->p + 16));
        }
    int nStale = 0;
    if (!records.empty() && uint64_t(st.st_size) > nLongest)
    {
        nStale = int(records.size());
        records.clear();
    }
    int nApplied = 0;
    bool ok = true;
    for (const CPayload* rec : records)
    {
        const uint32_t nWrites = Get<uint32_t>(rec->p + 20);
        const char* r = rec->p + 24;
        for (uint32_t i = 0; ok && i < nWrites; ++i)
        {
            const uint32_t pos = Get<uint32_t>(r), len = Get<uint32_t>(r + 4);
            r += 8;
            if (const int err = RoverIoFault(ERoverIo::write, strDataPath))
            {
                errno = err;
                ok = false;
            }
            else
                ok = WriteFullyAt(fdData, r, len, pos);
            r += len;
        }
        if (!ok)
            break;
        ++nApplied;
    }
    if (!records.empty())
        NoteRoverFileChange();
    if (ok && nApplied > 0)
    {
        if (const int err = RoverIoFault(ERoverIo::flush, strDataPath))
        {
            errno = err;
            ok = false;
        }
        else
            ok = Sync(fdData);
    }
    if (!ok)
        LogMessage("Cannot replay the journal of %s: %i\n", Path(strDataPath).constData(), errno);
    else
    {
        if (nApplied > 0)
            LogMessage("Journal of %s: %i saves written again after an interruption\n", Path(strDataPath).constData(), nApplied);
        if (nForeign > 0)
            LogMessage("Journal of %s: %i saves of a replaced file dropped\n", Path(strDataPath).constData(), nForeign);
        if (nStale > 0)
            LogMessage("Journal of %s: %i saves older than the file dropped\n", Path(strDataPath).constData(), nStale);
    }
    ::close(fdData);
    return ok;
}

} // namespace

bool CRoverJournal::Recover(const QString& strDataPath, bool bHeldByCaller)
{
    // A file's own records are older than any the round journal holds of it.
    return RecoverOwn(strDataPath, bHeldByCaller) && RecoverRound(QFileInfo(strDataPath).absolutePath(), bHeldByCaller);
}

bool CRoverJournal::RecoverOwn(const QString& strDataPath, bool bHeldByCaller)
{
    const QString strJournal = JournalPath(strDataPath);
    QByteArray bytes;
    bool bDone = true;
    const int fdJournal = OpenForReplay(strJournal, !bHeldByCaller, bHeldByCaller, bytes, bDone);
    if (fdJournal < 0)
        return bDone;
    if (bytes.isEmpty())
    {
        ::close(fdJournal);
        if (!bHeldByCaller)
            ::unlink(Native(strJournal).constData());
        return true;
    }
    const std::vector<CPayload> payloads = ParseRecords(bytes, false);
    std::vector<const CPayload*> records;
    for (const CPayload& r : payloads)
        records.push_back(&r);
    const bool ok = ReplayInto(strDataPath, records) && Empty(fdJournal, strJournal, !bHeldByCaller);
    ::close(fdJournal);
    return ok;
}

QString CRoverJournal::RoundJournalPath(const QString& strFolder)
{
    return strFolder + QStringLiteral("/round.jnl");
}

bool CRoverJournal::RecoverRound(const QString& strFolder, bool bForWrite)
{
    const QString strJournal = RoundJournalPath(strFolder);
    QByteArray bytes;
    bool bDone = true;
    // Held by another program: it saves files of this folder through it, so none of them is
    // written here.
    const int fdJournal = OpenForReplay(strJournal, true, bForWrite, bytes, bDone);
    if (fdJournal < 0)
        return bDone;
    // Every file of the round at once, whichever of them is opened first; each file's own
    // journal before, since its records are older.
    const std::vector<CPayload> payloads = ParseRecords(bytes, true);
    std::vector<QString> names;
    for (const CPayload& r : payloads)
        if (std::find(names.begin(), names.end(), r.name) == names.end())
            names.push_back(r.name);
    bool ok = true;
    for (const QString& name : names)
    {
        const QString strData = strFolder + QLatin1Char('/') + name;
        // A record without ranges voids the file's records before it: the file was flushed
        // before it, and another writer may have written it since.
        std::vector<const CPayload*> records;
        for (const CPayload& r : payloads)
            if (r.name == name)
            {
                if (Get<uint32_t>(r.p + 20) == 0)
                    records.clear();
                else
                    records.push_back(&r);
            }
        {
            std::lock_guard lock(g_heldMutex);
            if (g_held.contains(JournalPath(strData)))
            {
                // An object of this process writes it now and cannot have taken it over
                // without this journal replayed: not this file.
                continue;
            }
        }
        if (!RecoverOwn(strData, false) || !ReplayInto(strData, records))
            ok = false;
    }
    if (ok)
        ok = bytes.isEmpty() ? (::unlink(Native(strJournal).constData()), true) : Empty(fdJournal, strJournal, true);
    if (!ok)
        LogMessage("Cannot replay %s; it is kept for the next attempt\n", Path(strJournal).constData());
    ::close(fdJournal);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// The round journal: one per folder, shared by the data files saved through it. Its records are
// those of a file's own journal with the data file's name before the payload (u32 length, the
// name's UTF-8 bytes), under a head of its own magic. Records are appended round after round;
// the data files they wrote are flushed only when it settles (past a limit, or when no file of
// it is left), and it is then emptied durably. Before another writer touches one of its files,
// that file alone is flushed and voided by a record without ranges. A file whose owner goes
// keeps its records here untouched (nothing to flush: they are durable); once every file of it
// has gone, the journal settles, flushing their file system once when they are many.

std::shared_ptr<CRoverRoundJournal> CRoverRoundJournal::For(const QString& strFolder, bool bMake)
{
    // Never destroyed: its files may be settled by owners that go at the process's end.
    static std::mutex* const mutex = new std::mutex;
    static auto* const rounds = new std::vector<std::shared_ptr<CRoverRoundJournal>>;
    std::lock_guard lock(*mutex);
    for (const auto& p : *rounds)
        if (p->m_strFolder == strFolder)
            return p;
    if (!bMake)
        return nullptr;
    rounds->push_back(std::make_shared<CRoverRoundJournal>(strFolder));
    return rounds->back();
}

std::shared_ptr<CRoverRoundJournal> CRoverRoundJournal::Find(const QString& strFolder)
{
    return For(strFolder, false);
}

bool CRoverRoundJournal::OpenLocked()
{
    if (m_fd >= 0)
        return true;
    if (!m_bHeld)
    {
        // One left by a crash is replayed before this one is written.
        if (!CRoverJournal::RecoverRound(m_strFolder, true))
            return false;
        std::lock_guard lock(g_heldMutex);
        g_held.insert(m_strPath);
        m_bHeld = true;
    }
    if (const int err = RoverIoFault(ERoverIo::open, m_strPath))
    {
        LogMessage("Cannot open %s: %i\n", Path(m_strPath).constData(), err);
        return false;
    }
    m_fd = ::open(Native(m_strPath).constData(), O_RDWR | O_CLOEXEC);
    if (m_fd < 0 && errno == ENOENT)
    {
        m_fd = ::open(Native(m_strPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        m_bNewName = m_fd >= 0;
    }
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
    {
        LogMessage("Cannot open %s: %i\n", Path(m_strPath).constData(), errno);
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return false;
    }
    if (Lock(m_fd) == EWOULDBLOCK)
    {
        LogMessage("%s is held by another writer\n", Path(m_strPath).constData());
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    // Whatever it holds was replayed above: a new head goes first.
    m_nSize = uint64_t(st.st_size);
    m_nLength = 0;
    return true;
}

bool CRoverRoundJournal::SettleLocked(bool bRemove)
{
    // Many files: their file system flushed once, when they all lie on the journal's (a file
    // gone has nothing to keep).
    struct stat stJournal;
    bool bWhole = m_fd >= 0 && m_pending.size() >= kFlushWholeAt && ::fstat(m_fd, &stJournal) == 0;
    for (auto it = m_pending.cbegin(); bWhole && it != m_pending.cend(); ++it)
    {
        struct stat st;
        bWhole = ::stat(Native(*it).constData(), &st) == 0 ? st.st_dev == stJournal.st_dev : errno == ENOENT;
    }
    for (const QString& strData : std::as_const(m_pending))
    {
        int err = RoverIoFault(ERoverIo::flush, strData);
        if (bWhole && !err)
            continue;
        const int fd = err ? -1 : ::open(Native(strData).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && !err && errno == ENOENT)
            continue;  // gone: nothing of it to keep
        if (fd < 0 || !Sync(fd))
        {
            if (!err)
                err = errno;
            if (fd >= 0)
                ::close(fd);
            LogMessage("Cannot flush %s; its journal is kept: %s\n", Path(strData).constData(), std::strerror(err));
            return false;
        }
        ::close(fd);
    }
    if (bWhole && RoverFileSync() && ::syncfs(m_fd) != 0)
    {
        LogMessage("Cannot flush the files of %s; it is kept: %s\n", Path(m_strPath).constData(), std::strerror(errno));
        return false;
    }
    if (m_fd >= 0 && !Empty(m_fd, m_strPath, bRemove))
    {
        LogMessage("Cannot empty %s: %i\n", Path(m_strPath).constData(), errno);
        return false;
    }
    m_pending.clear();
    m_left.clear();
    m_nLength = m_nSize = 0;
    m_bTorn = false;
    ++m_nEpoch;
    if (bRemove)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        if (m_bHeld)
        {
            std::lock_guard lock(g_heldMutex);
            g_held.remove(m_strPath);
            m_bHeld = false;
        }
    }
    return true;
}

bool CRoverRoundJournal::Void(const QString& strData, uint64_t nDev, uint64_t nIno)
{
    std::lock_guard lock(m_mutex);
    if (!m_pending.contains(strData))
        return true;
    if (m_bTorn || m_fd < 0)
        return SettleLocked(true);
    int err = RoverIoFault(ERoverIo::flush, strData);
    const int fd = err ? -1 : ::open(Native(strData).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && !err && errno == ENOENT)
        err = 0;  // gone: its records find no file
    else if (fd < 0 || !Sync(fd))
        err = err ? err : errno;
    if (fd >= 0)
        ::close(fd);
    if (err)
    {
        LogMessage("Cannot flush %s; its journal is kept: %s\n", Path(strData).constData(), std::strerror(err));
        return false;
    }
    m_pending.remove(strData);
    m_left.remove(strData);
    if (m_pending.isEmpty())
        return SettleLocked(true);
    if (m_left.size() == m_pending.size())
        return SettleLocked(true);
    const bool bHead = m_nLength < kHeadSize;
    const uint32_t gen = bHead ? m_nGen + 1 : m_nGen;
    m_records.resize(0);
    if (bHead)
        PutHead(m_records, kRoundHeadMagic, gen);
    const QByteArray name = QFileInfo(strData).fileName().toUtf8();
    PutRecord(m_records, &name, gen, bHead ? 0 : m_nSeq, nDev, nIno, 0, {});
    const uint64_t nPos = bHead ? 0 : m_nLength;
    const size_t nInside = size_t(std::min<uint64_t>(m_nSize > nPos ? m_nSize - nPos : 0, uint64_t(m_records.size())));
    err = WriteBudgeted(m_fd, m_strPath, m_records.constData(), size_t(m_records.size()), nPos, nInside);
    m_nSize = std::max<uint64_t>(m_nSize, nPos + uint64_t(m_records.size()));
    if (!err)
        err = RoverIoFault(ERoverIo::flush, m_strPath);
    if (!err && !Sync(m_fd))
        err = errno;
    if (err)
    {
        LogMessage("Cannot write %s: %s\n", Path(m_strPath).constData(), std::strerror(err));
        m_bTorn = true;
        m_pending.insert(strData);
        return false;
    }
    m_nLength = nPos + uint64_t(m_records.size());
    m_nGen = gen;
    m_nSeq = (bHead ? 0 : m_nSeq) + 1;
    return true;
}

bool CRoverRoundJournal::Leave(const QString& strData, uint64_t nDev, uint64_t nIno)
{
    std::lock_guard lock(m_mutex);
    if (!m_pending.contains(strData))
        return true;
    m_left.insert(strData, {nDev, nIno});
    if (m_left.size() < m_pending.size())
        return true;
    return SettleLocked(true);
}

bool CRoverRoundJournal::Adopt(const QString& strData, uint64_t& nDev, uint64_t& nIno, uint64_t& nEpoch)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_left.constFind(strData);
    if (it == m_left.constEnd())
        return false;
    nDev = it->nDev;
    nIno = it->nIno;
    nEpoch = m_nEpoch;
    m_left.erase(it);
    return true;
}

bool CRoverRoundJournal::Settle(bool bRemove)
{
    std::lock_guard lock(m_mutex);
    return SettleLocked(bRemove);
}

void CRoverRoundJournal::Save(const std::vector<CRoverTailSave*>& saves)
{
    std::lock_guard lock(m_mutex);
    auto failFrom = [&](size_t i) {
        for (; i < saves.size(); ++i)
            saves[i]->Finish(CRoverTailSave::failed);
    };
    // A failed write may have left records of a later sequence past the end: the next records
    // go under a new head, once the files of the ones before are flushed.
    if ((m_bTorn || m_nLength >= kRoundSettleAt) && !SettleLocked(false))
        return failFrom(0);
    if (!OpenLocked())
        return failFrom(0);
    // A replay reads a journal only up to a limit: records that would take it past half of
    // that go in a batch of their own, after the ones before are flushed in their data files
    // and the journal settled. A round of usual size is one batch, with one flush.
    const uint64_t nBound = g_nMaxJournal / 2;
    bool bHead = false;
    uint32_t gen = 0, seq = 0;
    auto beginBatch = [&] {
        bHead = m_nLength < kHeadSize;
        gen = bHead ? m_nGen + 1 : m_nGen;
        seq = bHead ? 0 : m_nSeq;
        m_records.resize(0);
        if (bHead)
            PutHead(m_records, kRoundHeadMagic, gen);
    };
    beginBatch();
    std::vector<CRoverTailSave*> planned;
    planned.reserve(saves.size());
    for (size_t i = 0; i < saves.size(); ++i)
    {
        CRoverTailSave* p = saves[i];
        CRoverJournal& j = *p->pJournal;
        uint64_t nLength = 0;
        const QByteArray name = QFileInfo(j.m_strData).fileName().toUtf8();
        const uint64_t nRecord = RecordSize(&name, p->writes);
        // A record no replay could read whole: the whole writer saves the file.
        if (!FitsReplay(nRecord) || !j.DataLength(nLength, false) || !p->Locate(nLength))
        {
            p->Finish(CRoverTailSave::refused);
            continue;
        }
        const uint64_t nStart = bHead ? 0 : m_nLength;
        if (nStart + uint64_t(m_records.size()) + nRecord > nBound && (!planned.empty() || nStart > 0))
        {
            if (!planned.empty() && !CommitLocked(planned, gen, seq))
                return failFrom(i);
            planned.clear();
            if (!SettleLocked(false) || !OpenLocked())
                return failFrom(i);
            beginBatch();
        }
        // The file's own records go into its flushed data file first: the round's are newer.
        if (j.m_nJournalLength > 0 && (j.m_fdData < 0 || !j.Restart()))
        {
            p->Finish(CRoverTailSave::failed);
            continue;
        }
        PutRecord(m_records, &name, gen, seq++, j.m_nDev, j.m_nIno, p->nNewLength, p->writes);
        planned.push_back(p);
        if (g_nOpen > kMaxOpen)
            j.CloseFds();
    }
    if (!planned.empty())
        CommitLocked(planned, gen, seq);
}

bool CRoverRoundJournal::CommitLocked(const std::vector<CRoverTailSave*>& planned, uint32_t gen, uint32_t seq)
{
    const bool bHead = m_nLength < kHeadSize;
    const uint64_t nPos = bHead ? 0 : m_nLength;
    const uint64_t nEnd = nPos + uint64_t(m_records.size());
    const size_t nInside = size_t(std::min<uint64_t>(m_nSize > nPos ? m_nSize - nPos : 0, uint64_t(m_records.size())));
    int err = WriteBudgeted(m_fd, m_strPath, m_records.constData(), size_t(m_records.size()), nPos, nInside);
    m_nSize = std::max(m_nSize, nEnd);
    // The one flush of the batch.
    if (!err)
        err = RoverIoFault(ERoverIo::flush, m_strPath);
    if (!err && !Sync(m_fd))
        err = errno;
    // Without its folder's entry a crash would take the durable records away with the name.
    if (!err && m_bNewName)
    {
        err = RoverIoFault(ERoverIo::flush, m_strFolder);
        if (!err && RoverFileSync() && !SyncFolder(m_strFolder))
            err = errno;
    }
    if (err)
    {
        LogMessage("CGpsRoverFile::Save: Cannot write %s: %s\n", Path(m_strPath).constData(), std::strerror(err));
        m_bTorn = true;
        for (CRoverTailSave* p : planned)
            p->Finish(CRoverTailSave::failed);
        return false;
    }
    m_bNewName = false;
    m_nLength = nEnd;
    m_nGen = gen;
    m_nSeq = seq;
    const std::shared_ptr<CRoverRoundJournal> self = shared_from_this();
    const uint64_t nEpoch = m_nEpoch;
    for (CRoverTailSave* p : planned)
    {
        CRoverJournal& j = *p->pJournal;
        // Even when its data write fails, its durable record may be replayed: its next saves
        // come here, after it.
        j.m_pRound = self;
        j.m_nRoundEpoch = nEpoch;
        m_pending.insert(j.m_strData);
        const bool ok = j.OpenFiles(false) && j.Apply(p->writes);
        p->Finish(ok ? CRoverTailSave::saved : CRoverTailSave::failed);
    }
    return true;
}

bool CRoverJournal::RoundPending() const
{
    return m_pRound && m_pRound->Epoch() == m_nRoundEpoch;
}

// ---------------------------------------------------------------------------------------------
// Tail saves

static void RunTailSaveChunk(const std::vector<std::shared_ptr<CRoverTailSave>>& saves, size_t nFrom, size_t nTo);

bool CRoverTailSave::Locate(uint64_t nLength)
{
    if (!pIndex || parts.empty())
        return false;
    const int iFirst = parts.front().iSlot;
    for (size_t k = 0; k < parts.size(); ++k)
        if (parts[k].iSlot < 0 || parts[k].iSlot >= nSlots || (k > 0 && (parts[k].iSlot <= parts[k - 1].iSlot || !parts[k].bNew)))
            return false;
    // The first part's block is the file's last: a grown one grows in place, the new ones follow.
    for (int i = iFirst + 1; i < nSlots; ++i)
        if (pIndex[i].HasBlock())
            return false;
    uint64_t nEnd = nHeaderSize;
    if (!parts.front().bNew)
    {
        if (nLength != nExpectedLength)
            return false;
        nEnd = uint64_t(parts.front().dwPos) + parts.front().dwLen;
    }
    else
    {
        for (int i = 0; i < iFirst; ++i)
            if (pIndex[i].HasBlock())
                nEnd = std::max<uint64_t>(nEnd, uint64_t(pIndex[i].dwPos) + pIndex[i].dwLen);
        if (nLength != nEnd)
            return false;
        nExpectedLength = nEnd;
    }
    for (CPart& part : parts)
    {
        if (!part.bNew)
            continue;
        if (nEnd + part.dwLen > UINT32_MAX || part.iBlockWrite < 0 || part.iSlotWrite < 0 ||
            size_t(std::max(part.iBlockWrite, part.iSlotWrite)) >= writes.size())
            return false;
        part.dwPos = uint32_t(nEnd);
        writes[size_t(part.iBlockWrite)].nPos = nEnd;
        CRoverIndexEntry entry;
        QByteArray& slot = writes[size_t(part.iSlotWrite)].bytes;
        if (slot.size() != qsizetype(sizeof entry))
            return false;
        std::memcpy(&entry, slot.constData(), sizeof entry);
        entry.dwPos = part.dwPos;
        std::memcpy(slot.data(), &entry, sizeof entry);
        nEnd += part.dwLen;
    }
    nNewLength = nEnd;
    return true;
}

void CRoverTailSave::Reset()
{
    pJournal = nullptr;
    pIndex = nullptr;
    nSlots = 0;
    nHeaderSize = 0;
    parts.clear();
    writes.clear();
    buffer.resize(0);
    nExpectedLength = nNewLength = 0;
    times = CRoverTimes();
    std::lock_guard lock(m_mutex);
    m_result = pending;
}

void CRoverTailSave::Finish(EResult result)
{
    {
        std::lock_guard lock(m_mutex);
        m_result = result;
    }
    m_cv.notify_all();
}

CRoverTailSave::EResult CRoverTailSave::Wait()
{
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_result != pending; });
    return m_result;
}

bool CRoverTailSave::IsFinished()
{
    std::lock_guard lock(m_mutex);
    return m_result != pending;
}

void SetRoverJournalLimit(uint64_t nBytes)
{
    g_nMaxJournal = nBytes ? nBytes : kMaxJournal;
}

void RunTailSaves(const std::vector<std::shared_ptr<CRoverTailSave>>& saves)
{
    for (size_t i = 0; i < saves.size(); i += kRoundChunk)
        RunTailSaveChunk(saves, i, std::min(saves.size(), i + kRoundChunk));
}

void RunRoundSaves(const std::vector<std::shared_ptr<CRoverTailSave>>& saves)
{
    // A round journal per folder (the files of a round mostly share one).
    std::vector<std::pair<QString, std::vector<CRoverTailSave*>>> folders;
    for (const auto& p : saves)
    {
        const QString folder = QFileInfo(p->pJournal->DataPath()).absolutePath();
        auto it = std::find_if(folders.begin(), folders.end(), [&](const auto& f) { return f.first == folder; });
        if (it == folders.end())
            it = folders.insert(folders.end(), {folder, {}});
        it->second.push_back(p.get());
    }
    for (const auto& [folder, list] : folders)
        CRoverRoundJournal::For(folder)->Save(list);
}

static void RunTailSaveChunk(const std::vector<std::shared_ptr<CRoverTailSave>>& saves, size_t nFrom, size_t nTo)
{
    for (size_t i = nFrom; i < nTo; ++i)
    {
        CRoverTailSave* p = saves[i].get();
        CRoverJournal& j = *p->pJournal;
        if (j.RoundPending())
        {
            j.RoundJournal()->Save({p});
            continue;
        }
        uint64_t nLength = 0;
        // A record no replay could read whole: the whole writer saves the file.
        if (!FitsReplay(RecordSize(nullptr, p->writes)) || !j.DataLength(nLength) || !p->Locate(nLength))
            p->Finish(CRoverTailSave::refused);
        else
        {
            const bool ok = j.Append(p->writes, p->nNewLength) && j.MakeDurable() && j.Apply(p->writes);
            p->Finish(ok ? CRoverTailSave::saved : CRoverTailSave::failed);
        }
    }
}
