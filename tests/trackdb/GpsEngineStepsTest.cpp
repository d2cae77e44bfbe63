// The engine with the tracking database's own steps against the fake service: the login packet
// of the readable groups, link states and service flags, the map request, received records in
// the data files and the map objects, the alarm hook, the server clock, server commands and the
// reload and merge of a shared account.

#include "support/EngineHarness.h"
#include "support/GpsDbTestSupport.h"

#include "core/SystemInfo.h"
#include "support/NodeChangeLog.h"
#include "history/GpsRoverFile.h"
#include "service/ServiceContext.h"
#include "support/FakeGisProcess.h"
#include "trackdb/GpsEngineSteps.h"

#include <QUuid>
#include <algorithm>

using nlohmann::json;

namespace {

const QByteArray c_signKey("Steps-test-key!!", 16);
const QString c_namespace = QStringLiteral("http://orvo.test/steps/");

// The keys of the fake, handed to the database as the shell would.
CServiceContext TestContext()
{
    CServiceContext context;
    context.signKey = c_signKey;
    context.strSoapNamespace = c_namespace;
    return context;
}

CGpsEngineTimes StepTimes()
{
    CGpsEngineTimes t;
    t.nPollMs = 50;
    t.nCatchUpMs = 1;
    t.nIdleMs = 100;
    t.nFailureMs = 300;
    t.nReloginMs = 5;
    return t;
}

QByteArray Rover(uint32_t id, const QByteArray& password)
{
    VehicleRow row;
    row.id = id;
    row.password = password;
    return VehicleRecord(18, row);
}

std::vector<json> Packets(const json& received, int nType)
{
    std::vector<json> out;
    for (const json& r : received)
        if (r.value("method", "") == "GisPipe3" && r.contains("summary") && r["summary"].value("type", -1) == nType)
            out.push_back(r["summary"]);
    return out;
}

}  // namespace

class GpsEngineStepsTest : public FakeGisSuite<GpsDbTest>
{
protected:
    static void SetUpTestSuite()
    {
        EnsureTrackdbTestApp();
        StartSuiteFake(s_fake, {.signKey = c_signKey, .strNamespace = c_namespace});
    }

    void SetUp() override
    {
        GpsDbTest::SetUp();
        ASSERT_NE(s_fake, nullptr);
        s_fake->Control({{"op", "reset"}});
        s_fake->Control({{"op", "add_tracker"}, {"id", 10}, {"password", "ten"}, {"flags", 7}});
        s_fake->Control({{"op", "add_tracker"}, {"id", 12}, {"password", "twelve"}});
        s_fake->Control({{"op", "add_tracker"}, {"id", 20}, {"password", "phone"}, {"kind", "phone"}});
        m_content.firms = {Group(1, "G1", {Rover(10, "ten"), Rover(11, "eleven")}), Group(2, "G2", {Rover(12, "twelve")})};
        m_content.phoneSets = {GroupRecord(3, 1, 5, "T", {Rover(20, "phone")})};
    }
    void TearDown() override
    {
        if (m_pDb) {
            EXPECT_TRUE(m_pDb->StopHttpEngine(true));
        }
        m_pDb.reset();
        s_fake->Control({{"op", "release"}});
        GpsDbTest::TearDown();
    }

    // Opens the database of m_content with the fake as its server and the test's hooks.
    CGpsDb& OpenDb()
    {
        m_pDb = std::make_unique<CGpsDb>(&m_map, nullptr);
        m_pDb->SetServiceContext(TestContext());
        QString error;
        EXPECT_TRUE(OpenWith(*m_pDb, FirmsFile(m_content), &error)) << error.toStdString();
        m_pDb->SetGisServer(s_fake->Server());
        m_pDb->SetAlarmWarningHandler([this](CGpsRoverInfo* p, CTime32 t) { m_alarms.emplace_back(p->m_nID, t.m_time); });
        m_pDb->SetNodeObserver(&m_log);
        m_pDb->GetEngine().SetTimes(StepTimes());
        CGpsEngineSteps& steps = m_pDb->GetEngineSteps();
        steps.m_strStartDir = Dir();
        steps.m_hooks.fnShowMessage = [this](const QString& s) { m_messages.push_back(s); };
        steps.m_hooks.fnEngineRestart = [this] { ++m_nRestarts; };
        steps.m_hooks.fnRestartOsmTimer = [this] { ++m_nOsm; };
        steps.m_hooks.fnNewProgramReady = [this] { ++m_nProgramReady; };
        steps.m_hooks.fnDownloadProgram = [this](const CWebSession&, const QString&, const QString& name,
                                                 const std::atomic<bool>&) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_downloads.push_back(name);
            return true;
        };
        return *m_pDb;
    }
    bool WaitForPackets(int nType, size_t n)
    {
        return PumpUntil([&] { return Packets(s_fake->Received(), nType).size() >= n; });
    }

    FirmsContent m_content;
    FakeGpsMap m_map;
    CNodeChangeLog m_log;
    std::unique_ptr<CGpsDb> m_pDb;
    std::vector<std::pair<uint32_t, int32_t>> m_alarms;
    std::vector<QString> m_messages;
    int m_nRestarts = 0;
    int m_nOsm = 0;
    int m_nProgramReady = 0;
    std::mutex m_mutex;
    std::vector<QString> m_downloads;
};

