// Creating groups and sets, moving items and a vehicle group's properties and deletion, chosen
// from the tree's popups of the running program.

#include "support/TreeCommandsFixture.h"

#include "alarms/GpsAlarmSet.h"
#include "history/GpsRoverInfo.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsMapOverlays.h"
#include "trackdb/GpsRouteSet.h"
#include "core/TextUtils.h"
#include "trackdb/GpsEngine.h"
#include "map/VectorMap.h"
#include "overlays/GpsMapOverlays.h"
#include "map/MapOverlayObjects.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>

namespace {

// Runs the tree's popup commands that create, move, rename and delete groups, then compares four
// views of the result: the objects in Db(), the tree's items, the recorded message boxes and,
// where saving matters, a database read back with Reopen(). Dialog steps are queued with OnOpen
// before Choose, because the sheets open and close while Choose runs; two queued steps answer two
// sheets in that order. Boxes() keeps growing during a test, so a later count includes the boxes
// of earlier commands. The tests share the demo data of the fixture and change ids, rights and the
// debug level directly to reach the case they need.
template <class TSets>
std::vector<int64_t> Ids(const TSets& sets)
{
    // Ids are widened to int64_t so that one type of expected vector serves vehicle groups and
    // tracker groups alike.
    std::vector<int64_t> out;
    for (const auto& p : sets)
        out.push_back(int64_t(p->m_nID));
    return out;
}

// Keeps the order of the collection. The callers look a name up with contains, so sets that were
// there before the test do not matter.
template <class TSets>
QStringList Names(const TSets& sets)
{
    QStringList out;
    for (const auto& p : sets)
        out << p->GetName();
    return out;
}

}  // namespace

class GroupCommandsTest : public TreeCommandsTest
{
};

// The next id is one above the highest of both kinds together. With 1, 5 and 7 in use the new
// vehicle group gets 8, although the highest vehicle group is 5, and the tracker group made after
// it gets 9. Counting per kind would give 6 and 8.
TEST_F(GroupCommandsTest, NewGroupsTakeTheNextIdOfBothKindsAndGoBeforeTheControlPointSets)
{
    // Vehicle groups 1 and 5 and a tracker group 7.
    ASSERT_EQ(Db().GetFirms().size(), 2u);
    ASSERT_EQ(Db().GetPhoneSets().size(), 1u);
    ASSERT_FALSE(Db().GetCtrlPtSets().empty());
    // The ids are written straight into the objects, so the tree is filled again afterwards to be
    // built from the changed data.
    Db().GetFirms()[0]->m_nID = 1;
    Db().GetFirms()[1]->m_nID = 5;
    Db().GetPhoneSets()[0]->m_nID = 7;
    Panel().View().FillTree();
    // Two vehicle groups and one tracker group stand in front, so the first control-point set has
    // index 3. The same index is later the place where the first new group must appear.
    const int nFirstSet = RootTexts().indexOf(Db().GetCtrlPtSets().front()->m_strName);
    ASSERT_EQ(nFirstSet, 3);

    // The order of the two passes matters for the expected ids: the vehicle group takes 8 first,
    // which leaves 9 for the tracker group.
    for (bool bPhones : {false, true})
    {
        SCOPED_TRACE(bPhones);
        const uint32_t nTracker = bPhones ? 7001 : 7000;
        AddTracker(nTracker, "pw7", bPhones ? "phone" : "vehicle");
        QString caption;
        // Creating a group of either kind opens two sheets, the name first and then the first
        // member, so two steps are queued. The empty name in the second step is what leads to the
        // default names checked below.
        OnOpen(NameStep(bPhones ? QStringLiteral("Телефоны") : QStringLiteral("Новые"), nullptr, &caption));
        OnOpen(VehicleStep(nTracker, QStringLiteral("pw7"), QString()));
        // The empty cursor stands for no item: a new group does not depend on the item under the
        // popup.
        Choose({}, bPhones ? ECommand::NewPhoneSet : ECommand::NewFirm);
        EXPECT_EQ(caption, bPhones ? QStringLiteral("Новая группа персональных трекеров")
                                   : QStringLiteral("Новая группа транспортных средств"));
        EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(u'\n').toStdString();
    }
    EXPECT_EQ(Ids(Db().GetFirms()), (std::vector<int64_t>{1, 5, 8}));
    EXPECT_EQ(Ids(Db().GetPhoneSets()), (std::vector<int64_t>{7, 9}));
    // Both directly in front of the first control-point set, each with its first member under
    // its default name.
    EXPECT_EQ(RootTexts().mid(nFirstSet, 3), (QStringList{QStringLiteral("Новые"), QStringLiteral("Телефоны"),
                                                          Db().GetCtrlPtSets().front()->m_strName}));
    // The new group is the last of its kind, index 2 of three vehicle groups, and index 1 of two
    // tracker groups further down.
    const CTreeCursor firm = ItemOf(Db().GetFirms()[2].get());
    EXPECT_EQ(ChildTexts(firm), QStringList{QStringLiteral("ТС 7000")});
    EXPECT_EQ(firm.GetImage(), CGpsTreeView::GetNodeImage(Db().GetFirms()[2].get()));
    const CTreeCursor phones = ItemOf(Db().GetPhoneSets()[1].get());
    EXPECT_EQ(ChildTexts(phones), QStringList{QStringLiteral("ТП 7001")});
    EXPECT_EQ(phones.GetChild().GetImage(), CGpsTreeView::GetNodeImage(Db().FindPhone(7001)));
    ASSERT_NE(Db().FindRover(7000), nullptr);
    // A vehicle added while the program runs needs its map object as well as its tree item.
    EXPECT_NE(Db().FindRover(7000)->GetVisObject(), nullptr);

    // Saved: the next start reads both groups and their members.
    std::unique_ptr<CGpsDb> pRead = Reopen();
    // Compared with the same lists as in memory, so a group that was shown but not written would
    // fail here.
    EXPECT_EQ(Ids(pRead->GetFirms()), (std::vector<int64_t>{1, 5, 8}));
    EXPECT_EQ(Ids(pRead->GetPhoneSets()), (std::vector<int64_t>{7, 9}));
    ASSERT_NE(pRead->FindPhone(7001), nullptr);
    EXPECT_EQ(pRead->FindPhone(7001)->m_strPassword, QStringLiteral("pw7"));
    EXPECT_EQ(pRead->GetFirms()[2]->m_strName, QStringLiteral("Новые"));
}

