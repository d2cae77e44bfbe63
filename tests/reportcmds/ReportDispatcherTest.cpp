// The reports button: the report page preset from the current item, and each report kind handed
// to its builder with the page's values.

#include "ReportCommandsFixture.h"

#include "history/GpsFirmInfo.h"
#include "dialogs/RouteSelPg.h"
#include "reports/ReportSelectPg.h"
#include "shell/AppSettings.h"
#include "trackdb/GpsRoute.h"

#include <QLineEdit>

namespace {

CTime32 Today() { return LocalMidnight(CTime32::GetCurrentTime()); }
// The last second of the day, 23:59:59. It is counted back from the next midnight and not forward
// by 86400 seconds, so it also holds on a day when the clocks change.
CTime32 TodayEnd() { return NextLocalMidnight(CTime32::GetCurrentTime()) - CTimeSpan32(1); }

// Ticks the item of a node in a page's tree (the page reads the state images back).
bool Tick(QTreeWidget* pTree, const CGpsNode* pNode)
{
    for (QTreeWidgetItemIterator it(pTree); *it; ++it)
        if (CTreeCtrlEx::GetItemData(*it) == pNode)
        {
            // State image 2 is a ticked box and 1 an empty one. False is returned when the node
            // has no item in this tree, so callers check the result.
            CTreeCtrlEx::SetItemStateImage(*it, 2);
            return true;
        }
    return false;
}

// Clears the presets of the page, so that what a test ticks afterwards is the whole selection.
void UntickAll(QTreeWidget* pTree)
{
    for (QTreeWidgetItemIterator it(pTree); *it; ++it)
        CTreeCtrlEx::SetItemStateImage(*it, 1);
}

}  // namespace

TEST_F(ReportCommandsTest, ButtonAndCommandsAreThere)
{
    EXPECT_TRUE(Panel().GetReportsButton()->isEnabled());
    for (ECommand command : {ECommand::HistoryReport, ECommand::HistoryToExcel, ECommand::CtrlPtReport,
                             ECommand::ExportRoute, ECommand::GroupRun, ECommand::RecalcGeoMapping,
                             ECommand::FindTrajBreaks, ECommand::ParseXml, ECommand::CompareRoverFiles,
                             ECommand::AppendRoverFile})
        EXPECT_TRUE(Panel().HasCommand(command)) << int(command);
    EXPECT_TRUE(Panel().m_hooks.fnReportVehicleItem);
}

