/*
 * Opens the user's INI profile and offers helpers for its folder and text values. OpenAppProfile
 * makes the folder owner-only and clears leftovers before it hands the settings object out.
 * GetAppProfileFileName goes through it, so merely asking for the path has the same side effects.
 */
#include "AppProfile.h"

#include "core/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>
#include <cerrno>
#include <sys/stat.h>

std::unique_ptr<QSettings> OpenAppProfile()
{
    // Has to precede the constructor below, which resolves its file name from this path.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    auto s = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("QEL"),
                                         QStringLiteral("Orvo"));
    // The profile holds protected credentials, so its folders are private from the start.
    const QString dir = QFileInfo(s->fileName()).absolutePath();
    MakeOwnerOnlyFolder(dir);
    // What an interrupted write of the profile or its key file left behind.
    RemoveStaleAsideFiles(dir);
    return s;
}

bool MakeOwnerOnlyFolder(const QString& dir)
{
    const QFileInfo fi(dir);
    if (fi.isDir())
        return true;
    if (fi.absolutePath() != fi.absoluteFilePath() && !MakeOwnerOnlyFolder(fi.absolutePath()))
        return false;
    // EEXIST counts as success, since another process may create the folder after the check above.
    return ::mkdir(QFile::encodeName(fi.absoluteFilePath()).constData(), 0700) == 0 || errno == EEXIST;
}

QString GetAppProfileFileName()
{
    return OpenAppProfile()->fileName();
}

QString GetProfileText(const QSettings& settings, const QString& key, const QString& def)
{
    const QVariant v = settings.value(key);
    if (!v.isValid())
        return def;
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QLatin1Char(','));
    return v.toString();
}
