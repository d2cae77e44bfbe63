/*
 * Splits and rebuilds paths as plain text, names temporary and backup files and copies an open
 * file to disk. The path getters and ReplaceExtension rest on SplitPath, whose four parts joined
 * in order give the path back. Copies to disk go through CAtomicFile, where only Commit puts the
 * result in place.
 */
#include "FileUtils.h"

#include "AtomicFile.h"
#include "Log.h"
#include "Time32.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

inline bool IsSeparator(QChar c) { return c == u'/' || c == u'\\'; }

struct PathParts
{
    QString drive, dir, base, ext;
};

PathParts SplitPath(const QString& path)
{
    PathParts parts;
    qsizetype pos = 0;
    if (path.size() >= 2 && path[1] == u':')
    {
        parts.drive = path.left(2);
        pos = 2;
    }
    qsizetype lastSep = -1;
    for (qsizetype i = path.size() - 1; i >= pos; --i)
    {
        if (IsSeparator(path[i]))
        {
            lastSep = i;
            break;
        }
    }
    if (lastSep >= 0)
    {
        parts.dir = path.mid(pos, lastSep + 1 - pos);
        pos = lastSep + 1;
    }
    const QString name = path.mid(pos);
    // The dot is sought in the name alone, so "a.b/c" has no extension. The last one counts:
    // "x.tar.gz" splits into "x.tar" and ".gz", and ".cfg" is all extension with an empty base.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0)
    {
        parts.base = name.left(dot);
        parts.ext = name.mid(dot);
    }
    else
    {
        parts.base = name;
    }
    return parts;
}

} // namespace

QString MakeTempFileName(const QString& prefix)
{
    QString dir = QDir::tempPath();
    if (dir.isEmpty())
        dir = QStringLiteral(".");
    // Only a null prefix becomes "tmp"; an empty one leaves the name to the six generated
    // characters.
    const QString start = prefix.isNull() ? QStringLiteral("tmp") : prefix.left(3);
    QByteArray pattern = QFile::encodeName(QDir(dir).filePath(start + QStringLiteral("XXXXXX")));
    // mkstemp replaces the X characters inside pattern and creates the file, so the name is
    // already taken when it is returned and no other process can be given it.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
    {
        LogDebug("Cannot get temporary file name");
        return QString();
    }
    ::close(fd);
    return QFile::decodeName(pattern);
}

QString DailyBackupPath(const QString& path)
{
    return ReplaceExtension(path, QString::asprintf(".%03i", CTime32::GetCurrentTime().GetDayOfWeek()));
}

bool BackupFileDaily(const QString& path)
{
    return CopyFileAtomic(path, DailyBackupPath(path));
}

QString GetFileDrive(const QString& path)
{
    return SplitPath(path).drive;
}

QString GetFileDirectory(const QString& path)
{
    return SplitPath(path).dir;
}

QString GetFileNameExt(const QString& path)
{
    const PathParts p = SplitPath(path);
    return p.base + p.ext;
}

QString GetFileBaseName(const QString& path)
{
    return SplitPath(path).base;
}

QString ReplaceExtension(const QString& path, const QString& suffix)
{
    const PathParts p = SplitPath(path);
    return p.drive + p.dir + p.base + suffix;
}

bool IsPlainFileName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name)
        if (c == u'/' || c == u'\\' || c == u':' || c.unicode() < 0x20)
            return false;
    return true;
}

void SplitPathParts(const QString& path, QStringList& parts)
{
    qsizetype start = 0;
    const qsizetype n = path.size();
    while (start < n)
    {
        qsizetype end = start;
        while (end < n && !IsSeparator(path[end]))
            ++end;
        // Empty stretches are skipped, so "/a//b\c" adds "a", "b" and "c".
        if (end > start)
            parts.append(path.mid(start, end - start));
        start = end + 1;
    }
}

void qelMemFile2Disk(const QString& diskPath, CQelFile& file)
{
    CAtomicFile out(diskPath);
    if (!out.Open())
    {
        LogMessage("qelMemFile2Disk : can't open %s\n", qUtf8Printable(diskPath));
        return;
    }
    // The position is restored on both ways out, after an exception as well as after the copy.
    const uint64_t position = file.GetPosition();
    bool written = true;
    try
    {
        file.SeekToBegin();
        char buf[65536];
        while (written)
        {
            const size_t n = file.Read(buf, sizeof buf);
            if (n == 0)
                break;
            written = out.Write(buf, n);
        }
    }
    catch (...)
    {
        out.Discard();
        file.Seek(int64_t(position), CQelFile::begin);
        throw;
    }
    file.Seek(int64_t(position), CQelFile::begin);
    // A failed write ends the loop and skips Commit, so a partial copy never replaces the earlier
    // file. The error is thrown only after the position is back.
    if (!written || !out.Commit())
    {
        const int err = out.Error();
        throw CFileException(err == ENOSPC ? CFileException::diskFull : CFileException::genericException, err,
                             diskPath);
    }
}
