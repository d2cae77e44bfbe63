// The tree panel over tracking databases written from the file layout: the tree's order,
// images and check states, segment and total items, the engine's start and steps through the
// panel against the fake service, check-box rules, popups, view commands, sorting and moves by
// drag and drop.

#include "support/MapViewFakes.h"
#include "support/EngineHarness.h"
#include "support/GpsDbTestSupport.h"

#include "core/Cp1251.h"
#include "core/IniFile.h"
#include "commands/TreeCommands.h"
#include "history/GpsCondition.h"
#include "history/GpsRoverInfo.h"
#include "history/TrajSegment.h"
#include "overlays/AnimateHistDlg.h"
#include "overlays/VisGpsControls.h"
#include "overlays/VisGpsRover.h"
#include "service/ServiceContext.h"
#include "shell/ConIndStatic.h"
#include "shell/GpsDlg.h"
#include "shell/GpsEngineRelay.h"
#include "shell/GpsNodeCommands.h"
#include "shell/GpsTreeView.h"
#include "shell/MapController.h"
#include "support/FakeGisProcess.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsEngineSteps.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QMenu>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QTimer>
#include <functional>
#include <tuple>

// Last: the X headers' macros would clash with the Qt headers.
#include "support/XKeyboard.h"

using nlohmann::json;

namespace {

// The fake gets this key in SetUpTestSuite and the database in SetKeys. Both sides must use the
// same key and the same namespace.
const QByteArray c_signKey("Tree-panel-key!!", 16);
const QString c_namespace = QStringLiteral("http://orvo.test/tree/");

// The queries are finished records joined end to end, and nQueries must be the number of records
// joined: two QueryRecord results added together go with 2.
QByteArray Rover(uint32_t id, uint32_t check = 1, const QByteArray& name = "Truck", const QByteArray& queries = {},
                 uint32_t nQueries = 0, const QByteArray& password = "pw")
{
    VehicleRow row;
    row.id = id;
    row.check = check;
    row.name = name;
    row.password = password;
    row.queries = queries;
    row.queryCount = nQueries;
    return VehicleRecord(18, row);
}

// The state images of the children of an item (or the root items), in order.
std::vector<int> States(const CTreeCursor& parent, CTreeCtrlEx& tree)
{
    // A null parent selects the root items. In the results 1 is an empty box, 2 a checked one, 3 a
    // greyed one and 0 an item without a box.
    std::vector<int> out;
    for (CTreeCursor c = parent ? parent.GetChild() : tree.GetRootItem(); c; c = c.GetNext())
        out.push_back(c.GetStateImage());
    return out;
}

std::vector<QString> Texts(const CTreeCursor& parent)
{
    std::vector<QString> out;
    for (CTreeCursor c = parent.GetChild(); c; c = c.GetNext())
        out.push_back(c.GetText());
    return out;
}

// A stored name: Windows-1251 bytes of UTF-8 source text.
QByteArray W(const char* psz)
{
    return Cp1251Encode(QString::fromUtf8(psz));
}

CTrajSegment Segment(int32_t t0, int32_t t1, int32_t type, double run)
{
    CTrajSegment s;
    s.tTime0 = CTime32(t0);
    s.tTime1 = CTime32(t1);
    s.eType = type;
    s.dTotRun = run;
    return s;
}

// ForEachChildNode answers for each child of item as NodeOf does, in the children's order.
void ExpectChildNodesAsNodeOf(const CTreeCursor& item)
{
    // The calls are collected first and compared afterwards. The check of k against the size
    // guards the indexing, and the last comparison catches children reported beyond those in the
    // tree.
    std::vector<std::tuple<int, QTreeWidgetItem*, CGpsNode*>> children;
    CGpsTreeView::ForEachChildNode(item, [&](int k, QTreeWidgetItem* c, CGpsNode* pNode) {
        children.emplace_back(k, c, pNode);
    });
    size_t k = 0;
    for (CTreeCursor c = item.GetChild(); c; c = c.GetNext(), ++k)
    {
        ASSERT_LT(k, children.size());
        EXPECT_EQ(std::get<0>(children[k]), int(k));
        EXPECT_EQ(std::get<1>(children[k]), c.GetItem()) << k;
        EXPECT_EQ(std::get<2>(children[k]), CGpsTreeView::NodeOf(c)) << k;
    }
    EXPECT_EQ(children.size(), k);
}

}  // namespace

class GpsDlgTest : public GpsDbTest
{
protected:
    // The panel goes first, because it holds a plain pointer to the database and may save it while
    // being destroyed. The engine is stopped before the database it works on is deleted. m_pDb is
    // null when a test opened nothing.
    void TearDown() override
    {
        m_pDlg.reset();
        if (m_pDb)
            m_pDb->StopHttpEngine(true);
        m_pDb.reset();
        GpsDbTest::TearDown();
    }

    // Another map model for the database a test opens after this.
    template <typename Map> void UseOtherMap()
    {
        // Must come before Open, which hands m_pOverlays to the database's constructor; a database
        // already open keeps the map it was given.
        m_pOtherMap = std::make_unique<Map>();
        m_pOverlays = m_pOtherMap.get();
    }

    // Builds the database, then the panel on it, and returns the panel. The hooks stand in for the
    // main window and are set before OnInitDialog, so the panel finds them from its first step.
    // Failures are reported with EXPECT because the function returns a reference.
    CGpsDlg& Open(const FirmsContent& content)
    {
        m_pDb = std::make_unique<CGpsDb>(m_pOverlays, nullptr);
        QString error;
        EXPECT_TRUE(OpenWith(*m_pDb, FirmsFile(content), &error)) << error.toStdString();
        m_pDlg = std::make_unique<CGpsDlg>(m_pDb.get());
        CGpsDlg::CHooks& h = m_pDlg->m_hooks;
        h.fnIsReportLayout = [this] { return m_bReport; };
        h.fnStatusText = [this](const QString& s) { m_status.push_back(s); };
        h.fnMessageBox = [this](const QString& s) { m_boxes.push_back(s); };
        h.fnOpenFile = [this](const QString& s) { m_opened.push_back(s); return true; };
        // The menu is not shown, which would wait for the user; its items are written down in
        // m_lastMenu instead.
        h.fnTrackPopup = [this](QMenu* pMenu, const QPoint&) { m_lastMenu = Actions(pMenu); };
        h.fnMapChanged = [this](bool) { ++m_nMapChanged; };
        h.fnSharedAccount = [] { return false; };
        // Reads m_tNow at each call, so a test can move the clock while the panel is open.
        h.fnNow = [this] { return CTime32(m_tNow); };
        m_pDlg->m_strStartDir = Dir();
        EXPECT_TRUE(m_pDlg->OnInitDialog());
        m_pDlg->resize(300, 500);
        return *m_pDlg;
    }

    // The menu's items as "text" or "text (off)", submenus flattened after their title.
    static std::vector<QString> Actions(QMenu* pMenu)
    {
        // Separators are tested first, then submenus. A submenu titled A with a disabled item B
        // gives "A >" and then "  B (off)"; whether the title itself is enabled is not recorded.
        std::vector<QString> out;
        for (QAction* a : pMenu->actions())
        {
            if (a->isSeparator())
                out.push_back("-");
            else if (a->menu())
            {
                out.push_back(a->text() + " >");
                for (const QString& s : Actions(a->menu()))
                    out.push_back("  " + s);
            }
            else
                out.push_back(a->text() + (a->isEnabled() ? "" : " (off)"));
        }
        return out;
    }

    CTreeCtrlEx& Tree() { return *m_pDlg->GetTree(); }
    // Gives a null cursor when the tree has no item for the node, which some tests check on
    // purpose.
    CTreeCursor Item(const CGpsNode* p) { return m_pDlg->View().FindNodeItem(p, {}, true); }

    // Declared ahead of m_pDb, so the map is still there when the database is destroyed.
    FakeGpsMap m_map;
    IGpsMapOverlays* m_pOverlays = &m_map;
    // Another map model a test may put in m_pOverlays; it outlives the database.
    std::unique_ptr<FakeGpsMap> m_pOtherMap;
    std::unique_ptr<CGpsDb> m_pDb;
    std::unique_ptr<CGpsDlg> m_pDlg;
    bool m_bReport = false;
    // A fixed time, so results that depend on the age of data are the same on each run.
    int32_t m_tNow = 1700000000;
    int m_nMapChanged = 0;
    std::vector<QString> m_status, m_boxes, m_opened, m_lastMenu;
};

TEST_F(GpsDlgTest, TreeFollowsTheDatabaseOrderWithImagesAndAggregatedChecks)
{
    FirmsContent c;
    // Three cases for a group's box: one vehicle of two checked, no vehicles, and all checked
    // while the group's own flag is 0.
    c.firms = {Group(1, "G1", {Rover(10, 1), Rover(11, 0)}), Group(2, "Empty", {}),
               Group(3, "All", {Rover(12, 1)}, 0)};
    c.phoneSets = {GroupRecord(3, 1, 5, "Phones", {Rover(20, 0)})};
    c.ctrlSets = {CtrlSet(1, "Set", {CtrlPoint(1, "P")}, {CtrlArea(2, "A")})};
    c.alarmSets = {AlarmSet(1, "Alarms")};
    c.routeSets = QList<QByteArray>{RouteSet(1, "Routes", {})};
    CGpsDlg& dlg = Open(c);
    CTreeCtrlEx& tree = Tree();

    // Name and image are compared together, so the list proves the order of the kinds as well as
    // the picture of each.
    std::vector<std::pair<QString, int>> roots;
    for (CTreeCursor r = tree.GetRootItem(); r; r = r.GetNext())
        roots.emplace_back(r.GetText(), r.GetImage());
    const std::vector<std::pair<QString, int>> expected = {{"G1", 0}, {"Empty", 0}, {"All", 0}, {"Phones", 24},
                                                           {"Set", 14}, {"Alarms", 19}, {"Routes", 27}};
    EXPECT_EQ(roots, expected);
    // Mixed -> 3, none -> checked, all checked -> checked whatever the group's own flag.
    EXPECT_EQ(States({}, tree), (std::vector<int>{3, 2, 2, 1, 2, 2, 2}));
    const CTreeCursor g1 = tree.GetRootItem();
    EXPECT_EQ(States(g1, tree), (std::vector<int>{2, 1}));
    EXPECT_EQ(g1.GetChild().GetImage(), 1);
    const CTreeCursor phones = Item(m_pDb->GetPhoneSets()[0].get());
    EXPECT_EQ(phones.GetChild().GetImage(), 21);
    const CTreeCursor set = Item(m_pDb->GetCtrlPtSets()[0].get());
    EXPECT_EQ(set.GetChild().GetImage(), 11);
    EXPECT_EQ(set.GetChild().GetNext().GetImage(), 17);
    // The item leads back to the very node in the database, not to a copy of it.
    EXPECT_EQ(CGpsTreeView::NodeOf(g1.GetChild()), m_pDb->FindRover(10));

    // Checking the second vehicle turns the greyed group to checked.
    dlg.View().OnTreeCheckClick(g1.GetChild().GetNext());
    EXPECT_EQ(g1.GetStateImage(), 2);
    EXPECT_EQ(m_pDb->FindRover(11)->m_nCheck, 1);
}

