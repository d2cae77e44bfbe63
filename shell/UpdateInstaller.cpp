/*
 * Moves prepared files from "NewVer" into the program folder. Data files are copied here directly,
 * while the program file is left to a separate updater process, unpacked and started by
 * StartUpdater(). A return of 1 means that the updater is running and waits for this process, so
 * the caller must end the program; 0 means that it carries on. The paths are built from
 * m_strStartDir, which has to be set before the first call. Dialogs, the process start and the
 * dictionary are reached through function members that can be replaced.
 */
#include "UpdateInstaller.h"

#include "core/AtomicFile.h"
#include "core/FileVersionInfo.h"
#include "core/Log.h"
#include "core/ZipFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace {

constexpr char c_szUpdaterResource[] = ":/updater/Trosel.zip";
// Names both the entry inside the archive and the file unpacked into the program folder.
constexpr char c_szUpdaterFile[] = "Trosel";

}  // namespace

// Only these two hooks get defaults, and they are called without a test, so they must not be set
// to empty. The other hooks may stay unset and are tested before use.
CUpdateInstaller::CUpdateInstaller() : m_nWaitPid(QCoreApplication::applicationPid())
{
    m_fnStart = [](const QString& program, const QStringList& args, const QString& dir) {
        return QProcess::startDetached(program, args, dir);
    };
    m_fnMessage = [](const QString& text) { ShowCoreMessageBox(text); };
}

// err is an errno value, turned into text by strerror().
void CUpdateInstaller::ShowInstallFailed(const QString& strFile, int err)
{
    m_fnMessage(QStringLiteral("Не удалось установить новую версию файла %1: %2. Установка будет повторена при "
                               "следующем запуске программы.")
                    .arg(strFile, QString::fromLocal8Bit(std::strerror(err))));
}

void CUpdateInstaller::ShowNoRights()
{
    m_fnMessage(QStringLiteral("Недостаточно прав для установки новой версии. Перепишите самостоятельно файл %1 "
                               "из каталога %2/NewVer в каталог %2")
                    .arg(QLatin1String(c_szProgramFile), m_strStartDir));
}

// The order is georeference, program, dictionary. Once the updater has been started for the
// program, the method returns and a prepared dictionary is not handled in this call.
int CUpdateInstaller::OnNewVersion(const std::array<CUpdateComponent, 3>& components)
{
    const QString strNewVer = m_strStartDir + QLatin1Char('/') + QLatin1String(c_szNewVerDir) + QLatin1Char('/');
    const QString strStart = m_strStartDir + QLatin1Char('/');

    const CUpdateComponent& geo = components[UPDATE_GEOMAPPING];
    // The recalculation gets the new file's path and runs before the copy, because its answer
    // decides whether the old file may be replaced. The tests run left to right, so nothing is
    // recalculated for a component that is not prepared.
    if (geo.m_bPrepared && m_fnRecalcGeoMapping && m_fnRecalcGeoMapping(strNewVer + geo.m_strFile))
    {
        int err = 0;
        // A failed copy is logged and shown, but the program and the dictionary still get their
        // turn.
        if (!CopyFileAtomic(strNewVer + geo.m_strFile, strStart + geo.m_strFile, &err))
        {
            LogMessage("Cannot copy new geo mapping from %s to %s (%i)\n", qUtf8Printable(strNewVer + geo.m_strFile),
                       qUtf8Printable(strStart + geo.m_strFile), err);
            ShowInstallFailed(geo.m_strFile, err);
        }
    }

    if (components[UPDATE_PROGRAM].m_bPrepared)
    {
        m_fnMessage(QStringLiteral("Новая версия программы загружена и готова к установке."));
        if (StartUpdater(true))
            return 1;
        ShowNoRights();
    }

    const CUpdateComponent& dict = components[UPDATE_DICTIONARY];
    if (!dict.m_bPrepared)
        return 0;
    m_fnMessage(QStringLiteral("Новая версия базы данных наименований объектов загружена и готова к установке."));
    const QString source = strNewVer + dict.m_strFile;
    const QString target = strStart + dict.m_strFile;
    // Without the hook both versions are 0 and nothing is copied. With 7 in "NewVer" and 5 in
    // place the file is replaced; with 5 and 5 the copy is skipped. A missing target counts as 0,
    // so any higher version goes in.
    const uint32_t nNew = m_fnDictVersion ? m_fnDictVersion(source) : 0;
    const uint32_t nOld = m_fnDictVersion ? m_fnDictVersion(target) : 0;
    bool bInstalled = true;
    if (nNew > nOld)
    {
        // The dictionary is closed before its file is replaced, and this method does not open it
        // again.
        if (m_fnCloseDict)
            m_fnCloseDict();
        int err = 0;
        if (!CopyFileAtomic(source, target, &err))
        {
            // The file stays in "NewVer": the next start's check finds it newer and offers it again.
            LogMessage("Cannot copy %s to %s. Reason: %lu\n", qUtf8Printable(source), qUtf8Printable(target),
                       (unsigned long)err);
            ShowInstallFailed(dict.m_strFile, err);
            bInstalled = false;
        }
    }
    if (bInstalled)
        LogMessage("%s installed\n", qUtf8Printable(dict.m_strFile));
    // Called with false, the updater receives no /f argument and so no file to copy. It is started
    // whether or not the copy above succeeded.
    if (StartUpdater(false))
        return 1;
    ShowNoRights();
    return 0;
}

