// The control-point helpers that the automation objects and the tree commands share: the tree
// hears of each change through the node observer, the map objects follow the control, and the
// alarms go to the service only when one watches the control.

#include "support/NodeChangeLog.h"
#include "support/TestSupport.h"

#include "account/ControlCommands.h"
#include "alarms/GpsAbstractAlarm.h"
#include "alarms/GpsAlarmSet.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsMapOverlays.h"

#include <algorithm>

namespace {

// The map model's control overlays, listing what it holds and where the points stand.
class CListingMap : public IGpsMapOverlays
{
public:
    // One class stands for points and areas alike and merely records what it is told, so a test
    // can compare the recorded state with the control.
    class CObject : public IControlVisObject
    {
    public:
        explicit CObject(const QPoint& pt) : m_pt(pt) {}
        void SetNode(CGpsNode* pNode) override { m_pNode = pNode; }
        void SetShown(int32_t nShown) override { m_nShown = nShown; }
        void ClearDrawn() override { ++m_nCleared; }
        QPoint m_pt;
        CGpsNode* m_pNode = nullptr;
        // Starts at -1, neither hidden nor shown, so a check for 1 passes only if SetShown was
        // really called.
        int32_t m_nShown = -1;
        int m_nCleared = 0;
    };

    std::unique_ptr<IRoverVisObject> NewRoverObject(bool) override { return nullptr; }
    IRoverVisObject* AddRover(std::unique_ptr<IRoverVisObject>) override { return nullptr; }
    void RemoveRover(IRoverVisObject*) override {}
    std::unique_ptr<IControlVisObject> NewCtrlPtObject(const QPoint& pt) override { return std::make_unique<CObject>(pt); }
    std::unique_ptr<IControlVisObject> NewCtrlAreaObject() override { return std::make_unique<CObject>(QPoint()); }
    std::unique_ptr<IRouteVisObject> NewRouteObject() override { return nullptr; }
    IControlVisObject* AddControl(std::unique_ptr<IControlVisObject> p) override
    {
        // The list owns the object. The raw pointer handed back survives growth of the vector,
        // because only the unique_ptr moves, and it dies when RemoveControl erases the entry.
        m_aListed.push_back(std::move(p));
        return m_aListed.back().get();
    }
    IRouteVisObject* AddRoute(std::unique_ptr<IRouteVisObject>) override { return nullptr; }
    void RemoveControl(IControlVisObject* p) override
    {
        // Matches by address and destroys the object; a pointer that is not listed changes
        // nothing.
        m_aListed.erase(std::remove_if(m_aListed.begin(), m_aListed.end(), [p](const auto& q) { return q.get() == p; }),
                        m_aListed.end());
    }
    void RemoveRoute(IRouteVisObject*) override {}

    // Null for an empty list and also for two or more objects, so a non-null result proves exactly
    // one is listed. The cast relies on both control factories making CObject.
    CObject* Only() const { return m_aListed.size() == 1 ? static_cast<CObject*>(m_aListed[0].get()) : nullptr; }
    std::vector<std::unique_ptr<IControlVisObject>> m_aListed;
};

class ControlCommandsTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // Set before the first set is added, so each test's log begins with "new Склады".
        m_db.SetNodeObserver(&m_log);
        auto pSet = std::make_unique<CGpsCtrlPtSet>();
        pSet->m_nID = 3;
        pSet->m_strName = QStringLiteral("Склады");
        m_pSet = AddCtrlPtSet(m_db, std::move(pSet));
        ASSERT_NE(m_pSet, nullptr);
    }
    void TearDown() override
    {
        m_db.SetNodeObserver(nullptr);
        TempDirTest::TearDown();
    }

    CGpsCtrlPt* NewPoint(const QString& name, const QPoint& ptMap)
    {
        auto p = std::make_unique<CGpsCtrlPt>();
        // One above the highest id in use, so points made one after another differ and an alarm
        // can name just one of them.
        p->m_nID = m_db.GetMaxControlId() + 1;
        p->m_strName = name;
        p->m_ptMap = ptMap;
        // A null result passes through the cast unchanged, so callers can test for it.
        return static_cast<CGpsCtrlPt*>(AddControlToSet(m_db, *m_pSet, std::move(p)));
    }

    // The order of these members matters: m_db takes the address of m_map and is destroyed first,
    // while the map and the log still exist.
    CListingMap m_map;
    CNodeChangeLog m_log;
    CGpsDb m_db{&m_map, nullptr};
    CGpsCtrlPtSet* m_pSet = nullptr;
};

