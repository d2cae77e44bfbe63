// A vehicle node with its data file and map object: opening, storing received data, saving
// on Clear and deletion.

#include "support/VehicleTestSupport.h"

#include "core/IProgress.h"

#include <QDir>
#include <cstdarg>
#include <cstdio>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// This lies 26400 seconds past a UTC midnight (15774 x 86400 = 1362873600), so the forward offsets
// used below, at most 3600 seconds, stay within the same UTC day. Tests that expect one day block
// count on that.
constexpr int32_t c_tDay = 1362900000;  // 10.03.2013 10:20 Moscow

class VehicleDataFileTest : public RoverTest
{
protected:
    void SetUp() override
    {
        RoverTest::SetUp();
        m_db.dataDir = Dir();
        m_db.overlays = &m_overlays;
        m_group.m_nID = 3;
        m_group.m_pDb = &m_db;
        m_phones.m_nID = 4;
        m_phones.m_pDb = &m_db;
    }

    // An hour after c_tDay, so the records below, at most 2000 seconds past it, are not in the
    // future of this clock.
    ScopedClock m_clock{c_tDay + 3600};
    FakeNodeDb m_db;
    FakeOverlays m_overlays;
    // The groups own their nodes and are declared after the fakes. Members are destroyed in
    // reverse order, so the vehicles go while the database and overlays they point to still exist.
    CGpsFirmInfo m_group;
    CGpsPhoneSet m_phones;
};

// The file name is the id padded to eight digits, and the extension follows the node kind: 77
// gives 00000077.rvr for a vehicle, 78 gives 00000078.phn for a tracker.
TEST_F(VehicleDataFileTest, VehiclesAndTrackersOpenTheirOwnFiles)
{
    CGpsRoverInfo* v = m_group.GetRover(77);
    CGpsPhoneInfo* t = m_phones.GetPhone(78);
    ASSERT_NE(v->GetFile(), nullptr);
    ASSERT_NE(t->GetFile(), nullptr);
    EXPECT_TRUE(QFile::exists(Path("00000077.rvr")));
    EXPECT_TRUE(QFile::exists(Path("00000078.phn")));
    EXPECT_EQ(m_group.GetRover(77), v);  // found, not added again
    EXPECT_EQ(m_group.m_aRovers.size(), 1u);
    EXPECT_EQ(v->m_pParent, &m_group);
    EXPECT_EQ(t->m_nKind, GPSNODE_PHONE);
}

TEST_F(VehicleDataFileTest, ProgressNamesTheVehicle)
{
    class CTextProgress : public CProgressStub
    {
    public:
        void SetText(const char* format, ...) override
        {
            va_list args;
            va_start(args, format);
            char buf[256];
            // The arguments are valid only during this call, so the text is formatted at once.
            // vsnprintf cuts it to 255 bytes and a terminator.
            vsnprintf(buf, sizeof buf, format, args);
            va_end(args);
            text = QString::fromUtf8(buf);
        }
        QString text;
    } progress;
    CGpsRoverInfo* v = m_group.GetRover(5);
    // GetRover has already opened the file without this progress object. Clear detaches it, so
    // that OpenDataFile really opens again and reports. The id is set once more because the
    // expected text contains it.
    v->Clear();
    v->m_nID = 5;
    ASSERT_TRUE(v->OpenDataFile(&progress));
    EXPECT_EQ(progress.text, QString::fromUtf8("Подключение к карте (5)"));
}

TEST_F(VehicleDataFileTest, FailedOpenAttachesNothingAndIsRetried)
{
    m_db.dataDir = Path("missing");
    // Built by hand instead of through GetRover, so the first attempt to open is the one checked
    // here.
    auto v = std::make_unique<CGpsRoverInfo>();
    v->m_nID = 9;
    v->m_pParent = &m_group;
    EXPECT_FALSE(v->OpenDataFile(nullptr));
    EXPECT_EQ(v->GetFile(), nullptr);
    EXPECT_FALSE(v->OpenDataFile(nullptr));  // still failing, not a stale success
    // Creating the folder is the only change before the third attempt, so a failed open must leave
    // nothing behind in the vehicle that blocks a later one.
    ASSERT_TRUE(QDir(Dir()).mkdir("missing"));
    EXPECT_TRUE(v->OpenDataFile(nullptr));
    EXPECT_NE(v->GetFile(), nullptr);
    EXPECT_TRUE(v->OpenFile(Path("nothing.rvr")));  // a file is attached already
}

