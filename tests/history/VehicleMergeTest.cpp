// Account merge of vehicle groups, vehicles and queries: the change flags and the changes the
// merge reports to the tree's observer.

#include "support/VehicleTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// Fixture that merges a freshly built copy of a group into a live one. The live group is changed
// in place, both sides receive the flags, and the database passes each visible change to m_log,
// whose lines are compared as text and in order. Removals run through the fake database, which
// records the deleted ids.
class VehicleMergeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_db.overlays = &m_overlays;
        m_db.pObserver = &m_log;
    }

    // Appends straight to the group instead of using GetRover, so no data file is opened. The
    // group owns the vehicle, and the returned pointer is valid while the group keeps it. The
    // password is the same everywhere, so it makes no difference unless a test changes it.
    static CGpsRoverInfo* AddVehicle(CGpsFirmInfo& g, uint32_t id, const char* name)
    {
        auto v = std::make_unique<CGpsRoverInfo>();
        v->m_nID = id;
        v->m_strName = QString::fromUtf8(name);
        v->m_strPassword = "pw";
        v->m_pParent = &g;
        g.m_aRovers.push_back(std::move(v));
        return g.m_aRovers.back().get();
    }
    static CGpsCondition* AddQuery(CGpsRoverInfo& v, int32_t nFromBack)
    {
        auto q = std::make_unique<CGpsCondition>();
        q->nFromBack = nFromBack;
        // Turns nFromBack into the borders tFrom and tTo. It has to run before the merge, which
        // matches queries by their period.
        q->UpdateInterval();
        q->m_pParent = &v;
        v.m_aConditions.push_back(std::move(q));
        return v.m_aConditions.back().get();
    }
    // Live group 1 with vehicles 10 and 11.
    void MakeLive()
    {
        m_live.m_nID = 1;
        m_live.m_strName = "Fleet";
        m_live.m_pDb = &m_db;
        AddVehicle(m_live, 10, "A");
        AddVehicle(m_live, 11, "B");
        // The copy gets the same id and name but no vehicles. Whatever a test does not add to it
        // counts as removed from the live group.
        m_copy.m_nID = 1;
        m_copy.m_strName = "Fleet";
    }

    FakeNodeDb m_db;
    FakeOverlays m_overlays;
    CNodeChangeLog m_log;
    CGpsFirmInfo m_live;
    CGpsFirmInfo m_copy;
};

// One difference between two otherwise equal vehicles: change is applied to the copy only, while
// flags is the exact value expected on both sides.
struct MergeCase
{
    const char* what;
    std::function<void(CGpsRoverInfo&)> change;
    uint16_t flags;
};

TEST_F(VehicleMergeTest, VehicleChangesSetExactlyTheirFlags)
{
    const MergeCase cases[] = {
        {"equal", [](CGpsRoverInfo&) {}, NODEFLAG_MERGED},
        {"renamed", [](CGpsRoverInfo& v) { v.m_strName = QString::fromUtf8("Новый"); },
         NODEFLAG_MERGED | NODEFLAG_SHOWN_CHANGED},
        {"recoloured", [](CGpsRoverInfo& v) { v.m_crColor = RGB(1, 2, 3); }, NODEFLAG_MERGED | NODEFLAG_SHOWN_CHANGED},
        {"password", [](CGpsRoverInfo& v) { v.m_strPassword = "other"; }, NODEFLAG_MERGED | NODEFLAG_LOGIN_CHANGED},
        {"comment", [](CGpsRoverInfo& v) { v.m_strComment = "c"; }, NODEFLAG_MERGED | NODEFLAG_SETTINGS_CHANGED},
        {"trail, kept locally", [](CGpsRoverInfo& v) { v.m_nShowEpochs = 20; }, NODEFLAG_MERGED},
        {"speed limit", [](CGpsRoverInfo& v) { v.m_dMaxSpeed = 60; }, NODEFLAG_MERGED | NODEFLAG_SETTINGS_CHANGED},
        {"correction", [](CGpsRoverInfo& v) { v.m_dRunCorrection = 1; }, NODEFLAG_MERGED | NODEFLAG_SETTINGS_CHANGED},
        {"fuel and join only", [](CGpsRoverInfo& v) { v.m_wMinFilPerc = 1; v.m_nMaxEpochInterval = 99; },
         NODEFLAG_MERGED},
    };
    for (const MergeCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // New groups for each case, so no flag or value is carried over from the case before.
        CGpsFirmInfo live, copy;
        CGpsRoverInfo* pLive = AddVehicle(live, 10, "A");
        CGpsRoverInfo* pCopy = AddVehicle(copy, 10, "A");
        c.change(*pCopy);
        m_log.lines.clear();

        live.Merge(&copy, &m_db);
        // The whole value is compared, so a superfluous flag fails as well as a missing one.
        EXPECT_EQ(pLive->m_wFlags, c.flags);
        EXPECT_EQ(pCopy->m_wFlags, c.flags);
        EXPECT_EQ(pLive->m_strName, pCopy->m_strName);
        EXPECT_EQ(pLive->m_crColor, pCopy->m_crColor);
        EXPECT_EQ(pLive->m_strPassword, pCopy->m_strPassword);
        EXPECT_EQ(pLive->m_strComment, pCopy->m_strComment);
        // These three are the live vehicle's defaults. The cases that set 20, 1 and 99 in the copy
        // expect no flag beyond NODEFLAG_MERGED and no change here.
        EXPECT_EQ(pLive->m_nShowEpochs, 6);          // not taken over
        EXPECT_EQ(pLive->m_wMinFilPerc, 50);         // not taken over
        EXPECT_EQ(pLive->m_nMaxEpochInterval, 20);   // not taken over
        // A changed name or colour is shown again.
        EXPECT_EQ(m_log.lines, (c.flags & NODEFLAG_SHOWN_CHANGED) ? QStringList{"change " + pLive->GetName()}
                                                                  : QStringList{});
        // A changed vehicle does not mark its group.
        EXPECT_EQ(live.m_wFlags, NODEFLAG_MERGED);
    }
}

