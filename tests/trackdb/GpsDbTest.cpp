// The tracking database object: adding, finding and deleting nodes, opening a data folder, the
// georeference change and the saving of data files.

#include "support/EngineHarness.h"
#include "support/GpsDbTestSupport.h"

#include "alarms/GpsAlarmSet.h"
#include "core/AtomicFile.h"
#include "core/GeoMapping.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneSet.h"
#include "history/GpsRoverFile.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "history/MapLocator.h"
#include "history/RoverDiskFile.h"
#include "history/RoverJournal.h"
#include "trackdb/GpsRouteSet.h"

#include <QFileInfo>
#include <algorithm>

namespace
{
// The result is a bare pointer that the tests pass straight to AddFirm and never delete
// themselves. An id of 0 is a legal argument here, used below to see how the database treats a
// group without an id.
CGpsFirmInfo* NewFirm(uint32_t id)
{
    auto* p = new CGpsFirmInfo;
    p->m_nID = id;
    return p;
}

CGpsPhoneSet* NewPhoneSet(uint32_t id)
{
    auto* p = new CGpsPhoneSet;
    p->m_nID = id;
    return p;
}

template <typename Set> Set* NewSet(int32_t id)
{
    auto* p = new Set;
    // The cast takes the id to whatever type the set declares for it. Alarm set ids are compared
    // as unsigned below and control point set ids as signed, so a plain assignment would not suit
    // every Set alike.
    p->m_nID = decltype(p->m_nID)(id);
    return p;
}

}  // namespace

TEST(GpsDbObjectTest, SetsWithoutIdTakeOneMoreThanTheLargest)
{
    struct Case
    {
        std::vector<int32_t> present;
        int32_t expected;
    };
    // The new id is one more than the largest present, with the count starting from 0. An empty
    // database gives 1; 2 and 7 give 8 in either order, so the last set added does not decide; a
    // lone -3 gives 1, not -2.
    const Case cases[] = {{{}, 1}, {{2, 7}, 8}, {{7, 2}, 8}, {{-3}, 1}};
    for (const Case& c : cases)
    {
        CGpsDb db(nullptr, nullptr);
        for (int32_t id : c.present)
            db.AddCtrlPtSet(NewSet<CGpsCtrlPtSet>(id));
        // Id 0 asks the database to choose. The size check that follows must stop the test on
        // failure, because back() on an empty list is undefined.
        db.AddCtrlPtSet(NewSet<CGpsCtrlPtSet>(0));
        ASSERT_EQ(db.GetCtrlPtSets().size(), c.present.size() + 1);
        EXPECT_EQ(db.GetCtrlPtSets().back()->m_nID, c.expected);
        EXPECT_EQ(db.GetCtrlPtSets().back()->m_pOwner, static_cast<IGpsNodeDb*>(&db));
    }

    CGpsDb db(nullptr, nullptr);
    db.AddRouteSet(NewSet<CGpsRouteSet>(4));
    db.AddRouteSet(NewSet<CGpsRouteSet>(4));  // used: rejected
    // Each kind of set counts for itself: the route set numbered 4 has no effect here, and the two
    // alarm sets without an id become 1 and 2.
    db.AddAlarmSet(NewSet<CGpsAlarmSet>(0));
    db.AddAlarmSet(NewSet<CGpsAlarmSet>(0));
    ASSERT_EQ(db.GetRouteSets().size(), 1u);
    ASSERT_EQ(db.GetAlarmSets().size(), 2u);
    EXPECT_EQ(db.GetAlarmSets()[1]->m_nID, 2u);
}