TEST_F(GpsDlgTest, GroupsTheUserMayNotReadAreLeftOut)
{
    FirmsContent c;
    c.firms = {Group(1, "Mine", {Rover(10)}), Group(2, "Theirs", {Rover(11)})};
    c.phoneSets = {GroupRecord(3, 1, 5, "Hidden phones", {Rover(20)})};
    // The anonymous user's rights name group 1 alone, so both vehicle group 2 and tracker group 5
    // have to stay out of the tree.
    c.share = ShareRecord({{0, "", "", {{1, 15}}}, {1, "", "", {{0, 15}}}});
    // Open() is not used: the account has to be marked shared and its user chosen between loading
    // the database and filling the tree.
    m_pDb = std::make_unique<CGpsDb>(&m_map, nullptr);
    ASSERT_TRUE(OpenWith(*m_pDb, FirmsFile(c)));
    m_pDb->GetShareInfo()->m_bShared = true;
    // Chooses the user whose rights decide what is shown; it has to run before FillTree.
    m_pDb->GetShareInfo()->SelectCurrentUser();
    CGpsDlg dlg(m_pDb.get());
    dlg.m_hooks.fnSharedAccount = [] { return true; };
    dlg.View().FillTree();
    std::vector<QString> roots;
    for (CTreeCursor r = dlg.GetTree()->GetRootItem(); r; r = r.GetNext())
        roots.push_back(r.GetText());
    EXPECT_EQ(roots, std::vector<QString>{"Mine"});
    // Vehicle 11 is found in the database, so only its item is missing.
    EXPECT_FALSE(dlg.View().FindNodeItem(m_pDb->FindRover(11), {}, true));
    // Put back before the local panel and the database are destroyed.
    m_pDb->GetShareInfo()->m_bShared = false;
}

TEST_F(GpsDlgTest, SegmentsAndTotalsFollowEachQueryInterval)
{
    // Two queries: [1000, 2000] and [5000, 6000]; the second gets no segment.
    const QByteArray queries = QueryRecord(3, 1, 1, 1000, 2000, 0, 0, 0) + QueryRecord(3, 1, 2, 5000, 6000, 0, 0, 0);
    FirmsContent c;
    c.firms = {Group(1, "G", {Rover(10, 1, "Truck", queries, 2)})};
    CGpsDlg& dlg = Open(c);
    CGpsRoverInfo* pRover = m_pDb->FindRover(10);
    ASSERT_NE(pRover->GetVisObject(), nullptr);
    // The cast relies on the fake map, which makes a FakeVisObject for each vehicle.
    auto* pVis = static_cast<FakeVisObject*>(pRover->GetVisObject());
    // Only the start decides: 900 lies before the interval although that segment ends inside it,
    // and 2001 lies just after. The segments at 1000, 1300 and 2000 belong to the first query.
    pVis->segments = {Segment(900, 1100, CTrajSegment::TS_MOVE, 5), Segment(1000, 1300, CTrajSegment::TS_MOVE, 2.5),
                      Segment(1300, 1900, CTrajSegment::TS_PARKING, 0.5), Segment(2000, 2500, CTrajSegment::TS_STOP, 0),
                      Segment(2001, 2100, CTrajSegment::TS_MOVE, 9)};
    const CTreeCursor roverItem = Item(pRover);
    // The segments were put in after the tree was filled, so the vehicle's items have to be
    // brought up to date by hand.
    dlg.View().UpdateRoverItem(roverItem);

    const CTreeCursor q1 = roverItem.GetChild();
    const CTreeCursor q2 = q1.GetNext();
    // Starts at 1000, 1300 and exactly at the end 2000; then the total.
    std::vector<CGpsNode*> nodes;
    for (CTreeCursor s = q1.GetChild(); s; s = s.GetNext())
        nodes.push_back(CGpsTreeView::NodeOf(s));
    ASSERT_EQ(nodes.size(), 4u);
    ExpectChildNodesAsNodeOf(q1);
    // Items name the segments by their address in the object's own list. The first item is index
    // 1, because index 0 starts too early.
    EXPECT_EQ(nodes[0], &pVis->segments[1]);
    EXPECT_EQ(nodes[2], &pVis->segments[3]);
    auto* pQuery = static_cast<CGpsCondition*>(CGpsTreeView::NodeOf(q1));
    EXPECT_EQ(nodes[3], &pQuery->trajTotal);
    EXPECT_EQ(q1.GetChild().GetStateImage(), 2);
    EXPECT_EQ(q1.GetChild().GetImage(), GetGpsNodeImage(&pVis->segments[1]));
    // Only segments shown under the query are added up: 2.5 driven in 1300 - 1000 = 300 s, and 0.5
    // while parked in 1900 - 1300 = 600 s. The 500 s of the stop are not counted as parking.
    EXPECT_DOUBLE_EQ(pQuery->trajTotal.dRunMove, 2.5);
    EXPECT_EQ(pQuery->trajTotal.nTimeMove, 300);
    EXPECT_DOUBLE_EQ(pQuery->trajTotal.dRunPark, 0.5);
    EXPECT_EQ(pQuery->trajTotal.nTimePark, 600);
    // An interval without segments gets no total either.
    EXPECT_FALSE(q2.GetChild());

    // Unchecking one segment while all are shown shows it alone; unchecking it again hides it.
    const CTreeCursor s1 = q1.GetChild();
    dlg.View().OnTreeCheckClick(s1);
    // The first click on a full list singles out the clicked segment: its box stays and the others
    // are cleared. The last 0 is the total, which has no box.
    EXPECT_EQ(States(q1, Tree()), (std::vector<int>{2, 1, 1, 0}));
    EXPECT_EQ(pVis->segments[1].m_nSegCheck, 1);
    EXPECT_EQ(pVis->segments[2].m_nSegCheck, 0);
    dlg.View().OnTreeCheckClick(s1);
    EXPECT_EQ(States(q1, Tree()), (std::vector<int>{1, 1, 1, 0}));
    // The total ignores clicks.
    const int nChanged = m_nMapChanged;
    dlg.View().OnTreeCheckClick(s1.GetNext().GetNext().GetNext());
    // The count of map changes shows that the click did no work, not merely that no box moved.
    EXPECT_EQ(m_nMapChanged, nChanged);
}

TEST_F(GpsDlgTest, CheckBoxRulesByKind)
{
    // The history starts unchecked under an unchecked vehicle, so that one click can be seen to
    // switch on both.
    const QByteArray queries = QueryRecord(3, 0, 1, 1000, 2000, 0, 0, 0);
    FirmsContent c;
    c.firms = {Group(1, "G", {Rover(10, 1), Rover(11, 0, "Hidden", queries, 1)})};
    c.ctrlSets = {CtrlSet(1, "Set", {CtrlPoint(1, "P")}, {CtrlArea(2, "A")})};
    CGpsDlg& dlg = Open(c);
    CTreeCtrlEx& tree = Tree();
    const CTreeCursor g = tree.GetRootItem();
    ASSERT_EQ(g.GetStateImage(), 3);

    // A partly checked group unchecks with every vehicle.
    dlg.View().OnTreeCheckClick(g);
    // A greyed box goes to unchecked and not to checked, and takes the vehicles with it.
    EXPECT_EQ(g.GetStateImage(), 1);
    EXPECT_EQ(States(g, tree), (std::vector<int>{1, 1}));
    EXPECT_EQ(m_pDb->FindRover(10)->m_nCheck, 0);
    // The node's flag alone is not enough; the object on the map must be hidden too.
    EXPECT_EQ(static_cast<FakeVisObject*>(m_pDb->FindRover(10)->GetVisObject())->fields.nVisible, 0);

    // Checking a history of a hidden vehicle shows the vehicle too.
    const CTreeCursor hidden = g.GetChild().GetNext();
    dlg.View().OnTreeCheckClick(hidden.GetChild());
    EXPECT_EQ(hidden.GetChild().GetStateImage(), 2);
    EXPECT_EQ(hidden.GetStateImage(), 2);
    EXPECT_EQ(m_pDb->FindRover(11)->m_nCheck, 1);
    // Vehicle 10 is still off from the step before, so the group turns grey again and not checked.
    EXPECT_EQ(g.GetStateImage(), 3);

    // A control follows its box, the set aggregates; the set's box sets all.
    const CTreeCursor set = Item(m_pDb->GetCtrlPtSets()[0].get());
    // The point starts checked, so this click clears it. The area stays on, which makes the set
    // grey, and the click on the grey set then clears both.
    dlg.View().OnTreeCheckClick(set.GetChild());
    EXPECT_EQ(set.GetStateImage(), 3);
    EXPECT_EQ(m_pDb->GetCtrlPtSets()[0]->m_aChildren[0]->m_nCheck, 0);
    dlg.View().OnTreeCheckClick(set);
    EXPECT_EQ(States(set, tree), (std::vector<int>{1, 1}));
    EXPECT_EQ(set.GetStateImage(), 1);

    // A real click on a box goes through the panel, not the control's own toggle.
    dlg.show();
    // Row rectangles and hit tests need a window that is laid out and on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    const CTreeCursor v = g.GetChild();
    const QRect rc = tree.visualItemRect(v.GetItem());
    QPoint ptBox;
    // The box is found by asking the hit test along the row, since its place depends on the
    // indentation and the style. The first hit is the box's left edge, and 2 pixels more put the
    // click inside.
    for (int x = rc.left(); x < rc.right(); ++x)
    {
        unsigned flags = 0;
        tree.HitTest(QPoint(x, rc.center().y()), &flags);
        if (flags & TVHT_ONITEMSTATEICON)
        {
            ptBox = QPoint(x + 2, rc.center().y());
            break;
        }
    }
    ASSERT_FALSE(ptBox.isNull());
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, ptBox);
    // The box was empty and one click fills it. If the tree's own toggle ran as well, the two
    // would cancel out or leave box and node apart.
    EXPECT_EQ(v.GetStateImage(), 2);
    EXPECT_EQ(m_pDb->FindRover(10)->m_nCheck, 1);
    EXPECT_EQ(dlg.View().m_curItem, v);
}