TEST_F(GpsEngineStepsTest, LoginListsTheGroupsInOrderAndThePollFollowsTheReply)
{
    CGpsDb& db = OpenDb();
    db.StartHttpEngine();
    ASSERT_TRUE(WaitForPackets(19, 1));
    EXPECT_TRUE(db.IsConnected());
    EXPECT_EQ(db.GetConnectionState(), 2);

    const json received = s_fake->Received();
    const json login = Packets(received, 17).at(0);
    EXPECT_TRUE(login["checksum_ok"].get<bool>());
    EXPECT_EQ(login["client_text"], "acc:" + db.GetEngineSteps().m_strVersionText.toStdString());
    EXPECT_EQ(login["login_kind"], 1);
    EXPECT_EQ(login["volume_serial"], GetSystemVolumeSerial());
    const json expectedVehicles = {{10, CalcStringCrc32("ten")}, {11, CalcStringCrc32("eleven")},
                                   {12, CalcStringCrc32("twelve")}};
    EXPECT_EQ(login["vehicles"], expectedVehicles);
    EXPECT_EQ(login["phones"], json::array({json::array({20, CalcStringCrc32("phone")})}));

    // 11 is refused by the service: state 3 and not polled; 10 keeps the service's flags.
    const json poll = Packets(received, 19).at(0);
    EXPECT_TRUE(poll["session_ok"].get<bool>());
    auto entry = [](CGpsRoverInfo* p, bool bFuel) {
        return json::array({p->m_nID, p->GetLastEpochTime().m_time, bFuel ? p->GetLastFuelTime().m_time : 0});
    };
    EXPECT_EQ(poll["vehicles"], json::array({entry(db.FindRover(10), true), entry(db.FindRover(12), true)}));
    EXPECT_EQ(poll["phones"], json::array({entry(db.FindPhone(20), false)}));
    EXPECT_EQ(db.FindRover(10)->m_nLinkState, 2);
    EXPECT_EQ(db.FindRover(11)->m_nLinkState, 3);
    EXPECT_EQ(db.FindRover(12)->m_nLinkState, 2);
    EXPECT_EQ(db.FindPhone(20)->m_nLinkState, 2);
    EXPECT_EQ(db.FindRover(10)->m_dwServiceFlags, 7u);
    EXPECT_EQ(db.FindRover(11)->m_dwServiceFlags, 0u);
}

TEST_F(GpsEngineStepsTest, ReceivedRecordsReachTheDataFilesMapObjectsAndTheAlarmHook)
{
    CGpsDb& db = OpenDb();
    const uint32_t t0 = uint32_t(CTime32::GetCurrentTime().m_time) - 3600;
    const int32_t lat = PackCoordinate(55.5), lon = PackCoordinate(37.5);
    s_fake->Control({{"op", "queue_positions"}, {"id", 10},
                     {"items", {{t0, lat, lon, 10, 0}, {t0 + 10, 0, CRoverMapDataItem::c_nAlarmKind, 1, 0},
                                {t0 + 20, lat, lon, 12, 0}}}});
    s_fake->Control({{"op", "queue_fuel"}, {"id", 10}, {"samples", {{t0 + 5, 40}, {t0 + 15, 39}}}});
    s_fake->Control({{"op", "queue_positions"}, {"id", 20}, {"items", {{t0 + 1, lat, lon, 0, 0}}}});
    int nMoved = 0;
    db.GetEngineSteps().m_hooks.fnMapObjectsMoved = [&] { ++nMoved; };
    db.StartHttpEngine();
    ASSERT_TRUE(WaitForPackets(19, 2));
    ASSERT_TRUE(PumpUntil([&] { return db.FindRover(10)->GetLastEpochTime().m_time == int32_t(t0 + 20); }));

    CGpsRoverInfo* pRover = db.FindRover(10);
    EXPECT_EQ(pRover->GetLastFuelTime().m_time, int32_t(t0 + 15));
    std::vector<CEpochFullData> stored;
    CGpsCondition all;
    all.tFrom = CTime32(int32_t(t0 - 10));
    all.tTo = CTime32(int32_t(t0 + 100));
    pRover->SplitDataBlocks(all, stored);
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[2].wValue1, 12);
    EXPECT_NE(stored[0].pt.x, 0);  // map points from the georeference
    auto* pObject = static_cast<FakeVisObject*>(pRover->GetVisObject());
    ASSERT_NE(pObject, nullptr);
    ASSERT_EQ(pObject->pTrack, pRover->GetTrack());
    EXPECT_FALSE(pRover->GetTrack()->m_aRecent.empty());
    EXPECT_NE(std::count(pObject->changes.begin(), pObject->changes.end(), int(IRoverTrackView::TC_RECENT)), 0);
    EXPECT_EQ(m_alarms, (std::vector<std::pair<uint32_t, int32_t>>{{10, int32_t(t0 + 10)}}));
    EXPECT_EQ(db.FindPhone(20)->GetLastEpochTime().m_time, int32_t(t0 + 1));

    // The next request asks only for what came after.
    ASSERT_TRUE(PumpUntil([&] {
        const auto polls = Packets(s_fake->Received(), 19);
        return polls.back()["vehicles"][0] == json({10, t0 + 20, t0 + 15});
    }));
    EXPECT_EQ(Packets(s_fake->Received(), 19).back()["phones"][0], json({20, t0 + 1, 0}));
    // The map view draws the vehicles again after the reply with records, not after empty ones.
    EXPECT_EQ(nMoved, 1);
}

