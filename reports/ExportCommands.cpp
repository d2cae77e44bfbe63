// The tree panel's export commands: a history's records to a workbook, a group's mileage page
// and a route with a picture of the map.

#include "reports/ReportCommands.h"

#include "core/Ellipsoid.h"
#include "core/Log.h"
#include "dialogs/GroupPages.h"
#include "dialogs/PropertySheet.h"
#include "history/GpsCondition.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsRoverInfo.h"
#include "history/MapEpoch.h"
#include "history/RoverTrack.h"
#include "reports/GroupRunReport.h"
#include "reports/ReportPane.h"
#include "reports/SheetTable.h"
#include "reports/Workbooks.h"
#include "reports/XLEzAutomation.h"
#include "overlays/VisGpsControls.h"
#include "shell/MapController.h"
#include "shell/OrvoApp.h"
#include "shell/OrvoView.h"
#include "shell/WebMapView.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsRoute.h"
#include "shell/GpsDlg.h"
#include "shell/GpsTreeView.h"
#include "ui/WaitCursor.h"

namespace {

const QString c_strCellTime = QStringLiteral("ДД:ММ:ГГ чч:мм:сс");
constexpr int c_nEventColour = 8;

// Both ends count: a record stamped exactly tFrom or tTo is included.
bool Within(CTime32 t, const CGpsCondition& query)
{
    return t >= query.tFrom && t <= query.tTo;
}

// Columns C and D of a record without a position, by its kind.
void WriteEventValues(CXLEzAutomation& xl, int nRow, const CMapEpoch& e)
{
    // The kind decides how the two raw words are read. Kinds 9, 10 and 20 to 39 show the first
    // word as it is. Kinds 12 to 19 hold signed tenths, so 0xFFF6 is read as -10 and shown as -1.
    // Kind 78 joins both words into one 32-bit number, the second as the high half: 6464 and 1
    // make 72000, shown as 20.
    const int nKind = e.nType;
    if (nKind == 9 || nKind == 10 || (nKind >= 20 && nKind <= 39))
        xl.SetCellNumber(3, nRow, e.wValue1);
    else if (nKind >= 12 && nKind <= 19)
        xl.SetCellNumber(3, nRow, int16_t(e.wValue1) / 10.0);
    else if (nKind == 78)
        xl.SetCellNumber(3, nRow, double(uint32_t(e.wValue1) | uint32_t(e.wValue2) << 16) / 3600.0);
    else
    {
        // Kind 11 lands here too. Only this branch fills column D.
        xl.SetCellNumber(3, nRow, e.wValue1);
        xl.SetCellNumber(4, nRow, e.wValue2);
    }
}

}  // namespace

// Fills two independent tables that both start at row 4: records in columns 1 to 5, fuel in
// columns 8 to 10. The rover must have a track, since it is dereferenced unchecked;
// OnHistoryToExcel tests for it first.
void WriteHistorySheet(CXLEzAutomation& xl, const CGpsRoverInfo& rover, const CGpsCondition& query)
{
    const CRoverTrack& track = *rover.GetTrack();
    WriteListTitle(xl, QStringLiteral("Сообщения от %1").arg(rover.GetName()), query.tFrom, query.tTo);
    int nColumn = 1;
    for (const char* psz : {"Время", "Восток", "Север", "Скорость", "Азимут"})
        xl.SetCellText(nColumn++, 3, QString::fromUtf8(psz));
    xl.SetCellText(8, 2, QStringLiteral("Топливо"));
    nColumn = 8;
    for (const char* psz : {"Время", "Бак", "Топливо"})
        xl.SetCellText(nColumn++, 3, QString::fromUtf8(psz));

    int nRow = 4;
    for (const CMapEpoch& e : track.m_aHistory)
    {
        // Skips instead of stopping at the first later record, so the result does not depend on
        // the history being in time order. nRow moves only for written records, which leaves no
        // gaps.
        if (!Within(e.t, query))
            continue;
        xl.SetCellDate(1, nRow, e.t);
        xl.SetCellNumberFormat(1, nRow, c_strCellTime);
        if (e.nType == ET_OK)
        {
            QString strZone;
            const CF2DPoint utm = theEllipsoid.LatLonToUtm(e.lat, e.lon, strZone);
            xl.SetCellNumber(2, nRow, utm.x);
            xl.SetCellNumber(3, nRow, utm.y);
            // Hundredths of a knot to km/h: 1000 gives 18.52.
            xl.SetCellNumber(4, nRow, e.wValue1 * 1.852 / 100.0);
            // The top bit says that an azimuth is present and the other 15 bits hold it: 0x805A
            // gives 90. Without the bit the cell stays empty, so it cannot be mistaken for an
            // azimuth of 0.
            if (e.wValue2 & 0x8000)
                xl.SetCellNumber(5, nRow, e.wValue2 & 0x7FFF);
        }
        else
        {
            xl.SetCellInteriorColor(1, nRow, c_nEventColour);
            // An event takes over the position columns: its name goes under the east heading and
            // its values under north and speed. The fill colour sets such rows apart.
            xl.SetCellText(2, nRow, e.GetTypeName());
            xl.SetCellInteriorColor(2, nRow, c_nEventColour);
            WriteEventValues(xl, nRow, e);
        }
        ++nRow;
    }
    // Stays 3 when no record fell in the period, which the border step below tests for.
    const int nLastRecord = nRow - 1;

    nRow = 4;
    // The track's own fuel list wins whenever it has entries, even if none lies in the period. The
    // history's fuel records are read only when that list is empty.
    if (!track.m_aFuel.empty())
    {
        for (const CRoverFuelLevelItem& f : track.m_aFuel)
            if (Within(f.GetTime(), query))
            {
                xl.SetCellDate(8, nRow, f.GetTime());
                xl.SetCellNumber(9, nRow, 1);
                xl.SetCellNumber(10, nRow, f.wLevel);
                ++nRow;
            }
    }
    else
    {
        for (const CMapEpoch& e : track.m_aHistory)
            if (Within(e.t, query) && e.IsFuel())
            {
                xl.SetCellDate(8, nRow, e.t);
                // The tank number comes from the record kind: 20 gives 1, 21 gives 2.
                xl.SetCellNumber(9, nRow, e.nType - 19);
                xl.SetCellNumber(10, nRow, e.GetFuelLevel());
                ++nRow;
            }
    }
    const int nLastFuel = nRow - 1;

    // Fitted after all the writing, because a fit measures the cells already filled.
    for (int c : {1, 2, 3, 4, 5, 8, 9, 10})
        xl.AutoFitColumn(c);
    xl.SetRangeBorders(1, 3, 5, 3);
    if (nLastRecord >= 4)
        xl.SetRangeBorders(1, 4, 5, nLastRecord);
    // Needs no test for an empty table: the range starts at heading row 3, and nLastFuel is at
    // least 3.
    xl.SetRangeBorders(8, 3, 10, nLastFuel);
}

