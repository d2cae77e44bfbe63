#pragma once
// Installing what the update check or the tracking engine prepared in "NewVer": a new
// georeference and a new names dictionary are copied in place by the program itself; a new
// program is left to the updater, which the program unpacks from its own resources, starts with
// the files to copy, and then ends.

#include "service/UpdateCheck.h"

#include <QString>
#include <QStringList>
#include <array>
#include <functional>

class CUpdateInstaller
{
public:
    CUpdateInstaller();

    // Installs the prepared components. Non-zero when the program is ending for the updater
    // (the caller then closes its main window at once).
    int OnNewVersion(const std::array<CUpdateComponent, 3>& components);
    // A program pushed by the service waits in "NewVer".
    int OnNewProgram();
    // Unpacks the updater from the program's resources (never from a file found on disk) and
    // starts it. bReplace: the program file is copied.
    bool StartUpdater(bool bReplace);

    QString m_strStartDir;
    // The area title of this run, which the restarted program receives.
    QString m_strAreaTitle;
    // The process the updater waits for before it copies (this process; 0: none).
    qint64 m_nWaitPid;

    // Starts the updater detached; QProcess::startDetached by default.
    std::function<bool(const QString& program, const QStringList& args, const QString& dir)> m_fnStart;
    // An information box; the core's message box by default.
    std::function<void(const QString& text)> m_fnMessage;
    // Gives up the single-instance lock so that the restarted program is not a second instance.
    std::function<void()> m_fnReleaseInstance;
    // The new georeference: the period dialog and the recalculation of the stored records over
    // it; true when the file may replace the old one. Unset: the file is not installed.
    std::function<bool(const QString& strNewFile)> m_fnRecalcGeoMapping;
    // The names dictionary's version of a file (0 missing) and its closing before the copy.
    std::function<uint32_t(const QString& path)> m_fnDictVersion;
    std::function<void()> m_fnCloseDict;

private:
    void ShowNoRights();
    void ShowInstallFailed(const QString& strFile, int err);
};

// What the updater could not do, written by it into the program folder under this name.
inline constexpr char c_szUpdaterReport[] = "Trosel.err";
// Writes the updater's report of the last installation to the log and removes it.
void LogUpdaterReport(const QString& strStartDir);
