/*
 * Runs the report commands of a tree panel. The handlers here take the current tree node, ask for
 * parameters on a modal sheet and pass the result to the functions in m_builders, which the
 * constructor fills. A detailed report of one vehicle goes another way: its history is found or
 * made in the tree, loaded, and then shown in the report pane. The tree may change while a sheet
 * is open, so a node needed later is remembered by key and looked up again. InstallReportCommands
 * ties the handlers to the button and the panel's commands.
 */
#include "reports/ReportCommands.h"

#include "dialogs/PropertySheet.h"
#include "dialogs/ReportParamPages.h"
#include "dialogs/RouteSelPg.h"
#include "history/GpsCondition.h"
#include "trackdb/GpsCtrlPt.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsRoverInfo.h"
#include "mapcontent/Geocoder.h"
#include "reports/EventsReport.h"
#include "reports/GroupRunReport.h"
#include "reports/ReportBatch.h"
#include "reports/ReportPane.h"
#include "reports/ReportSelectPg.h"
#include "reports/SpeedReport.h"
#include "reports/VisitsReport.h"
#include "reports/Workbooks.h"
#include "shell/AppServices.h"
#include "shell/GpsDlg.h"
#include "shell/GpsTreeView.h"
#include "shell/MainFrame.h"
#include "trackdb/GpsDb.h"
#include "ui/WaitCursor.h"

#include <QPointer>
#include <algorithm>
#include <QPushButton>

namespace {

const QString c_strTimeFormat = QStringLiteral("%d.%m.%y %H:%M:%S");

// A clock time on 1 January 2000, as the time pickers keep it.
CTime32 ClockTime(CTime32 t)
{
    // The date is dropped: 17 May 2023 08:30:15 becomes 1 January 2000 08:30:15. OnReports hands
    // the date over separately, as the midnight of its day.
    return CTime32(2000, 1, 1, t.GetHour(), t.GetMinute(), t.GetSecond());
}

// The history of a history item or of a segment's (its parent item's).
CGpsCondition* HistoryOf(const CTreeCursor& item, CGpsNode* pNode)
{
    if (pNode && pNode->m_nKind == GPSNODE_TRAJSEGMENT)
    {
        // The segment's own parent is preferred. The tree item's parent serves when that pointer
        // is null or names a node of another kind; if this is no history either, the result is
        // null.
        CGpsNode* pParent = pNode->m_pParent;
        pNode = pParent && pParent->m_nKind == GPSNODE_CONDITION ? pParent : CGpsTreeView::NodeOf(item.GetParent());
    }
    return pNode && pNode->m_nKind == GPSNODE_CONDITION ? static_cast<CGpsCondition*>(pNode) : nullptr;
}

// The ids keep the order of the nodes, and a node listed twice gives its id twice.
std::vector<int32_t> ControlIds(const std::vector<CGpsAbstractControl*>& aControls)
{
    std::vector<int32_t> a;
    for (const CGpsAbstractControl* p : aControls)
        a.push_back(int32_t(p->m_nID));
    return a;
}

// The sheet's offsets and mode are not carried over: the visit report gets the absolute period.
// Vehicles pass as pointers and control points as ids, so the nodes must be alive when this is
// called.
CCtrlPtVisitsParams VisitsParams(const CCtrlPtRepPg::Values& values)
{
    CCtrlPtVisitsParams params;
    params.nOutput = values.nOutput;
    params.nMinStay = values.nMinStay;
    params.tFrom = values.tPeriodStart;
    params.tTo = values.tPeriodEnd;
    params.aRovers = values.aRovers;
    params.aControlIds = ControlIds(values.aControls);
    return params;
}

// Does nothing without a main window. When the frame has no report pane, the layout is still shown
// under the title, but no report is filled in.
void ShowReportPane(CGpsDlg& panel, const IAppServices* pServices, const QString& strTitle,
                    const CTreeCursor& vehicleItem, const CTreeCursor& historyItem, CGpsCondition* pQuery,
                    const CGpsRoute* pRoute)
{
    CMainFrame* pFrame = pServices ? pServices->GetMainWnd() : nullptr;
    if (!pFrame)
        return;
    pFrame->ShowReportLayout(strTitle);
    if (CDetailReportDlg* pPane = ReportPaneOf(pServices))
    {
        // The pages get their panel before ShowReport fills them.
        pPane->SetPanel(&panel);
        pPane->ShowReport(strTitle, vehicleItem, historyItem, pQuery, pRoute);
    }
}

}  // namespace

