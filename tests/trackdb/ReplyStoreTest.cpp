// The reply store's one entry point: a large reply stored over many steps of the least budget
// leaves the same data files, the same request times and the same alarm calls as the reply
// stored in one step, also when the alarm's hook replaces a vehicle in the middle of the reply.

#include "support/GpsDbTestSupport.h"

#include "history/GpsFirmInfo.h"
#include "history/GpsRoverFile.h"
#include "history/GpsRoverInfo.h"
#include "service/GisPacket.h"
#include "service/RoverMapData.h"
#include "trackdb/GpsEngineSteps.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <map>
#include <thread>
#include <tuple>

namespace {

constexpr uint32_t c_nFirst = 1000, c_nVehicles = 300, c_nPhone = 5000;
// The alarm's hook replaces the vehicle after it by a new node of the same id.
constexpr uint32_t c_nAlarm = 1010, c_nReplaced = c_nAlarm + 1;
// The broken vehicle's data file cannot be made.
constexpr uint32_t c_nFuel = 1200, c_nBroken = 1020, c_nSilent = 1250;

struct Outcome
{
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> request;  // id, last time, last fuel time
    std::map<QString, QByteArray> files;                             // the data folder's files but Firms.gps
    size_t nUnstorable = 0;
    // The alarm's vehicle and time, and the last times of the vehicles before and after it then.
    std::vector<std::tuple<uint32_t, int32_t, int32_t, int32_t>> alarms;
};

}  // namespace