// Numbers are counted separately for each kind, so creating two route sets does not raise the
// first number proposed for control points or notifications.
TEST_F(GroupCommandsTest, SetsProposeNumberedNamesAndGoLast)
{
    // No set of a kind has an id yet: the first proposals; then the next numbers.
    for (auto& p : Db().GetCtrlPtSets())
        p->m_nID = 0;
    for (auto& p : Db().GetRouteSets())
        p->m_nID = 0;
    for (auto& p : Db().GetAlarmSets())
        p->m_nID = 0;
    struct Row
    {
        ECommand command;
        const char* caption;
        const char* proposed;
        const char* typed;
    };
    // The rows build on each other: the second row of a kind expects the number 2 because the row
    // before it created a set. The first proposal differs by kind: control points start with a
    // written 1, routes and notifications start without a number.
    const Row rows[] = {
        {ECommand::NewRouteSet, "Новая группа маршрутов", "Маршруты", "Р1"},
        {ECommand::NewRouteSet, "Новая группа маршрутов", "Маршруты 2", "Р2"},
        {ECommand::NewCtrlPtSet, "Новая группа контрольных точек", "Контрольные точки 1", "КТ"},
        {ECommand::NewAlarmSet, "Новая группа уведомлений", "Уведомления", "У"},
        {ECommand::NewAlarmSet, "Новая группа уведомлений", "Уведомления 2", "У2"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.typed);
        QString proposed, caption, text;
        // The step made by NameStep is called from inside this one, because the explanation has to
        // be read while the sheet is still open; NameStep then types the name and finishes the
        // sheet.
        OnOpen([&](QDialog* pDlg) {
            text = Child<QLabel>(pDlg, "explanation")->text();
            NameStep(QString::fromUtf8(row.typed), &proposed, &caption)(pDlg);
        });
        Choose({}, row.command);
        EXPECT_EQ(caption, QString::fromUtf8(row.caption));
        EXPECT_EQ(proposed, QString::fromUtf8(row.proposed));
        EXPECT_TRUE(text.startsWith(row.command == ECommand::NewAlarmSet
                                        ? QStringLiteral("Вы собираетесь создать новую группу уведомлений")
                                        : QStringLiteral("Для удобства отслеживания")));
        // Last among the root items, with an empty check box and the set's image.
        const CTreeCursor last(Tree().topLevelItem(Tree().topLevelItemCount() - 1), &Tree());
        // The typed name is shown, not the proposal, which proves that the edit box decides the
        // name.
        EXPECT_EQ(last.GetText(), QString::fromUtf8(row.typed));
        EXPECT_EQ(last.GetStateImage(), 1);
        EXPECT_EQ(last.GetImage(), CGpsTreeView::GetNodeImage(CGpsTreeView::NodeOf(last)));
    }
    // Route sets 1 and 2: the next proposal is the third.
    QString proposed;
    // The sheet is cancelled after the proposal is read, so this pass adds no set. The sets made
    // above are called "Р1" and "Р2", so the 3 cannot come from parsing their names.
    OnOpen([&](QDialog* pDlg) {
        proposed = Child<QLineEdit>(pDlg, "groupName")->text();
        Cancel(pDlg);
    });
    Choose({}, ECommand::NewRouteSet);
    EXPECT_EQ(proposed, QStringLiteral("Маршруты 3"));
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(u'\n').toStdString();

    std::unique_ptr<CGpsDb> pRead = Reopen();
    // One set of every kind is looked up, the last one created, to show that the three collections
    // are all written.
    EXPECT_TRUE(Names(pRead->GetRouteSets()).contains(QStringLiteral("Р2")));
    EXPECT_TRUE(Names(pRead->GetAlarmSets()).contains(QStringLiteral("У2")));
    EXPECT_TRUE(Names(pRead->GetCtrlPtSets()).contains(QStringLiteral("КТ")));
}

