#include "IniFile.h"

#include "AtomicFile.h"
#include "Log.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

bool MakePrivatePath(const QString& strDir)
{
    const QFileInfo fi(strDir);
    if (fi.isDir())
        return true;
    if (fi.absolutePath() != fi.absoluteFilePath() && !MakePrivatePath(fi.absolutePath()))
        return false;
    return ::mkdir(QFile::encodeName(fi.absoluteFilePath()).constData(), 0700) == 0 || errno == EEXIST;
}

} // namespace

bool EditIniFile(const QString& strPath, const std::function<void(QSettings&)>& edit, QString* pErr)
{
    auto fail = [&](const QString& why) {
        LogMessage("Cannot write settings file %s: %s\n", qUtf8Printable(strPath), qUtf8Printable(why));
        if (pErr)
            *pErr = why;
        return false;
    };
    // A missing folder is created as the settings library would, but owner-only.
    if (!MakePrivatePath(QFileInfo(strPath).absolutePath()))
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    QTemporaryDir dir;  // owner-only
    if (!dir.isValid())
        return fail(dir.errorString());
    const QString staged = dir.filePath(QStringLiteral("staged.ini"));
    if (QFile::exists(strPath) && !QFile::copy(strPath, staged))
        return fail(QStringLiteral("cannot copy it"));
    {
        QSettings s(staged, QSettings::IniFormat);
        edit(s);
        s.sync();
        if (s.status() != QSettings::NoError)
            return fail(QStringLiteral("cannot stage the change"));
    }
    QFile in(staged);
    if (!in.open(QIODevice::ReadOnly))
        return fail(in.errorString());
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError)
        return fail(in.errorString());
    int err = 0;
    if (!WriteFileAtomic(strPath, bytes, 0600, &err))
        return fail(QString::fromLocal8Bit(std::strerror(err)));
    return true;
}