TEST(GpsDbObjectTest, GroupsShareOneIdSpaceAndNeedAnId)
{
    // Both orders are run because whichever kind comes first keeps the id. Without trackers first,
    // firms 9 and 3 are taken and phone set 9 is refused, which leaves two firms and no phone set.
    // With phone set 3 in first, firm 3 is refused, which leaves firm 9 and one phone set. Id 0 is
    // refused for both kinds, unlike for the sets above.
    for (bool bTrackersFirst : {false, true})
    {
        CGpsDb db(nullptr, nullptr);
        if (bTrackersFirst)
            db.AddPhoneSet(NewPhoneSet(3));
        db.AddFirm(NewFirm(9));
        db.AddFirm(NewFirm(3));
        db.AddFirm(NewFirm(0));
        // Taken before the second firm 9 is offered, so the later comparison shows that a
        // duplicate id neither replaces the firm already there nor moves it from the front.
        CGpsFirmInfo* pFirst = db.GetFirms().front().get();
        db.AddFirm(NewFirm(9));
        db.AddPhoneSet(NewPhoneSet(9));
        db.AddPhoneSet(NewPhoneSet(0));

        std::vector<uint32_t> firms;
        for (const auto& p : db.GetFirms())
            firms.push_back(p->m_nID);
        const std::vector<uint32_t> expected = bTrackersFirst ? std::vector<uint32_t>{9} : std::vector<uint32_t>{9, 3};
        EXPECT_EQ(firms, expected);
        EXPECT_EQ(db.GetFirms().front().get(), pFirst);
        EXPECT_EQ(db.GetPhoneSets().size(), bTrackersFirst ? 1u : 0u);
        EXPECT_EQ(pFirst->m_pDb, static_cast<IGpsNodeDb*>(&db));
    }
}

TEST(GpsDbObjectTest, FindersAndNames)
{
    CGpsDb db(nullptr, nullptr);
    auto* pSet = NewSet<CGpsCtrlPtSet>(1);
    auto pArea = std::make_unique<CGpsCtrlArea>();
    pArea->m_nID = 5;
    // The address is kept before the move, since pArea is null once the set owns the area.
    CGpsCtrlArea* pAreaRaw = pArea.get();
    pSet->m_aChildren.push_back(std::move(pArea));
    auto pPoint = std::make_unique<CGpsCtrlPt>();
    pPoint->m_nID = 8;
    pSet->m_aChildren.push_back(std::move(pPoint));
    db.AddCtrlPtSet(pSet);
    auto* pFirm = NewFirm(2);
    pFirm->m_strName = QStringLiteral("Гараж");
    db.AddFirm(pFirm);

    EXPECT_EQ(db.FindControl(5), pAreaRaw);
    // Id 5 belongs to an area, so the finder for points alone must miss it although FindControl
    // returns it. The largest control id below still counts both kinds: of 5 and 8 it gives 8.
    EXPECT_EQ(db.FindCtrlPt(5), nullptr);
    EXPECT_NE(db.FindCtrlPt(8), nullptr);
    EXPECT_EQ(db.GetMaxControlId(), 8);
    EXPECT_EQ(db.GetMaxRouteId(), 0);
    EXPECT_EQ(db.GetFirmName(2), QStringLiteral("Гараж"));
    // An id that no group holds gives a readable text with the number in it rather than an empty
    // name.
    EXPECT_EQ(db.GetFirmName(12), QStringLiteral("Группа 12 удалена"));
}