TEST_F(VehicleDataFileTest, OpenFileOfAMissingPathFails)
{
    CGpsRoverInfo v;
    // With no file attached the path decides the result, unlike the last call of the previous
    // test.
    EXPECT_FALSE(v.OpenFile(Path("nothing.rvr")));
    EXPECT_EQ(v.GetFile(), nullptr);
}

TEST_F(VehicleDataFileTest, ReceivedDataIsStoredAndReachesTheMapObject)
{
    CGpsRoverInfo* v = m_group.GetRover(21);
    v->m_nShowEpochs = 8;
    auto* vis = static_cast<FakeVisObject*>(v->CreateVisObject(&m_overlays, &m_db));
    ASSERT_NE(vis, nullptr);
    EXPECT_EQ(vis->fields.nRoverId, 21u);
    EXPECT_EQ(vis->fields.nGroupId, 3u);
    EXPECT_TRUE(vis->fields.bHasJoinInterval);

    // Positions and alarms alternate, so the checks below can tell what is counted for every
    // record from what is counted for positions only.
    const CRoverMapDataItem items[] = {Fix(c_tDay, 55'450'000, 37'300'000), Event(c_tDay + 10, ET_ALARM),
                                       Fix(c_tDay + 20, 55'450'100, 37'300'100), Event(c_tDay + 30, ET_ALARM)};
    CRoverFuelLevelItem fuel;
    fuel.t = c_tDay + 5;
    fuel.wLevel = 40;
    v->AddEpochs(items, 4, &fuel, 1, CTime32(c_tDay + 60));

    // Vehicle and map object share one track, so records added through the vehicle need no second
    // hand-over.
    ASSERT_EQ(vis->pTrack, v->GetTrack());
    EXPECT_EQ(v->GetTrack()->m_aRecent.size(), 4u);
    // Events count too: the alarm at +30 is later than the last position at +20. Fuel levels keep
    // a time of their own, here +5.
    EXPECT_EQ(v->GetLastEpochTime(), CTime32(c_tDay + 30));
    EXPECT_EQ(v->GetLastFuelTime(), CTime32(c_tDay + 5));
    const std::vector<std::pair<uint32_t, int32_t>> alarms{{21, c_tDay + 10}, {21, c_tDay + 30}};
    EXPECT_EQ(m_db.alarms, alarms);
    EXPECT_EQ(m_db.transform.keys.size(), 2u);  // positions went through the georeference
}

TEST_F(VehicleDataFileTest, ClearSavesReceivedRecords)
{
    CGpsRoverInfo* v = m_group.GetRover(31);
    const CRoverMapDataItem items[] = {Fix(c_tDay, 55'450'000, 37'300'000)};
    v->AddEpochs(items, 1, nullptr, 0, CTime32(c_tDay + 60));
    v->Clear();
    EXPECT_EQ(v->GetFile(), nullptr);
    // The records are read back from disk by id, so this fails if Clear drops the file before
    // saving it.
    EXPECT_EQ(ReadAll(Dir(), 31).size(), 1u);
}

TEST_F(VehicleDataFileTest, DeletionSavesReceivedRecords)
{
    CGpsRoverInfo* v = m_group.GetRover(32);
    // Two records at the same place, 9 seconds apart, must both survive; a standing vehicle is not
    // reduced to one record.
    const CRoverMapDataItem items[] = {Fix(c_tDay, 55'450'000, 37'300'000), Fix(c_tDay + 9, 55'450'000, 37'300'000)};
    v->AddEpochs(items, 2, nullptr, 0, CTime32(c_tDay + 60));
    // This destroys the vehicle, so v must not be used afterwards. The file is found again by its
    // id, 32.
    m_group.RemoveChild(0, &m_db);
    EXPECT_TRUE(m_group.m_aRovers.empty());
    EXPECT_EQ(ReadAll(Dir(), 32).size(), 2u);
}

