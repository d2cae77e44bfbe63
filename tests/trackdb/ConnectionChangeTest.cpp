// A confirmed connection or sharing change taken into the tracking database, with a recording
// host in place of the settings record and the windows: what counts as a change, the new
// session through the proxy, the reload of a changed account (with and without keeping the
// shared list locally), a failed reload, and a change asked from inside an engine step that
// waits for the engine's stop.

#include "support/EngineHarness.h"
#include "support/GpsDbTestSupport.h"

#include "support/FakeGisProcess.h"
#include "trackdb/ConnectionChange.h"

#include <functional>
#include <optional>

using nlohmann::json;

namespace {

const QByteArray c_key("Change-test-key!", 16);
const QString c_ns = QStringLiteral("http://orvo.test/change/");

// The fake's keys with the connection's proxy credentials, as the shell makes them.
CServiceContext ContextOf(const CConnectionSettings& connection)
{
    CServiceContext context;
    context.signKey = c_key;
    context.strSoapNamespace = c_ns;
    context.strProxyUser = connection.strProxyUser;
    context.strProxyPassword = connection.strProxyPassword;
    return context;
}

// Records what the database asked of the program, in order.
class RecordingHost : public IConnectionChangeHost
{
public:
    CServiceContext StoreSettings(const CConnectionSettings& connection, const CSharingSettings* pSharing) override
    {
        calls << QStringLiteral("store");
        stored = connection;
        storedSharing = pSharing ? std::optional<CSharingSettings>(*pSharing) : std::nullopt;
        return ContextOf(connection);
    }
    void BeginReload() override
    {
        calls << QStringLiteral("begin");
        if (fnBeginReload)
            fnBeginReload();
    }
    void EndReload(bool bLoaded, const QString& strError) override
    {
        calls << (bLoaded ? QStringLiteral("end") : QStringLiteral("failed: ") + strError);
    }
    void UpdateTitle() override { calls << QStringLiteral("title"); }
    bool IsBusy() const override { return bBusy; }

    QStringList calls;
    bool bBusy = false;
    std::optional<CConnectionSettings> stored;
    std::optional<CSharingSettings> storedSharing;
    std::function<void()> fnBeginReload;
};

QByteArray Tracker(uint32_t id, const QByteArray& password)
{
    VehicleRow row;
    row.id = id;
    row.password = password;
    return VehicleRecord(18, row);
}

}  // namespace

class ConnectionChangeTest : public FakeGisSuite<GpsDbTest>
{
protected:
    static void SetUpTestSuite()
    {
        EnsureTrackdbTestApp();
        StartSuiteFake(s_fake, {.signKey = c_key, .strNamespace = c_ns});
    }

    void SetUp() override
    {
        GpsDbTest::SetUp();
        ASSERT_NE(s_fake, nullptr);
        s_fake->Control({{"op", "reset"}});
        s_fake->Control({{"op", "add_tracker"}, {"id", 10}, {"password", "ten"}});
        FirmsContent local;
        local.firms = {Group(1, "Local", {Tracker(10, "ten")})};
        m_local = FirmsFile(local);
        FirmsContent shared;
        shared.firms = {Group(1, "Shared", {Tracker(10, "ten")})};
        m_service.firms = FirmsFile(shared);
        m_connection.strGisServer = s_fake->Server();
        m_orgAccount.bSharedAccount = true;
        m_orgAccount.strOrgAccount = QStringLiteral("org");
        m_orgAccount.strOrgPassword = QStringLiteral("pw");
    }
    void TearDown() override
    {
        if (m_pDb)
        {
            EXPECT_TRUE(m_pDb->StopHttpEngine(true));
        }
        m_pDb.reset();
        s_fake->Control({{"op", "release"}});
        GpsDbTest::TearDown();
    }