TEST(GpsDbObjectTest, ControlsUsedByAlarmsOrRoutesCannotBeDeleted)
{
    CGpsDb db(nullptr, nullptr);
    auto* pSet = NewSet<CGpsCtrlPtSet>(1);
    for (int32_t id : {5, 6, 7})
    {
        // Ids 5 and 7 become points and 6 an area. Each then meets a different rule: 5 is held by
        // the route, 7 by the alarm, and 6 is listed in the route but stays free to delete.
        std::unique_ptr<CGpsAbstractControl> p = CGpsDb::CreateControl(id == 6 ? GPSNODE_CTRLAREA : GPSNODE_CTRLPT);
        p->m_nID = id;
        pSet->m_aChildren.push_back(std::move(p));
    }
    db.AddCtrlPtSet(pSet);
    auto* pRoutes = NewSet<CGpsRouteSet>(1);
    auto pRoute = std::make_unique<CGpsRoute>();
    pRoute->m_nID = 3;
    pRoute->m_strName = QStringLiteral("Кольцо");
    pRoute->m_aControlIds = {5, 6};  // the area's id too: areas are never route points
    pRoutes->m_aChildren.push_back(std::move(pRoute));
    db.AddRouteSet(pRoutes);
    auto* pAlarms = NewSet<CGpsAlarmSet>(1);
    auto pAlarm = std::make_unique<CGpsAreaAlarm>();
    pAlarm->m_strName = QStringLiteral("Склад");
    pAlarm->m_aControlIds = {7};
    pAlarms->m_aAlarms.push_back(std::move(pAlarm));
    db.AddAlarmSet(pAlarms);

    QString strError;
    EXPECT_FALSE(db.CanDeleteControl(db.FindControl(5), strError));
    EXPECT_EQ(strError, QStringLiteral("Нельзя удалить контрольную точку, поскольку она используется в маршруте 'Кольцо'"));
    EXPECT_TRUE(db.CanDeleteControl(db.FindControl(6), strError));
    EXPECT_FALSE(db.CanDeleteControl(db.FindControl(7), strError));
    EXPECT_EQ(strError,
              QStringLiteral("Нельзя удалить контрольную точку, поскольку она используется в уведомлении 'Склад'"));
    EXPECT_FALSE(db.FindAlarmUsingControl(nullptr));
    // A route is a node but not a control, so the factory answers null, and callers with an
    // arbitrary node type have to check for it.
    EXPECT_EQ(CGpsDb::CreateControl(GPSNODE_ROUTE), nullptr);
}

class GpsDbOpenTest : public GpsDbTest
{
};

TEST_F(GpsDbOpenTest, MissingFolderGetsAnEmptyOwnerOnlyDatabase)
{
    CGpsDb db(nullptr, nullptr);
    db.SetDbName(QStringLiteral("acc"));
    QString strError;
    // The fourth argument tells whether the folder must already exist. With false, as here, a
    // missing folder is created; the next test passes true and gets an error instead.
    ASSERT_TRUE(db.Open(DataDir(), GeoFile(), &strError, false, nullptr)) << strError.toStdString();

    EXPECT_EQ(ModeOf(DataDir()), 0700);
    EXPECT_EQ(ModeOf(DbFile()), 0600);
    EXPECT_FALSE(db.GetDbGuid().IsNull());
    EXPECT_EQ(db.GetGeoMappingTime().GetTime(), 1200000000);
    EXPECT_FALSE(db.IsLoadFailed());

    FirmsContent expected;
    expected.time = 1200000000;
    // The identifier differs between databases, so the expected file is built around the one this
    // database chose. It needs a named copy because its 16 raw bytes are read through its address.
    // The comparison then covers the whole file byte for byte.
    const GUID guid = db.GetDbGuid();
    expected.guid = QByteArray(reinterpret_cast<const char*>(&guid), 16);
    EXPECT_EQ(ReadFileBytes(DbFile()), FirmsFile(expected));
}

TEST_F(GpsDbOpenTest, RefusedFolders)
{
    CGpsDb db(nullptr, nullptr);
    EXPECT_FALSE(db.SaveDb(true));  // never opened: nothing to save
    QString strError;
    EXPECT_FALSE(db.Open(DataDir(), GeoFile(), &strError, true, nullptr));
    EXPECT_EQ(strError, QStringLiteral("Каталог %1 не найден").arg(DataDir()));
    // A refused open must leave nothing behind. The next step also relies on this, as it puts a
    // plain file at the same path.
    EXPECT_FALSE(QFileInfo::exists(DataDir()));

    WriteFileBytes(DataDir(), "x");
    EXPECT_FALSE(db.Open(DataDir(), GeoFile(), &strError, false, nullptr));
    EXPECT_EQ(strError, QStringLiteral("Файл %1 уже существует и не является каталогом").arg(DataDir()));

    EXPECT_FALSE(db.Open(Path("other"), Path("missing.g2n"), &strError, false, nullptr));
    EXPECT_EQ(strError, QStringLiteral("Файл %1 недоступен").arg(Path("missing.g2n")));
    EXPECT_TRUE(Log().contains("Cannot load geo mapping"));
    EXPECT_FALSE(db.SaveDb(true));  // nothing was loaded
}