TEST_F(VehicleDataFileTest, MapObjectReplacementAndCheckState)
{
    CGpsRoverInfo* v = m_group.GetRover(41);
    const CRoverMapDataItem items[] = {Fix(c_tDay, 55'450'000, 37'300'000)};
    v->AddEpochs(items, 1, nullptr, 0, CTime32(c_tDay + 60));
    // Set before any map object exists, so the values must be passed on when one is created.
    v->m_nCheck = 0;
    v->m_nMaxEpochInterval = 33;
    v->CreateVisObject(&m_overlays, &m_db);
    // The second call removes and deletes the first object, which is why the first result is not
    // kept. One removal, one deletion and one listed object are left.
    auto* second = static_cast<FakeVisObject*>(v->CreateVisObject(&m_overlays, &m_db));
    EXPECT_EQ(m_overlays.nRemoved, 1);
    EXPECT_EQ(m_overlays.nDeleted, 1);
    EXPECT_EQ(m_overlays.listed.size(), 1u);
    EXPECT_EQ(second->fields.nVisible, 0);
    EXPECT_EQ(second->fields.nMaxEpochInterval, 33);
    ASSERT_EQ(second->pTrack, v->GetTrack());
    EXPECT_EQ(v->GetTrack()->m_aRecent.size(), 1u);  // the last day block of the file

    // A later change of the tick must reach the existing object without creating a new one.
    v->SetCheck(1);
    EXPECT_EQ(second->fields.nVisible, 1);
    EXPECT_FALSE(second->bPrepared);

    CGpsPhoneInfo* t = m_phones.GetPhone(42);
    auto* tv = static_cast<FakeVisObject*>(t->CreateVisObject(&m_overlays, &m_db));
    EXPECT_TRUE(tv->m_bPhone);
    EXPECT_FALSE(tv->fields.bHasJoinInterval);
    EXPECT_EQ(tv->fields.nGroupId, 4u);
}

TEST_F(VehicleDataFileTest, PositionsFromTheMapObject)
{
    CGpsRoverInfo v;
    int32_t x = 0, y = 0;
    float lon = 0, lat = 0;
    // Without a map object there is no track, and this vehicle has no data file to fall back to.
    EXPECT_FALSE(v.GetMapPos(x, y));
    EXPECT_FALSE(v.IsActive());
    auto* vis = static_cast<FakeVisObject*>(v.CreateVisObject(&m_overlays, &m_db));
    CMapEpoch event;
    event.nType = ET_POWER_ON;
    // A distinct x, standing in front of the fix, shows up if the position is taken from an event.
    event.x = 1;
    CMapEpoch fix;
    fix.x = 5;
    fix.y = 6;
    fix.lon = 37.5f;
    fix.lat = 55.25f;
    ASSERT_EQ(vis->pTrack, v.GetTrack());
    v.GetTrack()->m_aRecent = {event, fix};
    EXPECT_TRUE(v.GetMapPos(x, y));
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);
    EXPECT_TRUE(v.GetGeoPos(lon, lat));
    // 37.5 and 55.25 are exact in binary, so floats can be compared for equality.
    EXPECT_EQ(lon, 37.5f);
    EXPECT_EQ(lat, 55.25f);
    vis->bRecent = true;
    EXPECT_TRUE(v.IsActive());

    std::vector<CF2DPointF> track;
    // The recent epochs hold a fix, yet the result is false: this method takes its points from the
    // history. Of the three history entries below, the event is left out, which gives 2.
    EXPECT_FALSE(v.GetTrackLonLat(track));
    v.GetTrack()->m_aHistory = {fix, event, fix};
    EXPECT_TRUE(v.GetTrackLonLat(track));
    EXPECT_EQ(track.size(), 2u);
}

TEST_F(VehicleDataFileTest, QueriesAreFoundByPeriodAndDeleted)
{
    CGpsRoverInfo v;
    // The vehicle owns the query; the returned pointer is valid until that query is deleted.
    auto add = [&v](int32_t back) {
        auto q = std::make_unique<CGpsCondition>();
        q->nFromBack = back;
        q->UpdateInterval();
        v.m_aConditions.push_back(std::move(q));
        return v.m_aConditions.back().get();
    };
    CGpsCondition* today = add(86399);
    CGpsCondition* twoDays = add(2 * 86400 + 86399);
    CGpsCondition probe;
    probe.bRelative = 0;
    probe.tFrom = twoDays->tFrom;
    probe.tTo = twoDays->tTo;
    EXPECT_EQ(v.FindCondition(&probe), twoDays);
    // Finding compares the period, but deleting needs the very object, so an equal probe removes
    // nothing.
    EXPECT_FALSE(v.DeleteCondition(&probe));
    EXPECT_TRUE(v.DeleteCondition(today));
    EXPECT_EQ(v.m_aConditions.size(), 1u);
    // A null pointer means all queries.
    EXPECT_TRUE(v.DeleteCondition(nullptr));
    EXPECT_TRUE(v.m_aConditions.empty());
}

}  // namespace