// The object is a child of the panel and is deleted with it. The lambdas below keep the panel by
// reference and the services by pointer, so neither may go before the builders do.
CReportCommands::CReportCommands(CGpsDlg& panel, IAppServices* pServices)
    : QObject(&panel), m_frame(panel, pServices)
{
    // ReportCommandsOf finds the object by this name; the two must stay the same.
    setObjectName(QStringLiteral("reportCommands"));
    CReportBuilders& b = m_builders;
    // The builders' geocoder and start directory are the application's.
    b.fnDetailedBatch = [pServices](CGpsDlg& dlg, const CReportBuilders::Rovers& a, const CGpsCondition& q) {
        CReportBatchHooks hooks;
        hooks.pGeocoder = pServices ? pServices->GetGeocoder() : nullptr;
        ReportDetailedBatch(dlg, a, q, hooks);
    };
    b.fnGroupRun = [](const CReportBuilders::Rovers& a, const CGpsCondition& q, bool bByDays) {
        ReportGroupRun(a, q, bByDays);
    };
    // The page opens through the panel's opener.
    b.fnGroupRunHtml = [&panel, pServices](const CGpsFirmInfo& group, const CGpsCondition& q) {
        CGroupRunHooks hooks;
        if (pServices)
            hooks.strStartDir = pServices->GetStartDir();
        // Read when the command runs and not when the builder is stored, so an opener put on the
        // panel later is still used.
        hooks.fnOpen = panel.m_hooks.fnOpenFile;
        ReportGroupRunHtml(group, q, hooks);
    };
    b.fnCtrlPtVisits = [](const CCtrlPtVisitsParams& params, const CGpsDb& db) { ReportCtrlPtVisits(params, db); };
    b.fnSpeedExceeding = [pServices](const CReportBuilders::Rovers& a, const CGpsCondition& q, bool bUseRoverLimits,
                                     double dLimit) {
        ReportSpeedExceeding(a, q, bUseRoverLimits, dLimit, pServices ? pServices->GetGeocoder() : nullptr);
    };
    b.fnEvents = [pServices](CGpsDlg& dlg, const CReportBuilders::Rovers& a, const CGpsCondition& q, int nEvents) {
        CEventsReportHooks hooks;
        hooks.pGeocoder = pServices ? pServices->GetGeocoder() : nullptr;
        ReportEvents(dlg, a, q, nEvents, hooks);
    };
    b.fnShowReport = [&panel, pServices](const QString& strTitle, const CTreeCursor& vehicleItem,
                                         const CTreeCursor& historyItem, CGpsCondition* pQuery, const CGpsRoute* pRoute) {
        ShowReportPane(panel, pServices, strTitle, vehicleItem, historyItem, pQuery, pRoute);
    };
    b.fnChooseRoute = [&panel](CGpsDb& db, int32_t* pnRouteId) {
        *pnRouteId = ChooseRoute(&db, &panel);
        // Route id 0 stands for no choice, and the caller then gives up the report.
        return *pnRouteId != 0;
    };
    b.fnTrajBreaks = [](const CReportBuilders::Rovers& a, const CTrajBreakParams& params) {
        return ShowTrajBreakWorkbook(a, params);
    };
}

