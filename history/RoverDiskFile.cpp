/*
 * Puts the disk operations of the data files behind one thin layer in which a fault hook and a
 * write budget can make them fail. An operation asks the hook first and then goes on to the base
 * class, the core writer or the system call. Reads, writes, seeks and cuts report failure by
 * CFileException; opening, renaming and committing return false or an empty name and hand out the
 * errno. Opening for writing, writing, cutting and swapping in raise a process-wide counter, which
 * tells GetSeenLength when its remembered length is stale. Only that counter is atomic; hook,
 * budget and sync switch are plain globals.
 */
#include "RoverDiskFile.h"

#include "core/Time32.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

RoverIoFaultHook g_faultHook;
int64_t g_nWriteBudget = -1;
bool g_bSync = true;
std::atomic<uint64_t> g_nChanges{0};

// How many of n bytes may be written now; the budget shrinks by that.
size_t TakeBudget(size_t n)
{
    if (g_nWriteBudget < 0)
        return n;
    // With 10 bytes of budget left, a request for 16 gets 10 and leaves 0, and the next one gets
    // 0. The budget never drops below zero here, since a negative value means no limit.
    const size_t k = size_t(std::min<int64_t>(g_nWriteBudget, int64_t(n)));
    g_nWriteBudget -= int64_t(k);
    return k;
}

int Fault(ERoverIo op, const QString& path)
{
    return g_faultHook ? g_faultHook(op, path) : 0;
}

} // namespace

void SetRoverIoFaultHook(RoverIoFaultHook hook)
{
    g_faultHook = std::move(hook);
}

void SetRoverWriteBudget(int64_t nBytes)
{
    g_nWriteBudget = nBytes;
}

void SetRoverFileSync(bool bSync)
{
    g_bSync = bSync;
}

bool RoverFileSync()
{
    return g_bSync;
}

int RoverIoFault(ERoverIo op, const QString& path)
{
    return Fault(op, path);
}

size_t TakeRoverWriteBudget(size_t n)
{
    return TakeBudget(n);
}

uint64_t RoverFileChanges()
{
    return g_nChanges.load(std::memory_order_acquire);
}

void NoteRoverFileChange()
{
    g_nChanges.fetch_add(1, std::memory_order_acq_rel);
}

bool CRoverDiskFile::OpenFile(const QString& path, unsigned flags, int* pErr)
{
    // Counted before the outcome is known, so a failed open counts too; that costs no more than
    // one needless length query.
    if (flags & (modeWrite | modeReadWrite | modeCreate))
        NoteRoverFileChange();
    if (int err = Fault(ERoverIo::open, path))
    {
        if (pErr)
            *pErr = err;
        return false;
    }
    // Forgets the length of a file this object had open before. A read-only open does not move the
    // counter, so the old length would otherwise be taken for the new file's.
    m_nSeenAt = UINT64_MAX;
    const COpenResult r = Open(path, flags);
    if (r)
        return true;
    if (pErr)
        *pErr = r.Error().m_lOsError;
    return false;
}

size_t CRoverDiskFile::Read(void* buf, size_t n)
{
    if (int err = Fault(ERoverIo::read, GetFilePath()))
        throw CFileException(CFileException::genericException, err, GetFilePath());
    return CQelDiskFile::Read(buf, n);
}

void CRoverDiskFile::Write(const void* buf, size_t n)
{
    // Counted before anything can throw, so a write that stops part-way also makes remembered
    // lengths stale.
    NoteRoverFileChange();
    if (int err = Fault(ERoverIo::write, GetFilePath()))
        throw CFileException(CFileException::genericException, err, GetFilePath());
    // A full disk cuts a write only where it needs new space: bytes the file already has are
    // overwritten.
    size_t k = n;
    if (g_nWriteBudget >= 0)
    {
        // Example: length 100, position 90, n = 30. 10 bytes lie inside the file and 20 need new
        // space; with 5 left in the budget k is 15, so 15 bytes are stored before diskFull is
        // thrown.
        const uint64_t pos = GetPosition(), length = GetLength();
        const size_t inside = pos < length ? size_t(std::min<uint64_t>(length - pos, n)) : 0;
        k = inside + TakeBudget(n - inside);
    }
    if (k > 0)
        CQelDiskFile::Write(buf, k);
    if (k < n)
        throw CFileException(CFileException::diskFull, ENOSPC, GetFilePath());
}