    // The database over the local file, on the account of sharing (loaded from the fake
    // account service when shared), with the fake as its server.
    CGpsDb& OpenDb(const CSharingSettings& sharing)
    {
        m_sharing = sharing;
        m_pDb = std::make_unique<CGpsDb>(&m_map, nullptr);
        m_pDb->SetServiceContext(ContextOf(m_connection));
        m_pDb->GetShareInfo()->SetLogin(sharing);
        QDir().mkpath(DataDir());
        WriteFileBytes(DbFile(), m_local);
        QString error;
        EXPECT_TRUE(m_pDb->Open(DataDir(), GeoFile(), &error, false, nullptr)) << error.toStdString();
        m_pDb->SetGisServer(m_connection.strGisServer);
        CGpsEngineTimes times = m_pDb->GetEngine().GetTimes();
        times.nPollMs = 50;
        times.nIdleMs = 100;
        times.nFailureMs = 300;
        m_pDb->GetEngine().SetTimes(times);
        return *m_pDb;
    }
    // No change yet: the values the database runs on, as new values too.
    CConnectionChange Unchanged() const
    {
        CConnectionChange change;
        change.oldConnection = change.connection = m_connection;
        change.oldSharing = change.sharing = m_sharing;
        return change;
    }
    bool Polled(size_t nSince = 0)
    {
        return PumpUntil([&] {
            for (const json& r : s_fake->Received(nSince))
                if (r.value("method", "") == "GisPipe3")
                    return true;
            return false;
        });
    }
    QString FirstGroup() { return m_pDb->GetFirms().empty() ? QString() : m_pDb->GetFirms().front()->m_strName; }

    FakeAccountService m_service;
    FakeGpsMap m_map;
    QByteArray m_local;
    CConnectionSettings m_connection;
    CSharingSettings m_sharing;
    CSharingSettings m_orgAccount;
    RecordingHost m_host;  // of the tests with one change
    std::unique_ptr<CGpsDb> m_pDb;
};

// Every value of a page counts for its section, and only for it; sharing users or rights not
// stored yet count for both. Without a database the settings alone take the values.
TEST_F(ConnectionChangeTest, EachValueCountsForItsSection)
{
    struct Case
    {
        const char* name;
        std::function<void(CConnectionChange&)> fnChange;
        bool bConnection;
        bool bSharing;
    };
    const Case cases[] = {
        {"nothing", [](auto&) {}, false, false},
        {"use proxy", [](auto& c) { c.connection.bUseProxy = true; }, true, false},
        {"GIS server", [](auto& c) { c.connection.strGisServer += u'1'; }, true, false},
        {"proxy address", [](auto& c) { c.connection.strProxyAddress = QStringLiteral("10.0.0.1"); }, true, false},
        {"proxy user", [](auto& c) { c.connection.strProxyUser = QStringLiteral("u"); }, true, false},
        {"proxy password", [](auto& c) { c.connection.strProxyPassword = QStringLiteral("p"); }, true, false},
        {"proxy port", [](auto& c) { c.connection.nProxyPort = 3128; }, true, false},
        {"shared", [](auto& c) { c.sharing.bSharedAccount = true; }, false, true},
        {"account", [](auto& c) { c.sharing.strOrgAccount = QStringLiteral("org"); }, false, true},
        {"account password", [](auto& c) { c.sharing.strOrgPassword = QStringLiteral("pw"); }, false, true},
        {"authenticate", [](auto& c) { c.sharing.bAuthUser = true; }, false, true},
        {"user", [](auto& c) { c.sharing.strUserLogin = QStringLiteral("op"); }, false, true},
        {"user password", [](auto& c) { c.sharing.strUserPassword = QStringLiteral("up"); }, false, true},
        {"rights not stored", [](auto& c) { c.bModified = true; }, true, true},
    };
    for (const Case& c : cases)
    {
        CConnectionChange change = Unchanged();
        c.fnChange(change);
        EXPECT_EQ(change.IsConnectionChanged(), c.bConnection) << c.name;
        EXPECT_EQ(change.IsSharingChanged(), c.bSharing) << c.name;

        RecordingHost host;
        const EConnectionChange result = ApplyConnectionChange(nullptr, change, host);
        const bool bAny = c.bConnection || c.bSharing;
        EXPECT_EQ(result, bAny ? EConnectionChange::applied : EConnectionChange::none) << c.name;
        EXPECT_EQ(host.calls, bAny ? QStringList{QStringLiteral("store")} : QStringList{}) << c.name;
        EXPECT_EQ(host.stored, bAny ? std::optional(change.connection) : std::nullopt) << c.name;
        EXPECT_EQ(host.storedSharing, c.bSharing ? std::optional(change.sharing) : std::nullopt) << c.name;
    }
}