// Presets the sheet from the current node, shows it and starts the chosen report. The report
// layout is hidden first, so a report shown before is gone even if the sheet is cancelled.
void CReportCommands::OnReports()
{
    CTreeCommandFrame::CCommand busy;
    m_frame.HideReportLayout();
    CGpsDb* pDb = m_frame.Db();
    if (!pDb)
        return;
    CGpsTreeView& view = m_frame.Panel().View();
    const CTreeCursor curItem = view.m_curItem;
    CGpsNode* pNode = curItem ? CGpsTreeView::NodeOf(curItem) : nullptr;
    if (pNode && pNode->m_nKind == GPSNODE_CTRLPT)
    {
        // A control point has a sheet of its own. That handler makes its own CCommand while the
        // one above is still held, so the two nest.
        OnCtrlPtReport();
        return;
    }
    // Taken before the sheet opens, because pNode may no longer be valid once it closes. Without a
    // current node the key stays empty.
    const CNodeKey curKey = pNode ? CNodeKey::Of(pNode) : CNodeKey();

    CReportSelectPg::Values preset;
    if (!pNode || pNode->m_nKind == GPSNODE_FIRM)
    {
        // With nothing selected the summary report is offered with no group preselected; a group
        // node also preselects itself.
        preset.nReportKind = REPORT_SUMMARY;
        if (pNode)
            preset.nPreselGroupId = int(CNodeKey::IdOf(pNode));
    }
    else if (pNode->m_nKind == GPSNODE_ROVER)
    {
        preset.nReportKind = REPORT_DETAILED;
        preset.nPreselRoverId = int(CNodeKey::IdOf(pNode));
    }
    else if (CGpsCondition* pQuery = HistoryOf(curItem, pNode))
    {
        preset.nReportKind = REPORT_DETAILED;
        if (pQuery->m_pParent)
            preset.nPreselRoverId = int(CNodeKey::IdOf(pQuery->m_pParent));
        // The bounds are brought up to date before they are read for the preset.
        pQuery->UpdateInterval();
        // Each bound is split over a date and a time field: 17.05.23 08:30 gives the midnight of
        // 17.05.23 and 08:30 on 1 January 2000.
        preset.tStartDate = LocalMidnight(pQuery->tFrom);
        preset.tStartTime = ClockTime(pQuery->tFrom);
        preset.tEndDate = LocalMidnight(pQuery->tTo);
        preset.tEndTime = ClockTime(pQuery->tTo);
        // The preset period holds; the page would make it today.
        preset.bResetPeriod = false;
    }
    else if (pNode->m_nKind == GPSNODE_CTRLPTSET)
        preset.nReportKind = REPORT_CTRLPT_VISITS;
    if (Services())
        preset.dSpeedLimit = Services()->GetSettings().dSpeedLimit;
    preset.nSelNodeKind = pNode ? int(pNode->m_nKind) : 0;

    CReportSelectPg page;
    page.SetDb(pDb);
    page.SetValues(preset);
    CPropertySheet sheet(QStringLiteral("Формирование отчета"), &m_frame.Panel());
    sheet.AddPage(&page);
    if (sheet.DoModal() != IDOK)
        return;
    const CReportSelectPg::Values& chosen = page.GetValues();
    if (Services())
    {
        // The speed limit is kept for the next time whichever report was chosen. The settings are
        // read afresh and one value is changed, so the others are written back as they are.
        CSettingsValues settings = Services()->GetSettings();
        settings.dSpeedLimit = chosen.dSpeedLimit;
        Services()->SetSettings(settings);
    }
    // The period carries the offsets besides the absolute bounds; ReportDetailed resolves its own
    // copy with UpdateInterval before comparing histories.
    CGpsCondition period;
    period.tFrom = chosen.tPeriodStart;
    period.tTo = chosen.tPeriodEnd;
    period.nFromBack = chosen.nStartOffset;
    period.nToBack = chosen.nEndOffset;
    const std::vector<CGpsRoverInfo*>& aRovers = chosen.aRovers;

    switch (chosen.nReportKind)
    {
    case REPORT_DETAILED:
        // Three vehicles go to the batch, which packs their workbooks into an archive; a single
        // one is shown in the report pane; none gives a message.
        if (aRovers.size() > 1)
            m_builders.fnDetailedBatch(m_frame.Panel(), aRovers, period);
        else if (aRovers.empty())
            m_frame.Message(QStringLiteral("Для формирования детализированного отчета выберите одно транспортное средство!"));
        else
            ReportDetailed(aRovers.front(), period, chosen.bRouteAnalysis);
        break;
    case REPORT_SUMMARY:
        if (aRovers.empty())
            m_frame.Message(
                QStringLiteral("Для формирования сводного отчета выберите одно или несколько транспортных средств!"));
        else
            m_builders.fnGroupRun(aRovers, period, chosen.bDetailsByDay);
        break;
    case REPORT_CTRLPT_VISITS: {
        CCtrlPtRepPg::Values visits;
        visits.nMode = 1;
        visits.bUseToday = false;
        visits.tPeriodStart = period.tFrom;
        visits.tPeriodEnd = period.tTo;
        visits.nStartOffset = period.nFromBack;
        visits.nEndOffset = period.nToBack;
        CGpsNode* pSet = nullptr;
        // The set that was current is found again by its key, as the sheet has run since. Its
        // points and areas are then used without a second sheet, and children of other kinds are
        // passed over. If the set is gone, the user is asked as for any other node.
        if (curKey.nKind == GPSNODE_CTRLPTSET && m_frame.Refind(curKey, &pSet))
        {
            for (int i = 0; i < pSet->GetChildCount(); ++i)
                if (CGpsNode* p = pSet->GetChild(i); p && (p->m_nKind == GPSNODE_CTRLPT || p->m_nKind == GPSNODE_CTRLAREA))
                    visits.aControls.push_back(static_cast<CGpsAbstractControl*>(p));
        }
        else
        {
            CCtrlPtRepPg visitsPage;
            visitsPage.SetDb(pDb);
            visitsPage.SetValues(visits);
            CPropertySheet visitsSheet(QStringLiteral("Прохождение контрольных точек"), &m_frame.Panel());
            visitsSheet.AddPage(&visitsPage);
            if (visitsSheet.DoModal() != IDOK)
                return;
            visits = visitsPage.GetValues();
        }
        // The vehicles of the first sheet are added to those already in the list and do not
        // replace them.
        visits.aRovers.insert(visits.aRovers.end(), aRovers.begin(), aRovers.end());
        m_builders.fnCtrlPtVisits(VisitsParams(visits), *pDb);
        break;
    }
    case REPORT_SPEED_EXCEEDING:
        m_builders.fnSpeedExceeding(aRovers, period, chosen.bUseRoverLimits, chosen.dSpeedLimit);
        break;
    case REPORT_EVENTS:
        m_builders.fnEvents(m_frame.Panel(), aRovers, period, chosen.GetEventGroups());
        break;
    default:
        break;
    }
}