TEST_F(ControlCommandsTest, AddChangeAndRemoveReachTheTreeAndTheMap)
{
    CGpsCtrlPt* pPoint = NewPoint(QStringLiteral("Север"), QPoint(10, 20));
    ASSERT_NE(pPoint, nullptr);
    EXPECT_EQ(pPoint->m_pParent, m_pSet);
    EXPECT_EQ(m_db.FindControl(uint32_t(pPoint->m_nID)), pPoint);
    ASSERT_NE(m_map.Only(), nullptr);
    EXPECT_EQ(m_map.Only()->m_pt, QPoint(10, 20));
    EXPECT_EQ(m_map.Only()->m_pNode, pPoint);
    EXPECT_EQ(m_map.Only()->m_nShown, 1);
    EXPECT_EQ(pPoint->GetVisObject(), m_map.Only());

    pPoint->m_strName = QStringLiteral("Юг");
    pPoint->m_ptMap = QPoint(30, 40);
    // Writing the fields tells nobody; this call passes the new name and place on to the tree and
    // the map.
    ControlChanged(m_db, *pPoint);
    ASSERT_NE(m_map.Only(), nullptr);  // the old object went
    // CObject gets its place only in its constructor, so a new place here means a new object.
    EXPECT_EQ(m_map.Only()->m_pt, QPoint(30, 40));
    EXPECT_EQ(pPoint->GetVisObject(), m_map.Only());

    RemoveControl(m_db, pPoint);
    EXPECT_TRUE(m_map.m_aListed.empty());
    EXPECT_EQ(m_pSet->GetChildCount(), 0);
    // Adding and removing log the set and the point, while a change logs the point alone; the
    // removal already carries the new name.
    EXPECT_EQ(m_log.lines, (QStringList{QStringLiteral("new Склады"), QStringLiteral("add Склады/Север"),
                                        QStringLiteral("change Юг"), QStringLiteral("remove Склады/Юг")}));
}

TEST_F(ControlCommandsTest, ASetOfAnIdHeldAlreadyIsRefused)
{
    auto pSame = std::make_unique<CGpsCtrlPtSet>();
    // The id SetUp used, under another name, so the id alone causes the refusal.
    pSame->m_nID = 3;
    pSame->m_strName = QStringLiteral("Копия");
    EXPECT_EQ(AddCtrlPtSet(m_db, std::move(pSame)), nullptr);
    EXPECT_EQ(m_db.GetCtrlPtSets().size(), 1u);
    EXPECT_EQ(m_log.lines, QStringList{QStringLiteral("new Склады")});
}

TEST_F(ControlCommandsTest, PlaceWithoutGeoreferenceKeepsTheMapPlace)
{
    CGpsCtrlPt point;
    point.m_ptMap = QPoint(7, 8);
    point.m_nMapRadius = 9;
    // With a null georeference only the geographic fields are filled: 55.75 goes to y, 37.61 to x,
    // and the radius 125 leaves the map radius at 9.
    SetCtrlPtPlace(point, nullptr, 55.75, 37.61, 125);
    EXPECT_FLOAT_EQ(point.m_ptCentre.y, 55.75f);
    EXPECT_FLOAT_EQ(point.m_ptCentre.x, 37.61f);
    EXPECT_FLOAT_EQ(point.m_fRadius, 125.0f);
    EXPECT_EQ(point.m_ptMap, QPoint(7, 8));
    EXPECT_EQ(point.m_nMapRadius, 9);
}

TEST_F(ControlCommandsTest, AlarmsGoToTheServiceOnlyWhenOneWatchesTheControl)
{
    CGpsCtrlPt* pWatched = NewPoint(QStringLiteral("Въезд"), QPoint());
    CGpsCtrlPt* pFree = NewPoint(QStringLiteral("Выезд"), QPoint());
    auto pAlarms = std::make_unique<CGpsAlarmSet>();
    pAlarms->m_nID = 1;
    auto pZone = std::make_unique<CGpsAreaAlarm>();
    pZone->m_nID = 1;
    pZone->m_aControlIds = {uint32_t(pWatched->m_nID)};
    pAlarms->m_aAlarms.push_back(std::move(pZone));
    // release() gives up the set, so pAlarms is null from here on.
    m_db.AddAlarmSet(pAlarms.release());
    // Nothing listens there: a sending attempt fails at once.
    m_db.SetGisServer(QStringLiteral("127.0.0.1:9"));

    QString error;
    // Success with an unreachable server shows that no sending was tried for the unwatched point.
    EXPECT_TRUE(UploadAlarmDbIfUsed(error, true, &m_db, pFree));
    EXPECT_TRUE(error.isEmpty());
    // The text was empty until now, so the message found next comes from this call.
    EXPECT_FALSE(UploadAlarmDbIfUsed(error, true, &m_db, pWatched));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(UploadAlarmDb(error, true, nullptr));
}

}  // namespace