TEST_F(GpsDbOpenTest, MapObjectsFollowTheNodes)
{
    FakeGpsMap map;
    CGpsDb db(&map, nullptr);
    FirmsContent s;
    s.firms = {Group(1, "G", {Vehicle(11), Vehicle(12)})};
    s.phoneSets = {GroupRecord(3, 1, 2, "T", {Vehicle(21)})};
    s.ctrlSets = {CtrlSet(1, "C", {CtrlPoint(5), CtrlPoint(6)}, {CtrlArea(7)})};
    // Point 99 is in no control set. The route must still load, and its map object lists only the
    // two points that exist, which is why the size checked below is 2 and not 3.
    s.routeSets = QList<QByteArray>{RouteSet(1, "R", {Route(3, "R3", {5, 6, 99})})};
    ASSERT_TRUE(OpenWith(db, FirmsFile(s)));

    EXPECT_EQ(map.rovers.listed.size(), 3u);
    // The argument of Objects is a kind of map object, not a node id: two objects come back for 5
    // although only one point has that id, and 16 is the id of no node here.
    EXPECT_EQ(map.Objects(5).size(), 2u);
    EXPECT_EQ(map.Objects(7).size(), 1u);
    ASSERT_EQ(map.Objects(16).size(), 1u);
    // The route object lists its points' objects, which exist before it.
    const CFakeVisObject* pRouteObj = map.Objects(16).front();
    ASSERT_EQ(pRouteObj->m_aCtrlPts.size(), 2u);
    EXPECT_EQ(pRouteObj->m_aCtrlPts[0], db.FindControl(5)->GetVisObject());

    CGpsRoverInfo* pRover = db.FindRover(11);
    // The map object's address is fetched while the vehicle exists. After the deletion it serves
    // only to ask the map whether it still lists it.
    IRoverVisObject* pObj = pRover->GetVisObject();
    db.DeleteRover(pRover);
    EXPECT_FALSE(map.Lists(pObj));
    EXPECT_EQ(db.FindRover(11), nullptr);

    db.DeleteControl(db.FindControl(7));
    EXPECT_EQ(map.Objects(7).size(), 0u);

    // Detaching clears the map but keeps the nodes: vehicle 12 is still found below, just without
    // a map object.
    db.DetachMapObjects();
    EXPECT_TRUE(map.rovers.listed.empty());
    EXPECT_TRUE(map.controls.m_aObjects.empty());
    EXPECT_EQ(db.FindRover(12)->GetVisObject(), nullptr);

    // Loading reads the stored file again, so the vehicle deleted in memory is back and the map
    // lists three once more: 11, 12 and 21.
    db.Load(nullptr, nullptr);
    EXPECT_EQ(map.rovers.listed.size(), 3u);
    db.DeleteAll();  // nothing the map lists may refer to a deleted node
    EXPECT_TRUE(map.rovers.listed.empty());
    EXPECT_TRUE(map.controls.m_aObjects.empty());
}