TEST_F(ReportCommandsTest, PagePresetFromTheCurrentItem)
{
    CGpsRoverInfo* pRover = Vehicle(0, 1);
    // Yesterday at 07:05:09. The end is 20 hours and 10 seconds later, today at 03:05:19 on
    // ordinary days, so the two dates differ and a mix-up of start and end would show.
    const CTime32 tFrom = Today() - CTimeSpan32(86400) + CTimeSpan32(7 * 3600 + 5 * 60 + 9);
    const CTime32 tTo = tFrom + CTimeSpan32(20 * 3600 + 10);
    CGpsCondition* pHistory = AddHistory(pRover, tFrom, tTo);
    const CTreeCursor historyItem = ItemOf(pHistory);
    ASSERT_TRUE(historyItem);
    CTreeCursor segmentItem;
    // A history's children can be of several kinds, so the first trip segment is searched for and
    // the loop stops there.
    for (CTreeCursor c = historyItem.GetChild(); c && !segmentItem; c = c.GetNext())
        if (CGpsNode* p = CGpsTreeView::NodeOf(c); p && p->m_nKind == GPSNODE_TRAJSEGMENT)
            segmentItem = c;
    ASSERT_TRUE(segmentItem) << "the demo history has trips in the period";
    CGpsNode* pTracker = FirstOfKind(GPSNODE_PHONE);
    CGpsNode* pSet = FirstOfKind(GPSNODE_CTRLPTSET);
    CGpsNode* pArea = FirstOfKind(GPSNODE_CTRLAREA);
    ASSERT_TRUE(pTracker && pSet && pArea);

    struct Case
    {
        const char* name;
        CTreeCursor item;
        // A zero group or vehicle number means that nothing of that sort is preselected.
        int nKind, nGroup, nRover;
        // True where the item carries a period of its own, which is the case for a history and its
        // segments.
        bool bPeriod;
    };
    const Case cases[] = {
        {"none", {}, REPORT_SUMMARY, 0, 0, false},
        {"group", ItemOf(Group(0)), REPORT_SUMMARY, int(Group(0)->m_nID), 0, false},
        {"vehicle", ItemOf(pRover), REPORT_DETAILED, 0, int(pRover->m_nID), false},
        {"history", historyItem, REPORT_DETAILED, 0, int(pRover->m_nID), true},
        {"segment", segmentItem, REPORT_DETAILED, 0, int(pRover->m_nID), true},
        {"area", ItemOf(pArea), REPORT_DETAILED, 0, 0, false},
        {"set", ItemOf(pSet), REPORT_CTRLPT_VISITS, 0, 0, false},
        {"tracker", ItemOf(pTracker), REPORT_DETAILED, 0, 0, false},
    };
    // An unusual value, so that finding it on the page shows it came from the settings.
    theSettings.m_values.dSpeedLimit = 93;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QString caption;
        CReportSelectPg::Values seen;
        OnOpen([&](QDialog* pDlg) {
            caption = pDlg->windowTitle();
            auto* pPage = Page<CReportSelectPg>(pDlg, 0);
            ASSERT_NE(pPage, nullptr);
            // Copied while the dialog is open, because the page is not to be used after the dialog
            // is gone.
            seen = pPage->GetValues();
            Cancel(pDlg);
        });
        Reports(c.item);
        EXPECT_EQ(caption, QStringLiteral("Формирование отчета"));
        EXPECT_EQ(seen.nReportKind, c.nKind);
        EXPECT_EQ(seen.nPreselGroupId, c.nGroup);
        EXPECT_EQ(seen.nPreselRoverId, c.nRover);
        EXPECT_EQ(seen.dSpeedLimit, 93);
        // The page is told to reset its period just when the item brings none.
        EXPECT_EQ(seen.bResetPeriod, !c.bPeriod);
        if (c.bPeriod)
        {
            EXPECT_EQ(seen.tStartDate, LocalMidnight(tFrom));
            // The page keeps date and time apart. The time of day sits on the fixed date of 1
            // January 2000, so 07:05:09 is compared in that form.
            EXPECT_EQ(seen.tStartTime, CTime32(2000, 1, 1, 7, 5, 9));
            EXPECT_EQ(seen.tEndDate, LocalMidnight(tTo));
            EXPECT_EQ(seen.tEndTime, CTime32(2000, 1, 1, tTo.GetHour(), tTo.GetMinute(), tTo.GetSecond()));
        }
    }
    // Every sheet was cancelled, so no builder may have been reached.
    EXPECT_EQ(m_nCalls, 0);
    EXPECT_EQ(Boxes(), QStringList{});

    // A control point goes to its own visit report.
    QString caption;
    OnOpen([&](QDialog* pDlg) {
        caption = pDlg->windowTitle();
        Cancel(pDlg);
    });
    Reports(ItemOf(FirstOfKind(GPSNODE_CTRLPT)));
    EXPECT_EQ(caption, QStringLiteral("Прохождение контрольной точки"));
    EXPECT_EQ(m_nCalls, 0);
}

TEST_F(ReportCommandsTest, DetailedReusesAnEqualHistoryOrAddsOne)
{
    CGpsRoverInfo* pRover = Vehicle(0, 0);
    const CTreeCursor vehicleItem = ItemOf(pRover);
    // Histories are counted both in the tree and in the vehicle's own list, since a new one has to
    // appear in each of them.
    const int nBefore = HistoryItems(vehicleItem);
    const size_t nQueries = pRover->m_aConditions.size();
    auto ok = [](QDialog* pDlg) { Ok(pDlg); };

    OnOpen(ok);
    Reports(vehicleItem);
    // The boxes are printed on failure, because a refused report explains itself there.
    ASSERT_EQ(m_call.strBuilder, "detailed") << Boxes().join(u'\n').toStdString();
    EXPECT_EQ(HistoryItems(vehicleItem), nBefore + 1);
    EXPECT_EQ(pRover->m_aConditions.size(), nQueries + 1);
    CGpsCondition* pQuery = m_call.pQuery;
    // The builder gets the very object that the vehicle's list owns, not a copy.
    EXPECT_EQ(pRover->m_aConditions.back().get(), pQuery);
    EXPECT_EQ(m_call.tFrom, Today());
    EXPECT_EQ(m_call.tTo, TodayEnd());
    EXPECT_EQ(m_call.vehicleItem, vehicleItem);
    EXPECT_EQ(CGpsTreeView::NodeOf(m_call.historyItem), pQuery);
    // The new history is ticked in the tree, and m_nCheck says the same in the data.
    EXPECT_EQ(m_call.historyItem.GetStateImage(), 2);
    EXPECT_EQ(pQuery->m_nCheck, 1);
    EXPECT_EQ(m_call.pRoute, nullptr);
    const QString fmt = QStringLiteral("%d.%m.%y %H:%M:%S");
    EXPECT_EQ(m_call.strTitle, QStringLiteral("Отчет о пробеге %1 за период c %2 по %3")
                                   .arg(pRover->GetName(), Today().Format(fmt), TodayEnd().Format(fmt)));

    // The same period again: the same history, no new item.
    OnOpen(ok);
    Reports(vehicleItem);
    // The report is built a second time although the history is reused; the counts below stay as
    // they were after the first run.
    EXPECT_EQ(m_nCalls, 2);
    EXPECT_EQ(m_call.pQuery, pQuery);
    EXPECT_EQ(HistoryItems(vehicleItem), nBefore + 1);
    EXPECT_EQ(pRover->m_aConditions.size(), nQueries + 1);
    EXPECT_EQ(Boxes(), QStringList{});
}

