// The report pane over a history while something deletes or fills the tree panel's items anew:
// the sort of the vehicle groups, the settings' account reload, deleting the history, removing its
// vehicle from the group, deleting the group, dragging the vehicle into another group. The pane
// never reads an item or a node past its life (run under AddressSanitizer by scripts/test
// --sanitize): "Закрыть" right after the change closes the report, the report is left once the
// history's item is gone, and the program goes on. A change elsewhere in the tree (a control
// point that an automation client deletes) leaves the report shown and working.

#include "ReportCommandsFixture.h"

#include "account/ControlCommands.h"
#include "dialogs/SharingDlg.h"
#include "history/TrajSegment.h"
#include "shell/MainFrame.h"
#include "trackdb/GpsCtrlPtSet.h"

#include <QAction>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

class ReportPaneLifeTest;

namespace {

bool WaitFor(const std::function<bool()>& fn)
{
    return QTest::qWaitFor(fn, 30000);
}

struct CTreeChange
{
    const char* name;
    // What the dispatcher does while the report shows pQuery of pRover.
    std::function<void(ReportPaneLifeTest&, CGpsRoverInfo* pRover, CGpsCondition* pQuery)> fn;
    bool bHistoryStays;  // the history's item is still there afterwards
};

}  // namespace

class ReportPaneLifeTest : public ReportCommandsTest, public ::testing::WithParamInterface<CTreeChange>
{
public:
    using ReportCommandsTest::Choose;
    using ReportCommandsTest::ItemOf;
    using ReportCommandsTest::Panel;
    using ReportCommandsTest::RootTexts;
    using ReportCommandsTest::Tree;
    using ReportCommandsTest::Db;

    // A vehicle group whose name sorts before all others, made last with its first vehicle: the
    // groups are out of order.
    void AddGroupOutOfOrder()
    {
        AddTracker(7100, "pw");
        OnOpen(NameStep(QStringLiteral("0 Резерв")));
        OnOpen(VehicleStep(7100, QStringLiteral("pw"), QStringLiteral("Резервная")));
        Choose({}, ECommand::NewFirm);
        ASSERT_EQ(Db().GetFirms().back()->GetName(), QStringLiteral("0 Резерв"));
        ASSERT_TRUE(RootTexts().contains(QStringLiteral("0 Резерв")));
    }
    // "Настройки ...": the shared account created on the service and switched to, which loads the
    // account again into a tree filled anew.
    void TurnSharingOn()
    {
        QAction* pAction = m_app->GetMainWnd()->findChild<QAction*>(QStringLiteral("ID_SETTINGS"));
        ASSERT_NE(pAction, nullptr);
        OnOpen([](QDialog* pDlg) {
            auto* pShare = Page<CShareLogPg>(pDlg, 3);
            ASSERT_NE(pShare, nullptr);
            Child<QRadioButton>(pShare, "shared")->click();
            ASSERT_TRUE(WaitFor([&] { return Child<QWidget>(pShare, "create")->isEnabled(); }));
            Child<QPushButton>(pShare, "create")->click();
            Ok(pDlg);
        });
        OnOpen([](QDialog* pNew) {
            SetText(pNew, "account", QStringLiteral("Диспетчерская"));
            SetText(pNew, "password", QStringLiteral("pw1"));
            SetText(pNew, "confirm", QStringLiteral("pw1"));
            pNew->accept();
        });
        pAction->trigger();
        ASSERT_TRUE(Db().GetShareInfo() && Db().GetShareInfo()->m_bShared) << Boxes().join(u'\n').toStdString();
    }
    // The vehicle dragged onto the group after its own and dropped there.
    void DragToNextGroup(CGpsRoverInfo* pRover)
    {
        CGpsTreeView& view = Panel().View();
        const CTreeCursor item = ItemOf(pRover);
        ASSERT_GT(view.CanDrag(item), 0);
        view.m_dragItem = item;
        view.m_dropItem = item.GetParent().GetNext();
        ASSERT_TRUE(view.CanDrop(view.m_dropItem));
        ASSERT_TRUE(view.DropItem());
    }
};