TEST_F(GpsDbOpenTest, TrackersDataFilesAreSavedToo)
{
    ScopedClock clock(1300003600);
    CGpsDb db(nullptr, nullptr);
    FirmsContent s;
    s.firms = {Group(1, "G", {Vehicle(11)})};
    s.phoneSets = {GroupRecord(3, 1, 2, "T", {Vehicle(21)})};
    ASSERT_TRUE(OpenWith(db, FirmsFile(s)));

    const CRoverMapDataItem fix = Fix(1300000000, 55450000, 37300000);
    for (uint32_t id : {11u, 21u})
    {
        // Vehicles and trackers have separate finders, and an id is looked up only among its own
        // kind.
        CGpsRoverInfo* p = id == 11 ? db.FindRover(id) : db.FindPhone(id);
        ASSERT_NE(p, nullptr);
        ASSERT_NE(p->GetFile(), nullptr);
        p->AddEpochs(&fix, 1, nullptr, 0, CTime32(0));
    }
    db.SaveRoverFiles();
    for (bool bPhone : {false, true})
    {
        // The files are opened anew by path instead of through the database, so the check sees
        // what reached the disk and not what the database holds in memory. The last argument
        // selects the tracker's file.
        CGpsRoverFile file(DataDir(), bPhone ? 21 : 11, bPhone);
        ASSERT_TRUE(file.Open());
        CEpochFullData last;
        ASSERT_TRUE(file.GetLastEpoch(last)) << bPhone;
        EXPECT_EQ(last.GetTime().GetTime(), 1300000000);
    }
}

TEST_F(GpsDbOpenTest, AFailedGeoreferenceChangeKeepsTheOldOneAndRestartsTheEngine)
{
    CGpsDb db(nullptr, nullptr);
    ASSERT_TRUE(db.Open(DataDir(), GeoFile(), nullptr, false, nullptr));
    CGeoMapping* pOld = db.GetGeoMapping();
    IMapTransform* pOldTransform = db.GetMapTransform();

    WriteFileBytes(Path("bad.g2n"), QByteArray(10, '\x01'));
    // The log is emptied before each attempt, so the engine start found afterwards must come from
    // this call. The engine has to start again on failure as well as on success, or a bad file
    // would leave the database without its connection.
    ClearLog();
    EXPECT_FALSE(db.RecalcMapCoordinates(Path("bad.g2n"), 30));
    EXPECT_EQ(db.GetGeoMapping(), pOld);
    EXPECT_EQ(db.GetMapTransform(), pOldTransform);
    EXPECT_TRUE(Log().contains("Starting HTTP engine"));
    EXPECT_TRUE(Log().contains("Cannot load mapping"));

    WriteGeoMapping(Path("new.g2n"), 1250000000);
    ClearLog();
    EXPECT_TRUE(db.RecalcMapCoordinates(Path("new.g2n"), 30));
    EXPECT_NE(db.GetGeoMapping(), pOld);
    EXPECT_EQ(db.GetGeoMapping()->m_time.GetTime(), 1250000000);
    EXPECT_TRUE(Log().contains("Starting HTTP engine"));
}

namespace {

// A map that also names places, as the real map model does.
class LocatingMap : public FakeGpsMap, public IMapLocator
{
public:
    bool FindNearestLocation(CGeoDict*, const QPoint&, QString& strText) override
    {
        strText = QStringLiteral("here");
        return true;
    }
};

// One group of the 30 vehicles 11 to 40, their ids in ids.
FirmsContent FleetOf30(std::vector<uint32_t>& ids)
{
    FirmsContent s;
    QList<QByteArray> vehicles;
    // The upper bound is inclusive: 11 to 40 makes 30 vehicles. Ids are appended in the group's
    // order, and the vector is not cleared first, so callers pass an empty one.
    for (uint32_t id = 11; id <= 40; ++id)
    {
        ids.push_back(id);
        vehicles.push_back(Vehicle(id));
    }
    s.firms = {Group(1, "G", vehicles)};
    return s;
}

}  // namespace

TEST_F(GpsDbOpenTest, TheMapAndTheDictionaryReachCallersThroughTheNodeInterface)
{
    LocatingMap map;
    alignas(8) static char dictPlace[8];
    auto* pDict = reinterpret_cast<CGeoDict*>(dictPlace);  // compared only
    CGpsDb db(&map, pDict);
    IGpsNodeDb& nodes = db;
    EXPECT_EQ(nodes.GetGeoDict(), pDict);
    // LocatingMap has two bases, so its locator part can lie at another address than the object
    // itself. The cast turns the expected pointer into that part before the two are compared.
    ASSERT_EQ(nodes.GetVectorMap(), static_cast<IMapLocator*>(&map));
    EXPECT_EQ(db.GetMapOverlays(), static_cast<IGpsMapOverlays*>(&map));

    FakeGpsMap plain;  // a map that cannot name places gives no locator
    CGpsDb other(&plain, nullptr);
    EXPECT_EQ(static_cast<IGpsNodeDb&>(other).GetVectorMap(), nullptr);
}