// The name check is not symmetrical. A new vehicle group is also compared with the control-point
// sets, while a new control-point set is compared with its own kind and may carry the name of a
// vehicle group.
TEST_F(GroupCommandsTest, NamesAreComparedExactlyWithinTheScopeOfTheKind)
{
    const QString ctrlName = Db().GetCtrlPtSets().front()->m_strName;
    const QString firmName = Db().GetFirms().front()->m_strName;
    const size_t nFirms = Db().GetFirms().size();
    const size_t nSets = Db().GetCtrlPtSets().size();
    // A vehicle group named like a control-point set: refused before the second sheet.
    OnOpen(NameStep(ctrlName));
    Choose({}, ECommand::NewFirm);
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Группа с таким именем уже существует")});
    EXPECT_EQ(Db().GetFirms().size(), nFirms);
    // A control-point set named like a vehicle group: accepted; one named like a set: refused.
    OnOpen(NameStep(firmName));
    Choose({}, ECommand::NewCtrlPtSet);
    // One more set than at the start; the refused attempt below must leave this count as it is.
    EXPECT_EQ(Db().GetCtrlPtSets().size(), nSets + 1);
    OnOpen(NameStep(ctrlName));
    Choose({}, ECommand::NewCtrlPtSet);
    EXPECT_EQ(Db().GetCtrlPtSets().size(), nSets + 1);
    // Two refusals so far: the vehicle group and the second control-point set. The accepted set in
    // between added no box.
    EXPECT_EQ(Boxes().size(), 2);
    // Another letter case is another name.
    AddTracker(7100, "pw");
    // This needs a lower-case letter in firmName. Without one toUpper would return the same name,
    // and the test would no longer compare two spellings.
    OnOpen(NameStep(firmName.toUpper()));
    OnOpen(VehicleStep(7100, QStringLiteral("pw"), QStringLiteral("Машина")));
    Choose({}, ECommand::NewFirm);
    ASSERT_EQ(Db().GetFirms().size(), nFirms + 1);
    EXPECT_EQ(Db().GetFirms().back()->m_strName, firmName.toUpper());
    // Still the two boxes from before, so the upper-case name was accepted without a message.
    EXPECT_EQ(Boxes().size(), 2);
}

