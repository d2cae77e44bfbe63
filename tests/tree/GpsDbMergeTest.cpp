// A shared account: its load through the service and the merge of a reloaded copy into the live
// database, the tree panel's tree and the map objects.

#include "support/GpsDbTestSupport.h"

#include "alarms/GpsAlarmSet.h"
#include "core/IProgress.h"
#include "ui/TreeCursor.h"
#include "shell/GpsTreeObserver.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneSet.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsRouteSet.h"

#include <algorithm>
#include <cstdarg>
#include <set>

namespace
{
// Groups 1, 2 and trackers 5 readable by the anonymous user; group 3 not.
QByteArray Rights(const std::vector<std::pair<uint32_t, uint32_t>>& anonymous = {{1, 15}, {2, 15}, {5, 15}})
{
    // A right pairs a group id with a bit mask. Id 0 stands for groups in general: with {0, 15}
    // alone the anonymous user can read group 3 too, which the default list leaves out.
    return ShareRecord({{0, "", "", anonymous}, {1, "", "", {{0, 15}}}});
}

// The account as SetUp loads it. A test copies it and changes one part, so a difference the merge
// finds comes from that part. Id 5 is used twice, for the tracker group and for a control point;
// they are looked up separately.
FirmsContent Base()
{
    FirmsContent s;
    s.firms = {Group(1, "G1", {Vehicle(11), Vehicle(12)}), Group(2, "G2", {Vehicle(21)}), Group(3, "G3", {Vehicle(31)})};
    s.phoneSets = {GroupRecord(3, 1, 5, "T", {Vehicle(51)})};
    s.ctrlSets = {CtrlSet(1, "C", {CtrlPoint(5), CtrlPoint(6)}, {CtrlArea(7)})};
    s.alarmSets = {AlarmSet(1, "A")};
    // Route 3 names its points by id, so it depends on points 5 and 6 of the set above; area 7 is
    // on no route and can be removed without touching one.
    s.routeSets = QList<QByteArray>{RouteSet(1, "R", {Route(3, "R3", {5, 6})})};
    s.share = Rights();
    return s;
}

// The pointers are compared by address: two equal results mean the same node objects in the same
// order, not just equal names.
std::vector<CGpsNode*> RootNodes(CTreeCtrlEx& tree)
{
    std::vector<CGpsNode*> out;
    for (CTreeCursor c = tree.GetRootItem(); c; c = c.GetNext())
        out.push_back(static_cast<CGpsNode*>(c.GetData()));
    return out;
}

// Siblings are walked by the loop and children by the recursion, so a node comes before what lies
// under it. A null cursor ends both, and an empty tree adds nothing.
void CollectItemData(CTreeCursor c, std::vector<CGpsNode*>& out)
{
    for (; c; c = c.GetNext())
    {
        out.push_back(static_cast<CGpsNode*>(c.GetData()));
        CollectItemData(c.GetChild(), out);
    }
}

// Takes the node itself and everything below it. The set serves as the list of living addresses
// that ExpectConsistent holds the tree's items against.
void CollectNodes(CGpsNode* p, std::set<CGpsNode*>& out)
{
    out.insert(p);
    for (int i = 0; i < p->GetChildCount(); ++i)
        CollectNodes(p->GetChild(i), out);
}
}  // namespace

class GpsDbMergeTest : public GpsDbTest
{
protected:
    void SetUp() override
    {
        GpsDbTest::SetUp();
        m_service.firms = FirmsFile(Base());
        // The flag and the credentials go in before Open, because the load inside it passes them
        // to the service. Set later, they would not be what the service is asked with.
        m_db.GetShareInfo()->m_bShared = true;
        m_db.GetShareInfo()->m_strAccount = QStringLiteral("org");
        m_db.GetShareInfo()->m_strAccountPassword = QStringLiteral("secret");
        QDir().mkpath(DataDir());
        QString strError;
        ASSERT_TRUE(m_db.Open(DataDir(), GeoFile(), &strError, false, nullptr)) << strError.toStdString();
        // The tree is filled by hand first and the observer is connected afterwards, so from here
        // on changes in m_tree come from the merge and are not mixed with the first fill.
        FillTree();
        m_db.SetNodeObserver(&m_observer);
    }