TEST_F(GpsDbOpenTest, ADataFileThatCannotBeRecalculatedFailsTheCallAndIsNamed)
{
    ScopedClock clock(1300003600);
    CGpsDb db(nullptr, nullptr);
    FirmsContent s;
    s.firms = {Group(1, "G", {Vehicle(11), Vehicle(12)})};
    ASSERT_TRUE(OpenWith(db, FirmsFile(s)));
    const CRoverMapDataItem fix = Fix(1300000000, 55450000, 37300000);
    for (uint32_t id : {11u, 12u})
        db.FindRover(id)->AddEpochs(&fix, 1, nullptr, 0, CTime32(0));
    // Both vehicles need a data file on disk before the georeference changes, otherwise there
    // would be nothing to recalculate and no open to fail.
    db.SaveRoverFiles();

    const QString broken = CGpsRoverFile::GetFileName(DataDir(), 12, false);
    // The hook returns an error number to make an operation fail and 0 to let it proceed. Only
    // opens of vehicle 12's file fail, every time, so a retry cannot help. It refers to a local
    // variable and is therefore removed before the test ends.
    SetRoverIoFaultHook([&](ERoverIo op, const QString& path) { return op == ERoverIo::open && path == broken ? EIO : 0; });
    WriteGeoMapping(Path("new.g2n"), 1250000000);
    QString strError;
    EXPECT_FALSE(db.RecalcMapCoordinates(Path("new.g2n"), 30, &strError));
    SetRoverIoFaultHook(nullptr);
    EXPECT_TRUE(strError.contains(broken)) << strError.toStdString();
    EXPECT_FALSE(strError.contains(CGpsRoverFile::GetFileName(DataDir(), 11, false)));
    EXPECT_TRUE(Log().contains("RecalcMapCoordinates: "));
    EXPECT_EQ(db.GetGeoMapping()->m_time.GetTime(), 1250000000);  // the others hold the new points

    // A transient failure is retried at once and does not fail the call.
    int nOpens = 0;
    // The counter goes up only for opens of the broken file, because the earlier conditions cut
    // the expression short. The first such open fails and the second succeeds, hence at least 2 at
    // the end.
    SetRoverIoFaultHook([&](ERoverIo op, const QString& path) {
        return op == ERoverIo::open && path == broken && ++nOpens == 1 ? EIO : 0;
    });
    EXPECT_TRUE(db.RecalcMapCoordinates(Path("new.g2n"), 30, &strError));
    SetRoverIoFaultHook(nullptr);
    EXPECT_GE(nOpens, 2);
}