TEST_F(GpsDlgTest, PopupsByKindWithMaintenanceItemsAtDebugLevelTwo)
{
    // Pairs each kind of node with its popup. Vehicles and trackers share one, as do points and
    // areas and both kinds of alarm; -1 means that the kind has none.
    const struct { int kind; int popup; } table[] = {
        {GPSNODE_FIRM, POPUP_FIRM}, {GPSNODE_ROVER, POPUP_ROVER}, {GPSNODE_PHONE, POPUP_ROVER},
        {GPSNODE_CONDITION, POPUP_HISTORY}, {GPSNODE_CTRLPTSET, POPUP_CTRLPTSET}, {GPSNODE_CTRLPT, POPUP_CTRLPT},
        {GPSNODE_CTRLAREA, POPUP_CTRLPT}, {GPSNODE_ALARMSET, POPUP_ALARMSET}, {GPSNODE_AREAALARM, POPUP_ALARM},
        {GPSNODE_BUTTONALARM, POPUP_ALARM}, {GPSNODE_PHONESET, POPUP_PHONESET},
        {GPSNODE_TRAJSEGMENT, POPUP_TRAJSEGMENT}, {GPSNODE_ROUTESET, POPUP_ROUTESET}, {GPSNODE_ROUTE, POPUP_ROUTE},
        {GPSNODE_TRAJTOTAL, -1}, {GPSNODE_ALARMDB, -1}, {GPSNODE_NODE, -1}};
    for (const auto& row : table)
        EXPECT_EQ(CGpsNodeCommands::PopupOfKind(row.kind), row.popup) << row.kind;

    FirmsContent c;
    c.firms = {Group(1, "G", {Rover(10)})};
    CGpsDlg& dlg = Open(c);
    // The commands of the dialogs, as the program registers them.
    InstallTreeCommands(dlg, nullptr);
    const CTreeCursor g = Tree().GetRootItem();
    const CTreeCursor v = g.GetChild();
    // The popup is built for the current item, so this has to be set before CreatePopup.
    dlg.View().m_curItem = v;
    dlg.m_nDebugLevel = 1;
    std::unique_ptr<QMenu> pMenu(dlg.Commands().CreatePopup(POPUP_ROVER, true));
    const std::vector<QString> plain = {"Траектория движения...", "Удалить из группы...",
                                        "Переместить выше", "Переместить ниже",
                                        "Показать на карте Google", "-", "Свойства",
                                        "Копировать координаты"};
    EXPECT_EQ(Actions(pMenu.get()), plain);
    dlg.m_nDebugLevel = 2;
    // The new menu is built before reset deletes the old one, so the two exist side by side for a
    // moment.
    pMenu.reset(dlg.Commands().CreatePopup(POPUP_ROVER, true));
    std::vector<QString> debug = plain;
    // Level 2 only adds to the end; the items of level 1 keep their order and place.
    debug.insert(debug.end(), {"-", "Dump rover file content", "Cure rover file", "Dump rover fuel"});
    EXPECT_EQ(Actions(pMenu.get()), debug);

    // The tool button's popup: the view commands are live, the rest waits for its commands.
    dlg.Commands().OnToolMenu();
    EXPECT_FALSE(dlg.View().m_curItem);
    EXPECT_TRUE(dlg.Commands().m_bMenuShown);
    const std::vector<QString> none = {"Новая группа ТС", "Новая группа КТ",
                                       "Новая группа телефонов", "Новая группа уведомлений",
                                       "Найти ТС ...", "Дополнительно >", "  Показать все ТС",
                                       "  Показать все активные ТС", "  Показать все ТС с датчиками топлива",
                                       "  Скрыть все ТС", "  Сортировка групп ТС", "Новая группа маршрутов", "-",
                                       "Check all rover files", "Recalc GEO mapping (off)",
                                       "Find trajectory breaks (off)", "Compare rover files (off)",
                                       "Append local rover file (off)"};
    // The tool button's menu is about no item, which is why the current item was cleared first.
    // Its last four entries are shown disabled.
    EXPECT_EQ(m_lastMenu, none);
    // A second press within 500 ms does nothing; timer 5 ends the pause.
    m_lastMenu.clear();
    // The flag set by the first press is still up, so this call returns without building a menu
    // and m_lastMenu stays empty.
    dlg.Commands().OnToolMenu();
    EXPECT_TRUE(m_lastMenu.empty());
    ASSERT_NE(dlg.GetTimer(5), nullptr);
    EXPECT_EQ(dlg.GetTimer(5)->interval(), 500);
    // The handler is called directly, so the test does not wait out the half second.
    dlg.OnTimer(5);
    EXPECT_FALSE(dlg.Commands().m_bMenuShown);

    // A group's popup has the break search; a right click on a total shows nothing but sets the item.
    dlg.View().m_curItem = g;
    pMenu.reset(dlg.Commands().CreatePopup(POPUP_FIRM, true));
    EXPECT_EQ(Actions(pMenu.get()),
              (std::vector<QString>{"Добавить ТС", "Пробег за период (off)", "Переместить выше", "Переместить ниже",
                                    "Удалить группу...", "-", "Свойства", "-", "Find trajectory breaks (off)"}));
    // Tracker groups offer adding only; control-point sets their moves.
    pMenu.reset(dlg.Commands().CreatePopup(POPUP_PHONESET, false));
    // Passing false disables the items for an existing group and leaves adding enabled; compare
    // the group popup above, which was made with true.
    EXPECT_EQ(Actions(pMenu.get()),
              (std::vector<QString>{"Добавить ТП", "Переместить выше (off)", "Переместить ниже (off)",
                                    "Удалить группу... (off)", "-", "Свойства (off)"}));
    pMenu.reset(dlg.Commands().CreatePopup(POPUP_CTRLPTSET, false));
    const std::vector<QString> ctrlSet = Actions(pMenu.get());
    // The whole text is compared, so an item with " (off)" would not count. One match means that
    // the move is there once and enabled.
    EXPECT_EQ(std::count(ctrlSet.begin(), ctrlSet.end(), QString("Переместить выше")), 1);
    EXPECT_EQ(std::count(ctrlSet.begin(), ctrlSet.end(), QString("Переместить ниже")), 1);

    // Right clicks: on a vehicle its popup, outside the items the general one.
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // The vehicle's row has a rectangle only when its group is open.
    Tree().expandAll();
    const QRect rc = Tree().visualItemRect(v.GetItem());
    m_lastMenu.clear();
    dlg.Commands().OnTreeRClick(rc.center());
    EXPECT_EQ(dlg.View().m_curItem, v);
    ASSERT_FALSE(m_lastMenu.empty());
    EXPECT_EQ(m_lastMenu.front(), "Траектория движения...");
    // With two rows in a panel 500 pixels high, a point 5 pixels above the bottom is below the
    // last item.
    dlg.Commands().OnTreeRClick(QPoint(5, Tree().viewport()->height() - 5));
    EXPECT_FALSE(dlg.View().m_curItem);
    EXPECT_EQ(m_lastMenu.front(), "Новая группа ТС");
}

TEST_F(GpsDlgTest, MaintenanceItemsWriteTheirFilesAndOpenThem)
{
    FirmsContent c;
    c.firms = {Group(1, "G", {Rover(10)})};
    CGpsDlg& dlg = Open(c);
    dlg.m_nDebugLevel = 2;
    // The vehicle commands work on the current item; the first child of the first group is vehicle
    // 10.
    dlg.View().m_curItem = Tree().GetRootItem().GetChild();
    ASSERT_TRUE(dlg.OnCommand(ECommand::DumpRoverFile));
    ASSERT_EQ(m_opened.size(), 1u);
    // The file is made in the start folder that Open set, and its path goes to the hook that opens
    // it.
    EXPECT_EQ(m_opened[0], Path("RoverInfo.txt"));
    EXPECT_FALSE(ReadFileBytes(Path("RoverInfo.txt")).isEmpty());
    ASSERT_TRUE(dlg.OnCommand(ECommand::CheckAllRovers));
    ASSERT_EQ(m_opened.size(), 2u);
    EXPECT_EQ(m_opened[1], Path("AllRovers.txt"));
    ASSERT_TRUE(dlg.OnCommand(ECommand::CureRoverFile));
    // Curing answers with a message box and opens no file, so m_opened keeps its two entries.
    EXPECT_EQ(m_boxes.size(), 1u);
    // A tracker has no fuel dump; no item, no command.
    dlg.View().m_curItem = {};
    dlg.OnCommand(ECommand::DumpRoverFuel);
    EXPECT_EQ(m_opened.size(), 2u);
    // An output file that cannot be made.
    dlg.m_strStartDir = Path("missing/folder");
    // A valid vehicle again, so the missing folder is the only thing that can stop the dump.
    dlg.View().m_curItem = Tree().GetRootItem().GetChild();
    dlg.OnCommand(ECommand::DumpRoverFile);
    EXPECT_EQ(m_boxes.back(), "Cannot open output file");
    // Nothing was opened: a file that could not be written must not be shown.
    EXPECT_EQ(m_opened.size(), 2u);
}

TEST_F(GpsDlgTest, ShowAndHideCommands)
{
    FirmsContent c;
    c.firms = {Group(1, "G", {Rover(10, 0), Rover(11, 1)})};
    c.phoneSets = {GroupRecord(3, 1, 5, "P", {Rover(20, 0)})};
    CGpsDlg& dlg = Open(c);
    const CTreeCursor g = Tree().GetRootItem();
    dlg.OnCommand(ECommand::ShowAllRovers);
    // The message counts all that are shown, not only those the command changed: vehicle 11 was
    // checked before and is still one of the two.
    EXPECT_EQ(m_status.back(), "Показано 2 ТС и 1 ТП");
    EXPECT_EQ(States({}, Tree()), (std::vector<int>{2, 2}));
    EXPECT_EQ(m_pDb->FindPhone(20)->m_nCheck, 1);
    dlg.OnCommand(ECommand::HideAllRovers);
    EXPECT_EQ(m_status.back(), "Скрыто 2 ТС и 1 ТП");
    EXPECT_EQ(States(g, Tree()), (std::vector<int>{1, 1}));

    // Active: a position under 300 s old.
    static_cast<FakeVisObject*>(m_pDb->FindRover(11)->GetVisObject())->bRecent = true;
    dlg.OnCommand(ECommand::ShowActiveRovers);
    EXPECT_EQ(m_status.back(), "Показано 1 ТС");
    // After everything was hidden only vehicle 11 has a recent position, so it alone is checked
    // and its group is grey.
    EXPECT_EQ(States(g, Tree()), (std::vector<int>{1, 2}));
    EXPECT_EQ(g.GetStateImage(), 3);
    EXPECT_EQ(m_pDb->FindPhone(20)->m_nCheck, 0);

    // Fuel: no vehicle has a sample in the last 360 days.
    dlg.OnCommand(ECommand::ShowFuelRovers);
    EXPECT_EQ(m_status.back(), "Показано 0 ТС");
    // Vehicle 11 was visible until now. The command also hides what does not match, so the group
    // ends up unchecked.
    EXPECT_EQ(g.GetStateImage(), 1);
}

TEST_F(GpsDlgTest, GroupSortComparesWindows1251Bytes)
{
    FirmsContent c;
    // In Windows-1251 "ё" (0xB8) comes before "а" (0xE0); in Unicode it comes after.
    c.firms = {Group(1, W("ария"), {}), Group(2, W("ёж"), {}), Group(3, "Bus", {})};
    CGpsDlg& dlg = Open(c);
    dlg.OnCommand(ECommand::SortFirms);
    std::vector<QString> names;
    for (auto& p : m_pDb->GetFirms())
        names.push_back(p->GetName());
    // By first byte: "B" is 0x42, "ё" 0xB8 and "а" 0xE0. A comparison in Unicode would put the
    // last two the other way round.
    EXPECT_EQ(names, (std::vector<QString>{"Bus", "ёж", "ария"}));
    EXPECT_EQ(Tree().GetRootItem().GetText(), "Bus");
    // The sort writes the database at once, with the names in their one-byte encoding, so the
    // search uses encoded text too.
    const QByteArray saved = ReadFileBytes(DbFile());
    EXPECT_TRUE(saved.contains(W("ёж")));

    // Already sorted: neither saved nor rebuilt.
    QFile::remove(DbFile());
    // The file was deleted above, so its absence after the second sort proves that nothing was
    // saved. The unchanged first item proves that the tree was not filled anew.
    const CTreeCursor first = Tree().GetRootItem();
    dlg.OnCommand(ECommand::SortFirms);
    EXPECT_FALSE(QFile::exists(DbFile()));
    EXPECT_EQ(Tree().GetRootItem(), first);
}