// The alarm hook runs while the step stores the reply's vehicles one after another: a vehicle
// it deletes is not written to, and one it makes in its place receives its records in the same
// step.
TEST_F(GpsEngineStepsTest, AVehicleReplacedByTheAlarmHookInsideTheStepGetsItsRecords)
{
    CGpsDb& db = OpenDb();
    const uint32_t t0 = uint32_t(CTime32::GetCurrentTime().m_time) - 3600;
    const int32_t lat = PackCoordinate(55.5), lon = PackCoordinate(37.5);
    s_fake->Control({{"op", "queue_positions"}, {"id", 10}, {"items", {{t0 + 10, 0, CRoverMapDataItem::c_nAlarmKind, 1, 0}}}});
    s_fake->Control({{"op", "queue_positions"}, {"id", 12}, {"items", {{t0 + 20, lat, lon, 5, 0}}}});
    s_fake->Control({{"op", "queue_positions"}, {"id", 20}, {"items", {{t0 + 30, lat, lon, 0, 0}}}});
    CGpsRoverInfo* pNew = nullptr;
    db.SetAlarmWarningHandler([&](CGpsRoverInfo* p, CTime32) {
        if (pNew || p->m_nID != 10)
            return;
        CGpsFirmInfo* pGroup = db.GetFirms().at(1).get();
        std::unique_ptr<CGpsRoverInfo> pOld = pGroup->TakeRover(db.FindRover(12));
        ASSERT_NE(pOld, nullptr);
        pNew = pGroup->GetRover(12);  // made while the old one still holds its memory
        pOld.reset();
    });
    int32_t tNewAtStepEnd = -1, tPhoneAtStepEnd = -1;
    db.GetEngineSteps().m_hooks.fnMapObjectsMoved = [&] {
        if (tNewAtStepEnd == -1 && pNew)
        {
            tNewAtStepEnd = pNew->GetLastEpochTime().m_time;
            tPhoneAtStepEnd = db.FindPhone(20)->GetLastEpochTime().m_time;
        }
    };
    db.StartHttpEngine();
    ASSERT_TRUE(PumpUntil([&] { return tNewAtStepEnd != -1; }));
    EXPECT_EQ(db.FindRover(12), pNew);
    EXPECT_EQ(tNewAtStepEnd, int32_t(t0 + 20));
    EXPECT_EQ(tPhoneAtStepEnd, int32_t(t0 + 30));
}

