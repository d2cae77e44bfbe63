/*
 * Finds when vehicles came to and left control points and lists the stays. DetectVisits gathers
 * and orders the visits, WriteVisitsSheet leaves out the short ones and lays out the rest, and
 * ReportCtrlPtVisits runs the two in turn. Both steps choose their form by whether exactly one
 * control id was asked for, so they must get the same params for the row order to suit the
 * columns. A visit holds its vehicle by pointer and its control by id, which the sheet looks up in
 * db again.
 */
#include "reports/VisitsReport.h"

#include "core/IProgress.h"
#include "core/Log.h"
#include "history/GpsCondition.h"
#include "history/GpsRoverInfo.h"
#include "history/TrajRun.h"
#include "core/Weekdays.h"
#include "reports/SheetTable.h"
#include "reports/XLEzAutomation.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsDb.h"

#include <algorithm>

std::vector<std::unique_ptr<CGpsRoverVisit>> DetectVisits(const CCtrlPtVisitsParams& params, const CGpsDb& db)
{
    std::vector<std::unique_ptr<CGpsRoverVisit>> aVisits;
    const CTimeInterval interval(params.tFrom, int64_t(params.tTo.GetTime()) - params.tFrom.GetTime());
    std::vector<const CGpsAbstractControl*> aControls;
    for (int32_t nId : params.aControlIds)
        if (const CGpsAbstractControl* p = db.FindControl(uint32_t(nId)))
            aControls.push_back(p);
    // The ids asked for are counted, not the controls found: with two ids of which db knows one,
    // the visits still take the path for several, as does the column layout in WriteVisitsSheet.
    if (params.aControlIds.size() == 1)
    {
        for (const CGpsAbstractControl* pControl : aControls)
            for (CGpsRoverInfo* pRover : params.aRovers)
                if (pRover)
                    pRover->DetectCtrlPtVisits(*pControl, interval, aVisits);
        return aVisits;
    }
    for (CGpsRoverInfo* pRover : params.aRovers)
    {
        if (!pRover)
            continue;
        // Marks where this vehicle's visits begin, so that the sort below leaves those of the
        // earlier vehicles in place.
        const size_t nFirst = aVisits.size();
        for (const CGpsAbstractControl* pControl : aControls)
            pRover->DetectCtrlPtVisits(*pControl, interval, aVisits);
        // The visits arrive control by control. If the first control gives 09:00 and 15:00 and the
        // second 11:00, the sort makes it 09:00, 11:00, 15:00. A plain sort could swap equal
        // arrivals, which here stay in the order of the control ids.
        std::stable_sort(aVisits.begin() + std::ptrdiff_t(nFirst), aVisits.end(),
                         [](const std::unique_ptr<CGpsRoverVisit>& a, const std::unique_ptr<CGpsRoverVisit>& b) {
                             return a->interval.tStart < b->interval.tStart;
                         });
    }
    return aVisits;
}