TEST_F(GpsDlgTest, DropOrdersByIdOrNameAndKeepsTheSubtree)
{
    const QByteArray queries = QueryRecord(3, 1, 1, 1000, 2000, 0, 0, 0);
    FirmsContent c;
    c.firms = {Group(1, "From", {Rover(7, 1, "Seven", queries, 1)}),
               Group(2, "To", {Rover(3), Rover(9), Rover(12)})};
    c.phoneSets = {GroupRecord(3, 1, 5, "P", {Rover(20)})};
    c.ctrlSets = {CtrlSet(1, "S1", {}, {CtrlArea(5, W("Б"))}), CtrlSet(2, "S2", {CtrlPoint(3, W("А")), CtrlPoint(4, W("В"))})};
    CGpsDlg& dlg = Open(c);
    CTreeCtrlEx& tree = Tree();
    const CTreeCursor from = tree.GetRootItem();
    const CTreeCursor to = from.GetNext();
    const CTreeCursor phones = to.GetNext();

    // Refusals: histories, groups; onto its own group; a tracker onto a vehicle group.
    EXPECT_EQ(dlg.View().CanDrag(from), -1);
    // A history cannot be dragged away from its vehicle, nor a group from the root: both answer
    // -1.
    EXPECT_EQ(dlg.View().CanDrag(from.GetChild().GetChild()), -1);
    // The drag state is set directly, so the rules are tested without mouse events;
    // RealDragMovesAVehicle covers those.
    dlg.View().m_dragItem = from.GetChild();
    EXPECT_FALSE(dlg.View().CanDrop(from));
    EXPECT_FALSE(dlg.View().CanDrop(phones));
    dlg.View().m_dragItem = phones.GetChild();
    EXPECT_FALSE(dlg.View().CanDrop(to));
    dlg.View().m_dropItem = to;
    // DropItem applies the rules itself, so a caller that did not ask CanDrop first still changes
    // nothing.
    EXPECT_FALSE(dlg.View().DropItem());

    // Opened before the move, so the test can see that the new item takes over the open state.
    from.GetChild().Expand(true);
    dlg.View().m_dragItem = from.GetChild();
    dlg.View().m_dropItem = to;
    ASSERT_TRUE(dlg.View().DropItem());
    std::vector<uint32_t> ids;
    for (auto& p : m_pDb->GetFirms()[1]->m_aRovers)
        ids.push_back(p->m_nID);
    // Vehicles are ordered by id: 7 lands between 3 and 9. By name "Seven" would come before the
    // "Truck"s and give 7, 3, 9, 12.
    EXPECT_EQ(ids, (std::vector<uint32_t>{3, 7, 9, 12}));
    EXPECT_TRUE(m_pDb->GetFirms()[0]->m_aRovers.empty());
    EXPECT_EQ(m_pDb->FindRover(7)->m_pParent, m_pDb->GetFirms()[1].get());
    // The object on the map carries the group's number too and has to follow the move.
    EXPECT_EQ(static_cast<FakeVisObject*>(m_pDb->FindRover(7)->GetVisObject())->fields.nGroupId, 2u);
    const CTreeCursor moved = to.GetChild().GetNext();
    // The item at the second place under the new group names the same vehicle object: it was moved
    // and not copied.
    EXPECT_EQ(CGpsTreeView::NodeOf(moved), m_pDb->FindRover(7));
    EXPECT_EQ(dlg.View().m_curItem, moved);
    EXPECT_TRUE(moved.IsExpanded());
    EXPECT_EQ(CGpsTreeView::NodeOf(moved.GetChild()), m_pDb->FindRover(7)->GetChild(0));
    EXPECT_FALSE(from.GetChild());
    // Saved: a reload has the vehicle in its new group.
    CGpsDb reloaded(nullptr, nullptr);
    // A separate database reads the files from disk, so it sees only what the drop has saved.
    ASSERT_TRUE(reloaded.Open(DataDir(), GeoFile(), nullptr, true, nullptr));
    EXPECT_EQ(reloaded.GetFirms()[1]->m_aRovers[1]->m_nID, 7u);

    // A control area "Б" lands between "А" and "В".
    const CTreeCursor s1 = Item(m_pDb->GetCtrlPtSets()[0].get());
    const CTreeCursor s2 = s1.GetNext();
    dlg.View().m_dragItem = s1.GetChild();
    dlg.View().m_dropItem = s2;
    ASSERT_TRUE(dlg.View().DropItem());
    // Controls go by name. The area has id 5 and the points have 3 and 4, so an order by id would
    // have put it last.
    EXPECT_EQ(Texts(s2), (std::vector<QString>{"А", "Б", "В"}));
    EXPECT_EQ(m_pDb->GetCtrlPtSets()[1]->m_aChildren[1]->GetName(), "Б");
}

TEST_F(GpsDlgTest, DropNeedsDeleteRightAtTheSourceAndCreateRightAtTheTarget)
{
    FirmsContent c;
    c.firms = {Group(1, "A", {Rover(7)}), Group(2, "B", {Rover(8)}), Group(3, "C", {})};
    c.phoneSets = {GroupRecord(3, 1, 5, "P", {Rover(20)}), GroupRecord(3, 1, 6, "Q", {})};
    // Group 1 has 4 but not 8 and is refused as a source. Groups 2 and 5 have 8 and pass as
    // sources. Groups 3 and 6 have only 1 and are refused as targets.
    c.share = ShareRecord({{0, "", "", {{1, 1 | 4}, {2, 1 | 8}, {3, 1}, {5, 1 | 8}, {6, 1}}}, {1, "", "", {{0, 15}}}});
    CGpsDlg& dlg = Open(c);
    CGpsShareLogInfo* pShare = m_pDb->GetShareInfo();
    // Turned on after Open, so the tree was filled as for a local account and the rights matter
    // only for the drops.
    pShare->m_bShared = true;
    ASSERT_TRUE(pShare->SelectCurrentUser());
    const CTreeCursor a = Tree().GetRootItem();
    const CTreeCursor b = a.GetNext();
    const CTreeCursor cItem = b.GetNext();
    const CTreeCursor p = cItem.GetNext();
    // The whole file is kept for comparison: a refused drop must not save.
    const QByteArray before = ReadFileBytes(DbFile());
    dlg.View().m_dragItem = a.GetChild();  // group 1 may not delete
    dlg.View().m_dropItem = b;
    EXPECT_FALSE(dlg.View().DropItem());
    dlg.View().m_dragItem = b.GetChild();  // group 2 may delete, group 3 may not create
    dlg.View().m_dropItem = cItem;
    EXPECT_FALSE(dlg.View().DropItem());
    // The same refusal between two tracker groups, which has its own wording for trackers.
    dlg.View().m_dragItem = p.GetChild();
    dlg.View().m_dropItem = p.GetNext();
    EXPECT_FALSE(dlg.View().DropItem());
    pShare->m_bShared = false;
    // One message for each refused drop, in the order tried. The first names the source, the other
    // two the target.
    EXPECT_EQ(m_boxes, (std::vector<QString>{"Нет прав для удаления из этой группы", "Нет прав для подключения новых ТС",
                                             "Нет прав для подключения новых ТП"}));
    EXPECT_EQ(ReadFileBytes(DbFile()), before);
    EXPECT_EQ(m_pDb->GetFirms()[0]->m_aRovers.size(), 1u);
    EXPECT_EQ(Texts(b).size(), 1u);
}

TEST_F(GpsDlgTest, RealDragMovesAVehicle)
{
    FirmsContent c;
    c.firms = {Group(1, "From", {Rover(7)}), Group(2, "To", {Rover(3)})};
    CGpsDlg& dlg = Open(c);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    CTreeCtrlEx& tree = Tree();
    tree.expandAll();
    const CTreeCursor from = tree.GetRootItem();
    const CTreeCursor to = from.GetNext();
    // Points are taken from the rows on screen, 20 pixels right of their middle.
    const QPoint start = tree.visualItemRect(from.GetChild().GetItem()).center() + QPoint(20, 0);
    const QPoint end = tree.visualItemRect(to.GetItem()).center() + QPoint(20, 0);
    QWidget* vp = tree.viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, start);
    // Built by hand so that it carries the left button as held down. The 20 pixels downwards are
    // enough to start the drag, as the next check shows.
    QMouseEvent move1(QEvent::MouseMove, start + QPoint(0, 20), vp->mapToGlobal(start + QPoint(0, 20)), Qt::NoButton,
                      Qt::LeftButton, {});
    QApplication::sendEvent(vp, &move1);
    EXPECT_TRUE(dlg.View().m_bDragging);
    QMouseEvent move2(QEvent::MouseMove, end, vp->mapToGlobal(end), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(vp, &move2);
    EXPECT_EQ(dlg.View().m_dropItem, to);
    // The row under the pointer is marked as the target; the release has to take the mark away
    // again.
    EXPECT_EQ(tree.GetDropHilightItem(), to);
    // The release is what performs the drop. Until then only the drag state has changed.
    QTest::mouseRelease(vp, Qt::LeftButton, {}, end);
    EXPECT_FALSE(dlg.View().m_bDragging);
    EXPECT_FALSE(tree.GetDropHilightItem());
    EXPECT_EQ(m_pDb->GetFirms()[1]->m_aRovers.size(), 2u);
    EXPECT_EQ(Texts(to).size(), 2u);
}