// A fleet crossing midnight through the database: storing the first records of the new day
// writes nothing; the periodic round saves both days of every vehicle on its worker (its one
// flush is the round journal's), takes the outcomes over on this thread when the worker is done
// and leaves only the new day of each vehicle in memory; every record is in the files.
TEST_F(GpsDbOpenTest, FleetCrossingMidnightIsSavedByTheRound)
{
    EnsureEngineTestApp();
    const int32_t midnight = CTime32(2024, 3, 15, 0, 0, 0).GetTime();
    ScopedClock clock(midnight + 3600);
    CGpsDb db(nullptr, nullptr);
    std::vector<uint32_t> ids;
    const FirmsContent s = FleetOf30(ids);
    ASSERT_TRUE(OpenWith(db, FirmsFile(s)));
    // Records are one minute apart, with k counted from midnight and the end left out: add(-30,
    // -10) covers 23:30 to 23:49. The latitude grows with k, so neighbouring records differ in
    // position too.
    auto add = [&](int from, int to) {
        for (uint32_t id : ids)
        {
            std::vector<CRoverMapDataItem> batch;
            for (int k = from; k < to; ++k)
                batch.push_back(Fix(midnight + 60 * k, 55450000 + k, 37300000));
            db.FindRover(id)->AddEpochs(batch.data(), int(batch.size()), nullptr, 0, CTime32(0));
        }
    };
    add(-30, -10);
    db.SaveRoverFiles();

    QStringList ops;
    SetRoverIoFaultHook([&ops](ERoverIo op, const QString& path) {
        if (op != ERoverIo::open)
            ops.append(QStringLiteral("%1 %2").arg(op == ERoverIo::flush ? u"flush" : u"write", path));
        return 0;
    });
    // These twenty records run from 23:50 to 00:09 and so touch both days, which is why each
    // file's cache then holds two entries. The hook was set after the first save, so a write noted
    // now could only come from adding.
    add(-10, 10);
    EXPECT_TRUE(ops.isEmpty()) << ops.join(u", ").toStdString();
    for (uint32_t id : ids)
        EXPECT_EQ(db.FindRover(id)->GetFile()->GetCache().size(), 2u) << id;
    db.StartSaveRound();
    // The call above only starts the round. Waiting until no file counts as modified lets this
    // thread process the worker's outcomes; checking the caches earlier would still find the old
    // day.
    EXPECT_TRUE(PumpUntil([&] {
        return std::none_of(ids.begin(), ids.end(), [&](uint32_t id) { return db.FindRover(id)->GetFile()->IsModified(); });
    }));
    SetRoverIoFaultHook(nullptr);
    EXPECT_EQ(ops.filter(QStringLiteral("flush ")), QStringList{QStringLiteral("flush ") + CRoverJournal::RoundJournalPath(DataDir())});
    for (uint32_t id : ids)
    {
        const CGpsRoverFile& file = *db.FindRover(id)->GetFile();
        ASSERT_EQ(file.GetCache().size(), 1u) << id;
        EXPECT_EQ(file.GetCache()[0]->t0.GetTime(), midnight) << id;
    }
    db.Close();
    for (uint32_t id : ids)
    {
        CGpsRoverFile file(DataDir(), int32_t(id), false);
        ASSERT_TRUE(file.Open());
        std::vector<CEpochFullData> records;
        file.SplitByDay(CTime32(midnight - 3600), CTime32(midnight + 3600), records);
        ASSERT_EQ(records.size(), 40u) << id;
        // Record 0 is 23:30 and record 39 is 00:09, so equality for each index proves that none is
        // lost, doubled or out of order across the two saves and midnight.
        for (size_t i = 0; i < records.size(); ++i)
            EXPECT_EQ(records[i].GetTime().GetTime(), midnight + 60 * (int(i) - 30)) << id;
    }
}