// The step keeps its table of vehicles by id from one reply to the next; whatever the user or a
// merge did to the groups in between, records reach the vehicle that holds their id now.
TEST_F(GpsEngineStepsTest, RecordsReachTheVehicleThatHoldsTheirIdAfterTheGroupsChanged)
{
    struct Case
    {
        const char* name;
        // Changes the groups; returns the vehicle that should receive id 10's records (null:
        // none) and keeps what it took out of the groups in *pAside.
        std::function<CGpsRoverInfo*(CGpsDb&, std::unique_ptr<CGpsRoverInfo>* pAside)> change;
    } cases[] = {
        {"nothing changed", [](CGpsDb& db, auto*) { return db.FindRover(10); }},
        {"two vehicles swapped their ids in place", [](CGpsDb& db, auto*) {
             CGpsRoverInfo* p10 = db.FindRover(10);
             CGpsRoverInfo* p12 = db.FindRover(12);
             p10->m_nID = 12;
             p12->m_nID = 10;
             return p12;
         }},
        {"moved to the other group", [](CGpsDb& db, auto*) {
             CGpsRoverInfo* p10 = db.FindRover(10);
             db.GetFirms().at(1)->m_aRovers.push_back(db.GetFirms().at(0)->TakeRover(p10));
             return p10;
         }},
        {"taken out of its group and kept", [](CGpsDb& db, std::unique_ptr<CGpsRoverInfo>* pAside) {
             *pAside = db.GetFirms().at(0)->TakeRover(db.FindRover(10));
             return static_cast<CGpsRoverInfo*>(nullptr);
         }},
    };
    const int32_t lat = PackCoordinate(55.5), lon = PackCoordinate(37.5);
    uint32_t t0 = uint32_t(CTime32::GetCurrentTime().m_time) - 3600;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh database each time; the data files stay, so each case comes later.
        TearDown();
        SetUp();
        t0 += 100;
        CGpsDb& db = OpenDb();
        s_fake->Control({{"op", "queue_positions"}, {"id", 10}, {"items", {{t0, lat, lon, 1, 0}}}});
        s_fake->Control({{"op", "queue_positions"}, {"id", 12}, {"items", {{t0 + 1, lat, lon, 2, 0}}}});
        db.StartHttpEngine();
        ASSERT_TRUE(PumpUntil([&] { return db.FindRover(12)->GetLastEpochTime().m_time == int32_t(t0 + 1); }));
        CGpsRoverInfo* pOther10 = db.FindRover(10);
        CGpsRoverInfo* pOther12 = db.FindRover(12);

        std::unique_ptr<CGpsRoverInfo> pAside;
        CGpsRoverInfo* pExpected = c.change(db, &pAside);
        s_fake->Control({{"op", "queue_positions"}, {"id", 10}, {"items", {{t0 + 50, lat, lon, 3, 0}}}});
        s_fake->Control({{"op", "queue_positions"}, {"id", 12}, {"items", {{t0 + 60, lat, lon, 4, 0}}}});
        // The reply is stored once 12's record is in (both come in one reply).
        ASSERT_TRUE(PumpUntil([&] {
            for (CGpsRoverInfo* p : {pOther10, pOther12})
                if (p->GetLastEpochTime().m_time == int32_t(t0 + 60))
                    return true;
            return false;
        }));
        ASSERT_TRUE(db.StopHttpEngine(false));
        for (CGpsRoverInfo* p : {pOther10, pOther12})
            EXPECT_EQ(p->GetLastEpochTime().m_time == int32_t(t0 + 50), p == pExpected) << p->m_nID;
        if (!pExpected)
        {
            EXPECT_TRUE(Log().contains(QStringLiteral("Rover 10 not found")));
        }
    }
}

// The records are made ready on the engine thread once the reply is read: a damaged reply gets
// its error there and stores nothing, and the records come again whole with the next reply.
TEST_F(GpsEngineStepsTest, ADamagedReplyStoresNothingAndItsRecordsComeAgainWhole)
{
    CGpsDb& db = OpenDb();
    const uint32_t t0 = uint32_t(CTime32::GetCurrentTime().m_time) - 3600;
    const int32_t lat = PackCoordinate(55.5), lon = PackCoordinate(37.5);
    db.StartHttpEngine();
    ASSERT_TRUE(WaitForPackets(19, 1));
    s_fake->Fault("damaged", {{"method", "GisPipe3"}, {"times", 2}});
    std::vector<json> items;
    for (int i = 0; i < 30; ++i)
        items.push_back(i % 7 == 3 ? json{t0 + i, 0, 7, i, 0} : json{t0 + i, lat + i, lon, i, 0});
    s_fake->Control({{"op", "queue_positions"}, {"id", 10}, {"items", items}});
    s_fake->Control({{"op", "queue_positions"}, {"id", 20}, {"items", {{t0 + 5, lat, lon, 0, 0}}}});
    ASSERT_TRUE(PumpUntil([&] { return db.FindRover(10)->GetLastEpochTime().m_time == int32_t(t0 + 29); }));
    EXPECT_TRUE(Log().contains("HttpRcvThread: ArchiveException"));

    std::vector<CEpochFullData> stored;
    CGpsCondition all;
    all.tFrom = CTime32(int32_t(t0 - 10));
    all.tTo = CTime32(int32_t(t0 + 100));
    db.FindRover(10)->SplitDataBlocks(all, stored);
    ASSERT_EQ(stored.size(), items.size());
    for (size_t i = 0; i < stored.size(); ++i)
    {
        EXPECT_EQ(stored[i].t, items[i][0].get<uint32_t>()) << i;
        EXPECT_EQ(stored[i].lat, items[i][1].get<int32_t>()) << i;
        EXPECT_EQ(stored[i].wValue1, items[i][3].get<uint16_t>()) << i;
        EXPECT_NE(stored[i].pt.x, 0) << i;  // records without position take the one before
    }
    EXPECT_TRUE(PumpUntil([&] { return db.FindPhone(20)->GetLastEpochTime().m_time == int32_t(t0 + 5); }));
}