TEST_F(VehicleMergeTest, RenamedGroupRenewsItsItem)
{
    MakeLive();
    // Both vehicles are present and equal, so the group's own change must be the single line in
    // the log.
    AddVehicle(m_copy, 10, "A");
    AddVehicle(m_copy, 11, "B");
    m_copy.m_strName = QString::fromUtf8("Гараж 2");
    m_live.Merge(&m_copy, &m_db);
    EXPECT_EQ(m_live.m_wFlags, NODEFLAG_MERGED | NODEFLAG_SHOWN_CHANGED);
    EXPECT_EQ(m_copy.m_wFlags, NODEFLAG_MERGED | NODEFLAG_SHOWN_CHANGED);
    EXPECT_EQ(m_live.GetName(), QString::fromUtf8("Гараж 2"));
    EXPECT_EQ(m_log.lines, QStringList{QString::fromUtf8("change Гараж 2")});
}

TEST_F(VehicleMergeTest, RemovedVehicleGoesThroughTheDatabase)
{
    MakeLive();
    // Gives the vehicle a map object, so that its removal also has to take that object off the
    // overlays.
    m_live.m_aRovers[0]->CreateVisObject(&m_overlays, &m_db);
    AddVehicle(m_copy, 11, "B");
    // The result equals the number of vehicles the group has after the merge: 11 stays, 10 goes.
    EXPECT_EQ(m_live.Merge(&m_copy, &m_db), 1);
    EXPECT_EQ(m_db.deleted, std::vector<uint32_t>{10});
    EXPECT_EQ(m_overlays.nRemoved, 1);
    ASSERT_EQ(m_live.m_aRovers.size(), 1u);
    EXPECT_EQ(m_live.m_aRovers[0]->m_nID, 11u);
    EXPECT_EQ(m_live.m_wFlags, NODEFLAG_MERGED | NODEFLAG_CHILD_REMOVED);
    // Reported while the vehicle is still whole.
    EXPECT_EQ(m_log.lines, QStringList{"remove Fleet/A"});
}

TEST_F(VehicleMergeTest, AddedVehicleComesWithItsQueries)
{
    MakeLive();
    AddVehicle(m_copy, 10, "A");
    AddVehicle(m_copy, 11, "B");
    CGpsRoverInfo* pNew = AddVehicle(m_copy, 12, "C");
    pNew->m_dMaxSpeed = 70;
    AddQuery(*pNew, 86399);
    AddQuery(*pNew, 2 * 86400 + 86399);

    // Two matched vehicles and one added make 3.
    EXPECT_EQ(m_live.Merge(&m_copy, &m_db), 3);
    CGpsRoverInfo* pAdded = m_live.m_aRovers[2].get();
    EXPECT_EQ(pAdded->m_nID, 12u);
    EXPECT_EQ(pAdded->m_dMaxSpeed, 70);
    // An added node carries this flag alone, without NODEFLAG_MERGED, which belongs to nodes found
    // on both sides.
    EXPECT_EQ(pAdded->m_wFlags, NODEFLAG_ADDED);
    EXPECT_EQ(pAdded->m_pParent, &m_live);
    // The new vehicle takes over the settings; a data file and a map object are not created by the
    // merge.
    EXPECT_EQ(pAdded->GetFile(), nullptr);
    EXPECT_EQ(pAdded->GetVisObject(), nullptr);
    ASSERT_EQ(pAdded->m_aConditions.size(), 2u);
    for (auto& q : pAdded->m_aConditions)
    {
        EXPECT_EQ(q->m_wFlags, NODEFLAG_ADDED);
        // The parent must be the vehicle in the live group, not the one in the copy, which has a
        // lifetime of its own.
        EXPECT_EQ(q->m_pParent, pAdded);
    }
    // The vehicle is reported before its queries, each in its place.
    EXPECT_EQ(m_log.lines, (QStringList{"add Fleet/C", "add C/" + pAdded->m_aConditions[0]->GetName(),
                                        "add C/" + pAdded->m_aConditions[1]->GetName()}));
    // Adding a vehicle leaves no mark on the group, whereas removing one sets
    // NODEFLAG_CHILD_REMOVED.
    EXPECT_EQ(m_live.m_wFlags, NODEFLAG_MERGED);

    // Clearing starts at the group and goes down through the vehicles to their queries.
    m_live.ClearFlags();
    EXPECT_EQ(pAdded->m_wFlags, 0);
    EXPECT_EQ(pAdded->m_aConditions[0]->m_wFlags, 0);
    EXPECT_EQ(m_live.m_aRovers[0]->m_wFlags, 0);
}