// The shut-down save: every file's records and the database, with two flushes in all (the file
// system's, which makes the round journal's records and the database's files written aside
// durable, then the folder's once both are swapped in) and none as the files' owners go. The
// round journal keeps its records: the next start writes them again into any data file that
// lost them, flushes the file system once for the fleet and empties the journal.
TEST_F(GpsDbOpenTest, TheExitSaveFlushesTwiceAndTheNextStartSettles)
{
    EnsureEngineTestApp();
    const int32_t now = CTime32(2024, 3, 15, 12, 0, 0).GetTime();  // a Friday
    ScopedClock clock(now);
    std::vector<uint32_t> ids;
    const FirmsContent s = FleetOf30(ids);
    // Held by pointer so that it can be destroyed in mid-test while the hooks still listen: a
    // flush made by a destructor would then appear in the list and break the comparison.
    auto db = std::make_unique<CGpsDb>(nullptr, nullptr);
    ASSERT_TRUE(OpenWith(*db, FirmsFile(s)));
    const QByteArray oldDb = ReadFileBytes(DbFile());
    auto add = [&](CGpsDb& d, int from, int to) {
        for (uint32_t id : ids)
        {
            std::vector<CRoverMapDataItem> batch;
            for (int k = from; k < to; ++k)
                batch.push_back(Fix(now - 3600 + 60 * k, 55450000 + k, 37300000));
            d.FindRover(id)->AddEpochs(batch.data(), int(batch.size()), nullptr, 0, CTime32(0));
        }
    };
    add(*db, 0, 20);
    db->SaveRoverFiles();  // the records go through the round journal
    const QString strLost = CGpsRoverFile::GetFileName(DataDir(), 11, false);
    // A copy of vehicle 11's file with its first 20 records, taken before the last five are added.
    // Putting it back later imitates a write that never reached the disk.
    const QByteArray lostBytes = ReadFileBytes(strLost);
    add(*db, 20, 25);
    db->SetDbName(QStringLiteral("at exit"));

    QStringList flushes;
    SetRoverIoFaultHook([&flushes](ERoverIo op, const QString& path) {
        if (op == ERoverIo::flush)
            flushes.append(QStringLiteral("flush ") + QFileInfo(path).fileName());
        return 0;
    });
    // Both hooks append to one list, so the order between the two layers is checked as well as the
    // number. Other operations pass unrecorded.
    SetAtomicIoFaultHook([&flushes](EAtomicIo op, const QString& path) {
        if (op == EAtomicIo::sync || op == EAtomicIo::syncDir || op == EAtomicIo::syncFs)
            flushes.append(QStringLiteral("sync %1 %2").arg(int(op)).arg(QFileInfo(path).fileName()));
        return 0;
    });
    db->SaveAtExit(true);
    db.reset();
    EXPECT_EQ(flushes, (QStringList{QStringLiteral("flush round.jnl"),
                                    QStringLiteral("sync %1 Firms.gps").arg(int(EAtomicIo::syncDir))}));
    // The previous database is kept, byte for byte, beside the new one, and it must be as private
    // as the current file, since it holds the same kind of data.
    EXPECT_EQ(ReadFileBytes(DataDir() + "/Firms.006"), oldDb);
    EXPECT_EQ(ModeOf(DataDir() + "/Firms.006"), 0600);
    EXPECT_EQ(ModeOf(DbFile()), 0600);
    EXPECT_TRUE(QFileInfo::exists(CRoverJournal::RoundJournalPath(DataDir())));

    // One data file loses what the exit wrote into it, as a crash before the disk had it would.
    WriteFileBytes(strLost, lostBytes);
    flushes.clear();
    ClearLog();
    CGpsDb again(nullptr, nullptr);
    // The hooks are still in place here, so the single flush expected below is the one made while
    // opening. They are removed only once the settling is over.
    ASSERT_TRUE(again.Open(DataDir(), GeoFile(), nullptr, true, nullptr));
    SetRoverIoFaultHook(nullptr);
    SetAtomicIoFaultHook(nullptr);
    EXPECT_EQ(flushes, QStringList{QStringLiteral("flush Gps")});
    // The log tells an orderly exit: one line for the folder, no line per vehicle.
    const QString log = Log();
    EXPECT_FALSE(log.contains(QStringLiteral("after an interruption"))) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("round.jnl, kept at the last exit: ")), 1) << log.toStdString();
    // The journal's records are written for the whole fleet of 30, not just for the one file that
    // was set back.
    EXPECT_TRUE(log.contains(QStringLiteral("saves of %1 data files written").arg(ids.size()))) << log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(CRoverJournal::RoundJournalPath(DataDir())));
    EXPECT_EQ(again.GetDbName(), QStringLiteral("at exit"));
    for (uint32_t id : ids)
    {
        std::vector<CEpochFullData> records;
        again.FindRover(id)->GetFile()->SplitByDay(CTime32(now - 3600), CTime32(now), records);
        // Vehicle 11 must have 25 records like the rest: 20 from the restored file and 5 from the
        // journal. Those already in a file are not doubled by being written again. The last is k =
        // 24, that is 11:24.
        ASSERT_EQ(records.size(), 25u) << id;
        EXPECT_EQ(records.back().GetTime().GetTime(), now - 3600 + 60 * 24) << id;
    }
}