// A reply is stored over several steps when one would hold the UI thread too long (here every
// group of vehicles is a step of its own): every vehicle gets its records, a vehicle whose data
// file cannot be opened is asked for again, the map view draws once, at the end, and the next
// request asks each vehicle from its last record.
TEST_F(GpsEngineStepsTest, AReplySplitOverStepsReachesEveryVehicleOnce)
{
    constexpr uint32_t c_nFirst = 100, c_nCount = 40, c_nBroken = 117;
    QByteArrayList rovers;
    for (uint32_t id = c_nFirst; id < c_nFirst + c_nCount; ++id)
    {
        s_fake->Control({{"op", "add_tracker"}, {"id", id}, {"password", "pw"}});
        rovers.push_back(Rover(id, "pw"));
    }
    m_content.firms = {Group(1, "Many", rovers)};
    m_content.phoneSets.clear();
    QDir().mkpath(CGpsRoverFile::GetFileName(DataDir(), c_nBroken, false));
    CGpsDb& db = OpenDb();
    CGpsEngineSteps& steps = db.GetEngineSteps();
    steps.GetStore().m_nStepBudgetNs = 0;
    // The replies taken whole at each redraw: the broken vehicle's records come again with the
    // polls after the first, which may be stored before the check below runs.
    std::vector<uint64_t> moves;
    steps.m_hooks.fnMapObjectsMoved = [&] { moves.push_back(steps.GetStore().GetRepliesTaken()); };
    const uint32_t t0 = uint32_t(CTime32::GetCurrentTime().m_time) - 3600;
    const int32_t lat = PackCoordinate(55.5), lon = PackCoordinate(37.5);
    for (uint32_t id = c_nFirst; id < c_nFirst + c_nCount; ++id)
        s_fake->Control({{"op", "queue_positions"}, {"id", id},
                         {"items", {{t0 + id, lat, lon, 1, 0}, {t0 + id + 1, lat, lon, 2, 0}}}});
    db.StartHttpEngine();
    ASSERT_TRUE(PumpUntil([&] {
        const auto polls = Packets(s_fake->Received(), 19);
        return polls.size() >= 2 && polls.back()["vehicles"][0][1] == t0 + c_nFirst + 1;
    }));
    // The first reply, split over steps, redraws once, when it is taken whole.
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves.front(), 1u);
    EXPECT_EQ(std::count(moves.begin(), moves.end(), moves.front()), 1);
    const json asked = Packets(s_fake->Received(), 19).back()["vehicles"];
    ASSERT_EQ(asked.size(), size_t(c_nCount));
    for (uint32_t id = c_nFirst; id < c_nFirst + c_nCount; ++id)
    {
        const uint32_t tLast = id == c_nBroken ? 0 : t0 + id + 1;
        EXPECT_EQ(asked[id - c_nFirst][0], id);
        EXPECT_EQ(asked[id - c_nFirst][1], tLast) << id;
        EXPECT_EQ(db.FindRover(id)->GetLastEpochTime().m_time, int32_t(tLast)) << id;
    }
}

TEST_F(GpsEngineStepsTest, RecordsThatCouldNotBeStoredAreAskedForAgain)
{
    // Vehicle 12's data file cannot be made: its records are not stored and its time stays.
    QDir().mkpath(CGpsRoverFile::GetFileName(DataDir(), 12, false));
    CGpsDb& db = OpenDb();
    const uint32_t t0 = uint32_t(CTime32::GetCurrentTime().m_time) - 3600;
    const int32_t lat = PackCoordinate(55.5), lon = PackCoordinate(37.5);
    s_fake->Control({{"op", "queue_positions"}, {"id", 10}, {"items", {{t0, lat, lon, 0, 0}}}});
    s_fake->Control({{"op", "queue_positions"}, {"id", 12}, {"items", {{t0, lat, lon, 0, 0}}}});
    db.StartHttpEngine();
    ASSERT_TRUE(PumpUntil([&] {
        const auto polls = Packets(s_fake->Received(), 19);
        return !polls.empty() && polls.back()["vehicles"][0][1] == t0;
    })) << Packets(s_fake->Received(), 19).back().dump();
    EXPECT_EQ(Packets(s_fake->Received(), 19).back()["vehicles"][1], json({12, 0, 0}));
}

TEST_F(GpsEngineStepsTest, RecordsWithoutADataFileSetNoCatchUpDelayAndAreLoggedOnce)
{
    QDir().mkpath(CGpsRoverFile::GetFileName(DataDir(), 12, false));
    CGpsDb& db = OpenDb();
    std::mutex waitMutex;
    std::vector<int> waits;
    db.GetEngine().SetWaitObserver([&](int ms) {
        std::lock_guard<std::mutex> lock(waitMutex);
        waits.push_back(ms);
    });
    const uint32_t t0 = uint32_t(CTime32::GetCurrentTime().m_time) - 3600;
    const int32_t lat = PackCoordinate(55.5), lon = PackCoordinate(37.5);
    // Three records of vehicle 12 in each reply: more records than ids, all of them unstorable.
    for (int pass = 0; pass < 3; ++pass)
        s_fake->Control({{"op", "queue_positions"}, {"id", 12},
                         {"items", {{t0, lat, lon, 0, 0}, {t0 + 1, lat, lon, 0, 0}, {t0 + 2, lat, lon, 0, 0}}}});
    db.StartHttpEngine();
    ASSERT_TRUE(WaitForPackets(19, 4));
    ASSERT_TRUE(db.StopHttpEngine(false));
    {
        std::lock_guard<std::mutex> lock(waitMutex);
        EXPECT_EQ(std::count(waits.begin(), waits.end(), 1), 0);  // never the catch-up delay
    }
    EXPECT_EQ(Log().count("The data file of 12 cannot be opened"), 1);
}

