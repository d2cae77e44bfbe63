/*
 * Shows two workbooks, a route's and the list of breaks in vehicles' trajectories. Both Show
 * functions start the spreadsheet, give up with a message if it is not ready, have the sheet
 * filled and then release it even if the filling failed. In WriteTrajBreakSheet one row counter
 * runs through all vehicles' searches, and the footer, borders and footnotes are placed by where
 * it ends.
 */
#include "reports/Workbooks.h"

#include "core/Log.h"
#include "history/GpsNode.h"
#include "history/GpsRoverFile.h"
#include "history/GpsRoverInfo.h"
#include "history/TrajRun.h"
#include "reports/SheetTable.h"
#include "reports/XLEzAutomation.h"
#include "trackdb/GpsRoute.h"

bool ShowRouteWorkbook(const CGpsRoute& route, IGpsControlDb* pDb, const QImage* pPicture)
{
    CXLEzAutomation xl;
    if (!xl.IsReady())
    {
        ShowCoreMessageBox(CXLEzAutomation::NotReadyText());
        return false;
    }
    const bool bWritten = route.ExportToExcel(pDb, xl, pPicture);
    // Release stands first on purpose: with the operands swapped, a failed export would skip the
    // call.
    return xl.Release() && bWritten;
}

bool WriteTrajBreakSheet(CXLEzAutomation& xl, const std::vector<CGpsRoverInfo*>& aRovers, const CTrajBreakParams& params)
{
    const QString aBrief[] = {QStringLiteral("Rover ID"), QStringLiteral("Passed/Failed"), QStringLiteral(" "),
                              QStringLiteral("Кол-во разрывов\n1-ого типа"), QStringLiteral("Кол-во разрывов\n2-ого типа")};
    const QString aDetailed[] = {QStringLiteral("Rover ID"), QStringLiteral("Тип разрыва"), QStringLiteral("Дата и время"),
                                 QStringLiteral("Длительность\n[min]"), QStringLiteral("Средняя скорость\n[км/ч]")};
    const int nHeadingRow = 3;
    // The short and the detailed form both have five columns, so the fit and the borders below
    // serve either.
    for (int c = 0; c < 5; ++c)
        xl.SetCellText(c + 1, nHeadingRow, params.bShort ? aBrief[c] : aDetailed[c]);

    int nRow = nHeadingRow + 1;
    bool bAllRead = true;
    for (CGpsRoverInfo* pRover : aRovers)
    {
        CGpsRoverFile* pFile = pRover ? pRover->GetFile() : nullptr;
        // A vehicle without a data file gets no row and does not make the result false.
        if (!pFile)
            continue;
        // A file that fails its check leaves its check's text; the vehicle is then listed as
        // damaged and the search goes on with the next one.
        if (!pFile->FindTrajBreaks(nRow, xl, params))
        {
            // Not set back afterwards, so one damaged file makes the result false whatever the
            // later ones give.
            bAllRead = false;
            xl.SetCellNumber(1, nRow, pFile->GetId());
            xl.SetCellText(2, nRow, QStringLiteral("Damaged"));
            ++nRow;
        }
    }

    // The first free row after the vehicles' rows; everything below is placed relative to it.
    const int nFooterRow = nRow;
    xl.SetCellText(1, nFooterRow, QStringLiteral("Конец"));
    for (int c = 1; c <= 5; ++c)
        xl.AutoFitColumn(c);
    xl.SetRangeBorders(1, nHeadingRow, 5, nHeadingRow);
    // With rows 4 to 6 filled the footer is in row 7 and the frame covers 4 to 6. With none the
    // footer is in row 4, and the range would turn back into the headings.
    if (nFooterRow > nHeadingRow + 1)
        xl.SetRangeBorders(1, nHeadingRow + 1, 5, nFooterRow - 1);
    xl.SetRangeBorders(1, nFooterRow, 5, nFooterRow);
    // The footnotes and the titles are written after the column fit, since their long texts in
    // column 1 would otherwise widen it.
    xl.SetCellText(1, nFooterRow + 2,
                   FormatNodeText("* Разрывы типа 1 детектируются, если расстояние между соседними отсчетами такое, что ТС "
                                  "должно обладать средней скоростью, превышающей %f км/ч, чтобы перодолеть это расстояние",
                                  params.dMaxVel));
    xl.SetCellText(1, nFooterRow + 3,
                   FormatNodeText("* Разрывы типа 2 детектируются, если пауза между GPS отсчетами > %f мин при средней "
                                  "скорости > %f",
                                  params.dMinDuration, params.dMeanVel));

    xl.SetCellText(1, 1, params.bShort ? QStringLiteral("Краткий отчет о разрывах в траектории ТС")
                                       : QStringLiteral("Подробный отчет о разрывах в траектории ТС"));
    // With bAllTime set, the sheet does not show tFrom and tTo.
    xl.SetCellText(1, 2, params.bAllTime ? QStringLiteral("за все время") : PeriodText(params.tFrom, params.tTo));
    return bAllRead;
}

bool ShowTrajBreakWorkbook(const std::vector<CGpsRoverInfo*>& aRovers, const CTrajBreakParams& params)
{
    CXLEzAutomation xl;
    if (!xl.IsReady())
    {
        ShowCoreMessageBox(CXLEzAutomation::NotReadyText());
        return false;
    }
    const bool bWritten = WriteTrajBreakSheet(xl, aRovers, params);
    // A sheet with damaged files is shown all the same: it lists them.
    return xl.Release() && bWritten;
}