TEST_F(ReportCommandsTest, DetailedOfSeveralIsTheBatchAndOfNoneIsRefused)
{
    // The expected vehicles are in tree order, and the comparison below is sensitive to that
    // order.
    std::vector<CGpsRoverInfo*> aGroup;
    for (int i = 0; i < Group(0)->GetChildCount(); ++i)
        aGroup.push_back(Vehicle(0, i));
    // One vehicle would go to the single report, so the batch needs at least two.
    ASSERT_GE(aGroup.size(), 2u);
    OnOpen([](QDialog* pDlg) {
        // A group presets the summary, so the detailed kind has to be chosen by hand.
        ChooseKind(Sheet(pDlg)->GetPage(0), "radDetailed");
        Ok(pDlg);
    });
    Reports(ItemOf(Group(0)));
    EXPECT_EQ(m_call.strBuilder, "batch");
    EXPECT_EQ(m_call.aRovers, aGroup);
    EXPECT_EQ(m_call.tFrom, Today());

    // Nothing ticked: the page says so and keeps the sheet, which is then cancelled.
    m_nCalls = 0;
    OnOpen([](QDialog* pDlg) {
        auto* pPage = Page<CReportSelectPg>(pDlg, 0);
        ChooseKind(pPage, "radDetailed");
        UntickAll(pPage->GetTree());
        Ok(pDlg);
        // The refused OK must leave the sheet open. The Cancel that follows is what ends the
        // dialog and lets Reports return.
        EXPECT_TRUE(pDlg->isVisible());
        Cancel(pDlg);
    });
    Reports(ItemOf(Group(0)));
    EXPECT_EQ(m_nCalls, 0);
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Не отмечено ни одно транспортное средство")});
}

TEST_F(ReportCommandsTest, RouteAnalysisAsksForTheRoute)
{
    ASSERT_FALSE(Db().GetRouteSets().empty());
    CGpsNode* pRoute = FirstOfKind(GPSNODE_ROUTE);
    ASSERT_NE(pRoute, nullptr);
    // Captured by reference, so switching it to true further down changes the probe's answer
    // without installing it again.
    bool bAnswer = false;
    int nAsked = 0;
    // The route number is written even when the answer is false. The first run therefore shows
    // that the answer decides, and not the number.
    m_pCommands->m_builders.fnChooseRoute = [&](CGpsDb& db, int32_t* pn) {
        EXPECT_EQ(&db, &Db());
        ++nAsked;
        *pn = int32_t(CNodeKey::IdOf(pRoute));
        return bAnswer;
    };
    auto step = [](QDialog* pDlg) {
        ChooseKind(Sheet(pDlg)->GetPage(0), "radDetailed", {"chkRouteAnalysis"});
        Ok(pDlg);
    };
    OnOpen(step);
    Reports(ItemOf(Vehicle(0, 0)));
    EXPECT_EQ(nAsked, 1);
    // Declining the route drops the whole report; it is not built without one.
    EXPECT_EQ(m_nCalls, 0);

    bAnswer = true;
    OnOpen(step);
    Reports(ItemOf(Vehicle(0, 0)));
    EXPECT_EQ(nAsked, 2);
    EXPECT_EQ(m_call.strBuilder, "detailed");
    // The number handed back by the probe has been turned into the route's own node.
    EXPECT_EQ(m_call.pRoute, pRoute);
}