TEST_F(VehicleMergeTest, QueriesMatchByPeriod)
{
    MakeLive();
    CGpsRoverInfo* pLive = m_live.m_aRovers[0].get();
    CGpsCondition* pKept = AddQuery(*pLive, 86399);
    AddQuery(*pLive, 3 * 86400 + 86399);  // gone from the copy
    // The copy lists the vehicles in the opposite order, 11 before 10, so they must be matched by
    // id and not by position.
    AddVehicle(m_copy, 11, "B");
    CGpsRoverInfo* pCopy = AddVehicle(m_copy, 10, "A");
    AddQuery(*pCopy, 86399);

    m_live.Merge(&m_copy, &m_db);
    ASSERT_EQ(pLive->m_aConditions.size(), 1u);
    // The same object is kept rather than replaced by an equal one, so pointers to a matched query
    // stay valid.
    EXPECT_EQ(pLive->m_aConditions[0].get(), pKept);
    EXPECT_EQ(pKept->m_wFlags, NODEFLAG_MERGED);
    // The flag goes to the direct parent of what was removed, here the vehicle.
    EXPECT_EQ(pLive->m_wFlags, NODEFLAG_MERGED | NODEFLAG_CHILD_REMOVED);
}

TEST_F(VehicleMergeTest, TrackerGroupRemovesThroughDeletePhone)
{
    CGpsPhoneSet live, copy;
    live.m_nID = copy.m_nID = 5;
    auto t = std::make_unique<CGpsPhoneInfo>();
    t->m_nID = 77;
    t->m_pParent = &live;
    live.m_aRovers.push_back(std::move(t));
    live.m_strName = copy.m_strName = "People";
    live.Merge(&copy, &m_db);
    EXPECT_EQ(m_db.nPhonesDeleted, 1);
    EXPECT_TRUE(live.m_aRovers.empty());
    // The tracker has no name, so the log shows the one GetName forms from the id.
    EXPECT_EQ(m_log.lines, QStringList{QString::fromUtf8("remove People/ТС 77")});
}

TEST_F(VehicleMergeTest, ClonesCopyTheSettingsButNotTheFileOrMapObject)
{
    CGpsRoverInfo v;
    v.m_nID = 3;
    v.m_strName = "X";
    v.m_nShowEpochs = 12;
    v.m_dwServiceFlags = 4;
    // Set to 9 to show that the clone does not take it over: the check below expects 0.
    v.m_awTankVolume[0] = 9;
    v.CreateVisObject(&m_overlays, &m_db);
    AddQuery(v, 86399);
    // A tracker group as parent on purpose: the clone keeps the vehicle kind and does not adapt to
    // its new parent.
    CGpsPhoneSet parent;
    std::unique_ptr<CGpsNode> p = v.Clone(&m_db, &parent);
    auto* c = static_cast<CGpsRoverInfo*>(p.get());
    EXPECT_EQ(c->m_nKind, GPSNODE_ROVER);
    EXPECT_EQ(c->m_pParent, &parent);
    EXPECT_EQ(c->m_nShowEpochs, 12);
    EXPECT_EQ(c->m_dwServiceFlags, 4u);
    EXPECT_EQ(c->m_awTankVolume[0], 0);
    // The source has one query, but Clone copies the node alone. A merge that adds a vehicle has
    // to bring its queries separately.
    EXPECT_TRUE(c->m_aConditions.empty());
    EXPECT_EQ(c->GetVisObject(), nullptr);

    CGpsPhoneInfo t;
    EXPECT_EQ(t.Clone(nullptr, nullptr)->m_nKind, GPSNODE_PHONE);
    CGpsPhoneSet s;
    s.m_nID = 4;
    std::unique_ptr<CGpsNode> ps = s.Clone(&m_db, nullptr);
    EXPECT_EQ(ps->m_nKind, GPSNODE_PHONESET);
    // The clone of a group gets its database from the first argument; the source had none set.
    EXPECT_EQ(static_cast<CGpsPhoneSet*>(ps.get())->m_pDb, &m_db);
    // An index outside the group raises an exception instead of returning null, even for index 0
    // of an empty group.
    EXPECT_THROW(s.GetChild(0), std::invalid_argument);
}

}  // namespace
