#include "reports/ReportBatch.h"

#include "core/IProgress.h"
#include "core/Log.h"
#include "core/ZipFile.h"
#include "history/GpsCondition.h"
#include "history/GpsRoverInfo.h"
#include "history/PlaceCache.h"
#include "history/RoverTrack.h"
#include "mapcontent/Geocoder.h"
#include "reports/ReportScopes.h"
#include "reports/RoverReport.h"
#include "shell/GpsDlg.h"
#include "shell/GpsTreeView.h"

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
    return QDir::currentPath();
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
    std::vector<uint32_t> aIds;
    for (const CGpsRoverInfo* p : aRovers)
        aIds.push_back(p ? p->m_nID : 0);

    std::unique_ptr<IProgress> pProgress = OpenProgressWindow(QStringLiteral("Формирование детализированных отчетов"));
    pProgress->SetText("%s", "");
    pProgress->SetRange(0, int(aIds.size()), 1);

    const QString strStartDir = StartDirOf(dlg, hooks);
    const QString strPeriod = query.tFrom.Format("%d_%m_%y") + u'-' + query.tTo.Format("%d_%m_%y");
    const QString strArchive = QDir(strStartDir).filePath(
        QStringLiteral("%1-%2-%3.zip").arg(aIds.front()).arg(aIds.back()).arg(strPeriod));
    // Written aside: an older archive of the name is replaced only when this one is complete.
    CZipFile zip;
    if (!zip.CreateArchive(strArchive))
    {
        ShowCoreMessageBox(QStringLiteral("Не могу создать архив для отчетов %1").arg(strArchive));
        return;
    }

    CGeocoder* pGeocoder = hooks.pGeocoder;
    bool bCancelled = false;
    QStringList aAdded;
    {
        CGeocodeModeScope mode(pGeocoder);
        for (size_t i = 0; i < aIds.size() && !bCancelled; ++i)
        {
            const uint32_t nId = aIds[i];
            CTreeCursor item = FindRoverItem(view, {}, nId);
            CGpsRoverInfo* pRover = RoverOf(item);
            if (!pRover)
                continue;
            pProgress->SetPos(int(i));
            pProgress->SetText("Формирование отчета для %s", qUtf8Printable(pRover->GetName()));
            pProgress->PeekAndPump(true);
            if (pProgress->Cancelled())
            {
                bCancelled = true;
                break;
            }
            item = FindRoverItem(view, {}, nId);
            if (!RoverOf(item))
                continue;

            // The query outlives the scope below: the loaded segments point at it until cleared.
            CGpsCondition q(query);
            q.m_nCheck = 1;
            const bool bShown = item.GetStateImage() == 2;
            // The load and the workbook name the same stops: each spot is searched once.
            CPlaceCache places;
            const CPlaceCache::CScope placeScope(places);
            CRoverScratchScope scratch(view, nId, bShown);
            pRover = scratch.Load(q, pProgress.get(), bCancelled);
            if (bCancelled)
                break;
            if (!pRover)
                continue;

            const QString strEntry = QStringLiteral("%1-%2.xlsx").arg(nId).arg(strPeriod);
            const QString strWorkbook = QDir(strStartDir).filePath(strEntry);
            CRoverReport report;
            const bool bBuilt = report.BuildWorkbook(*pRover, q, false, &strWorkbook, pProgress.get());
            if (bBuilt && pProgress->Cancelled())
            {
                bCancelled = true;
                break;
            }
            if (!bBuilt)
            {
                ShowCoreMessageBox(QStringLiteral("Не удалось сформировать отчет для ровера %1").arg(nId));
                continue;
            }
            const bool bAdded =
                hooks.fnAddToArchive ? hooks.fnAddToArchive(zip, strWorkbook, strEntry) : zip.AddFile(strWorkbook, strEntry);
            if (bAdded)
                aAdded << strWorkbook;
            else
                ShowCoreMessageBox(QStringLiteral("Не удалось добавить файл отчета %1 в архив").arg(strWorkbook));
        }
    }

    // The workbooks go only once the archive that holds them is on disk.
    if (!zip.Close())
    {
        ShowCoreMessageBox(QStringLiteral("Не могу создать архив для отчетов %1").arg(strArchive));
        return;
    }
    for (const QString& strPath : aAdded)
        QFile::remove(strPath);
    if (bCancelled)
        return;
    pProgress.reset();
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