TEST_F(ConnectionChangeTest, NothingChangedLeavesTheRunningEngineAlone)
{
    CGpsDb& db = OpenDb({});
    db.StartHttpEngine();
    ASSERT_TRUE(Polled());
    ASSERT_TRUE(Log().contains(QStringLiteral("Starting HTTP engine")));
    ClearLog();
    EXPECT_EQ(ApplyConnectionChange(&db, Unchanged(), m_host), EConnectionChange::none);
    EXPECT_TRUE(m_host.calls.isEmpty());
    EXPECT_TRUE(db.GetEngine().IsRunning());
    EXPECT_FALSE(Log().contains(QStringLiteral("Starting HTTP engine")));
}

TEST_F(ConnectionChangeTest, ANewProxyGivesTheEngineANewSessionThroughIt)
{
    CGpsDb& db = OpenDb({});
    db.StartHttpEngine();
    ASSERT_TRUE(Polled());
    CConnectionChange change = Unchanged();
    change.connection.bUseProxy = true;
    change.connection.strProxyAddress = QStringLiteral("127.0.0.1");
    change.connection.nProxyPort = s_fake->ProxyPort();
    // The fake proxy answers 407 to a request without its credentials.
    change.connection.strProxyUser = QStringLiteral("proxyuser");
    change.connection.strProxyPassword = QStringLiteral("proxypass");

    const size_t nBefore = s_fake->Received().size();
    EXPECT_EQ(ApplyConnectionChange(&db, change, m_host), EConnectionChange::applied);
    EXPECT_EQ(m_host.calls, (QStringList{QStringLiteral("store"), QStringLiteral("title")}));
    EXPECT_TRUE(db.IsProxyUsed());
    EXPECT_EQ(db.GetProxyPort(), s_fake->ProxyPort());
    EXPECT_TRUE(db.GetEngine().IsRunning());
    ASSERT_TRUE(PumpUntil([&] {
        for (const json& r : s_fake->Received(nBefore))
            if (r.value("via_proxy", false))
                return true;
        return false;
    }));
    EXPECT_TRUE(s_fake->State()["proxy_log"].back()["authorized"].get<bool>());
}

// Leaving the organisation account reloads the local database; the user's "Yes" writes the
// shared list into it first.
TEST_F(ConnectionChangeTest, LeavingTheAccountReloadsTheLocalListOrTheSharedOneKept)
{
    for (const bool bKeep : {false, true})
    {
        CGpsDb& db = OpenDb(m_orgAccount);
        ASSERT_EQ(FirstGroup(), QStringLiteral("Shared"));
        const int nLoads = m_service.nLoads;
        CConnectionChange change = Unchanged();
        change.sharing.bSharedAccount = false;
        change.bKeepLocally = bKeep;
        bool bLocalAtReload = false;
        RecordingHost host;
        host.fnBeginReload = [&] { bLocalAtReload = !db.GetShareInfo()->m_bShared; };

        EXPECT_EQ(ApplyConnectionChange(&db, change, host), EConnectionChange::applied);
        EXPECT_EQ(host.calls, (QStringList{QStringLiteral("store"), QStringLiteral("begin"), QStringLiteral("end"),
                                           QStringLiteral("title")}));
        EXPECT_EQ(host.storedSharing, std::optional(change.sharing));
        EXPECT_TRUE(bLocalAtReload);
        EXPECT_EQ(FirstGroup(), bKeep ? QStringLiteral("Shared") : QStringLiteral("Local")) << bKeep;
        EXPECT_EQ(m_service.nLoads, nLoads);
        EXPECT_TRUE(Log().contains(QStringLiteral("Reopen GPS database")));
        EXPECT_TRUE(db.GetEngine().IsRunning());
        EXPECT_TRUE(db.StopHttpEngine(true));
    }
}

