#include "RoverJournal.h"

#include "history/RoverDiskFile.h"
#include "history/RoverJournalIo.h"
#include "history/RoverJournalReplay.h"

#include "core/AtomicFile.h"
#include "core/Crc32.h"
#include "core/FdIo.h"
#include "core/Log.h"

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

} // namespace

CRoverJournal::CRoverJournal(const QString& strDataPath, std::shared_ptr<IRoundJournal> pFolderRound,
                             const CRoverJournalLimits& limits)
    : m_strData(strDataPath), m_strJournal(JournalPath(strDataPath)), m_limits(limits),
      m_pFolderRound(std::move(pFolderRound))
{
    // An owner before this one left its records in the folder's round journal: they are this
    // object's to void or to follow.
    if (m_pFolderRound->Adopt(m_strData, m_nDev, m_nIno, m_nRoundEpoch))
        m_pRound = m_pFolderRound;
}

CRoverJournal::~CRoverJournal()
{
    Checkpoint(true);
    CloseFiles();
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
    m_pFolderRound->CountOpen(1);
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
        // Two journals of one file would undo each other's saves on a replay.
        m_bHeld = Hold(m_strJournal);
        if (!m_bHeld)
        {
            CloseFiles();
            return false;
        }
        // A failure gives the journal up (CloseFiles releases it).
        // A journal left by a crash belongs to the data file's state before this object
        // opened it: it was replayed by Open, or this object writes a file it did not open.
        if (!roverjournal::Recover(m_strData, true, m_limits.nMaxJournal))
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
        m_pFolderRound->CountOpen(-1);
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
        Release(m_strJournal);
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
    if (m_nJournalLength >= kHeadSize && m_nJournalLength + RecordSize(nullptr, writes) > m_limits.nMaxJournal && !Restart())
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
    else if (m_pFolderRound->OpenCount() > m_limits.nMaxOpen)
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
        if (HeldHere(strJournal))
            continue;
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

bool CRoverJournal::RoundPending() const
{
    return m_pRound && m_pRound->Epoch() == m_nRoundEpoch;
}

// What the folder's round journal asks of this one while it carries the file's saves out.

bool CRoverJournal::FlushOwnRecords()
{
    return m_nJournalLength == 0 || (m_fdData >= 0 && Restart());
}

void CRoverJournal::Identity(uint64_t& nDev, uint64_t& nIno) const
{
    nDev = m_nDev;
    nIno = m_nIno;
}

bool CRoverJournal::ApplyAfterRound(std::shared_ptr<IRoundJournal> pRound, uint64_t nEpoch,
                                    const std::vector<CRoverWrite>& writes)
{
    m_pRound = std::move(pRound);
    m_nRoundEpoch = nEpoch;
    return OpenFiles(false) && Apply(writes);
}