// The engine is paused when a group is really created, not when the sheets open. The number of
// logins tells the two apart, since a restarted engine logs in again.
TEST_F(GroupCommandsTest, CancellingTheVehicleSheetCreatesNothingAndLeavesTheEngineRunning)
{
    StartEngine();
    // Taken once the engine runs, so its first login is already part of the baseline.
    const int nLogins = EngineLogins();
    const size_t nFirms = Db().GetFirms().size();
    const QStringList roots = RootTexts();
    OnOpen(NameStep(QStringLiteral("Отменённая")));
    // The name from the first sheet has been accepted by now; cancelling the second must drop it
    // without leaving an empty group.
    OnOpen([](QDialog* pDlg) { Cancel(pDlg); });
    Choose({}, ECommand::NewFirm);
    EXPECT_EQ(Db().GetFirms().size(), nFirms);
    EXPECT_EQ(RootTexts(), roots);
    // The engine was never stopped: it goes on polling without a new login.
    const size_t nNow = s_gis->Received().size();
    // Three further requests within 30 seconds show that polling continues; IsRunning alone would
    // not show traffic.
    EXPECT_TRUE(QTest::qWaitFor([&] { return s_gis->Received().size() >= nNow + 3; }, 30000));
    EXPECT_TRUE(Db().GetEngine().IsRunning());
    EXPECT_EQ(EngineLogins(), nLogins);

    // A group that is created pauses it: one more login afterwards.
    AddTracker(7200, "pw");
    OnOpen(NameStep(QStringLiteral("Созданная")));
    OnOpen(VehicleStep(7200, QStringLiteral("pw"), QString()));
    Choose({}, ECommand::NewFirm);
    EXPECT_EQ(Db().GetFirms().size(), nFirms + 1);
    // The new login comes some time after the command has returned, so the test waits for it
    // instead of comparing at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return EngineLogins() > nLogins; }, 30000));
}

TEST_F(GroupCommandsTest, SharedAccountsRefuseGroupsWithoutTheCreateRight)
{
    // The entry under id 0 grants reading and writing but not creating, which is enough to block
    // both commands.
    ShareWithRights({{0, SHARE_RIGHT_READ | SHARE_RIGHT_WRITE}});
    const size_t nFirms = Db().GetFirms().size();
    const size_t nPhoneSets = Db().GetPhoneSets().size();
    // No dialog step is queued for these two commands: the refusal has to come before the name
    // sheet opens.
    Choose({}, ECommand::NewFirm);
    Choose({}, ECommand::NewPhoneSet);
    EXPECT_EQ(Boxes(), (QStringList{QStringLiteral("Нет прав для создания новых групп ТС"),
                                    QStringLiteral("Нет прав для создания новых групп персональных трекеров")}));
    EXPECT_EQ(Db().GetFirms().size(), nFirms);
    EXPECT_EQ(Db().GetPhoneSets().size(), nPhoneSets);
    // Sets need no right.
    const size_t nRouteSets = Db().GetRouteSets().size();
    Db().GetShareInfo()->m_bShared = false;  // the save goes to the local file
    OnOpen(NameStep(QStringLiteral("Маршруты общие")));
    Choose({}, ECommand::NewRouteSet);
    EXPECT_EQ(Db().GetRouteSets().size(), nRouteSets + 1);
}

// ---- moves