TEST_F(GpsDlgTest, TimersSelectionAndShutDown)
{
    FirmsContent c;
    c.firms = {Group(1, "G", {Rover(10)})};
    c.phoneSets = {GroupRecord(3, 1, 5, "P", {Rover(20)})};
    c.ctrlSets = {CtrlSet(1, "S", {CtrlPoint(3, W("А"))})};
    CGpsDlg& dlg = Open(c);
    // The intervals are in milliseconds: 5 seconds, 30 minutes, 1 minute, 1 second and 5 minutes.
    EXPECT_EQ(dlg.GetTimer(1)->interval(), 5000);
    EXPECT_EQ(dlg.GetTimer(2)->interval(), 1800000);
    EXPECT_EQ(dlg.GetTimer(3)->interval(), 60000);
    EXPECT_EQ(dlg.GetTimer(4)->interval(), 1000);
    EXPECT_EQ(dlg.GetTimer(7)->interval(), 300000);

    // The update check waits for the report layout to go.
    int nChecks = 0;
    dlg.m_hooks.fnStartCheckNewVersion = [&] { ++nChecks; };
    m_bReport = true;
    // While the report covers the map the tick does nothing and leaves the timer running, so the
    // check is only put off. Once it has been made, the timer stops itself.
    dlg.OnTimer(3);
    EXPECT_EQ(nChecks, 0);
    EXPECT_TRUE(dlg.GetTimer(3)->isActive());
    m_bReport = false;
    dlg.OnTimer(3);
    EXPECT_EQ(nChecks, 1);
    EXPECT_FALSE(dlg.GetTimer(3)->isActive());

    // Selection from a map object: vehicles, trackers and controls; other kinds answer 0.
    const CTreeCursor was = dlg.View().m_curItem;
    EXPECT_EQ(dlg.Relay().OnSelectNode(0, m_pDb->FindRover(10)->GetVisObject()), 0);
    EXPECT_EQ(dlg.Relay().OnSelectNode(3, m_pDb->FindRover(10)->GetVisObject()), 0);
    EXPECT_EQ(dlg.View().m_curItem, was);
    // Kind 1 covers vehicles and trackers, and kind 2 controls. The object passed is looked up
    // among the nodes of that kind.
    EXPECT_EQ(dlg.Relay().OnSelectNode(1, m_pDb->FindRover(10)->GetVisObject()), 1);
    EXPECT_EQ(CGpsTreeView::NodeOf(dlg.View().m_curItem), m_pDb->FindRover(10));
    // The panel's current item and the row selected in the tree move together.
    EXPECT_EQ(Tree().GetSelectedItem(), dlg.View().m_curItem);
    EXPECT_EQ(dlg.Relay().OnSelectNode(1, m_pDb->FindPhone(20)->GetVisObject()), 1);
    EXPECT_EQ(CGpsTreeView::NodeOf(dlg.View().m_curItem), m_pDb->FindPhone(20));
    CGpsAbstractControl* pCtrl = m_pDb->GetCtrlPtSets()[0]->m_aChildren[0].get();
    EXPECT_EQ(dlg.Relay().OnSelectNode(2, pCtrl->GetVisObject()), 1);
    EXPECT_EQ(CGpsTreeView::NodeOf(dlg.View().m_curItem), pCtrl);

    // The tile timer restarts on the database's message.
    dlg.GetTimer(7)->stop();
    // Called as the engine would call it; the timer was stopped just before, so running again
    // proves the restart.
    m_pDb->GetEngineSteps().m_hooks.fnRestartOsmTimer();
    EXPECT_TRUE(dlg.GetTimer(7)->isActive());

    // Item tips are cut to 79 characters.
    Tree().GetRootItem().SetText(QString(100, QChar(u'ж')));
    EXPECT_EQ(CGpsTreeView::GetItemTip(Tree().GetRootItem()), QString(79, QChar(u'ж')));

    // Destroying the panel of an account that is not shared saves the database.
    QFile::remove(DbFile());
    // The database file was deleted first, so the file found afterwards was written while the
    // panel was being destroyed.
    m_pDlg.reset();
    EXPECT_TRUE(QFile::exists(DbFile()));
}

TEST_F(GpsDlgTest, CommentTipsShowWholeOtherTipsKeepTheLabel)
{
    FirmsContent c;
    c.firms = {Group(1, "G", {Rover(10, 1, "Truck"), Rover(11, 1, "Van")})};
    c.phoneSets = {GroupRecord(3, 1, 5, "P", {Rover(20, 1, "Phone")})};
    CGpsDlg& dlg = Open(c);
    // A comment of 200 characters in words, with something that would read as markup.
    QString comment;
    // Words are added until there are at least 200 characters. The text is then cut to 196, and
    // the 4 characters of "<b>&" bring it to exactly 200, well past the limit of 79 for labels.
    for (int i = 0; comment.size() < 200; ++i)
        comment += QStringLiteral("слово%1 ").arg(i);
    comment = comment.left(196) + QStringLiteral("<b>&");
    ASSERT_EQ(comment.size(), 200);
    m_pDb->FindRover(10)->m_strComment = comment;
    m_pDb->FindPhone(20)->m_strComment = QStringLiteral("Курьер");
    m_pDb->FindRover(11)->m_strComment.clear();
    // The comments were changed after Open, so the tree is filled again. The cursors are taken
    // only afterwards, because a refill replaces the items.
    dlg.View().FillTree();
    const CTreeCursor group = Tree().GetRootItem();
    const CTreeCursor truck = dlg.View().FindNodeItem(m_pDb->FindRover(10), {}, true);
    const CTreeCursor van = dlg.View().FindNodeItem(m_pDb->FindRover(11), {}, true);
    const CTreeCursor phone = dlg.View().FindNodeItem(m_pDb->FindPhone(20), {}, true);
    ASSERT_TRUE(truck && van && phone);
    EXPECT_EQ(CGpsTreeView::GetItemTip(truck), comment);
    EXPECT_EQ(CGpsTreeView::GetItemTip(phone), "Курьер");
    // Without a comment, and on a group, the label (cut to 79).
    van.SetText(QString(100, QChar(u'ю')));
    // An empty comment does not count as one, so the tip falls back to the label and its limit.
    EXPECT_FALSE(CGpsTreeView::IsCommentTip(van));
    EXPECT_EQ(CGpsTreeView::GetItemTip(van), QString(79, QChar(u'ю')));
    group.SetText(QString(90, QChar(u'г')));
    EXPECT_FALSE(CGpsTreeView::IsCommentTip(group));
    EXPECT_EQ(CGpsTreeView::GetItemTip(group), QString(79, QChar(u'г')));

    // Hovering the vehicle's label shows the whole comment in lines of at most 300 pixels.
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QWidget* pViewport = Tree().viewport();
    Tree().expandAll();
    Tree().scrollToItem(truck.GetItem());
    const QRect rcItem = Tree().visualItemRect(truck.GetItem());
    ASSERT_FALSE(rcItem.isEmpty());
    // A point on the label of the item's row.
    QPoint pt;
    // Walks along the row until the hit test reports this item's label. The loop ends at the first
    // hit because pt is then no longer null.
    for (int x = rcItem.left(); x < rcItem.right() && pt.isNull(); ++x)
    {
        unsigned flags = 0;
        if (Tree().HitTest(QPoint(x, rcItem.center().y()), &flags) == truck && (flags & TVHT_ONITEMLABEL))
            pt = QPoint(x + 2, rcItem.center().y());
    }
    ASSERT_FALSE(pt.isNull());
    // Sends the event Qt sends when the pointer rests, so the test does not depend on the real
    // mouse.
    QHelpEvent help(QEvent::ToolTip, pt, pViewport->mapToGlobal(pt));
    QApplication::sendEvent(pViewport, &help);
    ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 20000));
    // The tip is rich text. Reading it back as plain text shows that "<b>&" reached the user as
    // characters and was not taken for markup.
    QTextDocument doc;
    doc.setHtml(QToolTip::text());
    const QStringList lines = doc.toPlainText().split(QChar(u'\n'));
    EXPECT_GT(lines.size(), 1);
    // Lines are broken only at spaces, so joining them with a space must give the comment back
    // with nothing lost.
    EXPECT_EQ(lines.join(QChar(u' ')), comment.trimmed());
    // Measured in the font the tip is drawn with; the width of a line in another font would prove
    // nothing.
    for (const QString& line : lines)
        EXPECT_LE(QFontMetrics(QToolTip::font()).horizontalAdvance(line), CGpsTreeView::c_nCommentTipWidth) << line.toStdString();
    QToolTip::hideText();
}

TEST_F(GpsDlgTest, TrackerNumbersTheAccountHoldsAreRefused)
{
    FirmsContent c;
    c.firms = {Group(1, "G", {Rover(10, 1, "Truck")})};
    c.phoneSets = {GroupRecord(3, 1, 5, "P", {Rover(20, 1, "Phone")})};
    CGpsDlg& dlg = Open(c);
    // Vehicles and trackers share one range of numbers here: 10 belongs to a vehicle and 20 to a
    // tracker, and both are refused. 11 is free and brings up no message, hence two boxes.
    EXPECT_TRUE(dlg.Commands().RefuseDuplicateTracker(10));
    EXPECT_TRUE(dlg.Commands().RefuseDuplicateTracker(20));
    EXPECT_FALSE(dlg.Commands().RefuseDuplicateTracker(11));
    ASSERT_EQ(m_boxes.size(), 2u);
    EXPECT_TRUE(m_boxes[1].contains("20"));
}

TEST_F(GpsDlgTest, SharedAccountPanelSavesDataFilesButNotTheDatabase)
{
    FirmsContent c;
    c.firms = {Group(1, "G", {Rover(10)})};
    Open(c);
    // Replaced only after Open, so the panel starts as a local one; the hook is asked again when
    // the panel is destroyed.
    m_pDlg->m_hooks.fnSharedAccount = [] { return true; };
    QFile::remove(DbFile());
    m_pDlg.reset();
    EXPECT_FALSE(QFile::exists(DbFile()));
}

// ---- the engine through the panel, against the fake service

class GpsDlgEngineTest : public FakeGisSuite<GpsDlgTest>
{
protected:
    // One fake service serves the whole suite; SetUp brings it back to a known state before each
    // test.
    static void SetUpTestSuite()
    {
        EnsureTrackdbTestApp();
        StartSuiteFake(s_fake, {.signKey = c_signKey, .strNamespace = c_namespace});
    }

    void SetUp() override
    {
        GpsDlgTest::SetUp();
        ASSERT_NE(s_fake, nullptr);
        // Clears what an earlier test left. Then the two trackers these tests use are registered
        // with the password that Rover writes into its records by default.
        s_fake->Control({{"op", "reset"}});
        s_fake->Control({{"op", "add_tracker"}, {"id", 10}, {"password", "pw"}});
        s_fake->Control({{"op", "add_tracker"}, {"id", 12}, {"password", "pw"}});
    }
    void TearDown() override
    {
        if (m_pDb) {
            // The engine has to stop while the fake still answers and before the base class
            // deletes the database.
            EXPECT_TRUE(m_pDb->StopHttpEngine(true));
        }
        GpsDlgTest::TearDown();
        s_fake->Control({{"op", "release"}});
    }
    // The keys of the fake, before the database opens its session.
    static void SetKeys(CGpsDb& db)
    {
        // Must run before the database is opened, because its session takes the keys from the
        // context.
        CServiceContext context;
        context.signKey = c_signKey;
        context.strSoapNamespace = c_namespace;
        db.SetServiceContext(context);
    }
    // Points an open database at the fake and shortens the engine's waits to milliseconds, so that
    // several rounds fit into a test. Call it before the engine starts.
    void Prepare(CGpsDb& db)
    {
        db.SetGisServer(s_fake->Server());
        CGpsEngineTimes t;
        t.nPollMs = 50;
        t.nCatchUpMs = 1;
        t.nIdleMs = 100;
        t.nFailureMs = 300;
        t.nReloginMs = 5;
        db.GetEngine().SetTimes(t);
        db.GetEngineSteps().m_strStartDir = Dir();
    }
    // Counts the requests of one type received since the reset, so a test can wait for the engine
    // to make progress. A request without a type counts as -1 and does not match.
    size_t Count(int nType)
    {
        size_t n = 0;
        for (const json& r : s_fake->Received())
            if (r.value("method", "") == "GisPipe3" && r.contains("summary") && r["summary"].value("type", -1) == nType)
                ++n;
        return n;
    }
};