// Shows one vehicle's history for the period, reusing a history of the same interval or adding a
// new one. The history stays in the tree even when the route is not chosen and no report appears.
void CReportCommands::ReportDetailed(CGpsRoverInfo* pRover, const CGpsCondition& period, bool bRouteAnalysis)
{
    CGpsDlg& panel = m_frame.Panel();
    CGpsTreeView& view = panel.View();
    const CTreeCursor vehicleItem = view.FindNodeItem(pRover, {}, true);
    if (!vehicleItem)
    {
        m_frame.Message(QStringLiteral("Транспортное средство не найдено."));
        return;
    }
    m_frame.Tree()->scrollToItem(vehicleItem.GetItem());
    // An item with state image 2 is left alone. For the others the image is put to 1 first, so
    // that ToggleRoverCheck starts from a known state.
    if (vehicleItem.GetStateImage() != 2)
    {
        vehicleItem.SetStateImage(1);
        view.ToggleRoverCheck(vehicleItem, true);
    }
    // The caller's period is const, so a copy is resolved; the search below then compares actual
    // bounds.
    CGpsCondition resolved(period);
    resolved.UpdateInterval();

    CGpsCondition* pQuery = nullptr;
    CTreeCursor historyItem;
    {
        CWaitCursor wait;
        for (CTreeCursor c = vehicleItem.GetChild(); c; c = c.GetNext())
        {
            CGpsNode* p = CGpsTreeView::NodeOf(c);
            if (!p || p->m_nKind != GPSNODE_CONDITION)
                continue;
            auto* q = static_cast<CGpsCondition*>(p);
            // A stored history's interval is updated before the comparison, since otherwise old
            // bounds would be matched against fresh ones.
            q->UpdateInterval();
            if (!q->IsSameInterval(resolved))
                continue;
            // The first match ends the search, so asking twice for the same fixed period adds no
            // second history.
            pQuery = q;
            historyItem = c;
            c.SetStateImage(1);
            q->m_nCheck = 1;
            m_frame.Save(false);
            // No history is handed over here, as the vehicle already owns the one found; its check
            // mark is set before the load.
            pRover->LoadCondition(nullptr, false, nullptr);
            break;
        }
        if (!pQuery)
        {
            pQuery = new CGpsCondition(resolved);
            pQuery->m_nCheck = 1;
            pRover->LoadCondition(pQuery, false, nullptr);  // the vehicle owns it from here
            // The tree item is made after the vehicle has taken the history, so it refers to a
            // node that already has its owner.
            historyItem = m_frame.InsertNodeItem(pQuery, vehicleItem, nullptr);
            historyItem.SetStateImage(1);
        }
        view.UpdateRoverItem(vehicleItem);
        m_frame.Save(false);
    }
    panel.MapChanged(false);

    const CGpsRoute* pRoute = nullptr;
    if (bRouteAnalysis)
    {
        // Histories have no id of their own: the vehicle is found again and the history among
        // its own.
        const CNodeKey key = CNodeKey::Of(pRover);
        int32_t nRoute = 0;
        // A sheet that was not confirmed, or no chooser at all, ends the command before the report
        // is shown.
        if (!m_builders.fnChooseRoute || !m_builders.fnChooseRoute(*m_frame.Db(), &nRoute))
            return;
        CGpsNode* pNode = nullptr;
        CTreeCursor item;
        if (!m_frame.Refind(key, &pNode, &item))
            return;
        pRover = static_cast<CGpsRoverInfo*>(pNode);
        const auto& aQueries = pRover->m_aConditions;
        // The history may have been deleted while the sheet was open. Until it is found among the
        // vehicle's own histories, pQuery is compared as an address and not dereferenced.
        if (std::none_of(aQueries.begin(), aQueries.end(), [pQuery](const auto& p) { return p.get() == pQuery; }))
            return;
        // The earlier cursor may belong to an item that went during the sheet, so the item is
        // looked up under the vehicle's new one.
        historyItem = view.FindNodeItem(pQuery, item);
        if (!historyItem)
            return;
        pRoute = m_frame.Db()->FindRoute(nRoute);
    }
    // One arg call fills the three places in a single pass, so a percent sign and digit in the
    // vehicle's name are not taken for a place.
    const QString strTitle = QStringLiteral("Отчет о пробеге %1 за период c %2 по %3")
                                 .arg(pRover->GetName(), pQuery->tFrom.Format(c_strTimeFormat),
                                      pQuery->tTo.Format(c_strTimeFormat));
    // The vehicle item is taken from the history item, because vehicleItem may be out of date
    // after the route sheet.
    m_builders.fnShowReport(strTitle, historyItem.GetParent(), historyItem, pQuery, pRoute);
}