TEST_F(GroupCommandsTest, MovesSwapWithTheNeighbourAndKeepTheCurrentItem)
{
    CGpsFirmInfo* pFirm = Db().GetFirms().front().get();
    // The swaps below need two vehicles; with one, every move would meet an edge.
    ASSERT_GE(pFirm->m_aRovers.size(), 2u);
    CGpsRoverInfo* pFirst = pFirm->m_aRovers[0].get();
    CGpsRoverInfo* pSecond = pFirm->m_aRovers[1].get();
    const CTreeCursor groupItem = ItemOf(pFirm);
    groupItem.Expand();
    const QStringList before = ChildTexts(groupItem);

    // The first one up, the last one down: nothing changes, nothing is saved (a save would
    // write the file again).
    const QString dbFile = Db().GetDbFile();
    const QByteArray saved = ReadFileBytes(dbFile);
    // With the file moved away, its mere existence after the four commands reveals a save, even
    // one that would have written identical bytes.
    ASSERT_TRUE(QFile::rename(dbFile, dbFile + QStringLiteral(".kept")));
    Choose(ItemOf(pFirst), ECommand::MoveRoverUp);
    Choose(ItemOf(pFirm->m_aRovers.back().get()), ECommand::MoveRoverDown);
    Choose(ItemOf(Db().GetFirms().front().get()), ECommand::MoveFirmUp);
    Choose(ItemOf(Db().GetFirms().back().get()), ECommand::MoveFirmDown);
    EXPECT_FALSE(QFileInfo::exists(dbFile));
    // Put back before the real moves, whose saved result is read with Reopen().
    ASSERT_TRUE(QFile::rename(dbFile + QStringLiteral(".kept"), dbFile));
    EXPECT_EQ(ChildTexts(groupItem), before);
    EXPECT_EQ(pFirm->m_aRovers[0].get(), pFirst);

    // The first one down: the second comes before it, the current item still shows it.
    const CTreeCursor item = ItemOf(pFirst);
    item.Expand();
    Choose(item, ECommand::MoveRoverDown);
    EXPECT_EQ(pFirm->m_aRovers[0].get(), pSecond);
    EXPECT_EQ(pFirm->m_aRovers[1].get(), pFirst);
    // The moved vehicle keeps its own item and the neighbour changes sides around it, so the
    // cursor taken before the move must still be the current one.
    EXPECT_EQ(Panel().View().m_curItem, item);
    EXPECT_EQ(CGpsTreeView::NodeOf(Panel().View().m_curItem), pFirst);
    QStringList expected = before;
    // The expected list is the old one with places 0 and 1 exchanged; the vehicles after them stay
    // where they were.
    expected.swapItemsAt(0, 1);
    EXPECT_EQ(ChildTexts(groupItem), expected);
    // And up again.
    Choose(Panel().View().m_curItem, ECommand::MoveRoverUp);
    EXPECT_EQ(ChildTexts(groupItem), before);
    EXPECT_EQ(CGpsTreeView::NodeOf(Panel().View().m_curItem), pFirst);
    // The item was expanded before the moves and must stay so. The second condition covers a
    // vehicle without children, which has nothing to expand.
    EXPECT_TRUE(Panel().View().m_curItem.IsExpanded() || !Panel().View().m_curItem.GetChild());
    // Down once more, so that the order on disk differs from the order at the start. After the up
    // move a save that never happened would look the same as a correct one.
    Choose(Panel().View().m_curItem, ECommand::MoveRoverDown);
    std::unique_ptr<CGpsDb> pRead = Reopen();
    EXPECT_EQ(pRead->GetFirms().front()->m_aRovers[0]->m_nID, pSecond->m_nID);

    // Vehicle groups: the second one up, with its vehicles.
    CGpsFirmInfo* pOther = Db().GetFirms()[1].get();
    const QStringList otherChildren = ChildTexts(ItemOf(pOther));
    Choose(ItemOf(pOther), ECommand::MoveFirmUp);
    EXPECT_EQ(Db().GetFirms()[0].get(), pOther);
    EXPECT_EQ(RootTexts().mid(0, 2), (QStringList{pOther->m_strName, pFirm->m_strName}));
    // Still the swapped order of the vehicles: moving the group must carry its children over as
    // they stand, not rebuild an older order.
    EXPECT_EQ(ChildTexts(ItemOf(pFirm)), expected);
    EXPECT_EQ(ChildTexts(ItemOf(pOther)), otherChildren);
    EXPECT_EQ(CGpsTreeView::NodeOf(Panel().View().m_curItem), pOther);
    EXPECT_EQ(Reopen()->GetFirms().front()->m_nID, pOther->m_nID);
}

// The move goes by the neighbour the user can see. From first, hidden, third the third group
// changes places with the first, giving third, hidden, first. Swapping with the direct neighbour
// in the data would leave the visible order unchanged, and the command would seem to do nothing.
TEST_F(GroupCommandsTest, AGroupMovesPastOneTheUserMayNotRead)
{
    // Three vehicle groups; the middle one is hidden from the user.
    AddTracker(7300, "pw");
    OnOpen(NameStep(QStringLiteral("Третья")));
    OnOpen(VehicleStep(7300, QStringLiteral("pw"), QString()));
    Choose({}, ECommand::NewFirm);
    ASSERT_EQ(Db().GetFirms().size(), 3u);
    const uint32_t nHidden = Db().GetFirms()[1]->m_nID;
    CGpsFirmInfo* pFirst = Db().GetFirms()[0].get();
    CGpsFirmInfo* pHidden = Db().GetFirms()[1].get();
    CGpsFirmInfo* pThird = Db().GetFirms()[2].get();
    // Full rights for every vehicle and tracker group except the hidden one, which gets no entry
    // at all.
    std::vector<std::pair<uint32_t, uint32_t>> rights;
    for (const auto& p : Db().GetFirms())
        if (p->m_nID != nHidden)
            rights.emplace_back(p->m_nID, SHARE_RIGHTS_ALL);
    for (const auto& p : Db().GetPhoneSets())
        rights.emplace_back(p->m_nID, SHARE_RIGHTS_ALL);
    ShareWithRights(rights);
    Panel().View().FillTree();
    // Confirms the precondition: the hidden group exists in the data but has no item.
    ASSERT_FALSE(ItemOf(pHidden));
    // The save of a shared account goes to the service; this one stays local.
    Db().GetShareInfo()->m_bShared = true;
    Choose(ItemOf(pThird), ECommand::MoveFirmUp);
    Db().GetShareInfo()->m_bShared = false;
    EXPECT_EQ(Db().GetFirms()[0].get(), pThird);
    // The hidden group keeps index 1 and its place between the two others.
    EXPECT_EQ(Db().GetFirms()[1].get(), pHidden);
    EXPECT_EQ(Db().GetFirms()[2].get(), pFirst);
    EXPECT_EQ(RootTexts().mid(0, 2), (QStringList{pThird->m_strName, pFirst->m_strName}));
}