TEST_F(GpsDlgEngineTest, EngineStartsOnTheSecondTickAndStepsRunThroughThePanel)
{
    FirmsContent c;
    c.firms = {Group(1, "G", {Rover(10)})};
    m_pDb = std::make_unique<CGpsDb>(&m_map, nullptr);
    // The steps of Open() are written out here, because the keys go in before the database is
    // opened and the server after it.
    SetKeys(*m_pDb);
    ASSERT_TRUE(OpenWith(*m_pDb, FirmsFile(c)));
    Prepare(*m_pDb);
    // The mark of the first tick is shared by all panels in the process. Without the reset, a
    // panel of an earlier test would have used it up and the engine would start one tick early.
    ResetGpsDlgFirstTick();
    m_pDlg = std::make_unique<CGpsDlg>(m_pDb.get());
    m_pDlg->m_hooks.fnSharedAccount = [] { return false; };
    ASSERT_TRUE(m_pDlg->OnInitDialog());
    // The panel registers its tree's observer with the database, so changes made by the engine
    // reach the items.
    EXPECT_EQ(m_pDb->GetNodeObserver(), m_pDlg->View().Observer());

    // The ticks are given by hand. The first leaves the engine stopped and the timer running, the
    // second starts the engine and stops the timer.
    m_pDlg->OnTimer(4);
    EXPECT_FALSE(m_pDb->GetEngine().IsRunning());
    EXPECT_TRUE(m_pDlg->GetTimer(4)->isActive());
    m_pDlg->OnTimer(4);
    EXPECT_TRUE(m_pDb->GetEngine().IsRunning());
    EXPECT_FALSE(m_pDlg->GetTimer(4)->isActive());
    // Login (step 0), its reply and the map request (1), received data (2).
    ASSERT_TRUE(PumpUntil([&] { return Count(19) >= 2; }));
    EXPECT_EQ(m_pDb->FindRover(10)->m_nLinkState, 2);
    // The indicator does not follow the engine by itself; this timer brings its state up to date.
    m_pDlg->OnTimer(1);
    EXPECT_EQ(m_pDlg->GetConInd()->GetState(), 2);

    // A second panel in the same process starts it on its first tick.
    ASSERT_TRUE(m_pDb->StopHttpEngine(true));
    CGpsDlg second(m_pDb.get());
    second.m_hooks.fnSharedAccount = [] { return false; };
    ASSERT_TRUE(second.OnInitDialog());
    // The process has had its first tick already, so a new panel does not wait for a second one.
    second.OnTimer(4);
    EXPECT_TRUE(m_pDb->GetEngine().IsRunning());
}

TEST_F(GpsDlgEngineTest, AMergeArrivingWhileAModalDialogIsOpenWaitsForIt)
{
    FakeAccountService service;
    FirmsContent c;
    c.firms = {Group(1, "G", {Rover(10)})};
    service.firms = FirmsFile(c);
    service.nRevision = 7;
    m_pDb = std::make_unique<CGpsDb>(&m_map, nullptr);
    SetKeys(*m_pDb);
    m_pDb->GetShareInfo()->m_bShared = true;
    m_pDb->GetShareInfo()->m_strAccount = QStringLiteral("org");
    m_pDb->GetShareInfo()->m_strAccountPassword = QStringLiteral("secret");
    QDir().mkpath(DataDir());
    ASSERT_TRUE(m_pDb->Open(DataDir(), GeoFile(), nullptr, false, nullptr));
    Prepare(*m_pDb);
    m_pDlg = std::make_unique<CGpsDlg>(m_pDb.get());
    m_pDlg->m_hooks.fnSharedAccount = [] { return true; };
    m_pDlg->m_hooks.fnIsReportLayout = [] { return false; };
    ASSERT_TRUE(m_pDlg->OnInitDialog());
    m_pDb->StartHttpEngine();
    // Waits until the engine is running its rounds, so the change below meets it in normal work.
    ASSERT_TRUE(PumpUntil([&] { return Count(19) >= 1; }));

    // The service's copy gains vehicle 12 while a command holds a node across its dialog.
    FirmsContent changed = c;
    changed.firms = {Group(1, "G", {Rover(10), Rover(12)})};
    // The content changes here but the revision is still 7; it is raised only once the dialog is
    // open.
    service.firms = FirmsFile(changed);
    // Starts as true so that the check below fails if the code inside the dialog never ran.
    bool bSeenWhileOpen = true;
    {
        // Marks the program as busy for as long as the block lasts. Its end releases the merge, so
        // the wait for vehicle 12 has to come after the block.
        CGpsDlg::CBusyMark busy;
        QDialog dlg;
        // A timer of zero runs once the dialog's event loop has started, that is, inside exec().
        QTimer::singleShot(0, &dlg, [&] {
            const size_t n = Count(19);
            service.nRevision = 8;
            // Three more rounds while the dialog is open show that the engine kept working and
            // that the new vehicle was held back rather than not yet fetched.
            EXPECT_TRUE(PumpUntil([&] { return Count(19) >= n + 3; }));
            bSeenWhileOpen = m_pDb->FindRover(12) != nullptr;
            dlg.accept();
        });
        dlg.exec();
    }
    EXPECT_FALSE(bSeenWhileOpen);
    ASSERT_TRUE(PumpUntil([&] { return m_pDb->FindRover(12) != nullptr; }));
    // The merge that was put off reaches the tree as well as the database.
    EXPECT_TRUE(m_pDlg->View().FindNodeItem(m_pDb->FindRover(12), {}, true));
    m_pDb->StopHttpEngine(true);
    m_pDb->GetShareInfo()->m_bShared = false;
}

namespace {

// The map model's vehicles as the map creates them; controls stay fakes.
}  // namespace

TEST_F(GpsDlgTest, RightButtonOnAVehiclesTipSelectsItsItemAndShowsTheRoverPopup)
{
    // The objects must be real ones here, because their own mouse handling is what the test
    // drives.
    UseOtherMap<RealRoverMap>();
    FirmsContent c;
    c.firms = {Group(1, "G", {Rover(10), Rover(11)})};
    c.phoneSets = {GroupRecord(3, 1, 5, "P", {Rover(20)})};
    c.ctrlSets = {CtrlSet(1, "S", {CtrlPoint(3, W("А"))})};
    CGpsDlg& dlg = Open(c);
    EXPECT_EQ(CVisGpsAbstractControl::s_menuRef.nPopup, POPUP_CTRLPT);
    EXPECT_EQ(CVisGpsRover::s_menuRef.nMenu, 138);
    EXPECT_EQ(CVisGpsRover::s_menuRef.nPopup, POPUP_ROVER);
    // The references are static and shared by all objects of the class, so a copy made for the
    // tooltip finds the panel without being told.
    EXPECT_EQ(CVisGpsRover::s_menuRef.pWnd, &dlg.Relay());

    // The tooltip holds copies of the objects: they find their vehicle's item by id.
    for (uint32_t id : {11u, 20u})
    {
        // Number 20 is a tracker and is looked up in its own list; both kinds have the same class
        // of object.
        CGpsRoverInfo* pNode = id == 20 ? m_pDb->FindPhone(id) : m_pDb->FindRover(id);
        auto* pObject = dynamic_cast<CVisGpsRover*>(pNode->GetVisObject());
        ASSERT_NE(pObject, nullptr);
        const std::unique_ptr<CVisObject> pCopy = pObject->Clone();
        m_lastMenu.clear();
        const QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(50, 60), Qt::RightButton,
                                Qt::RightButton, Qt::NoModifier);
        const QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(50, 60), Qt::RightButton,
                                  Qt::NoButton, Qt::NoModifier);
        // The press selects the item and the release shows the popup. The order matters, because
        // the popup is built for the current item.
        EXPECT_TRUE(pCopy->OnMouseMessage(&press, nullptr, 0));
        EXPECT_EQ(CGpsTreeView::NodeOf(dlg.View().m_curItem), pNode);
        EXPECT_EQ(Tree().GetSelectedItem(), dlg.View().m_curItem);
        EXPECT_TRUE(pCopy->OnMouseMessage(&release, nullptr, 0));
        ASSERT_FALSE(m_lastMenu.empty());
        // "(off)" because this test does not install the dialogs' commands; copying the
        // coordinates is the panel's own and stays enabled.
        EXPECT_EQ(m_lastMenu.front(), "Траектория движения... (off)");
        EXPECT_EQ(m_lastMenu.back(), "Копировать координаты");
    }
    // A copy of a vehicle the tree does not show selects nothing.
    CVisGpsRover stranger;
    stranger.m_nRoverId = 99;
    stranger.m_nOverlayKind = GPSVIS_ROVER;
    EXPECT_EQ(dlg.Relay().SelectMapObjectNode(1, &stranger), 0);
    // The number has to match as well as the kind: 99 is unknown, and kind 3 is not one that can
    // be selected.
    EXPECT_EQ(dlg.Relay().SelectMapObjectNode(3, &stranger), 0);
    // A tracker's copy is not a vehicle's of the same number.
    stranger.m_nRoverId = 20;
    EXPECT_EQ(dlg.Relay().SelectMapObjectNode(1, &stranger), 0);

    // A control's copy finds the item of its node.
    CGpsAbstractControl* pCtrl = m_pDb->GetCtrlPtSets()[0]->m_aChildren[0].get();
    CVisGpsCtrlPt point;
    point.SetNode(pCtrl);
    // A control is found through the node it points to, not by a number as vehicles are.
    EXPECT_EQ(dlg.Relay().SelectMapObjectNode(2, &point), 1);
    EXPECT_EQ(CGpsTreeView::NodeOf(dlg.View().m_curItem), pCtrl);
    // An object of the wrong class for the kind asked is refused with 0 and not misread, in both
    // directions.
    EXPECT_EQ(dlg.Relay().SelectMapObjectNode(2, &stranger), 0);
    EXPECT_EQ(dlg.Relay().SelectMapObjectNode(1, &point), 0);
    EXPECT_TRUE(dlg.Relay().TrackMapObjectPopup(138, POPUP_CTRLPT, QPoint(1, 1)));
    EXPECT_EQ(m_lastMenu.front(), "Отчет... (off)");
    // Only the menu number the panel has given out, 138, is accepted.
    EXPECT_FALSE(dlg.Relay().TrackMapObjectPopup(139, POPUP_CTRLPT, QPoint(1, 1)));

    m_pDlg.reset();
    // The panel takes its address back on the way out; otherwise objects that live on would call a
    // relay that is gone.
    EXPECT_EQ(CVisGpsRover::s_menuRef.pWnd, nullptr);
    EXPECT_EQ(CVisGpsAbstractControl::s_menuRef.pWnd, nullptr);
}

TEST_F(GpsDlgTest, AnimationTicksTheQueryAndRunsThePlayerOnIt)
{
    UseOtherMap<RealRoverMap>();
    FirmsContent c;
    c.firms = {Group(1, "G", {Rover(10, 1, "Truck", QueryRecord(3, 0, 1, 1000, 2000, 0, 0, 0), 1)})};
    CGpsDlg& dlg = Open(c);
    CGpsRoverInfo* pRover = m_pDb->FindRover(10);
    const CTreeCursor queryItem = Item(pRover).GetChild();
    ASSERT_EQ(CGpsTreeView::NodeOf(queryItem)->m_nKind, GPSNODE_CONDITION);
    EXPECT_EQ(CGpsTreeView::NodeOf(queryItem)->m_nCheck, 0);
    int nRuns = 0;
    // The hook takes the place of the player's window and checks what the player was given while
    // the command is still at work.
    dlg.m_hooks.fnRunPlayer = [&](CAnimateHistDlg& player) {
        ++nRuns;
        EXPECT_EQ(player.GetRoverNode(), pRover);
        EXPECT_EQ(player.GetQueryNode(), CGpsTreeView::NodeOf(queryItem));
        // The merge waits while the player holds the nodes.
        EXPECT_TRUE(CGpsDlg::IsBusy());
    };
    dlg.View().m_curItem = queryItem;
    EXPECT_TRUE(dlg.OnCommand(ECommand::AnimateHistory));
    EXPECT_EQ(nRuns, 1);
    // The query started unchecked. The command checks it so that its history is shown while it
    // plays, and it stays checked.
    EXPECT_EQ(CGpsTreeView::NodeOf(queryItem)->m_nCheck, 1);
    EXPECT_FALSE(CGpsDlg::IsBusy());
    // On anything but a history query: nothing.
    dlg.View().m_curItem = Item(pRover);
    dlg.OnCommand(ECommand::AnimateHistory);
    EXPECT_EQ(nRuns, 1);
}