void CReportCommands::OnCtrlPtReport()
{
    CTreeCommandFrame::CCommand busy;
    CGpsNode* pNode = m_frame.CurNode({GPSNODE_CTRLPT, GPSNODE_CTRLAREA});
    CGpsDb* pDb = m_frame.Db();
    if (!pNode || !pDb)
        return;
    const CNodeKey key = CNodeKey::Of(pNode);
    CCtrlPtRepPg page;
    page.SetDb(pDb);
    CPropertySheet sheet(QStringLiteral("Прохождение контрольной точки"), &m_frame.Panel());
    sheet.AddPage(&page);
    // Refind replaces pNode with the node as it is now. It is not reached on a cancel, and a node
    // that has gone ends the command.
    if (sheet.DoModal() != IDOK || !m_frame.Refind(key, &pNode))
        return;
    CCtrlPtRepPg::Values visits = page.GetValues();
    // The current point or area joins the controls that the page returned.
    visits.aControls.push_back(static_cast<CGpsAbstractControl*>(pNode));
    m_builders.fnCtrlPtVisits(VisitsParams(visits), *pDb);
}

CReportCommands* ReportCommandsOf(CGpsDlg& panel)
{
    // The constructor makes the commands a direct child of the panel, so deeper levels need no
    // search.
    return panel.findChild<CReportCommands*>(QStringLiteral("reportCommands"), Qt::FindDirectChildrenOnly);
}