TEST_F(GroupCommandsTest, ControlPointSetsMoveWithoutASave)
{
    // A second set guarantees a pair to swap. It is created before the file is read below, so its
    // own save belongs to the baseline.
    OnOpen(NameStep(QStringLiteral("Вторые точки")));
    Choose({}, ECommand::NewCtrlPtSet);
    ASSERT_GE(Db().GetCtrlPtSets().size(), 2u);
    CGpsCtrlPtSet* pFirst = Db().GetCtrlPtSets()[0].get();
    CGpsCtrlPtSet* pLast = Db().GetCtrlPtSets().back().get();
    const QByteArray saved = ReadFileBytes(Db().GetDbFile());
    const QStringList roots = RootTexts();
    // The first set up stays below the tracker groups.
    Choose(ItemOf(pFirst), ECommand::MoveCtrlPtSetUp);
    EXPECT_EQ(RootTexts(), roots);
    Choose(ItemOf(pLast), ECommand::MoveCtrlPtSetUp);
    // The last set went up by one, so it is now second to last in the data too.
    EXPECT_EQ(Db().GetCtrlPtSets()[Db().GetCtrlPtSets().size() - 2].get(), pLast);
    EXPECT_EQ(CGpsTreeView::NodeOf(Panel().View().m_curItem), pLast);
    EXPECT_NE(RootTexts(), roots);
    // Identical bytes: the move changes the order in memory and in the tree without writing the
    // file.
    EXPECT_EQ(ReadFileBytes(Db().GetDbFile()), saved);
}

// ---- a vehicle group's deletion and properties

TEST_F(GroupCommandsTest, DeletingAGroupWithVehiclesNeedsLevelTwoAndLeavesNoMapObject)
{
    ASSERT_NE(m_app->GetMapOverlays(), nullptr);
    const auto& rovers = m_app->GetMapOverlays()->GetMap().m_rovers;
    CGpsFirmInfo* pFirm = Db().GetFirms().front().get();
    const uint32_t nGroupId = pFirm->m_nID;
    const QString name = pFirm->m_strName;
    const int nCount = pFirm->GetChildCount();
    ASSERT_GT(nCount, 1);
    // Ids and map objects are collected first, because the group and its vehicles are gone after
    // the deletion. The old object pointers are compared later but not followed.
    std::vector<uint32_t> ids;
    std::vector<const IRoverVisObject*> objects;
    for (const auto& p : pFirm->m_aRovers)
    {
        ids.push_back(p->m_nID);
        objects.push_back(p->GetVisObject());
    }

    // Below level 2 a group with vehicles is refused with a plain message; at level 2 the same
    // command asks and can delete the vehicles too.
    Panel().m_nDebugLevel = 1;
    Choose(ItemOf(pFirm), ECommand::DeleteFirm);
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Прежде чем удалять группу, удалите из нее все транспортные средства.")});
    ASSERT_EQ(Db().GetFirms().front().get(), pFirm);

    Panel().m_nDebugLevel = 2;
    m_pScript->SetAnswer(IDNO);
    Choose(ItemOf(pFirm), ECommand::DeleteFirm);
    // The refusal at level 1 is box 0, so the question is box 1.
    ASSERT_EQ(Boxes().size(), 2);
    EXPECT_EQ(Boxes()[1], QStringLiteral("Удалить группу %1 вместе с %2 входящими в нее транспортными средствами?")
                              .arg(name, FormatNumberInstrumental(nCount)));
    // The mask leaves the button layout and drops the icon and default-button bits from the flags.
    EXPECT_EQ(m_pScript->BoxTypes()[1] & MB_TYPEMASK, unsigned(MB_YESNOCANCEL));
    ASSERT_EQ(Db().GetFirms().front().get(), pFirm);

    m_pScript->SetAnswer(IDYES);
    Choose(ItemOf(pFirm), ECommand::DeleteFirm);
    // The deleted group was the current item; the cursor must be empty rather than point at a
    // removed item.
    EXPECT_FALSE(Panel().View().m_curItem);
    EXPECT_FALSE(RootTexts().contains(name));
    for (uint32_t n : ids)
        EXPECT_EQ(Db().FindRover(n), nullptr) << n;
    // Other vehicles must remain on the map, otherwise the loop below would pass without comparing
    // anything.
    ASSERT_FALSE(rovers.empty());
    for (const auto& p : rovers)
        for (const IRoverVisObject* pGone : objects)
            EXPECT_NE(dynamic_cast<const IRoverVisObject*>(p.get()), pGone);
    std::unique_ptr<CGpsDb> pRead = Reopen();
    for (const auto& p : pRead->GetFirms())
        EXPECT_NE(p->m_nID, nGroupId);
}