namespace {

// One map unit is a millionth of a degree added to 37 and 55: x 24000 and y 36000 give longitude
// 37.024 and latitude 55.036, which the test of copied coordinates relies on.
CMapEpoch MapFix(int32_t t, int32_t x, int32_t y)
{
    CMapEpoch e;
    e.t = CTime32(t);
    e.x = x;
    e.y = y;
    e.lon = 37.0f + float(x) / 1000000;
    e.lat = 55.0f + float(y) / 1000000;
    return e;
}

// Fixes every 30 s from t0 along a street running east, leg by leg: parked (false) or
// driving at 10 m/s (true).
std::vector<CMapEpoch> Legs(int32_t t0, std::initializer_list<std::pair<bool, int>> legs)
{
    std::vector<CMapEpoch> a;
    double metres = 0;
    int32_t t = t0;
    for (const auto& [bMoving, n] : legs)
        for (int i = 0; i < n; ++i)
        {
            // The first fix is the start itself. Each later one adds 30 s, and 300 m when driving.
            // {false, 2}, {true, 1} gives t0, t0 + 30 and t0 + 60 at x 100000, 100000 and 100300.
            if (!a.empty())
            {
                t += 30;
                metres += bMoving ? 300 : 0;
            }
            CMapEpoch e;
            e.t = CTime32(t);
            // About 62800 m make one degree of longitude at this latitude; x counts the metres
            // directly.
            e.lon = float(37.5 + metres / 62800.0);
            e.lat = 55.75f;
            e.x = int32_t(100000 + metres);
            e.y = 200000;
            a.push_back(e);
        }
    return a;
}

}  // namespace

TEST_F(GpsDlgTest, SegmentItemsMarkAndShowTheirSegmentAndCoordinatesAreCopied)
{
    UseOtherMap<RealRoverMap>();
    FirmsContent c;
    c.firms = {Group(1, "G", {Rover(10, 1, "Truck", QueryRecord(3, 1, 1, 1000, 2000, 0, 0, 0), 1)})};
    CGpsDlg& dlg = Open(c);
    FakeMapView view;
    // The hook hands out a fake view that records the rectangles it is asked to show.
    dlg.m_hooks.fnMapView = [&view] { return &view; };
    CGpsRoverInfo* pRover = m_pDb->FindRover(10);
    auto* pObject = dynamic_cast<CVisGpsRover*>(pRover->GetVisObject());
    ASSERT_NE(pObject, nullptr);
    // The segments refer to these fixes by index, with both ends included, so the drive (0 to 1)
    // and the stop (1 to 2) share the middle fix.
    pRover->GetTrack()->m_aHistory = {MapFix(1000, 20000, 30000), MapFix(1100, 24000, 36000), MapFix(1200, 24000, 36000)};
    CTrajSegment move = Segment(1000, 1100, CTrajSegment::TS_MOVE, 1);
    move.nID = 1;
    move.nEpoch0 = 0;
    move.nEpoch1 = 1;
    CTrajSegment park = Segment(1100, 1200, CTrajSegment::TS_PARKING, 0);
    park.nID = 2;
    park.nEpoch0 = 1;
    park.nEpoch1 = 2;
    park.ptMapAvg = QPoint(24000, 36000);
    pRover->GetTrack()->m_aSegments = {move, park};
    const CTreeCursor roverItem = Item(pRover);
    // History and segments were put straight into the track, so the items have to be refreshed
    // before they can be used.
    dlg.View().UpdateRoverItem(roverItem);
    const CTreeCursor moveItem = roverItem.GetChild().GetChild();
    ASSERT_EQ(CGpsTreeView::NodeOf(moveItem), &pRover->GetTrack()->m_aSegments[0]);

    // Inside the view: the marker, and the view stays.
    dlg.Commands().OnSegmentClick(moveItem);
    ASSERT_EQ(pObject->m_aMarkers.size(), 1u);
    // Kind 1 marks a driven segment by its number; the stop further down gets kind 2 and a
    // position.
    EXPECT_EQ(pObject->m_aMarkers[0].nKind, 1);
    EXPECT_EQ(pObject->m_aMarkers[0].nSegment, 1);
    ASSERT_EQ(view.shown.size(), 1u);
    // Asking for the rectangle already in view is how the view is told to stay where it is.
    EXPECT_EQ(view.shown[0], view.view);
    // Not in view: the segment's rectangle grown by 10000.
    view.view = {0, 0, 22000, 100000};
    dlg.Commands().OnSegmentClick(moveItem);
    // The segment covers 4000 by 6000 from (20000, 30000). 10000 more on each side gives the
    // corner (10000, 20000) and the size 24000 by 26000. The view ends at x 22000, short of the
    // segment's 24000, so it has to move.
    EXPECT_EQ(view.shown.back(), (CMapRect{10000, 20000, 24000, 26000}));
    // The click on the label reaches it through the tree.
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // Each level above the segment must be open before its row has a rectangle.
    roverItem.GetParent().Expand(true);
    roverItem.Expand(true);
    roverItem.GetChild().Expand(true);
    Tree().scrollToItem(moveItem.GetNext().GetItem());
    QApplication::processEvents();
    const CTreeCursor parkItem = moveItem.GetNext();
    QRect rc = Tree().visualItemRect(parkItem.GetItem());
    ASSERT_FALSE(rc.isEmpty());
    view.shown.clear();
    // Three pixels in from the right end lie on the label and not on the box, so the click shows
    // the segment instead of toggling it.
    dlg.View().OnTreeClick(QPoint(rc.right() - 3, rc.center().y()));
    // Still one marker: the new one replaces the marker of the drive.
    ASSERT_EQ(pObject->m_aMarkers.size(), 1u);
    EXPECT_EQ(pObject->m_aMarkers[0].nKind, 2);
    EXPECT_EQ(pObject->m_aMarkers[0].ptMap, QPoint(24000, 36000));
    ASSERT_EQ(view.shown.size(), 1u);
    // A double click shows the segment's bounds.
    view.shown.clear();
    rc = Tree().visualItemRect(moveItem.GetItem());
    dlg.Commands().OnTreeDblClk(QPoint(rc.right() - 3, rc.center().y()));
    ASSERT_EQ(view.shown.size(), 1u);
    // The bounds grow by a tenth on each side: 4000 gives 400 and 6000 gives 600, so the size
    // becomes 4800 by 7200.
    EXPECT_EQ(view.shown[0], (CMapRect{20000 - 400, 30000 - 600, 4000 + 800, 6000 + 1200}));

    // The stop selected on the map: its first record's position, latitude first.
    pObject->m_nSelKind = 2;
    // This is the place in the list and not the segment's number: 1 is the stop, whose nID is 2.
    // Its first fix is the middle one.
    pObject->m_nSelIndex = 1;
    dlg.View().m_curItem = roverItem;
    const QString text = dlg.Commands().OnCopyCoordinates();
    // The decimal points become commas, which is why the two numbers are parted by a semicolon.
    EXPECT_EQ(text, QString::asprintf("%.7f;%.7f", double(55.036f), double(37.024f)).replace('.', ','));
    EXPECT_EQ(QApplication::clipboard()->text(), text);
    EXPECT_TRUE(dlg.HasCommand(ECommand::CopyCoordinates));
}

TEST(ControllerMapView, TheRectangleInViewLeavesTheViewAsItIs)
{
    // This test has no fixture to create the application, and a QWidget cannot exist without one.
    // When another test has already made it, that one is used.
    if (!QCoreApplication::instance())
    {
        // Static, because QApplication keeps a reference to argc and argv for as long as it lives.
        static int argc = 1;
        static char name[] = "test_tree";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);  // lives for the whole process
    }
    QWidget widget;
    CMapController controller(&widget);
    controller.OnSize(QSize(500, 300));
    CControllerMapView view;
    view.pController = &controller;
    int nChanged = 0;
    view.fnChanged = [&] { ++nChanged; };
    // Closer than the largest scale a fit chooses, at a scale that does not divide the client.
    controller.SetView(QPoint(1000, 2000), 0.5f);
    // Feeds the view its own rectangle. A fit computed anew would choose another scale, so the
    // view must notice that nothing is to be done.
    view.ShowRect(view.GetViewRect(), {});
    EXPECT_EQ(controller.GetScale(), 0.5f);
    EXPECT_EQ(controller.GetOrigin(), QPoint(1000, 2000));
    controller.SetView(QPoint(1000, 2000), 0.0123f);
    // Repeated, because a rounding error too small to see once would add up over several calls.
    for (int i = 0; i < 5; ++i)
        view.ShowRect(view.GetViewRect(), {});
    EXPECT_EQ(controller.GetScale(), 0.0123f);
    EXPECT_EQ(controller.GetOrigin(), QPoint(1000, 2000));
    // One call and five more. The change is announced even when the view stays, so the count grows
    // all the same.
    EXPECT_EQ(nChanged, 6);
    // Another rectangle is shown.
    view.ShowRect({0, 0, 50000, 30000}, {});
    // 50000 units over 500 pixels and 30000 over 300 both give 0.01, so the rectangle fits
    // exactly.
    EXPECT_EQ(controller.GetScale(), 0.01f);
    EXPECT_EQ(nChanged, 7);
}