class ReplyStoreTest : public GpsDbTest
{
protected:
    // Opens a fresh data folder's database, logs in with every vehicle and the tracker polled,
    // and stores one reply with the given budget, step after step until it is taken whole; the
    // steps are counted in nSteps.
    Outcome StoreOneReply(int64_t nBudgetNs, int& nSteps)
    {
        Outcome out;
        QDir(DataDir()).removeRecursively();
        QDir().mkpath(CGpsRoverFile::GetFileName(DataDir(), c_nBroken, false));
        QList<QByteArray> rovers;
        for (uint32_t id = c_nFirst; id < c_nFirst + c_nVehicles; ++id)
            rovers.push_back(Vehicle(id));
        FirmsContent content;
        content.firms = {Group(1, "Many", rovers)};
        content.phoneSets = {GroupRecord(3, 1, 5, "T", {Vehicle(c_nPhone)})};
        FakeGpsMap map;
        CGpsDb db(&map, nullptr);
        QString error;
        EXPECT_TRUE(OpenWith(db, FirmsFile(content), &error)) << error.toStdString();
        db.SetAlarmWarningHandler([&](CGpsRoverInfo* p, CTime32 t) {
            out.alarms.emplace_back(p->m_nID, t.m_time, db.FindRover(c_nAlarm - 1)->GetLastEpochTime().m_time,
                                    db.FindRover(c_nReplaced)->GetLastEpochTime().m_time);
            CGpsFirmInfo* pGroup = db.GetFirms().at(0).get();
            std::unique_ptr<CGpsRoverInfo> pOld = pGroup->TakeRover(db.FindRover(c_nReplaced));
            pGroup->GetRover(c_nReplaced);  // made while the old one still holds its memory
        });

        CGpsEngineSteps& steps = db.GetEngineSteps();
        steps.GetStartInfo();  // the map points, as a run of the engine starts
        CGisClientLogReply login;
        login.m_nVehicles = int16_t(c_nVehicles);
        login.m_nPhones = 1;
        login.m_status.assign(c_nVehicles + 1, 1);
        login.m_flags.assign(c_nVehicles + 1, 0);
        CGisMapRequest request;
        EXPECT_TRUE(steps.ApplyLoginReply(login, request));
        EXPECT_EQ(request.m_items.size(), size_t(c_nVehicles + 1));

        CRoverMapData data;
        data.m_timeServer = CTime32(m_now);
        data.m_dwVehicleCount = c_nVehicles;
        data.m_dwPhoneCount = 1;
        const int32_t lat = PackCoordinate(55.5), lon = PackCoordinate(37.5);
        for (const CGisMapRequestItem& item : request.m_items)
        {
            const uint32_t id = item.dwId;
            data.m_aIds.push_back(id);
            if (id != c_nSilent)
                for (uint16_t k = 1; k <= 3; ++k)
                {
                    CRoverMapDataItem r;
                    r.t = m_t0 + k;
                    r.lat = lat + k;
                    r.lon = lon + int32_t(id);
                    r.wValue1 = k;
                    if (id == c_nAlarm && k == 2)  // the alarm button's record, without a position
                    {
                        r.lat = 0;
                        r.lon = CRoverMapDataItem::c_nAlarmKind;
                    }
                    data.m_aItems.push_back(r);
                }
            data.m_aItemEnds.push_back(uint32_t(data.m_aItems.size()));
            if (id == c_nFuel)
                for (uint16_t k = 1; k <= 2; ++k)
                    data.m_aFuelItems.push_back({m_t0 + k, uint16_t(41 - k)});
            data.m_aFuelEnds.push_back(uint32_t(data.m_aFuelItems.size()));
        }
        std::thread([&] { steps.PrepareMapData(data, request); }).join();  // the engine thread's part

        CReplyStore& store = steps.GetStore();
        store.m_nStepBudgetNs = nBudgetNs;
        nSteps = 0;
        for (bool bTaken = false; !bTaken && nSteps < 10'000; ++nSteps)
        {
            QElapsedTimer budget;
            budget.start();
            bTaken = store.StoreReply(data, request, out.nUnstorable, budget, {});
        }
        EXPECT_EQ(data.m_nTaken, data.GetEntryCount());

        for (const CGisMapRequestItem& item : request.m_items)
            out.request.emplace_back(item.dwId, item.dwLastTime, item.dwLastFuelTime);
        db.SaveRoverFiles();
        db.Close();
        QDirIterator it(DataDir(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
        {
            const QString path = it.next();
            if (!path.endsWith(QStringLiteral("Firms.gps"), Qt::CaseInsensitive))
                out.files[QDir(DataDir()).relativeFilePath(path)] = ReadFileBytes(path);
        }
        return out;
    }

    const int32_t m_now = CTime32::GetCurrentTime().m_time;
    const uint32_t m_t0 = uint32_t(m_now) - 3600;
};

TEST_F(ReplyStoreTest, AReplyStoredOverManyStepsEndsAsInOneStep)
{
    constexpr int64_t c_nNoLimit = 600'000'000'000;  // a budget no step reaches
    int nSteps = 0;
    const Outcome whole = StoreOneReply(c_nNoLimit, nSteps);
    ASSERT_EQ(nSteps, 1);
    // What the one step did: every vehicle asks from its last record, but the broken one (its
    // records not stored, its time kept) and the silent one; the alarm found the vehicles
    // before it stored and the one after it not yet.
    const uint32_t tEmpty = uint32_t(CGpsRoverFile::EmptyLastTime().m_time);
    ASSERT_EQ(whole.request.size(), size_t(c_nVehicles + 1));
    for (const auto& [id, tLast, tFuel] : whole.request)
    {
        SCOPED_TRACE(id);
        EXPECT_EQ(tLast, id == c_nBroken ? 0 : id == c_nSilent ? tEmpty : m_t0 + 3);
        EXPECT_EQ(tFuel, id == c_nBroken || id == c_nPhone ? 0 : id == c_nFuel ? m_t0 + 2 : tEmpty);
    }
    EXPECT_EQ(whole.nUnstorable, 3u);
    EXPECT_EQ(whole.alarms, (std::vector<std::tuple<uint32_t, int32_t, int32_t, int32_t>>{
                                {c_nAlarm, int32_t(m_t0 + 2), int32_t(m_t0 + 3), int32_t(tEmpty)}}));
    EXPECT_GE(whole.files.size(), size_t(c_nVehicles - 1));

    const Outcome split = StoreOneReply(0, nSteps);
    EXPECT_GT(nSteps, 2);
    EXPECT_EQ(split.request, whole.request);
    EXPECT_EQ(split.nUnstorable, whole.nUnstorable);
    EXPECT_EQ(split.alarms, whole.alarms);
    EXPECT_EQ(split.files.size(), whole.files.size());
    for (const auto& [name, bytes] : whole.files)
    {
        auto it = split.files.find(name);
        ASSERT_NE(it, split.files.end()) << name.toStdString();
        EXPECT_TRUE(it->second == bytes) << name.toStdString();
    }
}