    // The tree as the tree panel shows it: readable groups, tracker groups, then the sets.
    void FillTree()
    {
        CGpsShareLogInfo& share = *m_db.GetShareInfo();
        // The index passed on is the place in the database's list, counting groups that get no
        // item. An unreadable group in the middle therefore leaves a gap in the indexes, not in
        // the tree.
        for (size_t i = 0; i < m_db.GetFirms().size(); ++i)
            if (share.CanRead(m_db.GetFirms()[i]->m_nID))
                m_observer.OnTopNodeShown(m_db.GetFirms()[i].get(), int(i));
        for (size_t i = 0; i < m_db.GetPhoneSets().size(); ++i)
            if (share.CanRead(m_db.GetPhoneSets()[i]->m_nID))
                m_observer.OnTopNodeShown(m_db.GetPhoneSets()[i].get(), int(i));
        // Sets go into the tree directly, without the observer, with one level of children. The
        // node pointer stored as item data is what FindItemByData and the consistency check use
        // later.
        auto addSet = [&](CGpsNode* pSet) {
            const CTreeCursor item = m_tree.InsertItem(pSet->GetName());
            item.SetData(pSet);
            for (int i = 0; i < pSet->GetChildCount(); ++i)
                item.AddChild(pSet->GetChild(i)->GetName()).SetData(pSet->GetChild(i));
        };
        for (const auto& p : m_db.GetCtrlPtSets())
            addSet(p.get());
        for (const auto& p : m_db.GetAlarmSets())
            addSet(p.get());
        for (const auto& p : m_db.GetRouteSets())
            addSet(p.get());
    }

    // The engine's reload: the account as the service now holds it, merged in.
    CGpsDb& Apply(const FirmsContent& account, uint32_t nRevision = 8)
    {
        m_service.firms = FirmsFile(account);
        m_service.nRevision = nRevision;
        // The copy has no map, so an object found on m_map after the merge was made for m_db.
        // Assigning a new copy destroys the former one, so a reference returned by an earlier
        // Apply ends here.
        m_copy = std::make_unique<CGpsDb>(nullptr, nullptr);
        m_copy->GetShareInfo()->m_bShared = true;
        QString strError;
        // EXPECT and not ASSERT, since a function that returns a value cannot use the fatal
        // macros. The live database goes in as the last argument beside the copy that is filled.
        EXPECT_TRUE(m_service.LoadAccount(strError, true, QStringLiteral("org"), QStringLiteral("secret"), m_copy.get(),
                                          &m_db));
        m_db.ApplyAccountUpdate(m_copy.get());
        // Runs after each merge, so every test that calls Apply also checks the tree and the map,
        // whatever else it looks at.
        ExpectConsistent();
        return *m_copy;
    }

    // The merge leaves its mark in the copy's share info, not in the live database. Valid only
    // after Apply, since m_copy is null before it.
    bool Changed() const { return m_copy->GetShareInfo()->m_bAccountChanged; }

