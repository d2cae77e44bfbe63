/*
 * Lists the stretches that vehicles drove above their speed limit, one row each.
 * ReportSpeedExceeding finishes the detection before it starts the spreadsheet, then has
 * WriteSpeedExceedingSheet fill the sheet: headings in row 3, stretches from row 4, and the titles
 * of rows 1 and 2 last. The vector owns the stretches, but each one points to its vehicle, so the
 * vehicles must live until the sheet is written.
 */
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
#include "reports/SheetTable.h"
#include "reports/XLEzAutomation.h"
#include "shell/OrvoApp.h"

std::vector<std::unique_ptr<CGpsSpeedLimitExceeding>> DetectSpeedExceeding(const std::vector<CGpsRoverInfo*>& aRovers,
                                                                           const CGpsCondition& query,
                                                                           bool bUseRoverLimits, double dSpeedLimit,
                                                                           IInetGeocoder* pGeocoder)
{
    // Without a geocoder from the caller the application's own is used; when there is no
    // application object either, the detection gets null.
    if (!pGeocoder)
        if (COrvoApp* pApp = GetApp())
            pGeocoder = pApp->GetGeocoder();
    std::vector<std::unique_ptr<CGpsSpeedLimitExceeding>> aStretches;
    // The interval takes a start and a length, not an end; the difference is computed in 64 bits.
    const CTimeInterval interval(query.tFrom, int64_t(query.tTo.GetTime()) - query.tFrom.GetTime());
    for (CGpsRoverInfo* pRover : aRovers)
    {
        if (!pRover)
            continue;
        // A vehicle without a database is still searched, only without a vector map and a
        // geographic dictionary.
        IGpsNodeDb* pDb = pRover->GetDb();
        pRover->DetectOverspeed(interval, aStretches, pDb ? pDb->GetVectorMap() : nullptr,
                                pDb ? pDb->GetGeoDict() : nullptr, pGeocoder, bUseRoverLimits, dSpeedLimit);
    }
    return aStretches;
}

void WriteSpeedExceedingSheet(CXLEzAutomation& xl, const CGpsCondition& query,
                              const std::vector<std::unique_ptr<CGpsSpeedLimitExceeding>>& aStretches)
{
    const CSheetTable table(xl, {{QStringLiteral("Транспортное средство")},
                                 {QStringLiteral("Дата"), ECellKind::date},
                                 {QStringLiteral("День недели")},
                                 {QStringLiteral("Время"), ECellKind::clock},
                                 {QStringLiteral("Длительность"), ECellKind::duration},
                                 {QStringLiteral("Место")},
                                 {QStringLiteral("Скорость"), ECellKind::number, "0.0"}});
    table.WriteHeadings(3);
    int nRow = 4;
    for (const std::unique_ptr<CGpsSpeedLimitExceeding>& p : aStretches)
    {
        const QString strName = p->pRover ? p->pRover->GetName() : QString();
        const CTime32 t = p->interval.tStart;
        CTableRow v = table.NewRow();
        v[1] = CCellValue::Text(QStringLiteral("%1 (%2)").arg(strName).arg(p->dLimit, 0, 'f', 0));
        // One moment fills both columns: the date column keeps just its day, the clock column
        // shows its time of day.
        v[2] = v[4] = CCellValue::Time(t);
        v[3] = CCellValue::Text(GetWeekdayName(t));
        // A stretch that is not closed leaves its value empty, and WriteCell then does not touch
        // the duration cell.
        if (p->nState == PERIOD_CLOSED)
            v[5] = CCellValue::Seconds(p->interval.span);
        v[6] = CCellValue::Text(p->strPlace);
        v[7] = CCellValue::Num(p->dMaxVel);
        table.WriteRow(nRow, v);
        ++nRow;
    }
    for (int c = 1; c <= 7; ++c)
        xl.AutoFitColumn(c);
    xl.SetRangeBorders(1, 3, 7, 3);
    // Without stretches nRow is still 4, and the range would run backwards from row 4 to row 3,
    // into the headings.
    if (nRow > 4)
        xl.SetRangeBorders(1, 4, 7, nRow - 1);
    // The titles come after the column fit; written earlier, their long texts would count towards
    // the width of column 1.
    WriteListTitle(xl, QStringLiteral("Отчет о превышении максимальной скорости"), query.tFrom, query.tTo);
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
        // The stretches found are dropped on this path, and the spreadsheet is ended with Quit
        // instead of Release.
        ShowCoreMessageBox(CXLEzAutomation::NotReadyText());
        xl.Quit();
        return;
    }
    WriteSpeedExceedingSheet(xl, query, aStretches);
    xl.Release();
}