TEST_P(ReportPaneLifeTest, TheReportLetsGoOfTheTreeItems)
{
    const CTreeChange& change = GetParam();
    if (std::string(change.name) == "SortOfTheGroups")
    {
        ASSERT_NO_FATAL_FAILURE(AddGroupOutOfOrder());
    }
    CGpsRoverInfo* pRover = Vehicle(0, 0);
    const uint32_t nRover = pRover->m_nID;
    const CTime32 tNow = CTime32::GetCurrentTime();
    CGpsCondition* pQuery = AddHistory(pRover, LocalMidnight(tNow) - CTimeSpan32(3 * 86400), tNow);

    // The history's report, from its item's popup.
    Choose(ItemOf(pQuery), ECommand::HistoryReport);
    ASSERT_TRUE(IsReportLayout());
    // The layout left takes the pane's dock with it.
    QPointer<CDetailReportDlg> pPane = ReportPaneOf(m_app.get());
    ASSERT_TRUE(pPane);
    ASSERT_TRUE(pPane->IsReportShown());
    const int nRows = pPane->TrajPage().GetList()->model()->rowCount();
    ASSERT_GT(nRows, 1) << "no trip or stop in the history";
    ASSERT_TRUE(pPane->TrajPage().RowItem(0));

    change.fn(*this, pRover, pQuery);
    ASSERT_FALSE(HasFatalFailure());
    // At once, before anything else ran: the list's rows and "Закрыть" read nothing that went.
    if (pPane && IsReportLayout())
    {
        for (int r = 0; r < nRows; ++r)
            static_cast<void>(pPane->TrajPage().RowItem(r));
        pPane->CloseButton()->click();
    }
    EXPECT_FALSE(IsReportLayout());
    EXPECT_TRUE(WaitFor([&] { return !IsReportLayout() && !pPane; }));

    // The program goes on: the vehicle's histories (where it stayed) and its report again.
    ASSERT_GT(Tree().topLevelItemCount(), 0);
    CGpsRoverInfo* pAgain = Db().FindRover(nRover);
    if (!pAgain || pAgain->m_aConditions.empty())
        return;
    CGpsCondition* pHistory = pAgain->m_aConditions.back().get();
    const CTreeCursor historyItem = ItemOf(pHistory);
    ASSERT_TRUE(historyItem);
    if (change.bHistoryStays)
    {
        EXPECT_EQ(pHistory, pQuery);
    }
    Choose(historyItem, ECommand::HistoryReport);
    ASSERT_TRUE(IsReportLayout());
    EXPECT_EQ(ReportPaneOf(m_app.get())->GetVehicleItem(), ItemOf(pAgain));
    ReportPaneOf(m_app.get())->CloseButton()->click();
    EXPECT_FALSE(IsReportLayout());
    EXPECT_EQ(ItemOf(pHistory).GetStateImage(), 1);
    EXPECT_EQ(pHistory->m_nCheck, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ReportPaneLifeTest,
    ::testing::Values(
        CTreeChange{"SortOfTheGroups",
                    [](ReportPaneLifeTest& t, CGpsRoverInfo*, CGpsCondition*) {
                        const QStringList before = t.RootTexts();
                        t.Choose({}, ECommand::SortFirms);
                        EXPECT_NE(t.RootTexts(), before);
                        EXPECT_EQ(t.RootTexts().front(), QStringLiteral("0 Резерв"));
                    },
                    true},
        CTreeChange{"AccountReloaded",
                    [](ReportPaneLifeTest& t, CGpsRoverInfo*, CGpsCondition*) { t.TurnSharingOn(); }, false},
        CTreeChange{"HistoryDeleted",
                    [](ReportPaneLifeTest& t, CGpsRoverInfo*, CGpsCondition* pQuery) {
                        t.Choose(t.ItemOf(pQuery), ECommand::DeleteHistory);
                    },
                    false},
        CTreeChange{"VehicleRemovedFromItsGroup",
                    [](ReportPaneLifeTest& t, CGpsRoverInfo* pRover, CGpsCondition*) {
                        t.Choose(t.ItemOf(pRover), ECommand::RemoveRover);
                        EXPECT_FALSE(t.ItemOf(pRover));
                    },
                    false},
        CTreeChange{"GroupDeleted",
                    [](ReportPaneLifeTest& t, CGpsRoverInfo*, CGpsCondition*) {
                        t.Panel().m_nDebugLevel = 2;
                        t.Choose(t.Tree().GetRootItem(), ECommand::DeleteFirm);
                    },
                    false},
        CTreeChange{"VehicleDraggedIntoAnotherGroup",
                    [](ReportPaneLifeTest& t, CGpsRoverInfo* pRover, CGpsCondition*) { t.DragToNextGroup(pRover); },
                    true}),
    [](const ::testing::TestParamInfo<CTreeChange>& info) { return std::string(info.param.name); });

// A control point deleted as an automation client deletes it: an item elsewhere goes, the report
// stays with its items and closes as it does.
TEST_F(ReportCommandsTest, AChangeElsewhereInTheTreeLeavesTheReportShown)
{
    CGpsRoverInfo* pRover = Vehicle(0, 0);
    const CTime32 tNow = CTime32::GetCurrentTime();
    CGpsCondition* pQuery = AddHistory(pRover, LocalMidnight(tNow) - CTimeSpan32(3 * 86400), tNow);
    Choose(ItemOf(pQuery), ECommand::HistoryReport);
    ASSERT_TRUE(IsReportLayout());
    CDetailReportDlg* pPane = ReportPaneOf(m_app.get());
    ASSERT_TRUE(pPane->TrajPage().RowItem(0));

    // A control point that no route or alarm takes up.
    CGpsAbstractControl* pControl = nullptr;
    for (const auto& pSet : Db().GetCtrlPtSets())
        for (const auto& p : pSet->m_aChildren)
            if (QString reason; !pControl && Db().CanDeleteControl(p.get(), reason))
                pControl = p.get();
    ASSERT_NE(pControl, nullptr);
    ASSERT_TRUE(ItemOf(pControl));
    RemoveControl(Db(), pControl);
    EXPECT_FALSE(ItemOf(pControl));
    // What the change queued has run once a call queued after it has.
    bool bAfter = false;
    QTimer::singleShot(0, [&bAfter] { bAfter = true; });
    ASSERT_TRUE(WaitFor([&bAfter] { return bAfter; }));
    EXPECT_TRUE(IsReportLayout());
    EXPECT_TRUE(pPane->TrajPage().RowItem(0));
    EXPECT_EQ(pPane->GetVehicleItem(), ItemOf(pRover));

    pPane->CloseButton()->click();
    EXPECT_FALSE(IsReportLayout());
    EXPECT_EQ(ItemOf(pQuery).GetStateImage(), 1);
    EXPECT_EQ(Boxes(), QStringList{});
}