TEST_F(GpsEngineStepsTest, ServerClockOffset)
{
    CGpsDb& db = OpenDb();
    for (int offset : {30, -30})
    {
        SCOPED_TRACE(offset);
        const int32_t now = CTime32::GetCurrentTime().m_time;
        s_fake->Control({{"op", "set_map_options"}, {"server_time", now + offset}});
        if (!db.GetEngine().IsRunning())
            db.StartHttpEngine();
        const size_t n = Packets(s_fake->Received(), 19).size();
        ASSERT_TRUE(WaitForPackets(19, n + 2));
        EXPECT_EQ(g_bServerAhead, offset > 0);
        EXPECT_NEAR(double(GetServerTime().m_time - CTime32::GetCurrentTime().m_time), offset, 3);
    }
}

TEST_F(GpsEngineStepsTest, ServerCommands)
{
    CGpsDb& db = OpenDb();
    const GUID oldGuid = db.GetDbGuid();
    for (json cmd : {json{{"kind", 2}, {"texts", {"Привет"}}}, json{{"kind", 2}}, json{{"kind", 3}}, json{{"kind", 4}},
                     json{{"kind", 5}}, json{{"kind", 6}, {"texts", {"Orvo_2.zip"}}}})
    {
        cmd["op"] = "queue_command";
        s_fake->Control(cmd);
    }
    db.StartHttpEngine();
    ASSERT_TRUE(PumpUntil([&] { return m_nRestarts == 2 && m_nOsm == 1 && m_nProgramReady == 1; }));
    EXPECT_EQ(m_messages, std::vector<QString>{QStringLiteral("Привет")});
    EXPECT_NE(db.GetDbGuid(), oldGuid);
    // Not shared: the new identifier is saved at once.
    const QByteArray file = ReadFileBytes(DbFile());
    ASSERT_GE(file.size(), 24);
    const GUID guid = db.GetDbGuid();
    EXPECT_EQ(file.mid(8, 16), QByteArray(reinterpret_cast<const char*>(&guid), 16));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        EXPECT_EQ(m_downloads, std::vector<QString>{QStringLiteral("Orvo_2.zip")});
    }
}

TEST_F(GpsEngineStepsTest, RestartCommandStopsAndStartsTheEngine)
{
    CGpsDb& db = OpenDb();
    db.GetEngineSteps().m_hooks.fnEngineRestart = nullptr;  // the database's own restart
    s_fake->Control({{"op", "queue_command"}, {"kind", 4}});
    db.StartHttpEngine();
    ASSERT_TRUE(WaitForPackets(17, 2));
    ASSERT_TRUE(WaitForPackets(19, 2));
    EXPECT_TRUE(db.IsConnected());
}

TEST_F(GpsEngineStepsTest, SharedAccountIsReloadedOnANewRevisionAndMergedThenLoggedInAgain)
{
    FakeAccountService service;
    m_content.share = ShareRecord({{0, "", "", {{1, 15}, {2, 15}, {5, 15}}}, {1, "", "", {{0, 15}}}});
    service.firms = FirmsFile(m_content);
    service.nRevision = 7;
    m_pDb = std::make_unique<CGpsDb>(&m_map, nullptr);
    m_pDb->SetServiceContext(TestContext());
    m_pDb->GetShareInfo()->m_bShared = true;
    m_pDb->GetShareInfo()->m_strAccount = QStringLiteral("org");
    m_pDb->GetShareInfo()->m_strAccountPassword = QStringLiteral("secret");
    QDir().mkpath(DataDir());
    QString error;
    ASSERT_TRUE(m_pDb->Open(DataDir(), GeoFile(), &error, false, nullptr)) << error.toStdString();
    CGpsDb& db = *m_pDb;
    db.SetGisServer(s_fake->Server());
    db.SetNodeObserver(&m_log);
    db.GetEngine().SetTimes(StepTimes());
    db.StartHttpEngine();
    ASSERT_TRUE(WaitForPackets(19, 2));
    EXPECT_EQ(Packets(s_fake->Received(), 17).at(0)["client_text"],
              "org:" + db.GetEngineSteps().m_strVersionText.toStdString());
    EXPECT_EQ(service.nLoads, 1);  // the Open's load only: the revision did not change

    // The service's copy gains vehicle 13 under a new revision.
    FirmsContent changed = m_content;
    changed.firms[1] = Group(2, "G2", {Rover(12, "twelve"), Rover(13, "thirteen")});
    service.firms = FirmsFile(changed);
    service.nRevision = 8;
    ASSERT_TRUE(WaitForPackets(17, 2));
    EXPECT_NE(db.FindRover(13), nullptr);
    EXPECT_EQ(service.lastAccount, QStringLiteral("org"));
    const json relogin = Packets(s_fake->Received(), 17).at(1);
    EXPECT_EQ(relogin["vehicles"].size(), 4u);
    EXPECT_EQ(relogin["vehicles"][3][0], 13);
    EXPECT_TRUE(QString::fromUtf8(ReadFileBytes(Path("Orvo.log"))).contains("HttpThread: Relogin after account reload"));
}