TEST_F(GroupCommandsTest, GroupDeletionAndPropertiesFollowTheRights)
{
    CGpsFirmInfo* pFirm = Db().GetFirms().front().get();
    // The group itself has all rights, so its entry does not explain the refusals: both commands
    // depend here on the entry under id 0, which grants reading alone.
    ShareWithRights({{0, SHARE_RIGHT_READ}, {pFirm->m_nID, SHARE_RIGHTS_ALL}});
    Choose(ItemOf(pFirm), ECommand::DeleteFirm);
    Choose(ItemOf(pFirm), ECommand::FirmProperties);
    EXPECT_EQ(Boxes(), (QStringList{QStringLiteral("Нет прав для удаления групп ТС"),
                                    QStringLiteral("Нет прав для изменения параметров группы ТС")}));
}

// Unlike creating a group, renaming makes no check for a name already in use.
TEST_F(GroupCommandsTest, RenameTakesADuplicateNameAndAnEmptyGroupGoesWithoutAQuestion)
{
    CGpsFirmInfo* pFirm = Db().GetFirms().front().get();
    const QString original = pFirm->m_strName;
    const QString other = Db().GetFirms()[1]->m_strName;
    QString shown, caption;
    // The step captures locals by reference, which works because it runs inside the Choose below,
    // before they go out of scope.
    OnOpen([&](QDialog* pDlg) {
        caption = pDlg->windowTitle();
        shown = Child<QLineEdit>(pDlg, "name")->text();
        SetText(pDlg, "name", other);
        Ok(pDlg);
    });
    Choose(ItemOf(pFirm), ECommand::FirmProperties);
    EXPECT_EQ(caption, QStringLiteral("Группа транспортных средств"));
    EXPECT_EQ(shown, original);
    EXPECT_EQ(pFirm->m_strName, other);
    EXPECT_EQ(ItemOf(pFirm).GetText(), other);
    EXPECT_EQ(Reopen()->GetFirms().front()->m_strName, other);
    EXPECT_TRUE(Boxes().isEmpty());

    // An empty group: deleted at once at any level.
    AddTracker(7400, "pw");
    OnOpen(NameStep(QStringLiteral("Пустая")));
    OnOpen(VehicleStep(7400, QStringLiteral("pw"), QString()));
    Choose({}, ECommand::NewFirm);
    CGpsFirmInfo* pEmpty = Db().GetFirms().back().get();
    // A group cannot be created without a first vehicle, so the empty one is made by removing that
    // vehicle from the data. The tree is filled again to drop the vehicle's item.
    Db().DeleteRover(pEmpty->m_aRovers.front().get());
    Panel().View().FillTree();
    // The lowest level used here, below the 2 that a group with vehicles needs.
    Panel().m_nDebugLevel = 0;
    Choose(ItemOf(pEmpty), ECommand::DeleteFirm);
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(u'\n').toStdString();
    EXPECT_FALSE(RootTexts().contains(QStringLiteral("Пустая")));
}