TEST_F(ConnectionChangeTest, AFailedReloadIsToldAndNothingIsWrittenOverTheAccount)
{
    CGpsDb& db = OpenDb({});
    m_service.bFail = true;
    CConnectionChange change = Unchanged();
    change.sharing = m_orgAccount;

    EXPECT_EQ(ApplyConnectionChange(&db, change, m_host), EConnectionChange::applied);
    ASSERT_EQ(m_host.calls.size(), 4);
    EXPECT_EQ(m_host.calls.mid(0, 2), (QStringList{QStringLiteral("store"), QStringLiteral("begin")}));
    EXPECT_TRUE(m_host.calls[2].startsWith(QStringLiteral("failed: ")));
    EXPECT_TRUE(m_host.calls[2].endsWith(QStringLiteral(": Сервер не ответил на запрос."))) << m_host.calls[2].toStdString();
    EXPECT_EQ(m_host.calls[3], QStringLiteral("title"));
    EXPECT_EQ(m_service.lastAccount, QStringLiteral("org"));
    EXPECT_TRUE(db.IsLoadFailed());
    EXPECT_FALSE(db.GetEngine().IsRunning());
    EXPECT_EQ(ReadFileBytes(DbFile()), m_local);
    EXPECT_EQ(m_service.nSaves, 0);
}

// Asked from inside an engine step (the alarm hook), the engine can only be marked to stop: the
// settings take the values at once; once the step has returned and the engine has stopped, the
// database takes the new proxy and leaves the account, writing the list the user chose to keep
// first, and the engine runs again through the proxy. The reload waits while a command holds
// nodes.
TEST_F(ConnectionChangeTest, AChangeInsideAnEngineStepIsAppliedOnceTheEngineHasStopped)
{
    CGpsDb& db = OpenDb(m_orgAccount);
    ASSERT_EQ(FirstGroup(), QStringLiteral("Shared"));
    QObject owner;
    std::optional<EConnectionChange> result;
    bool bKeptInsideTheStep = true;
    CConnectionChange change = Unchanged();
    change.sharing.bSharedAccount = false;
    change.bKeepLocally = true;
    change.connection.bUseProxy = true;
    change.connection.strProxyAddress = QStringLiteral("127.0.0.1");
    change.connection.nProxyPort = s_fake->ProxyPort();
    change.connection.strProxyUser = QStringLiteral("proxyuser");
    change.connection.strProxyPassword = QStringLiteral("proxypass");
    auto later = std::make_unique<RecordingHost>();
    RecordingHost* pLater = later.get();
    pLater->bBusy = true;
    db.SetAlarmWarningHandler([&](CGpsRoverInfo*, CTime32) {
        if (result)
            return;
        result = ApplyConnectionChange(&db, change, m_host);
        if (*result == EConnectionChange::deferred)
            new CAfterEngineStop([this] { return m_pDb.get(); }, change, ContextOf(change.connection), std::move(later), &owner);
        bKeptInsideTheStep = ReadFileBytes(DbFile()).contains("Shared");
    });
    s_fake->Control({{"op", "queue_positions"},
                     {"id", 10},
                     {"items", {{CTime32::GetCurrentTime().m_time, 0, int(CRoverMapDataItem::c_nAlarmKind), 1, 0}}}});
    db.StartHttpEngine();
    ASSERT_TRUE(PumpUntil([&] { return result.has_value(); }, 60000));
    EXPECT_EQ(*result, EConnectionChange::deferred);
    EXPECT_EQ(m_host.calls, QStringList{QStringLiteral("store")});
    EXPECT_EQ(m_host.stored, std::optional(change.connection));
    EXPECT_FALSE(bKeptInsideTheStep);
    EXPECT_TRUE(Log().contains(QStringLiteral("the connection changes once it has stopped")));

    // The engine has left its step and stopped; a command holds nodes: nothing is reloaded.
    ASSERT_TRUE(PumpUntil([&] { return !db.GetEngine().IsRunning(); }, 60000)) << Log().toStdString();
    ASSERT_EQ(owner.children().size(), 1);
    EXPECT_TRUE(pLater->calls.isEmpty());
    EXPECT_TRUE(db.GetShareInfo()->m_bShared);
    EXPECT_FALSE(db.IsProxyUsed());

    // The command ends: the change is made, and tracking goes on through the new proxy.
    pLater->bBusy = false;
    ASSERT_TRUE(PumpUntil([&] { return owner.children().isEmpty(); }, 60000)) << Log().toStdString();
    EXPECT_TRUE(Log().contains(QStringLiteral("Settings: the tracking engine has stopped after its step; the new connection is applied")));
    EXPECT_TRUE(ReadFileBytes(DbFile()).contains("Shared"));
    EXPECT_FALSE(db.GetShareInfo()->m_bShared);
    EXPECT_EQ(FirstGroup(), QStringLiteral("Shared"));
    EXPECT_TRUE(db.IsProxyUsed());
    EXPECT_EQ(db.GetProxyPort(), s_fake->ProxyPort());
    const size_t nBefore = s_fake->Received().size();
    ASSERT_TRUE(PumpUntil([&] {
        for (const json& r : s_fake->Received(nBefore))
            if (r.value("via_proxy", false) && r.value("method", "") == "GisPipe3")
                return true;
        return false;
    }));
    EXPECT_TRUE(db.GetEngine().IsRunning());
}

