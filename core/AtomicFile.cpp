/*
 * Writes files so that a reader finds either the old content or the complete new one. CAtomicFile
 * fills an aside file next to the target (Open, then Write and Seek) and puts it in place with
 * Commit or Swap; a failure or destruction before that removes the aside file and leaves the
 * target alone. The first error sticks until the next Open and makes later steps fail. Aside files
 * are marked by a file lock and a process-wide set, which RemoveStaleAsideFiles consults before
 * deleting leftovers. The rest copies files, creates folders and flushes them to disk, with errors
 * left in errno.
 */
#include "AtomicFile.h"

#include "Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The clean-up's wildcard and the pattern in IsAsideFileName spell out these two pieces again;
// change them together, or leftovers are no longer recognised.
const char c_szAsideMark[] = ".orvo-";
const char c_szAsideSuffix[] = ".tmp";

std::mutex g_hookMutex;
AtomicIoFaultHook g_hook;

// Aside files of writes in progress in this process: a folder's clean-up leaves them alone.
std::mutex g_liveMutex;
std::set<QString> g_live;

// Returns 0 for no fault, else the errno value to pretend. The hook runs with the mutex held and
// std::mutex is not recursive, so a hook must not set the hook or use these file functions itself.
int Fault(EAtomicIo op, const QString& target)
{
    std::lock_guard lock(g_hookMutex);
    return g_hook ? g_hook(op, target) : 0;
}

// The umask can be read only by setting it, so this is done once and the result kept; later
// changes are not seen. A umask of 022 gives 0666 & ~022 = 0644.
mode_t DefaultMode()
{
    static const mode_t mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return 0666 & ~mask;
}

} // namespace

void SetAtomicIoFaultHook(AtomicIoFaultHook hook)
{
    std::lock_guard lock(g_hookMutex);
    g_hook = std::move(hook);
}

CAtomicFile::CAtomicFile(QString strTarget, int nMode) : m_strTarget(std::move(strTarget)), m_nMode(nMode) {}

CAtomicFile::~CAtomicFile()
{
    Discard();
}

// Keeps the first error, since later ones are mostly its consequences, and turns 0 into EIO so
// that a failure never looks like success. It returns false so callers can return it directly.
bool CAtomicFile::Fail(int err)
{
    if (m_nError == 0)
        m_nError = err ? err : EIO;
    errno = m_nError;
    return false;
}

bool CAtomicFile::Open()
{
    Discard();
    m_nError = 0;
    m_nPos = 0;
    if (int err = Fault(EAtomicIo::create, m_strTarget))
        return Fail(err);
    const QFileInfo fi(m_strTarget);
    // The aside file has to be in the target's own folder: neither rename nor link works across
    // file systems.
    QByteArray templ =
        QFile::encodeName(fi.absolutePath() + QLatin1Char('/') + fi.fileName() + QLatin1String(c_szAsideMark)) +
        "XXXXXX" + c_szAsideSuffix;
    // The second argument is the length of the suffix without its terminating zero, 4 for ".tmp".
    // The call replaces the XXXXXX in templ, which then holds the real name.
    const int fd = ::mkostemps(templ.data(), int(sizeof c_szAsideSuffix - 1), O_CLOEXEC);  // created 0600
    if (fd < 0)
        return Fail(errno);
    // Held until the file is closed: a clean-up in any process leaves a locked aside file alone.
    ::flock(fd, LOCK_EX | LOCK_NB);
    m_fd = fd;
    m_strAside = QFile::decodeName(templ);
    {
        std::lock_guard lock(g_liveMutex);
        g_live.insert(m_strAside);
    }
    // An explicit mode wins; otherwise an existing target passes on its own, so 0640 stays 0640
    // although the file is replaced. A target that cannot be examined, as when it is new, gets the
    // default.
    mode_t mode;
    struct stat st;
    if (m_nMode != c_nKeepMode)
        mode = mode_t(m_nMode);
    else if (::stat(QFile::encodeName(m_strTarget).constData(), &st) == 0)
        mode = st.st_mode & 07777;
    else
        mode = DefaultMode();
    if (mode != 0600 && ::fchmod(m_fd, mode) != 0)
    {
        const int err = errno;
        Discard();
        return Fail(err);
    }
    return true;
}