uint64_t CRoverDiskFile::Seek(int64_t offset, SeekPosition from)
{
    if (int err = Fault(ERoverIo::seek, GetFilePath()))
        throw CFileException(CFileException::badSeek, err, GetFilePath());
    return CQelDiskFile::Seek(offset, from);
}

void CRoverDiskFile::SetLength(uint64_t length)
{
    NoteRoverFileChange();
    if (int err = Fault(ERoverIo::truncate, GetFilePath()))
        throw CFileException(CFileException::genericException, err, GetFilePath());
    CQelDiskFile::SetLength(length);
}

void CRoverDiskFile::Flush()
{
    // The hook is asked before the sync switch is looked at, so a flush can be made to fail even
    // with syncing off.
    if (int err = Fault(ERoverIo::flush, GetFilePath()))
        throw CFileException(CFileException::genericException, err, GetFilePath());
    if (g_bSync)
        CQelDiskFile::Flush();
}

void CRoverDiskFile::CheckPositionedRead()
{
    // One positioned read stands for a seek and a read, so a hook that fails either of them must
    // take effect here as well.
    if (int err = Fault(ERoverIo::seek, GetFilePath()))
        throw CFileException(CFileException::badSeek, err, GetFilePath());
    if (int err = Fault(ERoverIo::read, GetFilePath()))
        throw CFileException(CFileException::genericException, err, GetFilePath());
    if (!IsOpen())
        throw CFileException(CFileException::invalidFile, EBADF, GetFilePath());
}

uint64_t CRoverDiskFile::GetSeenLength()
{
    // The counter is taken before the length is asked: a change counted between the two leaves an
    // older stamp behind, and the next call asks again.
    const uint64_t now = RoverFileChanges();
    if (m_nSeenAt != now)
    {
        m_nSeenLength = GetLength();
        m_nSeenAt = now;
    }
    return m_nSeenLength;
}

bool CRoverDiskFile::ReadAt(uint64_t pos, void* buf, size_t n)
{
    // A positioned read instead of a seek and a read (the file position does not move).
    const iovec part{buf, n};
    return ReadAt(pos, &part, 1);
}

bool CRoverDiskFile::ReadAt(uint64_t pos, const iovec* parts, int nParts)
{
    CheckPositionedRead();
    // The loop moves buffer starts and lengths forward, so it works on a copy and leaves the
    // caller's array alone. Parts past the fourth are not read.
    iovec iov[4];
    nParts = std::clamp(nParts, 0, 4);
    std::copy(parts, parts + nParts, iov);
    // Empty buffers at the front are skipped because preadv returns 0 when asked for nothing,
    // which would pass for the end of the file. A read of 0 bytes thus succeeds without a system
    // call.
    int first = 0;
    while (first < nParts && iov[first].iov_len == 0)
        ++first;
    while (first < nParts)
    {
        const ssize_t r = ::preadv(Handle(), iov + first, nParts - first, off_t(pos));
        if (r < 0)
        {
            if (errno == EINTR)
                continue;
            throw CFileException(CFileException::genericException, errno, GetFilePath());
        }
        // The file ended with bytes still wanted; the buffers may be partly filled by then.
        if (r == 0)
            return false;
        pos += uint64_t(r);
        // Step past what a short read filled.
        for (size_t left = size_t(r); first < nParts && (left > 0 || iov[first].iov_len == 0);)
        {
            const size_t k = std::min(left, iov[first].iov_len);
            iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + k;
            iov[first].iov_len -= k;
            left -= k;
            if (iov[first].iov_len == 0)
                ++first;
        }
    }
    return true;
}

void CRoverDiskFile::WriteAt(uint64_t pos, const void* buf, size_t n)
{
    // Unlike ReadAt this moves the file position, which ends up behind the written bytes.
    Seek(int64_t(pos), begin);
    Write(buf, n);
}