void InstallReportCommands(CGpsDlg& panel, IAppServices* pServices)
{
    // The panel owns the object. The commands stored below keep it as a bare pointer, which holds
    // as long as the panel has its children.
    auto* p = new CReportCommands(panel, pServices);
    QPushButton* pButton = panel.GetReportsButton();
    pButton->setEnabled(true);
    QObject::connect(pButton, &QPushButton::clicked, p, [p] { p->OnReports(); });
    QPointer<CGpsDlg> pPanel(&panel);
    panel.SetCommand(ECommand::HistoryReport, [pPanel, pServices] {
        if (pPanel)
            ShowHistoryReport(*pPanel, pPanel->View().m_curItem, pServices);
    });
    panel.SetCommand(ECommand::HistoryToExcel, [p] { p->OnHistoryToExcel(); });
    panel.SetCommand(ECommand::CtrlPtReport, [p] { p->OnCtrlPtReport(); });
    panel.SetCommand(ECommand::GroupRun, [p] { p->OnGroupRun(); });
    panel.SetCommand(ECommand::ExportRoute, [p] { p->OnExportRoute(); });
    panel.SetCommand(ECommand::RecalcGeoMapping, [p] { p->OnRecalcGeoMapping(); });
    panel.SetCommand(ECommand::FindTrajBreaks, [p] { p->OnFindTrajBreaks(); });
    panel.SetCommand(ECommand::ParseXml, [p] { p->OnParseXml(); });
    panel.SetCommand(ECommand::CompareRoverFiles, [p] { p->OnCompareRoverFiles(); });
    panel.SetCommand(ECommand::AppendRoverFile, [p] { p->OnAppendRoverFile(); });
    // The pane is looked up at each call, because it may be made or closed after this
    // registration. Without one the cursor is empty.
    panel.m_hooks.fnReportVehicleItem = [pServices] {
        CDetailReportDlg* pPane = ReportPaneOf(pServices);
        return pPane ? pPane->GetVehicleItem() : CTreeCursor();
    };
    // The pane itself ignores segments that are not under the history it shows.
    panel.m_hooks.fnSyncSegmentCheck = [pServices](const CTreeCursor& item, int nCheck) {
        if (CDetailReportDlg* pPane = ReportPaneOf(pServices))
            pPane->SyncSegmentCheck(item, nCheck);
    };
}