void CReportCommands::OnHistoryToExcel()
{
    CTreeCommandFrame::CCommand busy;
    m_frame.HideReportLayout();
    CGpsDlg& panel = m_frame.Panel();
    CTreeCursor historyItem;
    if (!m_frame.CurNode({GPSNODE_CONDITION}, &historyItem))
        return;
    CGpsCondition* pQuery = nullptr;
    CGpsRoverInfo* pRover = ShowHistoryQuery(panel, historyItem, &pQuery);
    if (!pRover || !pRover->GetVisObject() || !pRover->GetTrack())
        return;
    CWaitCursor wait;
    CXLEzAutomation xl;
    if (!xl.IsReady())
    {
        m_frame.Message(CXLEzAutomation::NotReadyText());
        return;
    }
    WriteHistorySheet(xl, *pRover, *pQuery);
    xl.Release();
}

void CReportCommands::OnGroupRun()
{
    CTreeCommandFrame::CCommand busy;
    m_frame.HideReportLayout();
    CGpsNode* pNode = m_frame.CurNode({GPSNODE_FIRM});
    if (!pNode)
        return;
    // The key is taken before the modal dialog, as the tree may change while it is open. Refind
    // then looks the node up again, and pNode is not used after the dialog unless that succeeds.
    const CNodeKey key = CNodeKey::Of(pNode);
    // Declared before the sheet, so it outlives the sheet that holds a pointer to it, and its
    // values can still be read after DoModal.
    CGroupRunPg page;
    page.SetGroup(static_cast<CGpsFirmInfo*>(pNode));
    CPropertySheet sheet(QStringLiteral("Пробег автомобилей за период"), &m_frame.Panel());
    sheet.AddPage(&page);
    if (sheet.DoModal() != IDOK || !m_frame.Refind(key, &pNode))
        return;
    CGpsCondition query;
    query.m_nID = 0;
    const CGroupRunPg::Values& period = page.GetValues();
    query.tFrom = period.tPeriodStart;
    query.tTo = period.tPeriodEnd;
    query.nFromBack = period.nStartOffset;
    query.nToBack = period.nEndOffset;
    m_builders.fnGroupRunHtml(*static_cast<CGpsFirmInfo*>(pNode), query);
}

void CReportCommands::OnExportRoute()
{
    CTreeCommandFrame::CCommand busy;
    COrvoApp* pApp = GetApp();
    CGpsDb* pDb = m_frame.Db();
    COrvoView* pView = GetMapView();
    CGpsNode* pNode = m_frame.CurNode({GPSNODE_ROUTE});
    if (!pApp || !pApp->GetVectorMap() || !pDb || !pView || !pNode)
        return;
    auto* pRoute = static_cast<CGpsRoute*>(pNode);
    // Gives null both for a route without a map object and for an object of another class.
    auto* pObject = dynamic_cast<CVisGpsRoute*>(pRoute->GetVisObject());
    if (!pObject)
        return;
    CMapRect rc;
    pObject->GetBounds(pApp->GetVectorMap(), rc);
    // Moves the origin out by 1000 and adds twice that to the size, so the margin is equal on all
    // sides: x 5000 with width 300 becomes 4000 with width 2300. A route of a single point still
    // gets an area with some extent.
    rc = {rc.x - 1000, rc.y - 1000, rc.width + 2000, rc.height + 2000};
    CF2DRectF rcGeo;
    if (const std::optional<CF2DRectF> bounds = pRoute->GetBounds())
        rcGeo = {bounds->x - 0.02f, bounds->y - 0.02f, bounds->width + 0.04f, bounds->height + 0.04f};
    pView->GetController().ShowRect(rc, rcGeo);
    for (QWidget* pTab : {pApp->GetWebTabs().GetOsmView(), pApp->GetWebTabs().GetYandexView()})
        if (IWebMapView* pWeb = AsWebMapView(pTab))
            pWeb->ShowArea(rcGeo);
    // The picture of the view as it now shows the route; the map and web views stay there.
    const QImage picture = pView->GetController().RenderWholeFrame(false);
    // The picture is a local passed by address, so the pointer is valid only until this function
    // returns.
    ShowRouteWorkbook(*pRoute, pDb, &picture);
}