    // Every tree item names a live node; readable vehicles and every control and route have
    // exactly the map objects the map lists; route objects list live control objects.
    void ExpectConsistent()
    {
        std::set<CGpsNode*> nodes;
        for (const auto& p : m_db.GetFirms())
            CollectNodes(p.get(), nodes);
        for (const auto& p : m_db.GetPhoneSets())
            CollectNodes(p.get(), nodes);
        for (const auto& p : m_db.GetCtrlPtSets())
            CollectNodes(p.get(), nodes);
        for (const auto& p : m_db.GetAlarmSets())
            CollectNodes(p.get(), nodes);
        for (const auto& p : m_db.GetRouteSets())
            CollectNodes(p.get(), nodes);
        std::vector<CGpsNode*> items;
        CollectItemData(m_tree.GetRootItem(), items);
        // Only the address is looked up and the pointer is not followed, so an item left behind by
        // a removed node is reported instead of being read.
        for (CGpsNode* p : items)
            EXPECT_TRUE(nodes.count(p)) << "a tree item names a deleted node";

        const CGpsShareLogInfo& share = *m_db.GetShareInfo();
        size_t nRovers = 0;
        // A generic lambda, because the vehicle groups and the tracker groups are two lists with
        // the same members. The count runs on through both calls.
        auto checkGroups = [&](const auto& aGroups) {
            for (const auto& pGroup : aGroups)
                for (const auto& pRover : pGroup->m_aRovers)
                {
                    const bool bReadable = share.CanRead(pGroup->m_nID);
                    // Checked both ways: a readable vehicle must have an object, and one in an
                    // unreadable group must have none.
                    EXPECT_EQ(pRover->GetVisObject() != nullptr, bReadable) << pRover->m_nID;
                    if (pRover->GetVisObject())
                    {
                        EXPECT_TRUE(m_map.Lists(pRover->GetVisObject()));
                        ++nRovers;
                    }
                }
        };
        checkGroups(m_db.GetFirms());
        checkGroups(m_db.GetPhoneSets());
        // The loop has shown that each object is listed; equal counts then show that the map lists
        // no object beyond them, such as one of a removed vehicle.
        EXPECT_EQ(m_map.rovers.listed.size(), nRovers);

        size_t nControls = 0;
        for (const auto& pSet : m_db.GetCtrlPtSets())
            for (const auto& pControl : pSet->m_aChildren)
            {
                // A fatal failure leaves only this method; the calling test goes on.
                ASSERT_NE(pControl->GetVisObject(), nullptr);
                auto* pObj = static_cast<CFakeVisObject*>(pControl->GetVisObject());
                EXPECT_EQ(pObj->m_pNode, pControl.get());
                ++nControls;
            }
        // The two lists together must hold one object for each control. An object left over from a
        // removed control would make the sum larger than the count.
        EXPECT_EQ(m_map.Objects(5).size() + m_map.Objects(7).size(), nControls);
        size_t nRoutes = 0;
        for (const auto& pSet : m_db.GetRouteSets())
            for (const auto& pRoute : pSet->m_aChildren)
            {
                auto* pObj = static_cast<CFakeVisObject*>(pRoute->GetVisObject());
                ASSERT_NE(pObj, nullptr);
                EXPECT_EQ(pObj->m_pNode, pRoute.get());
                // A route's object keeps pointers to the objects of its controls. If a merge
                // replaced a control's object without telling the route, the old pointer would no
                // longer be listed here.
                for (IControlVisObject* pPt : pObj->m_aCtrlPts)
                    EXPECT_TRUE(m_map.Lists(pPt));
                ++nRoutes;
            }
        EXPECT_EQ(m_map.Objects(16).size(), nRoutes);
    }

    FakeAccountService m_service;
    // Declared before m_db, which holds its address, so the map is destroyed after the database.
    FakeGpsMap m_map;
    CGpsDb m_db{&m_map, nullptr};
    CTreeCtrlEx m_tree;
    CGpsTreeObserver m_observer{&m_tree};
    // Kept after the merge so that Changed() can read the mark from it.
    std::unique_ptr<CGpsDb> m_copy;
};

// SetUp has already run the load, so the body only looks at what it left.
TEST_F(GpsDbMergeTest, SharedLoadReadsTheAccountAndConnectsReadableGroups)
{
    EXPECT_EQ(m_service.lastAccount, QStringLiteral("org"));
    EXPECT_EQ(m_service.lastPassword, QStringLiteral("secret"));
    EXPECT_EQ(m_db.GetShareInfo()->m_nRevision, 7u);
    EXPECT_FALSE(m_db.GetShareInfo()->m_bLoadFailed);
    EXPECT_EQ(m_db.GetFirms().size(), 3u);
    EXPECT_NE(m_db.FindRover(11)->GetFile(), nullptr);
    // Vehicle 31 is in the database although its group is unreadable; only its map object is
    // missing.
    EXPECT_EQ(m_db.FindRover(31)->GetVisObject(), nullptr);
    EXPECT_NE(m_db.FindPhone(51)->GetVisObject(), nullptr);
    ExpectConsistent();
}

// Records the ranges and texts a load reports.
class RecordingProgress : public CProgressStub
{
public:
    void SetRange(int nLower, int nUpper, int) override { ranges.emplace_back(nLower, nUpper); }
    void SetText(const char* format, ...) override
    {
        // The text is formatted as printf does and cut at 255 bytes, which is ample for the
        // messages expected here.
        char buf[256];
        va_list args;
        va_start(args, format);
        vsnprintf(buf, sizeof buf, format, args);
        va_end(args);
        texts.push_back(QString::fromUtf8(buf));
    }
    std::vector<std::pair<int, int>> ranges;
    std::vector<QString> texts;
};

TEST_F(GpsDbMergeTest, TheLoadReportsTheReadableVehiclesItConnects)
{
    RecordingProgress progress;
    ASSERT_TRUE(m_db.Load(&progress, nullptr));
    // The upper bound is the number of readable vehicles: 11, 12 and 21 make 3, and 31 is not
    // counted. The trackers get a range of their own with 1.
    const std::vector<std::pair<int, int>> ranges = {{0, 3}, {0, 1}};
    EXPECT_EQ(progress.ranges, ranges);
    const std::vector<QString> texts = {QStringLiteral("Подключение ТС ... 11"), QStringLiteral("Подключение ТС ... 12"),
                                        QStringLiteral("Подключение ТС ... 21"),
                                        QStringLiteral("Подключение телефонов ... 51")};
    EXPECT_EQ(progress.texts, texts);
}