TEST_F(GpsEngineStepsTest, DisabledEngineDoesNotStart)
{
    CGpsDb& db = OpenDb();
    SetGpsEngineEnabled(false);
    db.StartHttpEngine();
    SetGpsEngineEnabled(true);
    EXPECT_FALSE(db.GetEngine().IsRunning());
    EXPECT_FALSE(db.IsConnected());
}

TEST_F(GpsEngineStepsTest, StartAndStopNeverWaitForTheLockTheEngineHolds)
{
    // The engine holds the session lock from the start of a login until its call returned, and
    // waits for step 0 in the UI thread meanwhile. A start, a stop or a session change asked in
    // the UI thread then must not wait for that lock.
    CGpsDb& db = OpenDb();
    std::atomic<bool> held{false};
    std::atomic<bool> done{false};
    std::atomic<bool> bGaveUp{false};
    std::thread holder([&] {
        std::lock_guard<std::mutex> lock(*db.GetInetLock());
        held = true;
        // Held until the calls below are through; the limit only keeps a broken run finite.
        for (int i = 0; i < 6000 && !done.load(); ++i)
            QThread::msleep(10);
        bGaveUp = !done.load();
    });
    while (!held.load())
        QThread::msleep(1);
    db.StartHttpEngine();
    db.ResetInetSession();
    EXPECT_TRUE(db.CreateInetSession());
    db.SetCookie("Cookie: a=b\n");
    EXPECT_EQ(db.GetCookie(), "Cookie: a=b\n");
    EXPECT_TRUE(db.StopHttpEngine(false));
    db.StartHttpEngine();
    done = true;
    holder.join();
    EXPECT_FALSE(bGaveUp) << "the calls waited for the lock that another thread held";
    ASSERT_TRUE(WaitForPackets(19, 1));
}

TEST_F(GpsEngineStepsTest, ATrackersOnlyAccountCountsAsConnected)
{
    m_content.firms.clear();
    CGpsDb& db = OpenDb();
    EXPECT_FALSE(db.IsConnected());
    db.StartHttpEngine();
    ASSERT_TRUE(WaitForPackets(19, 1));
    EXPECT_TRUE(db.IsConnected());  // so the periodic save of the data files runs
    ASSERT_TRUE(db.StopHttpEngine(false));
    EXPECT_FALSE(db.IsConnected());
}