TEST_F(ReportCommandsTest, KindsReachTheirBuildersWithThePageValues)
{
    std::vector<CGpsRoverInfo*> aGroup;
    for (int i = 0; i < Group(0)->GetChildCount(); ++i)
        aGroup.push_back(Vehicle(0, i));
    struct Case
    {
        const char* radio;
        std::initializer_list<const char*> ticks;
        QString speed;
        const char* builder;
        // For the summary this is the by-days flag, for speeding the use-limit flag and for events
        // a mask. Ticking the ignition box adds 4 to the mask, turning 3 into 7.
        int nFlags;
    };
    const Case cases[] = {
        {"radSummary", {}, {}, "summary", 1},
        {"radSpeeding", {}, QStringLiteral("77"), "speeding", 1},
        {"radEvents", {}, {}, "events", 3},
        {"radEvents", {"chkIgnitionEvents"}, {}, "events", 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.radio);
        // Cleared for each case, as two cases in a row expect the events builder and the record of
        // the first could satisfy the second.
        m_call = {};
        OnOpen([&](QDialog* pDlg) {
            QWidget* pPage = Sheet(pDlg)->GetPage(0);
            ChooseKind(pPage, c.radio, c.ticks);
            if (!c.speed.isEmpty())
                SetText(pPage, "edtSpeedLimit", c.speed);
            Ok(pDlg);
        });
        Reports(ItemOf(Group(0)));
        EXPECT_EQ(m_call.strBuilder, c.builder);
        EXPECT_EQ(m_call.aRovers, aGroup);
        EXPECT_EQ(m_call.nFlags, c.nFlags);
        EXPECT_EQ(m_call.tFrom, Today());
        EXPECT_EQ(m_call.tTo, TodayEnd());
        if (!c.speed.isEmpty())
        {
            EXPECT_EQ(m_call.dLimit, 77);
            // The limit typed on the page is also stored in the settings.
            EXPECT_EQ(theSettings.m_values.dSpeedLimit, 77);
        }
    }
    EXPECT_EQ(Boxes(), QStringList{});
}

TEST_F(ReportCommandsTest, VisitsFromASetWithoutItsPageAndOtherwiseWithIt)
{
    CGpsNode* pSet = FirstOfKind(GPSNODE_CTRLPTSET);
    ASSERT_TRUE(pSet && pSet->GetChildCount() > 0);
    // The numbers of the set's controls in tree order, which is the order the builder must receive
    // them in.
    std::vector<int32_t> aSetIds;
    for (int i = 0; i < pSet->GetChildCount(); ++i)
        aSetIds.push_back(int32_t(CNodeKey::IdOf(pSet->GetChild(i))));
    CGpsRoverInfo* pRover = Vehicle(0, 0);

    // From the set: one sheet only.
    OnOpen([&](QDialog* pDlg) {
        auto* pPage = Page<CReportSelectPg>(pDlg, 0);
        // The set supplies the controls, so the page has just the vehicles left to choose; a
        // single one is ticked to tell the choice from the preset.
        UntickAll(pPage->GetTree());
        EXPECT_TRUE(Tick(pPage->GetTree(), pRover));
        Ok(pDlg);
    });
    Reports(ItemOf(pSet));
    EXPECT_EQ(m_call.strBuilder, "visits");
    EXPECT_EQ(m_call.aControls, aSetIds);
    EXPECT_EQ(m_call.aRovers, std::vector<CGpsRoverInfo*>{pRover});
    EXPECT_EQ(m_call.tFrom, Today());

    // From a vehicle: the control page asks for the controls.
    m_call = {};
    CGpsNode* pControl = pSet->GetChild(0);
    QString caption;
    // Two steps are queued and used in this order: the report page first, then the page with the
    // controls.
    OnOpen([](QDialog* pDlg) {
        ChooseKind(Sheet(pDlg)->GetPage(0), "radVisits");
        Ok(pDlg);
    });
    OnOpen([&](QDialog* pDlg) {
        caption = pDlg->windowTitle();
        auto* pTree = Child<QTreeWidget>(Sheet(pDlg)->GetPage(0), "tree");
        UntickAll(pTree);
        EXPECT_TRUE(Tick(pTree, pControl));
        Ok(pDlg);
    });
    Reports(ItemOf(pRover));
    EXPECT_EQ(caption, QStringLiteral("Прохождение контрольных точек"));
    EXPECT_EQ(m_call.strBuilder, "visits");
    // One control was ticked, so its number alone arrives and not the whole set.
    EXPECT_EQ(m_call.aControls, std::vector<int32_t>{int32_t(CNodeKey::IdOf(pControl))});
    EXPECT_EQ(m_call.aRovers, std::vector<CGpsRoverInfo*>{pRover});
    EXPECT_EQ(m_call.tTo, TodayEnd());

    // A control's own report: its page's vehicles and the control.
    m_call = {};
    OnOpen([&](QDialog* pDlg) {
        auto* pTree = Child<QTreeWidget>(Sheet(pDlg)->GetPage(0), "tree");
        UntickAll(pTree);
        EXPECT_TRUE(Tick(pTree, pRover));
        Ok(pDlg);
    });
    // This goes through the control's popup and not the reports button, and its single page asks
    // for the vehicles.
    Choose(ItemOf(pControl), ECommand::CtrlPtReport);
    EXPECT_EQ(m_call.strBuilder, "visits");
    EXPECT_EQ(m_call.aControls, std::vector<int32_t>{int32_t(CNodeKey::IdOf(pControl))});
    EXPECT_EQ(m_call.aRovers, std::vector<CGpsRoverInfo*>{pRover});
    EXPECT_EQ(Boxes(), QStringList{});
}