TEST_F(GpsDbMergeTest, AFailedSharedLoadLeavesAnEmptyDatabaseThatIsNeverSaved)
{
    m_service.bFail = true;
    QString strError;
    EXPECT_FALSE(m_db.Load(nullptr, &strError));
    EXPECT_EQ(strError, QStringLiteral("Не удалось загрузить параметры слежения с GIS-сервера в режиме общего "
                                       "доступа: Сервер не ответил на запрос."));
    EXPECT_TRUE(Log().contains("Cannot load account: "));
    EXPECT_TRUE(m_db.GetShareInfo()->m_bLoadFailed);
    EXPECT_TRUE(m_db.GetFirms().empty());
    EXPECT_TRUE(m_map.rovers.listed.empty());
    EXPECT_TRUE(m_map.controls.m_aObjects.empty());
    // A database emptied by a failed load must not overwrite the account, so the save is refused,
    // and the counter shows that the service was not even asked.
    EXPECT_FALSE(m_db.SaveDb(true));
    EXPECT_EQ(m_service.nSaves, 0);

    m_service.bFail = false;
    m_service.firms = QByteArray("\x09\x00\x00\x00", 4);  // unreadable on the service
    // The second way to fail: the service answers, but its content cannot be read. The error text
    // differs and the ban on saving stays.
    EXPECT_FALSE(m_db.Load(nullptr, &strError));
    EXPECT_TRUE(strError.endsWith(QStringLiteral("LoadAccount: ArchiveException caught.")));
    EXPECT_FALSE(m_db.SaveDb(true));
}

TEST_F(GpsDbMergeTest, AnUnchangedAccountChangesNothing)
{
    FirmsContent s = Base();
    s.share = Rights({{0, 15}});  // a group the user may not read counts as removed at every merge
    Apply(s);
    CGpsFirmInfo* pG1 = m_db.GetFirms()[0].get();
    const std::vector<CGpsNode*> roots = RootNodes(m_tree);
    // The same content again with only a higher revision. The first Apply took in the change of
    // rights, so nothing is left to differ.
    Apply(s, 9);
    EXPECT_FALSE(Changed());
    // The same address as before: the live group is kept and not swapped for the copy's.
    EXPECT_EQ(m_db.GetFirms()[0].get(), pG1);
    EXPECT_EQ(RootNodes(m_tree), roots);
    EXPECT_EQ(m_db.GetShareInfo()->m_nRevision, 9u);
}

TEST_F(GpsDbMergeTest, ARenamedGroupKeepsItsObjectAndItem)
{
    FirmsContent s = Base();
    s.firms[0] = Group(1, "Renamed", {Vehicle(11), Vehicle(12)});
    CGpsFirmInfo* pG1 = m_db.GetFirms()[0].get();
    Apply(s);
    EXPECT_EQ(m_db.GetFirms()[0].get(), pG1);
    EXPECT_EQ(m_tree.FindItemByData(pG1).GetText(), QStringLiteral("Renamed"));
}

TEST_F(GpsDbMergeTest, ARemovedGroupTakesItsVehiclesItemAndMapObjectsAlong)
{
    FirmsContent s = Base();
    s.firms.removeAt(1);
    // Both pointers are taken before the merge destroys what they name; afterwards they serve only
    // as addresses to search for.
    CGpsFirmInfo* pG2 = m_db.GetFirms()[1].get();
    IRoverVisObject* pObj = m_db.FindRover(21)->GetVisObject();
    Apply(s);
    EXPECT_EQ(m_db.GetFirms().size(), 2u);
    EXPECT_EQ(m_db.FindRover(21), nullptr);
    EXPECT_FALSE(m_map.Lists(pObj));
    EXPECT_TRUE(m_tree.FindItemByData(pG2).IsNull());
    EXPECT_TRUE(Changed());
}