// Loops because a write may take only part of the data. The position is kept here and passed to
// pwrite, so Seek needs no system call.
bool CAtomicFile::Write(const void* pData, size_t n)
{
    if (m_fd < 0 || m_nError)
        return Fail(m_nError ? m_nError : EBADF);
    const auto* p = static_cast<const char*>(pData);
    while (n > 0)
    {
        if (int err = Fault(EAtomicIo::write, m_strTarget))
            return Fail(err);
        size_t nTry = n;
        // Imitates a disk that fails midway: with 100 bytes to write, 50 are written and the
        // position moves by 50 before the error is reported.
        const int shortErr = Fault(EAtomicIo::shortWrite, m_strTarget);
        if (shortErr)
            nTry = n / 2;
        const ssize_t r = nTry ? ::pwrite(m_fd, p, nTry, off_t(m_nPos)) : 0;
        if (r < 0)
        {
            if (errno == EINTR)
                continue;
            return Fail(errno);
        }
        p += r;
        n -= size_t(r);
        m_nPos += uint64_t(r);
        if (shortErr)
            return Fail(shortErr);
        // No progress without an error would loop forever, so it is taken as a full disk.
        if (r == 0)
            return Fail(ENOSPC);
    }
    return true;
}

bool CAtomicFile::Seek(uint64_t nPos)
{
    if (m_fd < 0)
        return Fail(EBADF);
    m_nPos = nPos;
    return true;
}

// Call it after the last Write, since writing sets the modification time again. The access time is
// left as it is.
bool CAtomicFile::SetModificationTime(int64_t nSeconds)
{
    if (m_fd < 0)
        return Fail(EBADF);
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(nSeconds);
    times[1].tv_nsec = 0;
    return ::futimens(m_fd, times) == 0 || Fail(errno);
}

bool CAtomicFile::Commit(ECommit how)
{
    if (!CloseAndSwap(how, true))
        return false;
    // The new content is in place: from here on that is what the call reports.
    // A failed folder sync is retried and logged there.
    SyncFolderOf(m_strTarget);
    return true;
}

// Skips flushing both the file and its folder: readers still see the change whole, but it may be
// lost or incomplete after a power loss.
bool CAtomicFile::Swap(ECommit how)
{
    return CloseAndSwap(how, false);
}

bool CAtomicFile::CloseAndSwap(ECommit how, bool bSync)
{
    if (m_fd < 0 || m_nError)
    {
        const int err = m_nError ? m_nError : EBADF;
        Discard();
        return Fail(err);
    }
    int err = bSync ? Fault(EAtomicIo::sync, m_strTarget) : 0;
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // content that was never written.
    if (bSync && !err && ::fsync(m_fd) != 0)
        err = errno;
    if (!err)
        err = Fault(EAtomicIo::close, m_strTarget);
    // The descriptor is given up before closing, so Discard cannot close the same number again if
    // close reports an error.
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0 && !err)
        err = errno;
    if (err)
    {
        Discard();
        return Fail(err);
    }
    const QByteArray aside = QFile::encodeName(m_strAside);
    const QByteArray target = QFile::encodeName(m_strTarget);
    err = Fault(EAtomicIo::rename, m_strTarget);
    if (!err)
    {
        // rename would silently replace an existing target; link fails with EEXIST instead, in one
        // step with no gap between check and creation.
        if (how == noReplace)
        {
            if (::link(aside.constData(), target.constData()) != 0)
                err = errno;
        }
        else if (::rename(aside.constData(), target.constData()) != 0)
            err = errno;
    }
    if (err)
    {
        Discard();
        return Fail(err);
    }
    // After link the file has two names; this drops the aside one.
    if (how == noReplace)
        ::unlink(aside.constData());
    {
        // Closing released the lock, so until the rename only this entry kept this process's
        // clean-up off the file. That is why it is erased last.
        std::lock_guard lock(g_liveMutex);
        g_live.erase(m_strAside);
    }
    m_strAside.clear();
    return true;
}

// Harmless after a successful swap, when neither descriptor nor aside name is left. It preserves
// errno and m_nError, so the cause of a failure can still be reported.
void CAtomicFile::Discard()
{
    const int saved = errno;
    if (m_fd >= 0)
    {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_strAside.isEmpty())
    {
        ::unlink(QFile::encodeName(m_strAside).constData());
        std::lock_guard lock(g_liveMutex);
        g_live.erase(m_strAside);
        m_strAside.clear();
    }
    errno = saved;
}

QString CAtomicFile::ErrorString() const
{
    return m_nError ? QString::fromLocal8Bit(std::strerror(m_nError)) : QString();
}

bool WriteFileAtomic(const QString& strTarget, const QByteArray& data, int nMode, int* pErr)
{
    CAtomicFile file(strTarget, nMode);
    if (file.Open() && file.Write(data) && file.Commit())
        return true;
    if (pErr)
        *pErr = file.Error();
    errno = file.Error();
    return false;
}