TEST_F(ReportCommandsTest, DetailedShowsTheReportPane)
{
    // The real builder is put back so that the pane opens; this run leaves nothing in m_call.
    m_pCommands->m_builders.fnShowReport = m_real.fnShowReport;
    CGpsRoverInfo* pRover = Vehicle(0, 0);
    OnOpen([](QDialog* pDlg) { Ok(pDlg); });
    Reports(ItemOf(pRover));
    EXPECT_TRUE(IsReportLayout());
    CDetailReportDlg* pPane = ReportPaneOf(m_app.get());
    ASSERT_NE(pPane, nullptr);
    EXPECT_EQ(pPane->GetVehicleItem(), ItemOf(pRover));
    // The panel learns the reported vehicle through this hook, so it has to agree with the pane.
    EXPECT_EQ(Panel().m_hooks.fnReportVehicleItem(), ItemOf(pRover));
    // The next report leaves the layout first; a cancel leaves nothing shown.
    OnOpen([](QDialog* pDlg) { Cancel(pDlg); });
    Reports(ItemOf(pRover));
    // The layout is left before the dialog is answered, so a cancel does not bring the old report
    // back.
    EXPECT_FALSE(IsReportLayout());
    EXPECT_EQ(Boxes(), QStringList{});
}

TEST_F(ReportCommandsTest, RouteAnalysisOnTheRouteSheet)
{
    // The program's own chooser is used here, so a second sheet opens and needs a step of its own
    // after the report page.
    m_pCommands->m_builders.fnChooseRoute = m_real.fnChooseRoute;
    CGpsNode* pRoute = FirstOfKind(GPSNODE_ROUTE);
    ASSERT_NE(pRoute, nullptr);
    OnOpen([](QDialog* pDlg) {
        ChooseKind(Sheet(pDlg)->GetPage(0), "radDetailed", {"chkRouteAnalysis"});
        Ok(pDlg);
    });
    QString caption;
    OnOpen([&](QDialog* pDlg) {
        caption = pDlg->windowTitle();
        auto* pPage = Page<CRouteSelPg>(pDlg, 0);
        ASSERT_NE(pPage, nullptr);
        // Stands for a click on the route's check box. The item is found by the route's number.
        pPage->OnCheckClick(pPage->FindRouteItem(int32_t(CNodeKey::IdOf(pRoute))));
        Ok(pDlg);
    });
    Reports(ItemOf(Vehicle(0, 0)));
    EXPECT_EQ(caption, QStringLiteral("Выбор маршрута для контроля движения"));
    EXPECT_EQ(m_call.strBuilder, "detailed");
    // The route ticked on the second sheet reaches the builder as the same node that was found in
    // the tree.
    EXPECT_EQ(m_call.pRoute, pRoute);
    EXPECT_EQ(Boxes(), QStringList{});
}