// An existing file at the new name is replaced, as rename(2) does; a caller who wants to keep it
// has to pick a free name first.
bool RenameRoverFile(const QString& from, const QString& to, int* pErr)
{
    NoteRoverFileChange();
    int err = Fault(ERoverIo::rename, to);
    if (!err && ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        err = errno;
    if (err)
    {
        if (pErr)
            *pErr = err;
        return false;
    }
    // Done whatever the folder sync says: a failure there is logged, not undone.
    (void)SyncFolderOf(to);
    return true;
}

bool RoverFileExists(const QString& path);

QString AsideName(const QString& path)
{
    const QString stamp = CTime32::GetCurrentTime().Format("%Y%m%d-%H%M%S");
    QString target = path + QLatin1Char('.') + stamp;
    // Files put aside within the same second share a stamp: the second gets "-1", the third "-2".
    for (int i = 1; RoverFileExists(target) && i < 1000; ++i)
        target = path + QLatin1Char('.') + stamp + QLatin1Char('-') + QString::number(i);
    return target;
}

QString RenameAside(const QString& path, int* pErr)
{
    const QString target = AsideName(path);
    if (!RenameRoverFile(path, target, pErr))
        return QString();
    return target;
}

bool RoverFileExists(const QString& path)
{
    // lstat does not follow links, so a symbolic link with a missing target still counts as a
    // taken name.
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString KeepCopyAside(const QString& path, int* pErr)
{
    const QString target = AsideName(path);
    int err = Fault(ERoverIo::rename, target);
    // A hard link copies no data: both names lead to the same file. A later rename over path
    // leaves the old content under target, but writing into path in place would change both.
    if (!err && ::link(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0)
        err = errno;
    if (err)
    {
        if (pErr)
            *pErr = err;
        return QString();
    }
    (void)SyncFolderOf(target);
    return target;
}

CRoverAsideFile::CRoverAsideFile(const QString& strTarget, int nMode) : m_file(strTarget, nMode)
{
}

bool CRoverAsideFile::Open(int* pErr)
{
    // The hook gets the folder here, as the aside name is known only once the core writer has
    // opened its file.
    int err = Fault(ERoverIo::open, QFileInfo(m_file.GetTarget()).absolutePath());
    // EIO stands in when the writer gives no errno, because an err of 0 would pass for success.
    if (!err && !m_file.Open())
        err = m_file.Error() ? m_file.Error() : EIO;
    if (err)
    {
        if (pErr)
            *pErr = err;
        return false;
    }
    m_strAside = m_file.GetAsidePath();
    return true;
}

void CRoverAsideFile::WriteAt(uint64_t pos, const void* buf, size_t n)
{
    int err = Fault(ERoverIo::write, m_strAside);
    // Every byte for an aside file counts against the budget, wherever it goes. What still fits is
    // written before ENOSPC is raised.
    const size_t k = err ? 0 : TakeBudget(n);
    if (!err && !(m_file.Seek(pos) && m_file.Write(buf, k)))
        err = m_file.Error() ? m_file.Error() : EIO;
    if (!err && k < n)
        err = ENOSPC;
    if (err)
        throw CFileException(CFileException::genericException, err, m_strAside);
    // The length is the farthest end written: 100 bytes at 50 make it 150, and a header written at
    // 0 afterwards leaves it there, so Write goes on appending at 150.
    m_nLength = std::max<uint64_t>(m_nLength, pos + n);
}

void CRoverAsideFile::SetLength(uint64_t length)
{
    if (int err = Fault(ERoverIo::truncate, m_strAside))
        throw CFileException(CFileException::genericException, err, m_strAside);
    if (length != m_nLength)
        throw CFileException(CFileException::genericException, EINVAL, m_strAside);
}

bool CRoverAsideFile::Commit(CAtomicFile::ECommit how, int* pErr)
{
    // The core writer syncs and renames in a single call, so both hooks are asked beforehand. If
    // either fails, the aside file is discarded and the target stays as it was.
    int err = Fault(ERoverIo::flush, m_strAside);
    if (!err)
        err = Fault(ERoverIo::rename, m_file.GetTarget());
    if (err)
    {
        m_file.Discard();
        if (pErr)
            *pErr = err;
        return false;
    }
    NoteRoverFileChange();
    if (m_file.Commit(how))
        return true;
    if (pErr)
        *pErr = m_file.Error();
    return false;
}