int CUpdateInstaller::OnNewProgram()
{
    m_fnMessage(QStringLiteral("Новая версия программы загружена и готова к установке."));
    if (StartUpdater(true))
        return 1;
    ShowNoRights();
    return 0;
}

bool CUpdateInstaller::StartUpdater(bool bReplace)
{
    const QString strUpdater = m_strStartDir + QLatin1Char('/') + QLatin1String(c_szUpdaterFile);
    QFile resource(QString::fromLatin1(c_szUpdaterResource));
    CZipFile zip;
    // Each step needs the one before it, and the first failure ends the chain:
    // ExtractCurrentFile() works on the entry that LocateFile() selected, and the unpacked file
    // needs its execute permission before it can be started.
    if (!resource.open(QIODevice::ReadOnly) || !zip.OpenArchiveFromMemory(resource.readAll()) ||
        !zip.LocateFile(QLatin1String(c_szUpdaterFile)) || !zip.ExtractCurrentFile(strUpdater) ||
        !QFile::setPermissions(strUpdater, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                               QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
    {
        LogMessage("Trosel.exe is unavailable\n");
        return false;
    }

    // The arguments stay a list up to the start, so a folder or an area title with spaces arrives
    // as one argument.
    QStringList args{QStringLiteral("/rd"), m_strStartDir + QLatin1Char('/') + QLatin1String(c_szNewVerDir),
                     QStringLiteral("/ld"), m_strStartDir, QStringLiteral("/db"), m_strAreaTitle};
    if (m_nWaitPid > 0)
        args << QStringLiteral("/pid") << QString::number(m_nWaitPid);
    if (bReplace)
    {
        args << QStringLiteral("/f") << QLatin1String(c_szProgramFile);
        // The version manifest goes with the program it describes.
        const QString strManifest = CFileVersionInfo::ManifestPath(QLatin1String(c_szProgramFile));
        // The manifest is optional: it gets its own /f only if it lies in "NewVer".
        if (QFileInfo::exists(m_strStartDir + QLatin1Char('/') + QLatin1String(c_szNewVerDir) + QLatin1Char('/') + strManifest))
            args << QStringLiteral("/f") << strManifest;
    }

    // This comes after the unpacking, so a failure there leaves the single-instance lock held.
    if (m_fnReleaseInstance)
        m_fnReleaseInstance();
    // The joined text serves the log lines only; the process is started from args.
    const QString strCommand = args.join(QLatin1Char(' '));
    LogMessage("%s %s %s\n", qUtf8Printable(strUpdater), qUtf8Printable(strCommand), qUtf8Printable(m_strStartDir));
    if (!m_fnStart(strUpdater, args, m_strStartDir))
    {
        LogMessage("Cannot create process %s\n", qUtf8Printable(strCommand));
        return false;
    }
    LogMessage("Remote installation scheduled.\n");
    return true;
}

// A missing report is the normal case and ends quietly. At most 4096 bytes are read and each line
// is cut to 512, so an unexpected file cannot flood the log. Removing the file keeps the same
// report from being logged again at the next start.
void LogUpdaterReport(const QString& strStartDir)
{
    const QString path = strStartDir + QLatin1Char('/') + QLatin1String(c_szUpdaterReport);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // The updater writes a few short lines; more is not its.
    const QList<QByteArray> lines = file.read(4096).split('\n');
    file.close();
    for (const QByteArray& line : lines)
        if (!line.trimmed().isEmpty())
            LogMessage("Trosel: %s\n", line.trimmed().left(512).constData());
    QFile::remove(path);
}
