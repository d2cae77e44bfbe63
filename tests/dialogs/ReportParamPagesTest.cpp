// The report parameter pages offscreen: the tree of vehicles and trackers or of control points
// as it opens, the check-box rules clicked with the mouse on the check boxes, what OK hands the
// report, the refusals, and the trajectory-break page's pickers that follow "За все время".

#include "support/SheetTestSupport.h"

#include "dialogs/ReportParamPages.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneInfo.h"
#include "history/GpsPhoneSet.h"
#include "history/GpsRoverInfo.h"
#include "support/TestSupport.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsDb.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTimeEdit>

namespace {

CPropertySheet* Sheet(QDialog* pDlg)
{
    auto* p = qobject_cast<CPropertySheet*>(pDlg);
    EXPECT_NE(p, nullptr);
    return p;
}

// Builds a group with its members and hands it to the database. Each pair is a member's name and
// its check, 1 or 0. Vehicles and trackers differ only in the types passed in.
template <class TGroup, class TNode>
TGroup* AddGroup(CGpsDb& db, uint32_t nId, const QString& name, std::initializer_list<std::pair<const char*, int>> nodes)
{
    auto* pGroup = new TGroup;
    pGroup->m_nID = nId;
    pGroup->m_strName = name;
    for (const auto& [psz, nCheck] : nodes)
    {
        auto p = std::make_unique<TNode>();
        // The number is the group's times 100 plus the position from 1, so the first member of
        // group 3 gets 301. The size is read before the member is added, hence the + 1.
        p->m_nID = uint32_t(nId * 100 + pGroup->m_aRovers.size() + 1);
        p->m_strName = QString::fromUtf8(psz);
        p->m_nCheck = nCheck;
        p->m_pParent = pGroup;
        pGroup->m_aRovers.push_back(std::move(p));
    }
    // The choice has to be made at compile time: each branch accepts one group type, and an
    // ordinary if would have to compile both for either type.
    if constexpr (std::is_same_v<TGroup, CGpsPhoneSet>)
        db.AddPhoneSet(pGroup);
    else
        db.AddFirm(pGroup);
    return pGroup;
}

// The state image of the item at a path of child indexes from a root.
int State(CTreeCtrlEx* pTree, std::initializer_list<int> path)
{
    // A null p stands for "above the roots", so the first index picks a root and the later ones
    // pick children: {0, 2, 0} is the first member of the third group under the first root. The
    // result is 1 for unchecked, 2 for checked, 3 for partly checked, and -1 if there is no such
    // item.
    QTreeWidgetItem* p = nullptr;
    for (int i : path)
        p = p ? p->child(i) : pTree->topLevelItem(i);
    return p ? CTreeCtrlEx::GetItemStateImage(p) : -1;
}

template <class T>
T* Child(QWidget* pParent, const char* pszName)
{
    // Searches all descendants by object name and type, so a widget that was renamed or changed
    // its class is reported by name.
    T* p = pParent->findChild<T*>(QLatin1String(pszName));
    EXPECT_NE(p, nullptr) << pszName;
    return p;
}

QTreeWidgetItem* Item(CTreeCtrlEx* pTree, std::initializer_list<int> path)
{
    // The same walk as in State, but it returns the item itself for clicking.
    QTreeWidgetItem* p = nullptr;
    for (int i : path)
        p = p ? p->child(i) : pTree->topLevelItem(i);
    return p;
}

// A left click on the item's check box, through the view.
void ClickCheck(CTreeCtrlEx* pTree, QTreeWidgetItem* pItem)
{
    // Scrolled into view first, because the rectangle below is in viewport coordinates and a click
    // outside the visible part would miss the row.
    pTree->scrollToItem(pItem);
    const QRect rc = pTree->visualItemRect(pItem);
    // Find the check box's x by the tree's own hit test along the row.
    for (int x = rc.left(); x < rc.right(); x++)
    {
        unsigned flags = 0;
        CTreeCursor hit = pTree->HitTest(QPoint(x, rc.center().y()), &flags);
        if (hit.GetItem() == pItem && (flags & TVHT_ONITEMSTATEICON))
        {
            // The scan stops at the first x that hits the box, its left edge, and the click goes
            // two pixels further in. It returns straight away, as a second click would change the
            // state again.
            QTest::mouseClick(pTree->viewport(), Qt::LeftButton, {}, QPoint(x + 2, rc.center().y()));
            return;
        }
    }
    // An item without a check box is a failure in itself; otherwise the state checks that follow
    // would fail with no hint of the reason.
    ADD_FAILURE() << "no check box for " << pItem->text(0).toStdString();
}

}  // namespace

