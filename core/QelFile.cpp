/*
 * Provides byte files over a POSIX descriptor or a memory buffer, used through one abstract
 * interface. The disk file reports failures as CFileException with a cause and errno; Open returns
 * that error, while the other operations throw it. Its position lives in the kernel, so reads,
 * writes and seeks all move the same one. The memory file keeps its own position and a logical
 * length that may be smaller than its buffer, so the spare bytes beyond that length are not
 * content.
 */
#include "QelFile.h"

#include "FdIo.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CFileException::CFileException(Cause cause, int osError, QString fileName)
    : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName))
{
    // Built once here, after the other fields are set, because what() hands out a pointer into
    // this string.
    m_strWhat = GetErrorMessage().toStdString();
}

QString CFileException::GetErrorMessage() const
{
    // Without an errno the cause number stands in, so endOfFile reads "file error 7".
    QString text = m_lOsError ? QString::fromLocal8Bit(std::strerror(m_lOsError)) : QStringLiteral("file error %1").arg(int(m_cause));
    if (!m_strFileName.isEmpty())
        text = m_strFileName + QStringLiteral(": ") + text;
    return text;
}

void CQelFile::ReadExact(void* buf, size_t n)
{
    // A short count means the end was reached; the bytes read so far stay in buf and the position
    // has moved past them.
    if (Read(buf, n) != n)
        throw CFileException(CFileException::endOfFile, 0, GetFilePath());
}

// ---------------------------------------------------------------------------------------------

CQelDiskFile::~CQelDiskFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

static CFileException::Cause CauseOf(int err)
{
    switch (err)
    {
    case ENOENT: return CFileException::fileNotFound;
    case EACCES:
    case EPERM: return CFileException::accessDenied;
    case ENAMETOOLONG:
    case ENOTDIR: return CFileException::badPath;
    case ENOSPC: return CFileException::diskFull;
    default: return CFileException::genericException;
    }
}

COpenResult CQelDiskFile::Open(const QString& path, unsigned flags)
{
    // The old file is closed even if the new open fails; m_strPath then still names the last file
    // opened successfully.
    Close();
    int oflags = O_CLOEXEC;
    if (flags & modeReadWrite)
        oflags |= O_RDWR;
    else if (flags & modeWrite)
        oflags |= O_WRONLY;
    else
        oflags |= O_RDONLY;
    if (flags & modeCreate)
    {
        oflags |= O_CREAT;
        if (!(flags & modeNoTruncate))
            oflags |= O_TRUNC;
    }
    // Applies only when the call creates the file, and the umask still trims it: 0666 under umask
    // 022 gives 0644. An existing file keeps its permissions.
    const mode_t mode = (flags & modeOwnerOnly) ? 0600 : 0666;
    const QByteArray native = QFile::encodeName(path);
    int fd;
    do
        fd = ::open(native.constData(), oflags, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        // Saved first, since building the exception could change errno.
        const int err = errno;
        return CFileException(CauseOf(err), err, path);
    }
    m_fd = fd;
    m_strPath = path;
    return {};
}

void CQelDiskFile::OpenOrThrow(const QString& path, unsigned flags)
{
    if (const COpenResult r = Open(path, flags); !r)
        throw r.Error();
}

void CQelDiskFile::Throw(CFileException::Cause cause, int err) const
{
    throw CFileException(cause, err, m_strPath);
}

size_t CQelDiskFile::Read(void* buf, size_t n)
{
    if (m_fd < 0)
        Throw(CFileException::invalidFile, EBADF);
    size_t done = 0;
    auto* p = static_cast<char*>(buf);
    while (done < n)
    {
        // One read may deliver less than asked, so the loop continues after the bytes already
        // stored until n is reached or read returns 0.
        ssize_t r = ::read(m_fd, p + done, n - done);
        if (r < 0)
        {
            // Interrupted before any byte was transferred, so the same request is repeated.
            if (errno == EINTR)
                continue;
            Throw(CFileException::genericException, errno);
        }
        if (r == 0)
            break;
        done += size_t(r);
    }
    return done;
}

void CQelDiskFile::Write(const void* buf, size_t n)
{
    if (m_fd < 0)
        Throw(CFileException::invalidFile, EBADF);
    if (!WriteFully(m_fd, buf, n))
        Throw(CauseOf(errno), errno);
}

uint64_t CQelDiskFile::Seek(int64_t offset, SeekPosition from)
{
    if (m_fd < 0)
        Throw(CFileException::invalidFile, EBADF);
    int whence = from == begin ? SEEK_SET : (from == current ? SEEK_CUR : SEEK_END);
    off_t r = ::lseek(m_fd, offset, whence);
    if (r < 0)
        Throw(CFileException::badSeek, errno);
    return uint64_t(r);
}

uint64_t CQelDiskFile::GetPosition() const
{
    if (m_fd < 0)
        Throw(CFileException::invalidFile, EBADF);
    // A zero move from the current place reports the position without changing it.
    off_t r = ::lseek(m_fd, 0, SEEK_CUR);
    if (r < 0)
        Throw(CFileException::badSeek, errno);
    return uint64_t(r);
}