TEST_F(GpsDlgTest, SegmentItemsOfAReplacedListNameNothingAndAreFilledAgainWhenUsed)
{
    UseOtherMap<RealRoverMap>();
    // The query runs from a minute before t0 to a day after it, so all the legs made below fall
    // inside.
    const int32_t t0 = 1362477600;
    FirmsContent c;
    c.firms = {Group(1, "G", {Rover(10, 1, "Truck", QueryRecord(3, 1, 1, t0 - 60, t0 + 86400, 0, 0, 0), 1)}),
               Group(2, "H", {})};
    CGpsDlg& dlg = Open(c);
    CTreeCtrlEx& tree = Tree();
    CGpsRoverInfo* pRover = m_pDb->FindRover(10);
    auto* pObject = dynamic_cast<CVisGpsRover*>(pRover->GetVisObject());
    ASSERT_NE(pObject, nullptr);
    auto* pQuery = static_cast<CGpsCondition*>(CGpsTreeView::NodeOf(Item(pRover).GetChild()));
    ASSERT_EQ(pQuery->m_nKind, GPSNODE_CONDITION);
    CRoverTrack* pTrack = pRover->GetTrack();
    // Replaces the track's history and splits it anew, as new data would. The list of segments is
    // rebuilt, so items that named the old ones are out of date until they are refilled.
    auto segment = [&](std::initializer_list<std::pair<bool, int>> legs) {
        pTrack->ClearHistory();
        pTrack->m_aHistory = Legs(t0, legs);
        // One entry for each fix, so that the object's drawing data matches the new history in
        // length.
        pObject->m_aDrawnHistory.assign(pTrack->m_aHistory.size(), -1);
        pTrack->SplitIntoSegments(5, 5, nullptr, pQuery);
    };
    // The texts the query's items should have at this moment: the segments in order, then the
    // total.
    auto present = [&] {
        std::vector<QString> names;
        for (const CTrajSegment& s : pRover->GetTrack()->m_aSegments)
            names.push_back(s.GetName());
        names.push_back(pQuery->trajTotal.GetName());
        return names;
    };
    const auto oneTrip = {std::pair{false, 20}, std::pair{true, 20}, std::pair{false, 20}};

    segment(oneTrip);
    // Parked, driven, parked: each leg becomes a segment of its own.
    ASSERT_EQ(pRover->GetTrack()->m_aSegments.size(), 3u);
    dlg.View().UpdateRoverItem(Item(pRover));
    EXPECT_EQ(Texts(Item(pRover).GetChild()), present());
    EXPECT_EQ(CGpsTreeView::NodeOf(Item(pRover).GetChild().GetChild().GetNext()), &pRover->GetTrack()->m_aSegments[1]);

    // Moved to another group, the vehicle's items still name its segments.
    dlg.View().m_dragItem = Item(pRover);
    dlg.View().m_dropItem = tree.GetRootItem().GetNext();
    ASSERT_TRUE(dlg.View().DropItem());
    // Found again after the drop, because the vehicle now hangs under the other group.
    const CTreeCursor queryItem = Item(pRover).GetChild();
    ASSERT_EQ(queryItem.GetParent().GetParent(), tree.GetRootItem().GetNext());
    EXPECT_EQ(CGpsTreeView::NodeOf(queryItem.GetChild().GetNext()), &pRover->GetTrack()->m_aSegments[1]);

    // A new segmentation (two trips now) replaces the list under the items.
    segment({{false, 20}, {true, 20}, {false, 20}, {true, 10}, {false, 20}});
    ASSERT_EQ(pRover->GetTrack()->m_aSegments.size(), 5u);
    // The tree still has the items of the old three segments while the list now has five.
    CTreeCursor stale = queryItem.GetChild().GetNext();
    // An item of a replaced list answers null instead of an address inside the list that is gone.
    EXPECT_EQ(CGpsTreeView::NodeOf(stale), nullptr);
    ExpectChildNodesAsNodeOf(queryItem);
    // The stale items are drawn without reaching into the list.
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    queryItem.Expand(true);
    // Painting visits each visible item, so it would meet the stale ones.
    EXPECT_FALSE(tree.viewport()->grab().isNull());
    // A click on an old box fills the items from the present list and changes no segment.
    dlg.View().m_curItem = stale;
    dlg.View().OnTreeCheckClick(stale);
    EXPECT_EQ(Texts(queryItem), present());
    // Five segments checked and the total without a box: the click was spent on refilling and
    // toggled nothing.
    EXPECT_EQ(States(queryItem, tree), (std::vector<int>{2, 2, 2, 2, 2, 0}));
    for (const CTrajSegment& s : pRover->GetTrack()->m_aSegments)
        EXPECT_EQ(s.m_nSegCheck, 1);
    EXPECT_FALSE(dlg.View().m_curItem);  // it named a deleted item
    EXPECT_EQ(CGpsTreeView::NodeOf(queryItem.GetChild().GetNext().GetNext().GetNext()), &pRover->GetTrack()->m_aSegments[3]);
    ExpectChildNodesAsNodeOf(queryItem);

    // Cleared history: a real click on an old label, a double click and the right button
    // leave no segment item, toggle nothing and show no popup.
    using Use = std::function<void(const QPoint&)>;
    // Three ways of using an item, put through the same steps; the name tells which one failed.
    const std::pair<const char*, Use> uses[] = {
        {"click", [&](const QPoint& pt) { QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, pt); }},
        {"double click", [&](const QPoint& pt) { dlg.Commands().OnTreeDblClk(pt); }},
        {"right button", [&](const QPoint& pt) { dlg.Commands().OnTreeRClick(pt); }},
    };
    for (const auto& [name, use] : uses)
    {
        // Each round builds its items afresh, since the use before it has removed them.
        segment(oneTrip);
        dlg.View().UpdateRoverItem(Item(pRover));
        // Opens the query and everything above it, so that the segment's row can be hit.
        for (CTreeCursor i = queryItem; i; i = i.GetParent())
            i.Expand(true);
        stale = queryItem.GetChild().GetNext();
        // Lays the rows out at once; otherwise the rectangle could be that of the earlier layout.
        tree.doItemsLayout();
        const QPoint pt = tree.visualItemRect(stale.GetItem()).center();
        unsigned flags = 0;
        // Makes sure that the point is on the label of this very item while it is still valid.
        // Only then is the history cleared under it.
        ASSERT_EQ(tree.HitTest(pt, &flags), stale) << name;
        ASSERT_TRUE(flags & TVHT_ONITEMLABEL) << name;
        pTrack->ClearHistory();
        m_lastMenu.clear();
        dlg.View().m_curItem = stale;
        use(pt);
        // With no history left the refill finds nothing, so the query loses all its items, the
        // total included.
        EXPECT_FALSE(queryItem.GetChild()) << name;
        EXPECT_TRUE(m_lastMenu.empty()) << name;
        EXPECT_FALSE(dlg.View().m_curItem) << name;
    }
}

// A character typed on the tree while an item is current leaves the report layout; '&' (key
// code 38) on a vehicle makes no second item of anything. On an X server the key
// comes through XTest.
TEST_F(GpsDlgTest, ACharacterOnTheCurrentItemLeavesTheReportLayout)
{
    FirmsContent c;
    c.firms = {Group(1, "G", {Rover(7), Rover(8, 1, "Bus")})};
    CGpsDlg& dlg = Open(c);
    int nHidden = 0;
    // Clears m_bReport as hiding the layout would, so a later key finds no report to leave.
    dlg.m_hooks.fnHideReportLayout = [&] {
        ++nHidden;
        m_bReport = false;
    };
    dlg.show();
    dlg.activateWindow();
    // Keys go to the active window only, and to the widget that has the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    CTreeCtrlEx& tree = Tree();
    tree.expandAll();
    tree.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree.hasFocus(); }));
    const bool bX11 = QGuiApplication::platformName() == QLatin1String("xcb");
    CXKeyboard keyboard;
    // The X keyboard is needed only on the xcb platform; elsewhere the keys are made by QTest.
    ASSERT_TRUE(!bX11 || keyboard.IsValid());
    int nKeys = 0;
    struct CKeyCounter : QObject
    {
        int& n;
        explicit CKeyCounter(int& count) : n(count) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            // Counts only presses that carry text, so the Shift that may be needed for '&' is not
            // taken for the character. Returning false lets the tree have the event.
            n += e->type() == QEvent::KeyPress && !static_cast<QKeyEvent*>(e)->text().isEmpty();
            return false;
        }
    } counter(nKeys);
    tree.installEventFilter(&counter);
    // Types one character and waits until the tree has received it. Keys sent through the X server
    // arrive later, so checking at once could come too early.
    auto type = [&](KeySym sym, char ch) {
        const int nBefore = nKeys;
        if (bX11)
            ASSERT_TRUE(keyboard.Type(sym));
        else
            QTest::keyClicks(&tree, QString(QChar::fromLatin1(ch)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return nKeys > nBefore; }));
    };
    const CTreeCursor group = tree.GetRootItem();
    const std::vector<QString> texts = Texts(group);

    // No current item: the report stays.
    dlg.View().m_curItem = {};
    m_bReport = true;
    type(XK_a, 'a');
    // The key did arrive, as the wait in type shows, so the count stays 0 because there was no
    // current item.
    EXPECT_EQ(nHidden, 0);
    // The second vehicle current (a click on it), the report shown: '&' leaves the report.
    const CTreeCursor second = group.GetChild().GetNext();
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(second.GetItem()).center());
    ASSERT_EQ(dlg.View().m_curItem, second);
    type(XK_ampersand, '&');
    EXPECT_EQ(nHidden, 1);
    // The key must not act as a command on the vehicle either: the items and the database are as
    // they were.
    EXPECT_EQ(Texts(group), texts);
    EXPECT_EQ(m_pDb->GetFirms()[0]->m_aRovers.size(), 2u);
    // Without a report there is nothing to leave.
    type(XK_b, 'b');
    EXPECT_EQ(nHidden, 1);
    // The counter is a local object, so it is taken off the tree before it goes out of scope.
    tree.removeEventFilter(&counter);
}

// The groups the dispatcher opened are open again after the tree is filled anew (a sort) and
// after a restart; the others stay closed.
TEST_F(GpsDlgTest, OpenedGroupsStayOpenAcrossARefillAndARestart)
{
    FirmsContent c;
    c.firms = {Group(1, "A", {Rover(7)}), Group(2, "B", {Rover(8, 1, "Bus")}), Group(3, "C", {Rover(9)})};
    // A pointer and not a reference, because the restart below puts another panel in its place.
    CGpsDlg* pDlg = &Open(c);
    // Asks for the tree at each call, so it also works on the panel opened after the restart.
    const auto expanded = [&] {
        std::vector<QString> names;
        for (CTreeCursor g = Tree().GetRootItem(); g; g = g.GetNext())
            if (g.GetItem()->isExpanded())
                names.push_back(g.GetText());
        return names;
    };
    ASSERT_TRUE(expanded().empty());
    pDlg->show();
    pDlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pDlg));
    CTreeCtrlEx& tree = Tree();
    tree.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree.hasFocus(); }));
    // "B" and "C" opened with the arrow key on their rows, "C" closed again.
    const bool bX11 = QGuiApplication::platformName() == QLatin1String("xcb");
    CXKeyboard keyboard;
    ASSERT_TRUE(!bX11 || keyboard.IsValid());
    // Makes the row current, sends the key and waits for the row to open or close, since a key
    // through the X server takes effect later.
    const auto press = [&](const CTreeCursor& item, KeySym sym, Qt::Key key, bool bOpen) {
        tree.setCurrentItem(item.GetItem());
        if (bX11)
            ASSERT_TRUE(keyboard.Type(sym));
        else
            QTest::keyClick(&tree, key);
        ASSERT_TRUE(QTest::qWaitFor([&] { return item.GetItem()->isExpanded() == bOpen; }));
    };
    const CTreeCursor b = tree.GetRootItem().GetNext(), cItem = b.GetNext();
    press(b, XK_Right, Qt::Key_Right, true);
    press(cItem, XK_Right, Qt::Key_Right, true);
    // "C" is opened and closed again, so the test tells the groups open now from those that have
    // been open once.
    press(cItem, XK_Left, Qt::Key_Left, false);
    EXPECT_EQ(expanded(), std::vector<QString>{QStringLiteral("B")});

    // The refill makes new items, which start closed; "B" has to be opened again from what was
    // remembered.
    pDlg->View().FillTree();
    EXPECT_EQ(expanded(), std::vector<QString>{QStringLiteral("B")});

    // The open groups are kept through the ini file, whose edits are written with a delay. They
    // must be on disk before the next panel reads them.
    ASSERT_TRUE(FlushIniFileEdits(10000));
    // Destroyed before Open is called, because Open replaces the database first and the old panel
    // would be left pointing at the deleted one.
    m_pDlg.reset();
    pDlg = &Open(c);
    EXPECT_EQ(expanded(), std::vector<QString>{QStringLiteral("B")});
}
