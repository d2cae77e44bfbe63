#include "history/RoverRoundJournal.h"

#include "history/RoverDiskFile.h"
#include "history/RoverJournalIo.h"
#include "history/RoverJournalReplay.h"

#include "core/AtomicFile.h"
#include "core/Crc32.h"
#include "core/Log.h"

#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace roverjournal;

namespace {

constexpr uint64_t kRoundSettleAt = 64u << 20;   // round journal bytes that make the next round settle

} // namespace

CRoverRoundJournal::~CRoverRoundJournal()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_bHeld)
        Release(m_strPath);
}

void CRoverRoundJournal::GiveUpLocked()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (m_bHeld)
    {
        Release(m_strPath);
        m_bHeld = false;
    }
}

void CRoverRoundJournal::MarkKeptLocked()
{
    if (m_fd < 0 || m_bTorn || m_nLength < kHeadSize)
        return;
    QByteArray mark;
    Put<uint32_t>(mark, kKeptMagic);
    Put<uint32_t>(mark, 0);
    Put<uint32_t>(mark, 0);  // the CRC, below
    Put<uint32_t>(mark, m_nGen);
    Put<uint32_t>(mark, m_nSeq);
    const uint32_t crc = CalcCrc32c(mark.constData() + 12, 8);
    std::memcpy(mark.data() + 8, &crc, sizeof crc);
    const size_t nInside = size_t(std::min<uint64_t>(m_nSize > m_nLength ? m_nSize - m_nLength : 0, uint64_t(mark.size())));
    // Unflushed, it only words the next start's log: lost, the records read as an interruption's.
    if (const int err = WriteBudgeted(m_fd, m_strPath, mark.constData(), size_t(mark.size()), m_nLength, nInside))
        LogMessage("Cannot mark %s as kept: %s\n", Path(m_strPath).constData(), std::strerror(err));
}

bool CRoverRoundJournal::OpenLocked()
{
    if (m_fd >= 0)
        return true;
    if (!m_bHeld)
    {
        // One left by a crash is replayed before this one is written.
        if (!roverjournal::RecoverRound(m_strFolder, true, m_limits.nMaxJournal))
            return false;
        // The only round journal of its folder in its registry, whose files are those of the folder.
        static_cast<void>(Hold(m_strPath));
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
        GiveUpLocked();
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
    if (!m_bKeepForNextStart)
        return SettleLocked(true);
    // The program ends: the records, durable, stay for the next start to write again, marked as
    // kept at an orderly exit so that the next start tells them from records an interruption left.
    MarkKeptLocked();
    GiveUpLocked();
    m_pending.clear();
    m_left.clear();
    m_nLength = m_nSize = 0;
    m_bKeepForNextStart = false;
    ++m_nEpoch;
    return true;
}

void CRoverRoundJournal::KeepForNextStart()
{
    std::lock_guard lock(m_mutex);
    m_bKeepForNextStart = true;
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

bool CRoverRoundJournal::Save(const std::vector<CRoverTailSave*>& saves, bool bFlushFileSystem)
{
    std::lock_guard lock(m_mutex);
    auto failFrom = [&](size_t i) {
        for (; i < saves.size(); ++i)
            saves[i]->Finish(CRoverTailSave::failed);
        return false;
    };
    bool bFlushed = false;
    // A failed write may have left records of a later sequence past the end: the next records
    // go under a new head, once the files of the ones before are flushed.
    if ((m_bTorn || m_nLength >= kRoundSettleAt) && !SettleLocked(false))
        return failFrom(0);
    if (!OpenLocked())
        return failFrom(0);
    // A replay reads a journal only up to a limit: records that would take it past half of
    // that go in a batch of their own, after the ones before are flushed in their data files
    // and the journal settled. A round of usual size is one batch, with one flush.
    const uint64_t nBound = m_limits.nMaxJournal / 2;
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
        IRoundJournalFile& j = *p->pJournal;
        uint64_t nLength = 0;
        const QByteArray name = QFileInfo(j.DataPath()).fileName().toUtf8();
        const uint64_t nRecord = RecordSize(&name, p->writes);
        // A record no replay could read whole: the whole writer saves the file.
        if (!FitsReplay(nRecord, m_limits.nMaxJournal) || !j.DataLength(nLength, false) || !p->Locate(nLength))
        {
            p->Finish(CRoverTailSave::refused);
            continue;
        }
        const uint64_t nStart = bHead ? 0 : m_nLength;
        if (nStart + uint64_t(m_records.size()) + nRecord > nBound && (!planned.empty() || nStart > 0))
        {
            if (!planned.empty() && !CommitLocked(planned, gen, seq, false))
                return failFrom(i);
            planned.clear();
            if (!SettleLocked(false) || !OpenLocked())
                return failFrom(i);
            beginBatch();
        }
        // The file's own records go into its flushed data file first: the round's are newer.
        if (!j.FlushOwnRecords())
        {
            p->Finish(CRoverTailSave::failed);
            continue;
        }
        uint64_t nDev = 0, nIno = 0;
        j.Identity(nDev, nIno);
        PutRecord(m_records, &name, gen, seq++, nDev, nIno, p->nNewLength, p->writes);
        planned.push_back(p);
        if (*m_pOpen > m_limits.nMaxOpen)
            j.CloseFds();
    }
    if (!planned.empty())
        bFlushed = CommitLocked(planned, gen, seq, bFlushFileSystem) && bFlushFileSystem;
    return bFlushed;
}

bool CRoverRoundJournal::CommitLocked(const std::vector<CRoverTailSave*>& planned, uint32_t gen, uint32_t seq,
                                      bool bFlushFileSystem)
{
    const bool bHead = m_nLength < kHeadSize;
    const uint64_t nPos = bHead ? 0 : m_nLength;
    const uint64_t nEnd = nPos + uint64_t(m_records.size());
    const size_t nInside = size_t(std::min<uint64_t>(m_nSize > nPos ? m_nSize - nPos : 0, uint64_t(m_records.size())));
    int err = WriteBudgeted(m_fd, m_strPath, m_records.constData(), size_t(m_records.size()), nPos, nInside);
    m_nSize = std::max(m_nSize, nEnd);
    // The one flush of the batch: the journal's, or its whole file system's, which takes the
    // folder's entry and what others wrote before it along.
    if (!err)
        err = RoverIoFault(ERoverIo::flush, m_strPath);
    if (!err && (bFlushFileSystem ? RoverFileSync() && ::syncfs(m_fd) != 0 : !Sync(m_fd)))
        err = errno;
    // Without its folder's entry a crash would take the durable records away with the name.
    if (!err && m_bNewName && !bFlushFileSystem)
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
    const std::shared_ptr<IRoundJournal> self = shared_from_this();
    const uint64_t nEpoch = m_nEpoch;
    for (CRoverTailSave* p : planned)
    {
        IRoundJournalFile& j = *p->pJournal;
        m_pending.insert(j.DataPath());
        // Even when its data write fails, its durable record may be replayed: its next saves
        // come here, after it.
        const bool ok = j.ApplyAfterRound(self, nEpoch, p->writes);
        p->Finish(ok ? CRoverTailSave::saved : CRoverTailSave::failed);
    }
    return true;
}

void CRoverRoundJournal::CountOpen(int nDelta)
{
    *m_pOpen += nDelta;
}

int CRoverRoundJournal::OpenCount() const
{
    return *m_pOpen;
}