uint64_t CQelDiskFile::GetLength() const
{
    if (m_fd < 0)
        Throw(CFileException::invalidFile, EBADF);
    struct stat st;
    if (::fstat(m_fd, &st) != 0)
        Throw(CFileException::genericException, errno);
    return uint64_t(st.st_size);
}

void CQelDiskFile::SetLength(uint64_t length)
{
    if (m_fd < 0)
        Throw(CFileException::invalidFile, EBADF);
    // The descriptor's position stays where it was, even beyond a shortened end;
    // CQelMemFile::SetLength pulls its position back instead.
    if (::ftruncate(m_fd, off_t(length)) != 0)
        Throw(CauseOf(errno), errno);
}

void CQelDiskFile::Flush()
{
    // EINVAL means the descriptor's kind does not support syncing and counts as success. A closed
    // file is skipped silently.
    if (m_fd >= 0 && ::fsync(m_fd) != 0 && errno != EINVAL)
        Throw(CauseOf(errno), errno);
}

void CQelDiskFile::Close()
{
    if (m_fd >= 0)
    {
        ::close(m_fd);
        // Marks the file closed, so a later Close or the destructor cannot close a descriptor
        // number that has since been reused.
        m_fd = -1;
    }
}

// ---------------------------------------------------------------------------------------------

CQelMemFile::CQelMemFile(size_t nGrowBytes) : m_nGrowBytes(nGrowBytes ? nGrowBytes : 1024) {}

// A growth of 0 is kept here and fixes the size, whereas the constructor without data turns 0 into
// 1024.
CQelMemFile::CQelMemFile(QByteArray data, size_t nGrowBytes) : m_nGrowBytes(nGrowBytes)
{
    Attach(std::move(data), nGrowBytes);
}

void CQelMemFile::Attach(QByteArray data, size_t nGrowBytes)
{
    m_data = std::move(data);
    m_nLength = uint64_t(m_data.size());
    m_nPosition = 0;
    m_nGrowBytes = nGrowBytes;
}

QByteArray CQelMemFile::Detach()
{
    // Cuts off the spare room Grow added, so the caller gets exactly the logical content.
    m_data.truncate(qsizetype(m_nLength));
    QByteArray out = std::move(m_data);
    m_data = QByteArray();
    m_nLength = m_nPosition = 0;
    return out;
}

size_t CQelMemFile::Read(void* buf, size_t n)
{
    // Nothing to copy: the buffer may be null (an empty list's storage).
    if (n == 0 || m_nPosition >= m_nLength)
        return 0;
    size_t avail = size_t(m_nLength - m_nPosition);
    if (n > avail)
        n = avail;
    std::memcpy(buf, m_data.constData() + m_nPosition, n);
    m_nPosition += n;
    return n;
}

// Enlarges only the buffer; the logical length stays and the new bytes are not zeroed, which is
// left to the callers. With steps of 1024, an empty buffer asked for 1500 goes to 1024, then 2048.
// Once half the size exceeds a step, it grows by half: 10000 becomes 15000.
void CQelMemFile::Grow(uint64_t newLength)
{
    if (newLength <= uint64_t(m_data.size()))
        return;
    if (m_nGrowBytes == 0)
        throw CFileException(CFileException::diskFull, 0, QString());
    uint64_t cap = uint64_t(m_data.size());
    while (cap < newLength)
        cap = std::max<uint64_t>(cap + m_nGrowBytes, cap + cap / 2);
    m_data.resize(qsizetype(cap));
}

void CQelMemFile::Write(const void* buf, size_t n)
{
    if (n == 0)
        return;
    uint64_t end = m_nPosition + n;
    // Comes before any change to position or length, so a refused growth leaves the file as it
    // was.
    Grow(end);
    if (m_nPosition > m_nLength)  // a seek past the end leaves a zero-filled gap
        std::memset(m_data.data() + m_nLength, 0, size_t(m_nPosition - m_nLength));
    std::memcpy(m_data.data() + m_nPosition, buf, n);
    m_nPosition = end;
    // Overwriting inside the content leaves the length alone. With length 10 and position 20,
    // writing 5 bytes zeroes bytes 10 to 19 and gives length 25.
    if (end > m_nLength)
        m_nLength = end;
}

uint64_t CQelMemFile::Seek(int64_t offset, SeekPosition from)
{
    int64_t base = from == begin ? 0 : (from == current ? int64_t(m_nPosition) : int64_t(m_nLength));
    int64_t pos = base + offset;
    if (pos < 0)
        throw CFileException(CFileException::badSeek, 0, QString());
    // A position past the end is allowed and does not lengthen the file; reads there return 0
    // until a write fills the gap.
    m_nPosition = uint64_t(pos);
    return m_nPosition;
}

void CQelMemFile::SetLength(uint64_t length)
{
    if (length > m_nLength)
    {
        Grow(length);
        // The range may hold stale bytes from before an earlier shrink, so it is cleared even when
        // the buffer did not grow.
        std::memset(m_data.data() + m_nLength, 0, size_t(length - m_nLength));
    }
    m_nLength = length;
    if (m_nPosition > m_nLength)
        m_nPosition = m_nLength;
}