TEST_F(GpsDbMergeTest, AddedGroupsAppearAboveTheSetsWhenReadable)
{
    FirmsContent s = Base();
    s.firms.append(Group(4, "G4", {Vehicle(41)}));  // not readable
    s.firms.append(Group(6, "G6", {Vehicle(61), Vehicle(62)}));
    s.share = Rights({{1, 15}, {2, 15}, {5, 15}, {6, 15}});
    Apply(s);
    // The three groups of Base, then 4 and 6. Group 4 is stored although it is unreadable, so G6
    // has index 4.
    ASSERT_EQ(m_db.GetFirms().size(), 5u);
    CGpsFirmInfo* pG4 = m_db.GetFirms()[3].get();
    CGpsFirmInfo* pG6 = m_db.GetFirms()[4].get();
    EXPECT_EQ(pG4->GetChildCount(), 1);
    EXPECT_TRUE(m_tree.FindItemByData(pG4).IsNull());
    EXPECT_EQ(m_db.FindRover(41)->GetVisObject(), nullptr);

    const CTreeCursor item = m_tree.FindItemByData(pG6);
    ASSERT_FALSE(item.IsNull());
    // The item after G6 is the first control set, so the new group went in below the tracker
    // group, at the end of all groups and not after the last vehicle group.
    EXPECT_EQ(static_cast<CGpsNode*>(item.GetNext().GetData()), m_db.GetCtrlPtSets()[0].get());
    EXPECT_EQ(static_cast<CGpsNode*>(item.GetChild().GetData()), m_db.FindRover(61));
    EXPECT_NE(m_db.FindRover(62)->GetFile(), nullptr);
    EXPECT_TRUE(m_db.FindRover(62)->m_wFlags & NODEFLAG_ADDED);
    EXPECT_TRUE(Changed());
}

TEST_F(GpsDbMergeTest, AGroupThatBecomesReadableGetsItsItems)
{
    FirmsContent s = Base();
    s.share = Rights({{0, 15}});
    Apply(s);
    CGpsFirmInfo* pG3 = m_db.GetFirms()[2].get();
    const std::vector<CGpsNode*> roots = RootNodes(m_tree);
    // An absent node gives roots.size(), so the check that follows proves that G3 has an item
    // before the positions are compared.
    const auto at = [&](const CGpsNode* p) { return std::find(roots.begin(), roots.end(), p) - roots.begin(); };
    ASSERT_LT(at(pG3), std::ptrdiff_t(roots.size()));
    EXPECT_LT(at(pG3), at(m_db.GetCtrlPtSets()[0].get()));
    EXPECT_NE(m_db.FindRover(31)->GetVisObject(), nullptr);

    // And loses them, and its vehicles their map objects, when the right goes.
    Apply(Base());
    EXPECT_TRUE(m_tree.FindItemByData(pG3).IsNull());
    EXPECT_EQ(m_db.FindRover(31)->GetVisObject(), nullptr);
    EXPECT_TRUE(Changed());
}

TEST_F(GpsDbMergeTest, TheServicesOrderIsTaken)
{
    FirmsContent s = Base();
    s.firms = {s.firms[1], s.firms[2], s.firms[0]};
    CGpsFirmInfo* pG1 = m_db.GetFirms()[0].get();
    CGpsFirmInfo* pG2 = m_db.GetFirms()[1].get();
    Apply(s);
    ASSERT_EQ(m_db.GetFirms().size(), 3u);
    EXPECT_EQ(m_db.GetFirms()[0].get(), pG2);
    EXPECT_EQ(m_db.GetFirms()[2].get(), pG1);
    const std::vector<CGpsNode*> roots = RootNodes(m_tree);
    ASSERT_GE(roots.size(), 3u);
    // The service sends G2, G3, G1. The tree skips G3, so G1 moves up to the second place, and the
    // tracker group still follows the vehicle groups.
    EXPECT_EQ(roots[0], pG2);
    EXPECT_EQ(roots[1], pG1);  // G3 has no item
    EXPECT_EQ(roots[2], m_db.GetPhoneSets()[0].get());
    EXPECT_EQ(m_tree.FindItemByData(pG1).GetChild().GetData(), m_db.FindRover(11));
    EXPECT_TRUE(Changed());
}

TEST_F(GpsDbMergeTest, TrackerGroupChangesSetTheMarkToo)
{
    FirmsContent s = Base();
    s.phoneSets = {GroupRecord(3, 1, 5, "T", {Vehicle(51), Vehicle(52)})};
    Apply(s);
    ASSERT_NE(m_db.FindPhone(52), nullptr);
    EXPECT_NE(m_db.FindPhone(52)->GetVisObject(), nullptr);
    EXPECT_TRUE(Changed());
}

