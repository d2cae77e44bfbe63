// The account operations on the real tracking database against the fake service: a shared
// account's bytes survive a load and a save, a damaged account leaves the database as it was,
// the database's shared load goes through the installed account service, and a stop during the
// engine's stalled account calls returns in time.

#include "support/AccountTestSupport.h"
#include "account/GpsDbAccount.h"
#include "account/TrackerLogin.h"
#include "support/GpsDbTestSupport.h"
#include "trackdb/GpsEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <chrono>
#include <gtest/gtest.h>

using namespace account_test;
using nlohmann::json;

namespace {

FirmsContent SharedContent(const QByteArray& groupName = "Garage")
{
    FirmsContent c;
    c.schema = 12;  // newer than this program: the tail must travel back unread
    c.firms = {Group(1, groupName, {Vehicle(1001, "Truck"), Vehicle(1002, "Van")}), Group(2, "Night", {Vehicle(1003)})};
    c.ctrlSets = {CtrlSet(1, "Points", {CtrlPoint(5)})};
    c.alarmSets = {AlarmSet(1, "Alarms")};
    c.tail = QByteArray("\x01\x02 from a newer program", 23);
    return c;
}

std::string Hex(const QByteArray& b)
{
    return b.toHex().toStdString();
}

QByteArray Stored(CGpsDb& db)
{
    CQelMemFile file;
    CQelArchive ar(&file, CQelArchive::store);
    db.Serialize(ar, nullptr, true);
    ar.Close();
    return file.GetData();
}

// Serves the test thread's events (the engine's steps) until pred holds; false after 10 s.
bool PumpEventsUntil(const std::function<bool()>& pred)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred())
    {
        if (timer.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace

class GpsDbAccountTest : public FakeServiceTest
{
protected:
    GpsDbAccountTest() { EnsureTrackdbTestApp(); }

    void SetUp() override
    {
        FakeServiceTest::SetUp();
        m_pDb = std::make_unique<CGpsDb>(nullptr, nullptr);
        m_pDb->SetServiceContext(TestContext());
        Connect(*m_pDb);
        m_pDb->GetShareInfo()->m_strAccount = QStringLiteral("acc");
        m_pDb->GetShareInfo()->m_strAccountPassword = QStringLiteral("pw");
    }
    void TearDown() override
    {
        m_pDb.reset();
        FakeServiceTest::TearDown();
    }

    void Connect(CGpsDb& db)
    {
        db.SetGisServer(s_fake->Server());
        db.SetInetSession(m_session);
    }
    void PutAccount(const QByteArray& firms, uint32_t nStamp = 4242)
    {
        s_fake->Control({{"op", "add_account"}, {"name", "acc"}, {"password", "pw"}, {"stamp", nStamp}, {"firms_gps_hex", Hex(firms)}});
    }
    json Account() { return s_fake->State()["accounts"]["acc"]; }

    ScopedTestKeys m_keys;
    std::unique_ptr<CGpsDb> m_pDb;
};

TEST_F(GpsDbAccountTest, SharedAccountLoadedChangedAndSavedKeepsItsBytes)
{
    const QByteArray firms = FirmsFile(SharedContent());
    PutAccount(firms);
    CGpsDb& db = *m_pDb;
    QString error;
    ASSERT_TRUE(LoadAccount(error, true, QStringLiteral("acc"), QStringLiteral("pw"), &db, &db)) << error.toStdString();
    ASSERT_EQ(db.GetFirms().size(), 2u);
    EXPECT_EQ(db.GetShareInfo()->m_nRevision, 4242u);

    ASSERT_TRUE(SaveAccount(error, true, QStringLiteral("acc"), QStringLiteral("pw"), &db)) << error.toStdString();
    EXPECT_EQ(Account()["firms_gps_hex"], Hex(firms));
    EXPECT_EQ(db.GetShareInfo()->m_nRevision, Account()["stamp"].get<uint32_t>());

    db.GetFirms()[0]->m_strName = QStringLiteral("Depot");
    ASSERT_TRUE(SaveAccount(error, true, QStringLiteral("acc"), QStringLiteral("pw"), &db)) << error.toStdString();
    EXPECT_EQ(Account()["firms_gps_hex"], Hex(FirmsFile(SharedContent("Depot"))));

    // The engine's second copy reads what the service now holds.
    CGpsDb copy(nullptr, nullptr);
    ASSERT_TRUE(LoadAccount(error, true, QStringLiteral("acc"), QStringLiteral("pw"), &copy, &db)) << error.toStdString();
    EXPECT_EQ(Stored(copy), Stored(db));
    EXPECT_EQ(copy.GetShareInfo()->m_nRevision, db.GetShareInfo()->m_nRevision);
}

TEST_F(GpsDbAccountTest, ADamagedAccountLeavesTheDatabaseAsItWas)
{
    const QByteArray firms = FirmsFile(SharedContent());
    PutAccount(firms);
    CGpsDb& db = *m_pDb;
    QString error;
    ASSERT_TRUE(LoadAccount(error, true, QStringLiteral("acc"), QStringLiteral("pw"), &db, &db)) << error.toStdString();
    const QByteArray before = Stored(db);

    // Cut inside the second vehicle group: the first group would read, the rest not.
    FirmsContent cut = SharedContent();
    const QByteArray whole = FirmsFile(cut);
    const qsizetype nSecondGroup = whole.indexOf(cut.firms[1]);
    ASSERT_GT(nSecondGroup, 0);
    PutAccount(whole.left(nSecondGroup + 12), 5000);
    for (CGpsDb* pTarget : {&db, static_cast<CGpsDb*>(nullptr)})
    {
        CGpsDb copy(nullptr, nullptr);
        CGpsDb* p = pTarget ? pTarget : &copy;
        const QByteArray targetBefore = Stored(*p);
        const uint32_t nRevision = p->GetShareInfo()->m_nRevision;
        EXPECT_FALSE(LoadAccount(error, false, QStringLiteral("acc"), QStringLiteral("pw"), p, &db));
        EXPECT_EQ(error, QStringLiteral("LoadAccount: ArchiveException caught."));
        EXPECT_EQ(Stored(*p), targetBefore);
        EXPECT_EQ(p->GetShareInfo()->m_nRevision, nRevision);
    }
    EXPECT_EQ(Stored(db), before);
    EXPECT_EQ(db.GetFirms().size(), 2u);
    EXPECT_EQ(m_boxes.size(), 2);
}

TEST_F(GpsDbAccountTest, TheDatabasesSharedLoadGoesThroughTheInstalledService)
{
    PutAccount(FirmsFile(SharedContent()));
    InstallGpsAccountService();
    CGpsDb& db = *m_pDb;
    db.GetShareInfo()->m_bShared = true;
    QString error;
    const bool bLoaded = db.Load(nullptr, &error);
    QString versionError;
    const int nVersion = GetGpsAccountService()->GetAccountVersion(versionError, &db);
    SetGpsAccountService(nullptr);
    ASSERT_TRUE(bLoaded) << error.toStdString();
    EXPECT_FALSE(db.IsLoadFailed());
    EXPECT_EQ(db.GetFirms().size(), 2u);
    EXPECT_EQ(nVersion, 4242);
    EXPECT_EQ(LastRequest()["summary"]["account"], "acc");
}

TEST_F(GpsDbAccountTest, NewAccountCarriesTheDatabaseFile)
{
    const QByteArray firms = FirmsFile(SharedContent());
    WriteFileBytes(Path("Firms.gps"), firms);
    m_pDb->SetDbFile(Path("Firms.gps"));
    QString error;
    ASSERT_TRUE(CreateNewAccount(error, true, QStringLiteral("acc"), QStringLiteral("pw"), m_pDb.get())) << error.toStdString();
    EXPECT_EQ(Account()["firms_gps_hex"], Hex(firms));
    EXPECT_EQ(m_pDb->GetShareInfo()->m_nRevision, Account()["stamp"].get<uint32_t>());
}

TEST_F(GpsDbAccountTest, OperationsUseTheDatabasesConnection)
{
    s_fake->Control({{"op", "add_tracker"}, {"id", 1001}, {"password", "secret"}});
    m_pDb->SetCookie("Cookie: ASP.NET_SessionId=db\n");
    QString error;
    EXPECT_TRUE(CheckTrackerLogin(error, 1001, QStringLiteral("secret"), m_pDb.get(), true));
    EXPECT_EQ(LastRequest()["cookie"], "ASP.NET_SessionId=db");
    EXPECT_EQ(LastRequest()["user_agent"], "OrvoTest");
    EXPECT_EQ(NewAlarmAddress(error, m_pDb.get()), 1);

    m_pDb->ResetInetSession();
    EXPECT_TRUE(SendTrackerCommand(error, true, 1001, 4, 0, m_pDb.get()));
    EXPECT_EQ(LastRequest()["user_agent"], "LoadRoverParams_2");
}

TEST_F(GpsDbAccountTest, TwoProgramsOnOneSharedAccountKeepEachOthersChanges)
{
    PutAccount(FirmsFile(SharedContent()));
    InstallGpsAccountService();
    std::vector<QString> boxes;
    SetMessageBoxHook([&](const QString& text, const QString&) { boxes.push_back(text); });
    auto open = [&](CGpsDb& db) {
        db.SetServiceContext(TestContext());
        Connect(db);
        db.GetShareInfo()->m_strAccount = QStringLiteral("acc");
        db.GetShareInfo()->m_strAccountPassword = QStringLiteral("pw");
        db.GetShareInfo()->m_bShared = true;
        QString error;
        EXPECT_TRUE(db.Load(nullptr, &error)) << error.toStdString();
    };
    auto names = [&] {
        CGpsDb check(nullptr, nullptr);
        open(check);
        QStringList out;
        for (const auto& p : check.GetFirms())
            out << p->m_strName;
        return out;
    };
    CGpsDb other(nullptr, nullptr);
    open(other);
    open(*m_pDb);

    // The other program renames group 2 and saves first; this one renames group 1 and saves:
    // both changes are on the service, and nobody is told of a conflict.
    other.GetFirms()[1]->m_strName = QStringLiteral("Evening");
    ASSERT_TRUE(other.SaveDb(true));
    m_pDb->GetFirms()[0]->m_strName = QStringLiteral("Depot");
    ASSERT_TRUE(m_pDb->SaveDb(false));
    EXPECT_EQ(names(), (QStringList{QStringLiteral("Depot"), QStringLiteral("Evening")}));
    EXPECT_EQ(m_pDb->GetFirms()[1]->m_strName, QStringLiteral("Evening"));  // merged here too
    EXPECT_TRUE(boxes.empty());

    // Both change group 1: the later save keeps its change and tells its user.
    other.GetFirms()[0]->m_strName = QStringLiteral("Yard");
    ASSERT_TRUE(other.SaveDb(false));
    EXPECT_EQ(names(), (QStringList{QStringLiteral("Yard"), QStringLiteral("Evening")}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("Yard"))) << boxes[0].toStdString();

    // An unchanged revision saves without reading the account again.
    open(*m_pDb);
    const size_t nBefore = s_fake->Received().size();
    m_pDb->GetFirms()[1]->m_strName = QStringLiteral("Late");
    ASSERT_TRUE(m_pDb->SaveDb(true));
    EXPECT_EQ(s_fake->Received().size(), nBefore + 2);  // the revision, then the save
    SetMessageBoxHook(nullptr);
    SetGpsAccountService(nullptr);
}

// A stop asked while the service stalls one of the engine's account calls (the revision query,
// or the reload of a newer revision): the stop gives up waiting at its deadline (zero here) and
// returns, the stalled call aborts on the stop flag, and the engine ends on its own without
// another request to the service and without merging anything into the database.
class GpsDbAccountStopTest : public GpsDbAccountTest, public testing::WithParamInterface<uint32_t>
{
protected:
    void TearDown() override
    {
        s_fake->Control({{"op", "release"}});
        SetGpsAccountService(nullptr);
        g_nDebugLevel = 0;
        GpsDbAccountTest::TearDown();
    }
};

TEST_P(GpsDbAccountStopTest, AStopDuringAStalledAccountCallReturnsAndTheEngineEndsOnItsOwn)
{
    const uint32_t nCommand = GetParam();
    PutAccount(FirmsFile(SharedContent()));
    for (int id : {1001, 1002, 1003})
        s_fake->Control({{"op", "add_tracker"}, {"id", id}, {"password", "pass12"}});
    InstallGpsAccountService();
    CGpsDb& db = *m_pDb;
    db.GetShareInfo()->m_bShared = true;
    m_session.nTransferTimeoutMs = 120000;  // only the stop can end the stalled call in time
    Connect(db);
    QString error;
    ASSERT_TRUE(db.Load(nullptr, &error)) << error.toStdString();
    if (nCommand == 2)
        PutAccount(FirmsFile(SharedContent("Renamed")), 5000);  // a newer revision to reload
    CGpsEngineTimes times;
    times = times.Scaled(0.005);
    times.nStopWaitMs = 0;
    db.GetEngine().SetTimes(times);
    s_fake->Fault("stall", {{"method", "GisPipeAccount"}, {"command", nCommand}, {"seconds", 60}});
    g_nDebugLevel = 1;

    db.StartHttpEngine();
    auto stalled = [&] {
        for (const json& r : s_fake->Received())
            if (r.value("fault", json()) == "stall")
                return true;
        return false;
    };
    ASSERT_TRUE(PumpEventsUntil(stalled));
    const size_t nRequests = RequestCount();
    EXPECT_TRUE(db.StopHttpEngine(true));
    // The stalled reply is still held (for 60 s or until released): the stop did not wait for it.
    EXPECT_EQ(s_fake->Control({{"op", "held"}}).get<int>(), 1);
    auto log = [] { return QString::fromUtf8(ReadFileBytes(g_strLogFile)).replace(QLatin1String("\r\n"), QLatin1String("\n")); };
    EXPECT_TRUE(log().contains("HTTP engine did not stop in time: left to end on its own\n"));

    ASSERT_TRUE(PumpEventsUntil([&] { return log().contains("Exiting (3) HTTP thread\n"); }));
    EXPECT_EQ(RequestCount(), nRequests);
    EXPECT_EQ(db.GetShareInfo()->m_nRevision, 4242u);
    ASSERT_EQ(db.GetFirms().size(), 2u);
    EXPECT_EQ(db.GetFirms()[0]->m_strName, QStringLiteral("Garage"));
}

INSTANTIATE_TEST_SUITE_P(RevisionQueryAndReload, GpsDbAccountStopTest, testing::Values(5u, 2u));