// The program ends before the retry ran: the list is kept then; the database is not reloaded,
// the engine stays stopped, and the settings hold the values for the next start.
TEST_F(ConnectionChangeTest, ARetryEndingWithTheProgramKeepsTheListWithoutAReloadOrARestart)
{
    CGpsDb& db = OpenDb(m_orgAccount);
    ASSERT_FALSE(ReadFileBytes(DbFile()).contains("Shared"));
    auto pOwner = std::make_unique<QObject>();
    CConnectionChange change = Unchanged();
    change.sharing.bSharedAccount = false;
    change.bKeepLocally = true;
    auto host = std::make_unique<RecordingHost>();
    RecordingHost* pHost = host.get();
    new CAfterEngineStop([this] { return m_pDb.get(); }, change, ContextOf(change.connection), std::move(host), pOwner.get());
    EXPECT_EQ(CAfterEngineStop::Pending(pOwner.get()), pOwner->children().value(0));
    QStringList calls;
    pHost->fnBeginReload = [&] { calls << QStringLiteral("begin"); };
    pOwner.reset();
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(ReadFileBytes(DbFile()).contains("Shared"));
    EXPECT_TRUE(Log().contains(QStringLiteral("Settings: the program ends before the new connection was applied")));
    EXPECT_TRUE(db.GetShareInfo()->m_bShared);
    EXPECT_FALSE(db.GetEngine().IsRunning());
}

// A change confirmed while an earlier one waits joins it: from what the database runs on to the
// later values, with what either asked for; a waiting change handed over is no longer carried out.
TEST_F(ConnectionChangeTest, ALaterChangeJoinsTheOneThatWaits)
{
    CConnectionChange earlier = Unchanged();
    earlier.sharing = m_orgAccount;
    earlier.bKeepLocally = true;
    earlier.connection.strGisServer = QStringLiteral("first.test");
    CConnectionChange later;
    later.oldConnection = earlier.connection;
    later.oldSharing = earlier.sharing;
    later.connection = earlier.oldConnection;
    later.sharing = earlier.sharing;
    later.bModified = true;
    CConnectionChange joined = earlier;
    joined.Merge(later);
    EXPECT_EQ(joined.oldConnection, earlier.oldConnection);
    EXPECT_EQ(joined.oldSharing, earlier.oldSharing);
    EXPECT_EQ(joined.connection, earlier.oldConnection);
    EXPECT_EQ(joined.sharing, m_orgAccount);
    EXPECT_TRUE(joined.bKeepLocally);
    EXPECT_TRUE(joined.bModified);
    EXPECT_TRUE(joined.IsSharingChanged());

    CGpsDb& db = OpenDb({});
    QObject owner;
    auto* pWaiting = new CAfterEngineStop([this] { return m_pDb.get(); }, earlier, ContextOf(earlier.connection),
                                          std::make_unique<RecordingHost>(), &owner);
    ASSERT_EQ(CAfterEngineStop::Pending(&owner), pWaiting);
    const CConnectionChange taken = pWaiting->Take();
    EXPECT_EQ(taken.connection, earlier.connection);
    EXPECT_EQ(CAfterEngineStop::Pending(&owner), nullptr);
    // One made later, with nothing to change, is carried out: the one handed over, whose turn
    // came first, did nothing.
    new CAfterEngineStop([this] { return m_pDb.get(); }, Unchanged(), ContextOf(m_connection), std::make_unique<RecordingHost>(), &owner);
    const QString applied = QStringLiteral("the new connection is applied");
    ASSERT_TRUE(PumpUntil([&] { return Log().contains(applied); }, 60000));
    EXPECT_EQ(Log().count(applied), 1);
    EXPECT_EQ(db.GetGisServer(), m_connection.strGisServer);
}