// A large reply is stored in one step and over steps of the least budget: every vehicle gets
// its records once, records across midnight and fuel samples too, a data file that cannot be
// opened keeps its vehicle's time, the next request asks each vehicle from its last record, and
// an alarm finds the vehicles before its own stored and those after it not yet.
TEST_F(GpsEngineStepsTest, ALargeReplyReachesEveryVehicleOnceInOrder)
{
    constexpr uint32_t c_nFirst = 1000, c_nCount = 600;
    constexpr uint32_t c_nAlarm = 1300, c_nMidnight = 1010, c_nFuel = 1200, c_nBroken = 1020, c_nSilent = 1500;
    // A budget no step reaches (the reply in one step, whatever the machine's speed), and none
    // (each step stores the least it may).
    for (int64_t nBudget : {int64_t(600'000'000'000), int64_t(0)})
    {
        SCOPED_TRACE(nBudget);
        s_fake->Control({{"op", "reset"}});
        json ids = json::array();
        QByteArrayList rovers;
        for (uint32_t id = c_nFirst; id < c_nFirst + c_nCount; ++id)
        {
            ids.push_back(id);
            rovers.push_back(Rover(id, "pw"));
        }
        s_fake->Control({{"op", "add_trackers"}, {"ids", ids}, {"password", "pw"}});
        m_content.firms = {Group(1, "Many", rovers)};
        m_content.phoneSets.clear();
        QDir(DataDir()).removeRecursively();
        QDir().mkpath(CGpsRoverFile::GetFileName(DataDir(), c_nBroken, false));
        m_alarms.clear();
        CGpsDb& db = OpenDb();
        CGpsEngineSteps& steps = db.GetEngineSteps();
        steps.GetStore().m_nStepBudgetNs = nBudget;
        const int32_t now = CTime32::GetCurrentTime().m_time;
        const uint32_t t0 = uint32_t(now) - 3600;
        const uint32_t midnight = uint32_t(LocalMidnight(CTime32(now)).m_time);
        const int32_t lat = PackCoordinate(55.5), lon = PackCoordinate(37.5);
        json batch = json::object();
        for (uint32_t id = c_nFirst; id < c_nFirst + c_nCount; ++id)
        {
            json items = {{t0 + 1, lat, lon, 1, 0}, {t0 + 2, lat + 1, lon, 2, 0}, {t0 + 3, lat + 2, lon, 3, 0}};
            if (id == c_nAlarm)
                items[1] = {t0 + 2, 0, CRoverMapDataItem::c_nAlarmKind, 2, 0};
            if (id == c_nMidnight)
                items = {{midnight - 5, lat, lon, 1, 0}, {midnight - 1, lat, lon, 2, 0}, {midnight + 1, lat, lon, 3, 0}};
            if (id != c_nSilent)
                batch[std::to_string(id)] = items;
        }
        s_fake->Control({{"op", "queue_positions_bulk"}, {"items_by_id", batch}});
        s_fake->Control({{"op", "queue_fuel"}, {"id", c_nFuel}, {"samples", {{t0 + 1, 40}, {t0 + 2, 39}}}});
        int32_t tBeforeAlarm = -1, tAfterAlarm = -1;
        db.SetAlarmWarningHandler([&](CGpsRoverInfo* p, CTime32 t) {
            m_alarms.emplace_back(p->m_nID, t.m_time);
            tBeforeAlarm = db.FindRover(c_nAlarm - 1)->GetLastEpochTime().m_time;
            tAfterAlarm = db.FindRover(c_nAlarm + 1)->GetLastEpochTime().m_time;
        });
        // A reply this large tells what it loads and holds the wait cursor for each step.
        QStringList status;
        int nCursorOn = 0, nCursorOff = 0;
        bool bCursorPaired = true;
        steps.m_hooks.fnStatusText = [&](const QString& text) { status.push_back(text); };
        steps.m_hooks.fnWaitCursor = [&](bool bOn) {
            bCursorPaired = bCursorPaired && bOn == (nCursorOn == nCursorOff);
            ++(bOn ? nCursorOn : nCursorOff);
        };
        db.StartHttpEngine();
        ASSERT_TRUE(PumpUntil([&] {
            const auto polls = Packets(s_fake->Received(), 19);
            return polls.size() >= 2 && polls.back()["vehicles"].size() == c_nCount &&
                   polls.back()["vehicles"][0][1] == t0 + 3;
        }));
        EXPECT_TRUE(bCursorPaired);
        EXPECT_GE(nCursorOn, 1);
        EXPECT_EQ(nCursorOn, nCursorOff);
        ASSERT_FALSE(status.isEmpty());
        EXPECT_EQ(status.back(), QStringLiteral("Ready"));
        EXPECT_TRUE(status.contains(QStringLiteral("Загрузка GPS данных за %1...")
                                        .arg(CTime32(int32_t(t0 + 1)).Format("%d.%m.%y %H:%M:%S"))))
            << status.join(QLatin1Char('|')).left(300).toStdString();
        // Told once per step, not for every vehicle: each text repaints the status bar.
        const auto nLoadingTexts = std::count_if(status.begin(), status.end(), [](const QString& text) {
            return text.startsWith(QStringLiteral("Загрузка GPS данных за"));
        });
        EXPECT_LE(nLoadingTexts, nCursorOn);
        EXPECT_EQ(m_alarms, (std::vector<std::pair<uint32_t, int32_t>>{{c_nAlarm, int32_t(t0 + 2)}}));
        EXPECT_EQ(tBeforeAlarm, int32_t(t0 + 3));
        const uint32_t tEmpty = uint32_t(CGpsRoverFile::EmptyLastTime().m_time);  // a data file without records
        EXPECT_EQ(tAfterAlarm, int32_t(tEmpty));
        const json asked = Packets(s_fake->Received(), 19).back()["vehicles"];
        CGpsCondition all;
        all.tFrom = CTime32(int32_t(std::min(t0, midnight) - 100));
        all.tTo = CTime32(now + 100);
        for (uint32_t id = c_nFirst; id < c_nFirst + c_nCount; ++id)
        {
            SCOPED_TRACE(id);
            const bool bRecords = id != c_nBroken && id != c_nSilent;
            const uint32_t tLast = id == c_nBroken ? 0 : id == c_nSilent ? tEmpty : id == c_nMidnight ? midnight + 1 : t0 + 3;
            ASSERT_EQ(asked[id - c_nFirst][0], id);
            EXPECT_EQ(asked[id - c_nFirst][1], tLast);
            EXPECT_EQ(asked[id - c_nFirst][2], id == c_nBroken ? 0 : id == c_nFuel ? t0 + 2 : tEmpty);
            std::vector<CEpochFullData> stored;
            db.FindRover(id)->SplitDataBlocks(all, stored);
            ASSERT_EQ(stored.size(), bRecords ? 3u : 0u);
            for (size_t k = 0; k < stored.size(); ++k)
                EXPECT_EQ(stored[k].wValue1, k + 1);
            if (bRecords)
            {
                EXPECT_NE(stored[2].pt.x, 0);
            }
        }
        EXPECT_EQ(db.FindRover(c_nFuel)->GetLastFuelTime().m_time, int32_t(t0 + 2));
        EXPECT_TRUE(m_pDb->StopHttpEngine(true));
        m_pDb.reset();
    }
}