TEST_F(GpsDbMergeTest, ControlsRemovedChangedAndAddedOnTheService)
{
    FirmsContent s = Base();
    // Point 6 moved, area 7 removed, point 8 added; a second set added.
    s.ctrlSets = {CtrlSet(1, "C", {CtrlPoint(5), CtrlPoint(6, "P", 900, 900), CtrlPoint(8)}),
                  CtrlSet(2, "C2", {CtrlPoint(9)})};
    s.routeSets = QList<QByteArray>{RouteSet(1, "R", {Route(3, "R3", {5, 6, 8})})};
    // Taken before the merge, because the control can no longer be found by id afterwards.
    IControlVisObject* pAreaObj = m_db.FindControl(7)->GetVisObject();
    Apply(s);

    EXPECT_EQ(m_db.FindControl(7), nullptr);
    EXPECT_FALSE(m_map.Lists(pAreaObj));
    CGpsCtrlPt* p6 = m_db.FindCtrlPt(6);
    ASSERT_NE(p6, nullptr);
    EXPECT_EQ(p6->m_ptMap, QPoint(900, 900));
    // The move must reach the object drawn on the map as well as the node.
    EXPECT_EQ(static_cast<CFakeVisObject*>(p6->GetVisObject())->m_ptMap, QPoint(900, 900));
    EXPECT_EQ(m_tree.FindItemByData(p6).GetParent().GetData(), m_db.GetCtrlPtSets()[0].get());
    EXPECT_NE(m_db.FindCtrlPt(8), nullptr);
    ASSERT_EQ(m_db.GetCtrlPtSets().size(), 2u);
    EXPECT_EQ(RootNodes(m_tree).back(), m_db.GetCtrlPtSets()[1].get());  // new sets go last

    const auto* pRouteObj = static_cast<CFakeVisObject*>(m_db.FindRoute(3)->GetVisObject());
    // The route now runs through 5, 6 and 8. Index 1 must be the object point 6 has now, whether
    // it was kept or made anew.
    ASSERT_EQ(pRouteObj->m_aCtrlPts.size(), 3u);
    EXPECT_EQ(pRouteObj->m_aCtrlPts[1], p6->GetVisObject());
}

TEST_F(GpsDbMergeTest, RoutesChangedOnTheServiceReachTheNextSave)
{
    FirmsContent s = Base();
    s.routeSets = QList<QByteArray>{RouteSet(1, "R", {Route(3, "Edited", {6}, 0.01f), Route(4, "R4", {5})}),
                                    RouteSet(2, "R2", {Route(5, "R5", {5})})};
    Apply(s, 12);
    EXPECT_EQ(m_db.FindRoute(3)->m_strName, QStringLiteral("Edited"));
    EXPECT_EQ(m_tree.FindItemByData(m_db.FindRoute(3)).GetText(), QStringLiteral("Edited"));
    EXPECT_NE(m_db.FindRoute(4), nullptr);
    EXPECT_NE(m_db.FindRoute(5), nullptr);

    // Removed again.
    FirmsContent t = Base();
    // The account now has no route sets at all, so those merged a moment ago must go from the live
    // database.
    t.routeSets = QList<QByteArray>{};
    Apply(t, 13);
    EXPECT_TRUE(m_db.GetRouteSets().empty());

    // The next save carries what the service had.
    Apply(s, 14);
    ASSERT_TRUE(m_db.SaveDb(true));
    // A fresh database loads what the service holds after the save, which shows that the merged
    // routes were written back and not just kept in memory.
    CGpsDb check(nullptr, nullptr);
    check.GetShareInfo()->m_bShared = true;
    QString strError;
    ASSERT_TRUE(m_service.LoadAccount(strError, true, "org", "secret", &check, &m_db));
    ASSERT_EQ(check.GetRouteSets().size(), 2u);
    EXPECT_EQ(check.FindRoute(3)->m_strName, QStringLiteral("Edited"));
}

TEST_F(GpsDbMergeTest, AlarmSetsAreMergedAndTheNewerSchemaKept)
{
    FirmsContent s = Base();
    s.schema = 11;
    s.tail = "more";
    s.alarmSets = {AlarmSet(2, "B")};
    Apply(s);
    // Set 1 is gone and set 2 has come: one set in all. The schema number and the tail bytes are
    // taken over from the reloaded copy too.
    ASSERT_EQ(m_db.GetAlarmSets().size(), 1u);
    EXPECT_EQ(m_db.GetAlarmSets()[0]->m_nID, 2u);
    EXPECT_EQ(m_db.GetLoadedSchema(), 11u);
    EXPECT_EQ(m_db.GetTail(), QByteArray("more"));
}