class ReportParamPagesTest : public SheetTest
{
protected:
    void SetUp() override
    {
        SheetTest::SetUp();
        // The checks are mixed on purpose: two of three in the first group, none to check in the
        // second, and all in the third. This gives the tree a partly checked group, an empty one
        // and a full one.
        AddGroup<CGpsFirmInfo, CGpsRoverInfo>(m_db, 1, QStringLiteral("Грузовые"),
                                              {{"Камаз", 1}, {"Маз", 0}, {"Зил", 1}});
        AddGroup<CGpsFirmInfo, CGpsRoverInfo>(m_db, 2, QStringLiteral("Пустая"), {});
        AddGroup<CGpsFirmInfo, CGpsRoverInfo>(m_db, 3, QStringLiteral("Легковые"), {{"Лада", 1}});
        // Trackers start unchecked, so the second root opens with state 1 and adds nothing to the
        // report until a test clicks there.
        AddGroup<CGpsPhoneSet, CGpsPhoneInfo>(m_db, 4, QStringLiteral("Курьеры"), {{"Иван", 0}, {"Петр", 0}});
    }

    // Members are initialised in the order of declaration, so the zone is set before the clock
    // turns a local date into a time. Swapping the two would make the fixed moment depend on the
    // machine's zone.
    ScopedTimeZone m_zone{"Europe/Moscow"};
    // The clock is held at noon on 15 December 2026, so "today" in the expected periods is a known
    // date.
    ScopedClock m_clock{CTime32(2026, 12, 15, 12, 0, 0).GetTime()};
    CGpsDb m_db{nullptr, nullptr};
};

TEST_F(ReportParamPagesTest, VehicleTreeOpensWithGroupStatesFromTheirVehicles)
{
    CPropertySheet sheet(QStringLiteral("Прохождение контрольной точки"));
    CCtrlPtRepPg page;
    // The database is given to the page before the sheet opens, so that the tree can be filled
    // when the page is first shown.
    page.SetDb(&m_db);
    sheet.AddPage(&page);
    OnOpen([&](QDialog* pDlg) {
        auto* t = static_cast<CTreeCtrlEx*>(Child<QTreeWidget>(&page, "tree"));
        ASSERT_EQ(t->topLevelItemCount(), 2);
        EXPECT_EQ(t->topLevelItem(0)->text(0), QStringLiteral("Все группы ТС"));
        EXPECT_EQ(t->topLevelItem(1)->text(0), QStringLiteral("Все группы ТП"));
        EXPECT_TRUE(t->topLevelItem(0)->isExpanded());
        EXPECT_EQ(Child<QLabel>(&page, "treeLabel")->text(), QStringLiteral("Сформировать отчет для транспортных средств:"));
        EXPECT_EQ(State(t, {0, 0}), 3);     // two of three
        EXPECT_EQ(State(t, {0, 1}), 2);     // no vehicles: checked
        EXPECT_EQ(State(t, {0, 2}), 2);
        // The groups below have the states 3, 2 and 2. One partly checked group is enough to make
        // the root partly checked.
        EXPECT_EQ(State(t, {0}), 3);
        EXPECT_EQ(State(t, {1, 0}), 1);
        EXPECT_EQ(State(t, {1}), 1);
        EXPECT_EQ(State(t, {0, 0, 1}), 1);
        EXPECT_EQ(t->GetItemImage(t->topLevelItem(0)), 0);
        EXPECT_EQ(t->GetItemImage(Item(t, {0, 0, 0})), 1);
        EXPECT_EQ(t->GetItemImage(Item(t, {0, 0})), -1);
        EXPECT_FALSE(Child<QRadioButton>(&page, "browser")->isEnabled());
        // The period of today.
        EXPECT_EQ(Child<QDateEdit>(&page, "startDate")->date(), QDate(2026, 12, 15));
        EXPECT_EQ(Child<QTimeEdit>(&page, "endTime")->time(), QTime(23, 59, 59));
        Child<QLineEdit>(&page, "minStay")->setText(QStringLiteral("15"));
        Sheet(pDlg)->PressButton(PSBTN_OK);
    });
    ASSERT_EQ(sheet.DoModal(), IDOK);
    std::vector<QString> names;
    for (CGpsRoverInfo* p : page.GetValues().aRovers)
        names.push_back(p->GetName());
    // "Маз" is missing because it was unchecked, and the empty group adds nothing even though its
    // box is checked. The order follows the tree.
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("Камаз"), QStringLiteral("Зил"), QStringLiteral("Лада")}));
    EXPECT_EQ(page.GetValues().tPeriodStart, CTime32(2026, 12, 15, 0, 0, 0));
    EXPECT_EQ(page.GetValues().tPeriodEnd, CTime32(2026, 12, 15, 23, 59, 59));
    // The offsets are counted in seconds back from the end of today, 23:59:59. The period starts
    // at midnight, so the start is 23 * 3600 + 59 * 60 + 59 = 86399 and the end is 0.
    EXPECT_EQ(page.GetValues().nStartOffset, 86399);
    EXPECT_EQ(page.GetValues().nEndOffset, 0);
    EXPECT_EQ(page.GetValues().nMinStay, 15);
    EXPECT_EQ(page.GetValues().nOutput, 0);
}

