#include "reports/SpeedReport.h"

#include "core/IProgress.h"
#include "core/Log.h"
#include "history/GpsCondition.h"
#include "history/GpsNodeDb.h"
#include "history/GpsRoverInfo.h"
#include "history/TrajRun.h"
#include "mapcontent/Geocoder.h"
#include "reports/VisitsReport.h"
#include "core/Weekdays.h"
#include "reports/XLEzAutomation.h"
#include "shell/OrvoApp.h"

namespace {

const QString c_strNoExcel = QStringLiteral("Не удалось запустить MS Excel. Может быть, он не установлен?");

} // namespace

std::vector<std::unique_ptr<CGpsSpeedLimitExceeding>> DetectSpeedExceeding(const std::vector<CGpsRoverInfo*>& aRovers,
                                                                           const CGpsCondition& query,
                                                                           bool bUseRoverLimits, double dSpeedLimit,
                                                                           IInetGeocoder* pGeocoder)
{
    if (!pGeocoder)
        if (COrvoApp* pApp = GetApp())
            pGeocoder = pApp->m_pGeocoder.get();
    std::vector<std::unique_ptr<CGpsSpeedLimitExceeding>> aStretches;
    const CTimeInterval interval(query.tFrom, int64_t(query.tTo.GetTime()) - query.tFrom.GetTime());
    for (CGpsRoverInfo* pRover : aRovers)
    {
        if (!pRover)
            continue;
        IGpsNodeDb* pDb = pRover->GetDb();
        pRover->DetectOverspeed(interval, aStretches, pDb ? pDb->GetVectorMap() : nullptr,
                                pDb ? pDb->GetGeoDict() : nullptr, pGeocoder, bUseRoverLimits, dSpeedLimit);
    }
    return aStretches;
}

void WriteSpeedExceedingSheet(CXLEzAutomation& xl, const CGpsCondition& query,
                              const std::vector<std::unique_ptr<CGpsSpeedLimitExceeding>>& aStretches)
{
    const QString aHeaders[] = {QStringLiteral("Транспортное средство"), QStringLiteral("Дата"),
                                QStringLiteral("День недели"), QStringLiteral("Время"),
                                QStringLiteral("Длительность"), QStringLiteral("Место"), QStringLiteral("Скорость")};
    for (int c = 0; c < 7; ++c)
        xl.SetCellText(c + 1, 3, aHeaders[c]);
    int nRow = 4;
    for (const std::unique_ptr<CGpsSpeedLimitExceeding>& p : aStretches)
    {
        const QString strName = p->pRover ? p->pRover->GetName() : QString();
        xl.SetCellText(1, nRow, QStringLiteral("%1 (%2)").arg(strName).arg(p->dLimit, 0, 'f', 0));
        const CTime32 t = p->interval.tStart;
        xl.SetCellText(2, nRow, t.Format("%d.%m.%y"));
        xl.SetCellText(3, nRow, GetWeekdayName(t));
        xl.SetCellText(4, nRow, t.Format("%H:%M:%S"));
        if (p->nState == PERIOD_CLOSED)
            xl.SetCellText(5, nRow, FormatStayDuration(p->interval.span));
        xl.SetCellText(6, nRow, p->strPlace);
        xl.SetCellText(7, nRow, QString::number(p->dMaxVel, 'f', 1));
        ++nRow;
    }
    for (int c = 1; c <= 7; ++c)
        xl.AutoFitColumn(c);
    xl.SetRangeBorders(1, 3, 7, 3);
    if (nRow > 4)
        xl.SetRangeBorders(1, 4, 7, nRow - 1);
    xl.SetCellText(1, 1, QStringLiteral("Отчет о превышении максимальной скорости"));
    xl.SetCellText(1, 2, QStringLiteral("за период с %1 по %2")
                             .arg(query.tFrom.Format("%d.%m.%y %H:%M:%S"), query.tTo.Format("%d.%m.%y %H:%M:%S")));
}

void ReportSpeedExceeding(const std::vector<CGpsRoverInfo*>& aRovers, const CGpsCondition& query,
                          bool bUseRoverLimits, double dSpeedLimit, IInetGeocoder* pGeocoder)
{
    CBusyScope wait;
    const std::vector<std::unique_ptr<CGpsSpeedLimitExceeding>> aStretches =
        DetectSpeedExceeding(aRovers, query, bUseRoverLimits, dSpeedLimit, pGeocoder);
    CXLEzAutomation xl(true);
    if (!xl.IsReady())
    {
        ShowCoreMessageBox(c_strNoExcel);
        xl.Quit();
        return;
    }
    WriteSpeedExceedingSheet(xl, query, aStretches);
    xl.Release();
}
