#include "reports/ReportBatch.h"

#include "core/IProgress.h"
#include "core/Log.h"
#include "core/ZipFile.h"
#include "history/GpsCondition.h"
#include "history/GpsRoverInfo.h"
#include "history/RoverTrack.h"
#include "mapcontent/Geocoder.h"
#include "reports/ReportScopes.h"
#include "reports/RoverReport.h"
#include "shell/GpsDlg.h"
#include "shell/GpsTreeView.h"
#include "shell/OrvoApp.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QUrl>

namespace {

QString StartDirOf(CGpsDlg& dlg, const CReportBatchHooks& hooks)
{
    if (!hooks.strStartDir.isEmpty())
        return hooks.strStartDir;
    if (!dlg.m_strStartDir.isEmpty())
        return dlg.m_strStartDir;
    if (COrvoApp* pApp = GetApp(); pApp && !pApp->GetStartDir().isEmpty())
        return pApp->GetStartDir();
    return QDir::currentPath();
}

// The archive the batch packs its workbooks into; the workbooks go once it is on disk.
struct CBatchArchive
{
    CBatchArchive(const CReportBatchHooks& hooks_, const QString& strStartDir_, const CGpsCondition& query)
        : hooks(hooks_), strStartDir(strStartDir_),
          strPeriod(query.tFrom.Format("%d_%m_%y") + u'-' + query.tTo.Format("%d_%m_%y"))
    {
    }

    const CReportBatchHooks& hooks;
    const QString strStartDir, strPeriod;
    CZipFile zip;
    QStringList aAdded;

    // The vehicle's workbook written into the start directory and added to the archive; a
    // failure is told and the batch goes on. False when the user cancelled.
    bool AddWorkbook(CGpsRoverInfo& rover, uint32_t nId, const CGpsCondition& q, IProgress& progress)
    {
        const QString strEntry = QStringLiteral("%1-%2.xlsx").arg(nId).arg(strPeriod);
        const QString strWorkbook = QDir(strStartDir).filePath(strEntry);
        CRoverReport report;
        const bool bBuilt = report.BuildWorkbook(rover, q, false, &strWorkbook, &progress);
        if (bBuilt && progress.Cancelled())
            return false;
        if (!bBuilt)
        {
            ShowCoreMessageBox(QStringLiteral("Не удалось сформировать отчет для ровера %1").arg(nId));
            return true;
        }
        const bool bAdded =
            hooks.fnAddToArchive ? hooks.fnAddToArchive(zip, strWorkbook, strEntry) : zip.AddFile(strWorkbook, strEntry);
        if (bAdded)
            aAdded << strWorkbook;
        else
            ShowCoreMessageBox(QStringLiteral("Не удалось добавить файл отчета %1 в архив").arg(strWorkbook));
        return true;
    }
};

void OpenArchive(CGpsDlg& dlg, const CReportBatchHooks& hooks, const QString& strArchive)
{
    bool bOpened;
    if (hooks.fnOpen)
        bOpened = hooks.fnOpen(strArchive);
    else if (dlg.m_hooks.fnOpenFile)
        bOpened = dlg.m_hooks.fnOpenFile(strArchive);
    else
        bOpened = QDesktopServices::openUrl(QUrl::fromLocalFile(strArchive));
    if (!bOpened)
        ShowCoreMessageBox(QStringLiteral("Не удалось открыть архив отчетов %1").arg(strArchive));
}

} // namespace

void ReportDetailedBatch(CGpsDlg& dlg, const std::vector<CGpsRoverInfo*>& aRovers, const CGpsCondition& query,
                         const CReportBatchHooks& hooks)
{
    if (aRovers.empty())
        return;
    // Engine steps that would change the tree wait while the batch pumps events.
    CGpsDlg::CBusyMark busy;
    CGpsTreeView& view = dlg.View();
    const std::vector<uint32_t> aIds = RoverIds(aRovers);
    std::unique_ptr<IProgress> pProgress =
        OpenRoversProgress(QStringLiteral("Формирование детализированных отчетов"), aIds.size());

    CBatchArchive archive(hooks, StartDirOf(dlg, hooks), query);
    const QString strArchive = QDir(archive.strStartDir).filePath(
        QStringLiteral("%1-%2-%3.zip").arg(aIds.front()).arg(aIds.back()).arg(archive.strPeriod));
    // Written aside: an older archive of the name is replaced only when this one is complete.
    if (!archive.zip.CreateArchive(strArchive))
    {
        ShowCoreMessageBox(QStringLiteral("Не могу создать архив для отчетов %1").arg(strArchive));
        return;
    }

    CGeocoder* pGeocoder = hooks.pGeocoder;
    if (!pGeocoder)
        if (COrvoApp* pApp = GetApp())
            pGeocoder = pApp->GetGeocoder();
    bool bCancelled = false;
    {
        CGeocodeModeScope mode(pGeocoder);
        for (size_t i = 0; i < aIds.size() && !bCancelled; ++i)
        {
            // The load and the workbook name the same stops: each spot is searched once.
            CRoverReportStep step(view, aIds[i], query, true);
            CGpsRoverInfo* pRover = step.Begin(*pProgress, int(i), bCancelled);
            if (bCancelled)
                break;
            if (pRover && !archive.AddWorkbook(*pRover, aIds[i], step.Query(), *pProgress))
                bCancelled = true;
        }
    }

    // The workbooks go only once the archive that holds them is on disk.
    if (!archive.zip.Close())
    {
        ShowCoreMessageBox(QStringLiteral("Не могу создать архив для отчетов %1").arg(strArchive));
        return;
    }
    for (const QString& strPath : archive.aAdded)
        QFile::remove(strPath);
    if (bCancelled)
        return;
    pProgress.reset();
    OpenArchive(dlg, hooks, strArchive);
}