TEST_F(ReportParamPagesTest, ClicksOnCheckBoxesFollowTheRules)
{
    CPropertySheet sheet(QStringLiteral("Прохождение контрольной точки"));
    CCtrlPtRepPg page;
    page.SetDb(&m_db);
    sheet.AddPage(&page);
    OnOpen([&](QDialog* pDlg) {
        auto* t = static_cast<CTreeCtrlEx*>(Child<QTreeWidget>(&page, "tree"));
        // A partly checked group unchecks itself and all its vehicles.
        ClickCheck(t, Item(t, {0, 0}));
        EXPECT_EQ(State(t, {0, 0}), 1);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(State(t, {0, 0, i}), 1) << i;
        EXPECT_EQ(State(t, {0}), 3);  // the root is not recomputed
        // Checking vehicles one by one: partly, then the last one checks the group.
        ClickCheck(t, Item(t, {0, 0, 0}));
        EXPECT_EQ(State(t, {0, 0}), 3);
        ClickCheck(t, Item(t, {0, 0, 1}));
        ClickCheck(t, Item(t, {0, 0, 2}));
        EXPECT_EQ(State(t, {0, 0}), 2);
        // Unchecking one of a checked group makes it partly checked.
        ClickCheck(t, Item(t, {0, 0, 1}));
        EXPECT_EQ(State(t, {0, 0}), 3);
        // A root passes its check to every group and vehicle.
        ClickCheck(t, Item(t, {1}));
        EXPECT_EQ(State(t, {1}), 2);
        EXPECT_EQ(State(t, {1, 0}), 2);
        EXPECT_EQ(State(t, {1, 0, 1}), 2);
        // Tracker groups follow the vehicle groups' rules.
        ClickCheck(t, Item(t, {1, 0, 0}));
        EXPECT_EQ(State(t, {1, 0}), 3);
        ClickCheck(t, Item(t, {1, 0}));
        EXPECT_EQ(State(t, {1, 0, 1}), 1);
        ClickCheck(t, Item(t, {0}));  // partly checked root: everything off
        // The third group was fully checked until now, so its vehicle shows that the root's click
        // reached every level.
        EXPECT_EQ(State(t, {0, 2, 0}), 1);
        Sheet(pDlg)->PressButton(PSBTN_OK);
        // No vehicle or tracker is checked any more, so OK is refused with a message and the sheet
        // stays open for the next click.
        EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Не отмечено ни одно транспортное средство")});
        ClickCheck(t, Item(t, {1, 0, 1}));
        Sheet(pDlg)->PressButton(PSBTN_OK);
    });
    ASSERT_EQ(sheet.DoModal(), IDOK);
    // One tracker was checked after the refusal, and it alone is handed to the report, in the same
    // list that vehicles use.
    ASSERT_EQ(page.GetValues().aRovers.size(), 1u);
    EXPECT_EQ(page.GetValues().aRovers[0]->GetName(), QStringLiteral("Петр"));
}