namespace {

TEST_F(VehicleDataFileTest, PositionsFallBackToTheDataFile)
{
    CGpsRoverInfo* v = m_group.GetRover(51);
    const int32_t tOld = c_tDay - 2 * 86400;
    // The newest record is an event without a position, so the last record (tOld + 60) and the
    // last position (tOld) differ.
    const CRoverMapDataItem items[] = {Fix(tOld, 55'450'000, 37'300'000), Event(tOld + 60, ET_POWER_OFF)};
    v->AddEpochs(items, 2, nullptr, 0, CTime32(c_tDay));
    ASSERT_TRUE(v->GetFile()->Save());

    CEpochFullData last;
    ASSERT_TRUE(v->GetLastRoverLoc(last));
    EXPECT_EQ(last.t, uint32_t(tOld + 60));

    v->CreateVisObject(&m_overlays, &m_db);
    std::vector<CMapEpoch>& recent = v->GetTrack()->m_aRecent;
    recent.clear();
    float lon = 0, lat = 0;
    ASSERT_TRUE(v->GetGeoPos(lon, lat));
    // The last six digits of a received coordinate are minutes in ten-thousandths: 55'450'000 is
    // 55 degrees 45.0000 minutes, and 45 / 60 = 0.75. Likewise 37'300'000 gives 37.5.
    EXPECT_FLOAT_EQ(lat, 55.75f);
    EXPECT_FLOAT_EQ(lon, 37.5f);
    EXPECT_TRUE(recent.empty());  // GetGeoPos appends nothing

    int32_t x = 0, y = 0;
    ASSERT_TRUE(v->GetMapPos(x, y));
    EXPECT_EQ(x, 37500);  // the fake georeference: degrees x 1000
    EXPECT_EQ(y, 55750);
    // GetMapPos, unlike GetGeoPos, puts the position it found in the file into the track.
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent.back().t, CTime32(tOld));

    std::vector<CEpochFullData> records;
    CGpsCondition period;
    period.bRelative = 0;
    period.tFrom = CTime32(tOld);
    // The period ends before the event at tOld + 60, so one of the two records qualifies.
    period.tTo = CTime32(tOld + 30);
    v->SplitDataBlocks(period, records);
    EXPECT_EQ(records.size(), 1u);

    CGpsRoverInfo bare;
    EXPECT_FALSE(bare.GetLastRoverLoc(last));
    bare.SplitDataBlocks(period, records);
    EXPECT_EQ(records.size(), 1u);  // untouched without data file
}

}  // namespace

// The day that receives the next records, as the opening reads it, has room for them: the first
// poll after a restart appends where the day lies instead of copying it, for a day read at full
// capacity and for one that still had room.
TEST_F(VehicleDataFileTest, TheOpeningLeavesRoomInTheDayThatReceivesRecords)
{
    for (int nStored : {1, 64, 1000})
    {
        SCOPED_TRACE(nStored);
        // Ids 61, 124 and 1060: each round has its own file and never meets the records of
        // another.
        const uint32_t nId = uint32_t(60 + nStored);
        {
            CGpsRoverInfo* v = m_group.GetRover(nId);
            std::vector<CRoverMapDataItem> items;
            for (int i = 0; i < nStored; ++i)
                items.push_back(Fix(c_tDay + i, 55'450'000 + i, 37'300'000));
            v->AddEpochs(items.data(), int(items.size()), nullptr, 0, CTime32(c_tDay + 3000));
            ASSERT_TRUE(v->GetFile()->Save());
            // The vehicle was added last, so it has the last index. Removing it makes the next
            // GetRover open the file afresh, as after a restart.
            m_group.RemoveChild(m_group.GetChildCount() - 1, &m_db);
        }
        CGpsRoverInfo* v = m_group.GetRover(nId);
        v->CreateVisObject(&m_overlays, &m_db);
        ASSERT_EQ(v->GetFile()->GetCache().size(), 1u);
        const std::vector<CEpochFullData>& day = v->GetFile()->GetCache().front()->aEpochs;
        ASSERT_EQ(day.size(), size_t(nStored));
        // Room for half as many again: 96 for 64 records, 1500 for 1000. For a single record the
        // integer division gives 0, so there the unchanged address below is the stronger check.
        EXPECT_GE(day.capacity(), size_t(nStored) + size_t(nStored) / 2);
        const CEpochFullData* pDay = day.data();
        const CRoverMapDataItem next[] = {Fix(c_tDay + 2000, 55'460'000, 37'300'000)};
        v->AddEpochs(next, 1, nullptr, 0, CTime32(c_tDay + 3000));
        // A vector that had to grow would have moved its elements to another address.
        EXPECT_EQ(day.data(), pDay);
        EXPECT_EQ(day.size(), size_t(nStored) + 1);
        // The newest record stands at the front of the recent epochs.
        EXPECT_EQ(v->GetTrack()->m_aRecent.front().t, CTime32(c_tDay + 2000));
    }
}