bool CopyFileAtomic(const QString& strFrom, const QString& strTo, int* pErr)
{
    const int in = ::open(QFile::encodeName(strFrom).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
    {
        if (pErr)
            *pErr = errno;
        return false;
    }
    struct stat st;
    // The copy takes the source's permissions; if they cannot be read, the target's mode rules
    // apply.
    const int nMode = ::fstat(in, &st) == 0 ? int(st.st_mode & 07777) : c_nKeepMode;
    CAtomicFile out(strTo, nMode);
    bool ok = out.Open();
    int readErr = 0;
    char buf[65536];
    while (ok)
    {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            readErr = errno;
            ok = false;
            break;
        }
        if (n == 0)
            break;
        ok = out.Write(buf, size_t(n));
    }
    ::close(in);
    if (ok)
        ok = out.Commit();
    else
        out.Discard();
    if (!ok)
    {
        // A read error is unknown to the output file, so it is carried separately and comes first.
        const int err = readErr ? readErr : out.Error();
        if (pErr)
            *pErr = err;
        errno = err;
    }
    return ok;
}

// Stricter than the wildcard search: "a.db.orvo-Ab12Cd.tmp" matches, "a.orvo-old.tmp" does not, as
// exactly six letters or digits are required.
bool IsAsideFileName(const QString& strName)
{
    static const QRegularExpression re(QStringLiteral("^.+\\.orvo-[A-Za-z0-9]{6}\\.tmp$"));
    return re.match(strName).hasMatch();
}

int RemoveStaleAsideFiles(const QString& strDir)
{
    const QDir dir(strDir);
    int nRemoved = 0;
    const QStringList names = dir.entryList({QStringLiteral("*.orvo-*.tmp")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names)
    {
        if (!IsAsideFileName(name))
            continue;
        const QString path = dir.filePath(name);
        {
            std::lock_guard lock(g_liveMutex);
            // Open records absolute paths, while path is relative if strDir is, so both forms are
            // looked up.
            if (g_live.count(path) || g_live.count(QFileInfo(path).absoluteFilePath()))
                continue;
        }
        // A writer that is still at work holds the file's lock; one whose process is gone does not.
        const QByteArray name8 = QFile::encodeName(path);
        // O_NOFOLLOW makes a symbolic link fail to open, so it is skipped.
        const int fd = ::open(name8.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        const bool bFree = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        const bool bRemoved = bFree && ::unlink(name8.constData()) == 0;
        ::close(fd);
        if (bRemoved)
        {
            LogMessage("Removed the unfinished file %s\n", qUtf8Printable(path));
            ++nRemoved;
        }
    }
    return nRemoved;
}

bool SyncFolder(const QString& strDir)
{
    const int fd = ::open(QFile::encodeName(strDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // EINVAL means the file system cannot sync folders, which counts as success.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    const int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

// Tries twice, then logs and returns the last error. Callers here ignore the result, because the
// change itself has already been made.
int SyncFolderOf(const QString& strPath)
{
    const QString dir = QFileInfo(strPath).absolutePath();
    int err = 0;
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        err = Fault(EAtomicIo::syncDir, strPath);
        if (!err && !SyncFolder(dir))
            err = errno ? errno : EIO;
        if (!err)
            return 0;
    }
    LogMessage("Cannot sync the folder %s after writing %s: %s. The change is made but may not survive a power loss\n",
               qUtf8Printable(dir), qUtf8Printable(QFileInfo(strPath).fileName()), std::strerror(err));
    return err;
}

// Flushes the whole file system that holds strPath, not just that file; the path must exist, since
// it is opened to reach it.
bool SyncFileSystemOf(const QString& strPath)
{
    if (const int err = Fault(EAtomicIo::syncFs, strPath))
    {
        errno = err;
        return false;
    }
    const int fd = ::open(QFile::encodeName(strPath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::syncfs(fd) == 0;
    const int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

bool MakeFolderPath(const QString& strDir, int nMode)
{
    // The missing folders, the deepest first.
    QStringList aMissing;
    for (QString path = QDir::cleanPath(QFileInfo(strDir).absoluteFilePath());;)
    {
        struct stat st;
        if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        {
            if (!S_ISDIR(st.st_mode))
            {
                errno = ENOTDIR;
                return false;
            }
            break;
        }
        if (errno != ENOENT)
            return false;
        aMissing << path;
        const QString parent = QFileInfo(path).absolutePath();
        // The root is its own parent, so the climb ends there.
        if (parent == path)
            break;
        path = parent;
    }
    // Walks the list backwards so parents come first: if /a exists and /a/b/c is wanted, the list
    // is /a/b/c, /a/b, and /a/b is made first.
    for (auto it = aMissing.crbegin(); it != aMissing.crend(); ++it)
    {
        if (::mkdir(QFile::encodeName(*it).constData(), mode_t(nMode)) != 0)
        {
            // Another process made it meanwhile: it syncs its own.
            struct stat st;
            const int err = errno;
            if (err == EEXIST && ::stat(QFile::encodeName(*it).constData(), &st) == 0 && S_ISDIR(st.st_mode))
                continue;
            errno = err;
            return false;
        }
        // Syncs the parent folder, where the new entry is recorded.
        SyncFolderOf(*it);
    }
    return true;
}