TEST_F(ReportParamPagesTest, ControlPointTreeAndItsRefusal)
{
    auto* pSet = new CGpsCtrlPtSet;
    pSet->m_strName = QStringLiteral("Склады");
    for (const char* psz : {"Север", "Юг"})
    {
        CGpsCtrlPt pt;
        pt.m_strName = QString::fromUtf8(psz);
        // Both points start unchecked, so the first OK has nothing to report and meets the
        // refusal.
        pt.m_nCheck = 0;
        pSet->AddChild(&pt, nullptr);
    }
    m_db.AddCtrlPtSet(pSet);
    CPropertySheet sheet(QStringLiteral("Прохождение контрольных точек"));
    CCtrlPtRepPg page;
    CCtrlPtRepPg::Values values;
    // Mode 1 turns the same page into the one for control points: the tree gets a single root, and
    // the label and the refusal text change with it.
    values.nMode = 1;
    // Without this the page would show today's period and not the two dates given below.
    values.bUseToday = false;
    values.tPeriodStart = CTime32(2026, 12, 10, 8, 30, 0);
    values.tPeriodEnd = CTime32(2026, 12, 12, 18, 0, 5);
    page.SetValues(values);
    page.SetDb(&m_db);
    sheet.AddPage(&page);
    OnOpen([&](QDialog* pDlg) {
        auto* t = static_cast<CTreeCtrlEx*>(Child<QTreeWidget>(&page, "tree"));
        ASSERT_EQ(t->topLevelItemCount(), 1);
        EXPECT_EQ(t->topLevelItem(0)->text(0), QStringLiteral("Все группы КТ"));
        EXPECT_EQ(Child<QLabel>(&page, "treeLabel")->text(), QStringLiteral("Сформировать отчет для контрольных точек:"));
        EXPECT_EQ(t->GetItemImage(Item(t, {0, 0})), 14);
        EXPECT_EQ(t->GetItemImage(Item(t, {0, 0, 1})), 10);
        EXPECT_EQ(State(t, {0, 0}), 1);
        EXPECT_EQ(Child<QDateEdit>(&page, "startDate")->date(), QDate(2026, 12, 10));
        EXPECT_EQ(Child<QTimeEdit>(&page, "startTime")->time(), QTime(8, 30));
        EXPECT_EQ(Child<QTimeEdit>(&page, "endTime")->time(), QTime(18, 0, 5));
        Sheet(pDlg)->PressButton(PSBTN_OK);
        // The refusal names control points here, not vehicles, and leaves the sheet open so that a
        // point can be checked.
        EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Не отмечена ни одна контрольная точка")});
        ClickCheck(t, Item(t, {0, 0, 1}));
        Sheet(pDlg)->PressButton(PSBTN_OK);
    });
    ASSERT_EQ(sheet.DoModal(), IDOK);
    ASSERT_EQ(page.GetValues().aControls.size(), 1u);
    EXPECT_EQ(page.GetValues().aControls[0]->GetName(), QStringLiteral("Юг"));
    // The seconds must survive the trip through the pickers: 18:00:05 goes in and 18:00:05 comes
    // out.
    EXPECT_EQ(page.GetValues().tPeriodEnd, CTime32(2026, 12, 12, 18, 0, 5));
}

TEST_F(ReportParamPagesTest, ReportPagePeriodIsCheckedLikeTheOthers)
{
    // nEndDay is added to the 15th to give the end date, and an empty message means that the page
    // must accept the period.
    struct Case
    {
        QTime end;
        int nEndDay;
        QString message;
    };
    // The start is 08:00 on the 15th in all three cases. Midnight at the start of the 16th is the
    // latest end allowed, one second later is refused as a wrong end date, and 07:00 on the 15th
    // is refused for lying before the start.
    for (const Case& c : {Case{QTime(0, 0, 0), 1, QString()}, Case{QTime(0, 0, 1), 1, QStringLiteral("Неправильная дата конца периода.")},
                          Case{QTime(7, 0), 0, QStringLiteral("Период задан неправильно: конец периода должен быть позже начала.")}})
    {
        // The recorded boxes would otherwise add up over the cases, and the comparison with a
        // single message would fail.
        m_pScript->ClearBoxes();
        CPropertySheet sheet(QStringLiteral("Прохождение контрольной точки"));
        CCtrlPtRepPg page;
        page.SetDb(&m_db);
        sheet.AddPage(&page);
        OnOpen([&](QDialog* pDlg) {
            Child<QTimeEdit>(&page, "startTime")->setTime(QTime(8, 0));
            Child<QDateEdit>(&page, "endDate")->setDate(QDate(2026, 12, 15 + c.nEndDay));
            Child<QTimeEdit>(&page, "endTime")->setTime(c.end);
            Sheet(pDlg)->PressButton(PSBTN_OK);
            // A refused OK leaves the sheet open, and DoModal would not return without this
            // cancel. After an accepted OK the sheet is already hidden and the step is skipped.
            if (pDlg->isVisible())
                Sheet(pDlg)->PressButton(PSBTN_CANCEL);
        });
        const int nResult = sheet.DoModal();
        EXPECT_EQ(nResult, c.message.isEmpty() ? IDOK : IDCANCEL);
        EXPECT_EQ(Boxes(), c.message.isEmpty() ? QStringList() : QStringList{c.message});
        if (c.message.isEmpty())
        {
            EXPECT_EQ(page.GetValues().nEndOffset, -1);  // the next midnight lies one second after the end of today
        }
    }
}