void WriteVisitsSheet(CXLEzAutomation& xl, const CCtrlPtVisitsParams& params, const CGpsDb& db,
                      const std::vector<std::unique_ptr<CGpsRoverVisit>>& aVisits)
{
    // With one control the columns start with its number and name, then the vehicle; with several
    // the vehicle comes first. Columns 4 to 8 are the same in both layouts.
    const bool bOneControl = params.aControlIds.size() == 1;
    const int nColId = bOneControl ? 1 : 2;
    const int nColName = bOneControl ? 2 : 3;
    const int nColRover = bOneControl ? 3 : 1;
    std::vector<CSheetColumn> aColumns(8);
    // The nCol values count from 1, as the table does, while the vector counts from 0.
    aColumns[size_t(nColId - 1)] = {QStringLiteral("№ КТ"), ECellKind::number};
    aColumns[size_t(nColName - 1)] = {QStringLiteral("Название КТ")};
    aColumns[size_t(nColRover - 1)] = {QStringLiteral("Транспортное средство")};
    aColumns[3] = {QStringLiteral("Дата"), ECellKind::date};
    aColumns[4] = {QStringLiteral("День недели")};
    aColumns[5] = {QStringLiteral("Приехал"), ECellKind::clock};
    aColumns[6] = {QStringLiteral("Уехал"), ECellKind::clock};
    aColumns[7] = {QStringLiteral("Время на точке"), ECellKind::duration};
    const CSheetTable table(xl, std::move(aColumns));
    table.WriteHeadings(3);

    // Advances only for visits that are listed, so the ones skipped leave no blank rows.
    int nRow = 4;
    for (const std::unique_ptr<CGpsRoverVisit>& pVisit : aVisits)
    {
        // Without this bit the visit has no known departure: it is listed whatever the minimum
        // stay, and its last two cells stay empty.
        const bool bLeft = (pVisit->nState & 2) != 0;
        // The division drops the seconds: with a minimum of 5 minutes, 299 seconds count as 4 and
        // are left out, 300 count as 5 and are listed.
        if (bLeft && pVisit->interval.span / 60 < params.nMinStay)
            continue;
        CTableRow v = table.NewRow();
        v[nColId] = CCellValue::Num(pVisit->nControlId);
        // If db does not know the control, its number is still written and the name cell stays
        // empty.
        if (const CGpsAbstractControl* pControl = db.FindControl(uint32_t(pVisit->nControlId)))
            v[nColName] = CCellValue::Text(pControl->GetName());
        if (pVisit->pRover)
            v[nColRover] = CCellValue::Text(pVisit->pRover->GetName());
        const CTime32 tIn = pVisit->interval.tStart;
        const CTime32 tOut = pVisit->interval.GetEnd();
        // A stay across midnight has no one date: its two days are a text.
        if (bLeft && LocalMidnight(tIn) != LocalMidnight(tOut))
        {
            v[4] = CCellValue::Text(tIn.Format("%d.%m.%y") + QStringLiteral("  -  ") + tOut.Format("%d.%m.%y"));
            v[5] = CCellValue::Text(GetWeekdayName(tIn) + QStringLiteral(" - ") + GetWeekdayName(tOut));
        }
        else
        {
            v[4] = CCellValue::Time(tIn);
            v[5] = CCellValue::Text(GetWeekdayName(tIn));
        }
        v[6] = CCellValue::Time(tIn);
        if (bLeft)
        {
            v[7] = CCellValue::Time(tOut);
            // A negative span is shown as zero. It can get this far when the minimum is 0, because
            // -30 / 60 gives 0 and passes the test above.
            v[8] = CCellValue::Seconds(std::max<int64_t>(pVisit->interval.span, 0));
        }
        table.WriteRow(nRow, v);
        ++nRow;
    }
    for (int c = 1; c <= 8; ++c)
        xl.AutoFitColumn(c);
    xl.SetRangeBorders(1, 3, 8, 3);
    // With no visit listed there is no body to frame, and the range would reach back into the
    // heading row.
    if (nRow > 4)
        xl.SetRangeBorders(1, 4, 8, nRow - 1);

    // Written after the fit, so that they do not widen column 1.
    QString strTitle;
    if (params.aRovers.size() == 1 && params.aRovers.front())
        strTitle = QStringLiteral("Отчет о прохождении контрольных точек ТС '%1'").arg(params.aRovers.front()->GetName());
    else
        strTitle = QStringLiteral("Отчет о прохождении контрольных точек группой ТС");
    WriteListTitle(xl, strTitle, params.tFrom, params.tTo);
}

void ReportCtrlPtVisits(const CCtrlPtVisitsParams& params, const CGpsDb& db)
{
    CBusyScope wait;
    const std::vector<std::unique_ptr<CGpsRoverVisit>> aVisits = DetectVisits(params, db);
    // Any other output ends here: the visits are dropped and no spreadsheet is started.
    if (params.nOutput != 0)
        return;
    CXLEzAutomation xl(true);
    if (!xl.IsReady())
    {
        ShowCoreMessageBox(CXLEzAutomation::NotReadyText());
        xl.Quit();
        return;
    }
    WriteVisitsSheet(xl, params, db, aVisits);
    xl.Release();
}