TEST_F(ReportParamPagesTest, TrajectoryBreakPickersFollowWholeTimeAfterAShortWhile)
{
    CPropertySheet sheet(QStringLiteral("Параметры"));
    CTrajBreakParamsPg page;
    // Starts from the page's own defaults and changes a few fields. The period is not touched, so
    // the pickers show today.
    CTrajBreakParamsPg::Values values = page.GetValues();
    values.dAvgSpeed = 30.0;
    values.dMinDuration = 10.0;
    values.dMaxSpeed = 300.0;
    values.bWholeTime = true;
    values.nReportKind = 1;
    page.SetValues(values);
    sheet.AddPage(&page);
    OnOpen([&](QDialog* pDlg) {
        EXPECT_EQ(Child<QLineEdit>(&page, "avgSpeed")->text(), QStringLiteral("30"));
        EXPECT_TRUE(Child<QRadioButton>(&page, "brief")->isChecked());
        // The pickers are disabled for the whole time but still filled, so a usable period is
        // there as soon as the box is cleared.
        EXPECT_FALSE(Child<QDateEdit>(&page, "startDate")->isEnabled());
        EXPECT_EQ(Child<QDateEdit>(&page, "startDate")->date(), QDate(2026, 12, 15));
        EXPECT_EQ(Child<QTimeEdit>(&page, "endTime")->time(), QTime(23, 59, 59));
        Child<QCheckBox>(&page, "wholeTime")->click();
        EXPECT_FALSE(Child<QDateEdit>(&page, "startDate")->isEnabled());  // not at once
        // The pickers follow the check box with a delay, so the test has to let events run until
        // they are enabled.
        EXPECT_TRUE(WaitFor([&] { return Child<QDateEdit>(&page, "startDate")->isEnabled(); }));
        EXPECT_TRUE(Child<QTimeEdit>(&page, "endTime")->isEnabled());
        // A decimal comma is accepted here as well: "250,5" is read as 250.5.
        Child<QLineEdit>(&page, "maxSpeed")->setText(QStringLiteral("250,5"));
        Child<QRadioButton>(&page, "detailed")->click();
        Sheet(pDlg)->PressButton(PSBTN_OK);
    });
    ASSERT_EQ(sheet.DoModal(), IDOK);
    EXPECT_FALSE(page.GetValues().bWholeTime);
    // The kind was set to 1, shown as the "brief" button; choosing "detailed" turns it into 0.
    EXPECT_EQ(page.GetValues().nReportKind, 0);
    EXPECT_DOUBLE_EQ(page.GetValues().dMaxSpeed, 250.5);
    EXPECT_EQ(page.GetValues().tPeriodStart, CTime32(2026, 12, 15, 0, 0, 0));
    EXPECT_EQ(page.GetValues().tPeriodEnd, CTime32(2026, 12, 15, 23, 59, 59));
}

TEST_F(ReportParamPagesTest, TrajectoryBreakPeriodIsCheckedEvenForTheWholeTime)
{
    CPropertySheet sheet(QStringLiteral("Параметры"));
    CTrajBreakParamsPg page;
    CTrajBreakParamsPg::Values values = page.GetValues();
    values.nReportKind = 1;
    values.tPeriodStart = CTime32(2026, 12, 15, 10, 0, 0);
    // The end is set an hour before the start, 09:00 against 10:00, and the pickers are not
    // touched, so the refusal comes from the values passed in.
    values.tPeriodEnd = CTime32(2026, 12, 15, 9, 0, 0);
    page.SetValues(values);
    sheet.AddPage(&page);
    OnOpen([&](QDialog* pDlg) {
        Sheet(pDlg)->PressButton(PSBTN_OK);
        // The sheet must still be open after the refusal; the cancel that follows lets DoModal
        // return.
        EXPECT_TRUE(pDlg->isVisible());
        Sheet(pDlg)->PressButton(PSBTN_CANCEL);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    // A single message: it comes from OK, and cancelling does not check the period again.
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Период задан неправильно: конец периода должен быть позже начала.")});
}
