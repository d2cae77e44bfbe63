// The automation service inside the running program with its window: what the control-point
// members change shows in the tree, on the map and in the web maps, and a call that arrives
// while a modal dialog is open waits for it to close.

#include "AutomationFixture.h"

#include "core/Cp1251.h"
#include "shell/GpsDlg.h"
#include "shell/OrvoApp.h"
#include "shell/WebMapView.h"
#include "ui/TreeCursor.h"
#include "automation/GisAutomation.h"
#include "automation/GisRecords.h"
#include "reports/ReportPane.h"
#include "shell/MainFrame.h"
#include "dialogs/PropertySheet.h"
#include "dialogs/RoverPages.h"
#include "service/ServiceCall.h"
#include "support/DialogScript.h"
#include "support/UiPulse.h"
#include "support/XInput.h"
#include "tools/DemoWorkspace.h"

#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDialog>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <optional>

using namespace automation_test;

namespace {

// A web map that counts the redraws it is asked for.
class CProbeWebView : public QWidget, public IWebMapView
{
public:
    bool OnUpdateMarkers(int nType) override
    {
        if (nType == 2)
            ++m_nEdits;
        return true;
    }
    void ShowArea(const CF2DRectF&) override {}
    void GetRectArea(std::function<void(const CF2DRectF&)>) override {}
    void OnActivateView(bool, QWidget*) override {}

    int m_nEdits = 0;
};

class AutomationAppTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        EnsureTestApp<QApplication>("test_automation");
        m_strOldDir = QDir::currentPath();
        QString error;
        ASSERT_TRUE(WriteAutomationWorkspace(Dir(), m_day, &error)) << error.toStdString();
        {
            QSettings ini(Path(QStringLiteral("config/QEL/Orvo.ini")), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Orvo/GisServer"), GisServer());
            ini.setValue(QStringLiteral("Orvo/VerServer"), QStringLiteral("127.0.0.1:9"));
            // No first login, no web tabs.
            ini.setValue(QStringLiteral("Orvo/Options"), QStringLiteral("0,0,1,1,250,100,0,0,0,1,0,1,0"));
        }
        m_app = std::make_unique<COrvoApp>();
        SetApp(m_app.get());
        // The shell's own tree panel, with the report commands.
        CMainFrame::CPaneFactories panes = m_app->GetPaneFactories();
        panes.fnGps = [this](QWidget* pParent) -> QWidget* { return CreateGpsDlg(*m_app, pParent); };
        CAppHooks hooks = m_app->GetHooks();
        InstallReportPane(panes, hooks, *m_app);
        m_app->SetPaneFactories(panes);
        m_app->SetHooks(hooks);
        QDir::setCurrent(Dir());
        ASSERT_TRUE(m_app->InitInstance({}));
        ASSERT_NE(m_app->GetGpsDlg(), nullptr);
        m_probe = std::make_unique<CProbeWebView>();
        m_app->GetWebTabs().SetOsmView(m_probe.get());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        ASSERT_TRUE(m_bus.Start(env));
        m_server = std::make_unique<CGisAutomation>(QDBusConnection::connectToBus(m_bus.Address(), QStringLiteral("orvo")), *m_app);
        ASSERT_TRUE(m_server->Start());
        m_client = std::make_unique<CClient>(m_bus.Address(), QStringLiteral("client"));
        m_client->m_mode = QDBus::BlockWithGui;
        ASSERT_TRUE(m_client->Create());
    }
    void TearDown() override
    {
        // Calls given up on end on their own flag before the program and the test go.
        EXPECT_TRUE(CServiceCall::StopAll(60000));
        m_client.reset();
        m_server.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("orvo"));
        if (m_app)
        {
            m_app->GetWebTabs().SetOsmView(nullptr);
            delete m_app->GetMainWnd();
            m_app->ExitInstance();
            SetApp(nullptr);
            m_app.reset();
        }
        if (!m_strOldDir.isEmpty())
            QDir::setCurrent(m_strOldDir);
        m_probe.reset();
        TempDirTest::TearDown();
    }

    // The service the program talks to: none by default.
    virtual QString GisServer() const { return QStringLiteral("127.0.0.1:9"); }

    CTreeCursor Item(const void* pNode) const { return m_app->GetGpsDlg()->GetTree()->FindItemByData(pNode); }
    // The texts of an item's children.
    QStringList ChildTexts(const CTreeCursor& item) const
    {
        QStringList texts;
        for (CTreeCursor c = item.GetChild(); c; c = c.GetNext())
            texts << c.GetText();
        return texts;
    }
    QString Log() const
    {
        const QByteArray bytes = ReadFileBytes(Path(QStringLiteral("Orvo.log")));
        return Cp1251Decode(bytes.constData(), bytes.size());
    }

    CTestDay m_day;
    std::unique_ptr<COrvoApp> m_app;
    std::unique_ptr<CProbeWebView> m_probe;
    CPrivateBus m_bus;
    std::unique_ptr<CGisAutomation> m_server;
    std::unique_ptr<CClient> m_client;
    QString m_strOldDir;
};

TEST_F(AutomationAppTest, ControlPointsShowInTheTreeTheMapAndTheWebMaps)
{
    EXPECT_TRUE(m_client->Db<bool>(QStringLiteral("IsOpen")));
    // The running program's workspace stays.
    EXPECT_FALSE(m_client->Db<bool>(QStringLiteral("Open"), {Dir()}));

    CGpsDb* pDb = m_app->GetGpsDb();
    const CTreeCursor setItem = Item(pDb->FindControl(uint32_t(m_day.nPointA))->m_pParent);
    ASSERT_TRUE(setItem);
    const int nId = m_client->Db<int>(QStringLiteral("CreateCtrlPt"),
                                      {CTestDay::c_nSetId, QStringLiteral("Новая точка"), double(m_day.latA) + 0.01,
                                       double(m_day.lonA), 100.0, 0x00FF00});
    ASSERT_GT(nId, 0);
    CGpsAbstractControl* pPoint = pDb->FindControl(uint32_t(nId));
    ASSERT_NE(pPoint, nullptr);
    EXPECT_NE(pPoint->GetVisObject(), nullptr);
    const CTreeCursor item = Item(pPoint);
    ASSERT_TRUE(item);
    EXPECT_EQ(item.GetText(), QStringLiteral("Новая точка"));
    EXPECT_EQ(item.GetParent(), setItem);
    QTRY_COMPARE_WITH_TIMEOUT(m_probe->m_nEdits, 1, 30000);

    EXPECT_TRUE(m_client->Db<bool>(QStringLiteral("UpdateCtrlPt"), {nId, QStringLiteral("Переименована"), double(m_day.latA) + 0.02,
                                                                   double(m_day.lonA), 120.0, 0xFF}));
    EXPECT_EQ(Item(pPoint).GetText(), QStringLiteral("Переименована"));
    EXPECT_NE(pPoint->GetVisObject(), nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(m_probe->m_nEdits, 2, 30000);

    EXPECT_TRUE(m_client->Db<bool>(QStringLiteral("DeleteCtrlPt"), {nId}));
    EXPECT_EQ(pDb->FindControl(uint32_t(nId)), nullptr);
    EXPECT_FALSE(ChildTexts(setItem).contains(QStringLiteral("Переименована")));
    EXPECT_TRUE(ChildTexts(setItem).contains(QStringLiteral("А")));
    QTRY_COMPARE_WITH_TIMEOUT(m_probe->m_nEdits, 3, 30000);

    const int nSet = m_client->Db<int>(QStringLiteral("CreateCtrlPtGroup"), {QStringLiteral("Группа клиента")});
    ASSERT_GT(nSet, 0);
    QStringList tops;
    for (CTreeCursor c = m_app->GetGpsDlg()->GetTree()->GetRootItem(); c; c = c.GetNext())
        tops << c.GetText();
    EXPECT_EQ(tops.count(QStringLiteral("Группа клиента")), 1) << tops.join(QLatin1Char('|')).toStdString();
}

TEST_F(AutomationAppTest, ACallDuringAModalDialogIsAnsweredWhenItCloses)
{
    const int nGroups = int(m_app->GetGpsDb()->GetFirms().size());
    QDBusPendingCall call = QDBusPendingCall::fromError(QDBusError());
    bool bAnsweredWhileOpen = true;
    bool bDone = false;
    QTimer::singleShot(0, [&] {
        CGpsDlg::CBusyMark busy;
        QDialog dlg;
        QDBusMessage m = QDBusMessage::createMethodCall(c_strService, m_client->m_strDb,
                                                        QStringLiteral("org.qel.Orvo.GisDatabase"), QStringLiteral("GetGroupsCount"));
        call = m_client->Bus().asyncCall(m, 120000);
        // The dialog closes once the call has reached the program and waits there.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &dlg, [&] {
            if (m_server->GetDeferredCount() == 1)
            {
                bAnsweredWhileOpen = call.isFinished();
                dlg.accept();
            }
        });
        poll.start(10);
        dlg.exec();
        bDone = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(bDone, 60000);
    EXPECT_FALSE(bAnsweredWhileOpen);
    QTRY_VERIFY_WITH_TIMEOUT(call.isFinished(), 60000);
    QDBusPendingReply<int> reply(call);
    ASSERT_TRUE(reply.isValid()) << reply.error().message().toStdString();
    EXPECT_EQ(reply.value(), nGroups);
}

TEST_F(AutomationAppTest, ACallWaitingTooLongIsAnsweredEmpty)
{
    m_server->m_nDeferLimitMs = 200;
    QDBusPendingCall call = QDBusPendingCall::fromError(QDBusError());
    bool bDone = false;
    QTimer::singleShot(0, [&] {
        CGpsDlg::CBusyMark busy;
        QDialog dlg;
        QDBusMessage m = QDBusMessage::createMethodCall(c_strService, m_client->m_strDb,
                                                        QStringLiteral("org.qel.Orvo.GisDatabase"), QStringLiteral("GetRoverName"));
        m.setArguments({int(CTestDay::c_nVehicle)});
        call = m_client->Bus().asyncCall(m, 120000);
        // The dialog stays open until the program has given up waiting.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &dlg, [&] {
            if (call.isFinished())
                dlg.accept();
        });
        poll.start(10);
        dlg.exec();
        bDone = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(bDone, 60000);
    QDBusPendingReply<QString> reply(call);
    ASSERT_TRUE(reply.isValid()) << reply.error().message().toStdString();
    EXPECT_EQ(reply.value(), QString());
    EXPECT_TRUE(Log().contains(QStringLiteral("CGisDatabase::GetRoverName(): the program stayed busy; answered empty")));
    // Once the program is free the same call is answered.
    EXPECT_EQ(m_client->Db<QString>(QStringLiteral("GetRoverName"), {int(CTestDay::c_nVehicle)}), QStringLiteral("Проба"));
}

// Property calls as a client makes them.
QDBusMessage Property(CClient& client, const QString& path, const char* method, const QVariantList& args)
{
    QDBusMessage m = QDBusMessage::createMethodCall(c_strService, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QLatin1String(method));
    m.setArguments(args);
    return client.Bus().call(m, QDBus::BlockWithGui, 60000);
}

QVariant Value(const QDBusMessage& reply)
{
    return reply.arguments().isEmpty() ? QVariant() : qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
}

const QString c_strEpoch = QStringLiteral("org.qel.Orvo.GisEpoch");
const QString c_strDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");

// Another client can neither read nor write a record's properties, nor release it; the owner
// reads and writes them, and only the properties of its interface.
TEST_F(AutomationAppTest, RecordPropertiesAnswerTheirOwnerOnly)
{
    const QString epoch = m_client->Path(QStringLiteral("GetCtrlPtPos"), {m_day.nPointA});
    ASSERT_TRUE(epoch.startsWith(QStringLiteral("/GisEpoch/")));
    CClient other(m_bus.Address(), QStringLiteral("other"));
    other.m_mode = QDBus::BlockWithGui;
    ASSERT_TRUE(other.Create());

    const double lat = Value(Property(*m_client, epoch, "Get", {c_strEpoch, QStringLiteral("lat")})).toDouble();
    EXPECT_NEAR(lat, m_day.latA, 1e-3);
    const struct
    {
        const char* name;
        const char* method;
        QVariantList args;
    } calls[] = {
        {"Get", "Get", {c_strEpoch, QStringLiteral("lat")}},
        {"Get without interface", "Get", {QString(), QStringLiteral("lat")}},
        {"GetAll", "GetAll", {c_strEpoch}},
        {"GetAll without interface", "GetAll", {QString()}},
        {"Set", "Set", {c_strEpoch, QStringLiteral("lat"), QVariant::fromValue(QDBusVariant(1.5))}},
        {"Set without interface", "Set", {QString(), QStringLiteral("flag"), QVariant::fromValue(QDBusVariant(uchar(7)))}},
    };
    for (const auto& c : calls)
    {
        const QDBusMessage r = Property(other, epoch, c.method, c.args);
        EXPECT_EQ(r.type(), QDBusMessage::ErrorMessage) << c.name;
        EXPECT_EQ(r.errorName(), c_strDenied) << c.name;
    }
    // Nothing the other client sent changed the record.
    const QVariantMap all = qdbus_cast<QVariantMap>(Property(*m_client, epoch, "GetAll", {c_strEpoch}).arguments().value(0));
    EXPECT_EQ(all.value(QStringLiteral("lat")).toDouble(), lat);
    EXPECT_EQ(all.value(QStringLiteral("flag")).toInt(), 1);
    EXPECT_EQ(all.size(), 5) << QStringList(all.keys()).join(u',').toStdString();
    EXPECT_EQ(other.Release(epoch).errorName(), c_strDenied);

    // The owner writes its own record, a number of another width too.
    EXPECT_EQ(Property(*m_client, epoch, "Set", {c_strEpoch, QStringLiteral("lat"), QVariant::fromValue(QDBusVariant(12.5))}).type(),
              QDBusMessage::ReplyMessage);
    EXPECT_EQ(Property(*m_client, epoch, "Set", {QString(), QStringLiteral("flag"), QVariant::fromValue(QDBusVariant(int(3)))}).type(),
              QDBusMessage::ReplyMessage);
    EXPECT_EQ(Value(Property(*m_client, epoch, "Get", {QString(), QStringLiteral("lat")})).toDouble(), 12.5);
    EXPECT_EQ(Value(Property(*m_client, epoch, "Get", {c_strEpoch, QStringLiteral("flag")})).toInt(), 3);
    const QDBusMessage wrongType =
        Property(*m_client, epoch, "Set", {c_strEpoch, QStringLiteral("lat"), QVariant::fromValue(QDBusVariant(QStringLiteral("x")))});
    EXPECT_EQ(wrongType.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    // What the object inherits stays inside, for its owner too.
    for (const char* name : {"objectName"})
    {
        EXPECT_EQ(Property(*m_client, epoch, "Get", {QString(), QLatin1String(name)}).type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(Property(*m_client, epoch, "Set", {QString(), QLatin1String(name), QVariant::fromValue(QDBusVariant(QStringLiteral("/x")))}).type(),
                  QDBusMessage::ErrorMessage);
    }
}

// Objects go by what they are, never by a name a caller could set: a client that tries to
// rename its object after another's and releases it frees its own object only.
TEST_F(AutomationAppTest, ReleaseFreesTheCallersOwnObjectOnly)
{
    const QString epoch = m_client->Path(QStringLiteral("GetCtrlPtPos"), {m_day.nPointA});
    CClient other(m_bus.Address(), QStringLiteral("other"));
    other.m_mode = QDBus::BlockWithGui;
    ASSERT_TRUE(other.Create());
    const QString own = other.Path(QStringLiteral("GetCtrlPtPos"), {m_day.nPointA});
    for (const QString& iface : {QString(), QStringLiteral("org.qtproject.Qt.QObject"), QStringLiteral("local.CGisEpoch")})
        EXPECT_EQ(Property(other, own, "Set", {iface, QStringLiteral("objectName"), QVariant::fromValue(QDBusVariant(epoch))}).type(),
                  QDBusMessage::ErrorMessage);
    const int nBefore = m_server->GetObjectCount();
    EXPECT_EQ(other.Release(own).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(other.Release(m_client->m_strDb).errorName(), c_strDenied);
    QTest::qWait(50);
    EXPECT_EQ(m_server->GetObjectCount(), nBefore - 1);
    EXPECT_EQ(Value(Property(*m_client, epoch, "Get", {c_strEpoch, QStringLiteral("flag")})).toInt(), 1);
    EXPECT_EQ(m_client->Db<int>(QStringLiteral("GetHour"), {0.5}), 12);
    EXPECT_EQ(Property(other, own, "Get", {c_strEpoch, QStringLiteral("flag")}).type(), QDBusMessage::ErrorMessage);
}

// A caller whose user the bus cannot tell is refused.
TEST_F(AutomationAppTest, AnUnknownCallerIsRefused)
{
    // A name that is not on the bus: the bus has no user for it.
    EXPECT_FALSE(m_server->IsSameUser(QStringLiteral(":1.99999")));
    EXPECT_FALSE(m_server->IsSameUser(QStringLiteral("org.nobody.Here")));
    EXPECT_TRUE(Log().contains(QStringLiteral("the bus does not tell the user of :1.99999")));
    // A caller on the bus as this user still gets its object.
    CClient other(m_bus.Address(), QStringLiteral("other"));
    other.m_mode = QDBus::BlockWithGui;
    EXPECT_TRUE(other.Create());
}

// Past its limit of live objects a client gets an error, until it releases some; another
// client is not held to the first one's count.
TEST_F(AutomationAppTest, ACallerPastTheObjectLimitGetsAnError)
{
    m_server->m_nMaxObjects = 3;  // the database object and two more
    const QString a = m_client->Path(QStringLiteral("GetCtrlPtPos"), {m_day.nPointA});
    const QString b = m_client->Path(QStringLiteral("CreateClients"));
    ASSERT_TRUE(a.startsWith(QStringLiteral("/GisEpoch/")));
    ASSERT_TRUE(b.startsWith(QStringLiteral("/GisClients/")));
    const int nObjects = m_server->GetObjectCount();
    const QDBusMessage refused = m_client->Call(m_client->m_strDb, QStringLiteral("GisDatabase"), QStringLiteral("GetCtrlPtPos"),
                                                {m_day.nPointA});
    EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(refused.errorName(), QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"));
    const QDBusMessage noDb = m_client->Call(QStringLiteral("/GisDatabase"), QString(), QStringLiteral("Create"));
    EXPECT_EQ(noDb.errorName(), QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"));
    // The service's lists too, before anything is sent.
    for (const char* member : {"LoadClients", "LoadRoverParams"})
    {
        const QDBusMessage r = m_client->Call(m_client->m_strDb, QStringLiteral("GisDatabase"), QLatin1String(member), {QStringLiteral("Гараж")});
        EXPECT_EQ(r.type(), QDBusMessage::ErrorMessage) << member;
        EXPECT_EQ(r.errorName(), QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded")) << member;
    }
    EXPECT_EQ(m_server->GetObjectCount(), nObjects);
    EXPECT_TRUE(Log().contains(QStringLiteral("objects; no more")));

    CClient other(m_bus.Address(), QStringLiteral("other"));
    other.m_mode = QDBus::BlockWithGui;
    ASSERT_TRUE(other.Create());
    EXPECT_TRUE(other.Path(QStringLiteral("GetCtrlPtPos"), {m_day.nPointA}).startsWith(QStringLiteral("/GisEpoch/")));

    EXPECT_EQ(m_client->Release(a).type(), QDBusMessage::ReplyMessage);
    QTest::qWait(50);
    EXPECT_TRUE(m_client->Path(QStringLiteral("GetCtrlPtPos"), {m_day.nPointA}).startsWith(QStringLiteral("/GisEpoch/")));
}

// A burst of one client does not hold up another's call: the client over its share waits for
// its turn although the program is free, and another client's call that comes amid the burst is
// answered in turn with it, not behind it.
TEST_F(AutomationAppTest, AnotherClientsCallIsAnsweredAmidABurst)
{
    constexpr int c_nBurst = 400;
    CClient other(m_bus.Address(), QStringLiteral("other"));
    other.m_mode = QDBus::BlockWithGui;
    ASSERT_TRUE(other.Create());
    // Every call of the burst after its first is over the client's share.
    m_server->m_nShareMs = 0;
    // The test holds calls back by marking the program busy; none is answered empty meanwhile.
    m_server->m_nDeferLimitMs = 3600 * 1000;
    std::vector<QDBusPendingCall> burst;
    burst.reserve(c_nBurst);
    for (int i = 0; i < c_nBurst; ++i)
    {
        QDBusMessage m = QDBusMessage::createMethodCall(c_strService, m_client->m_strDb, QStringLiteral("org.qel.Orvo.GisDatabase"),
                                                        QStringLiteral("GetRoverName"));
        m.setArguments({int(CTestDay::c_nVehicle)});
        burst.push_back(m_client->Bus().asyncCall(m, 120000));
    }
    const auto answered = [&] {
        return int(std::count_if(burst.begin(), burst.end(), [](const QDBusPendingCall& c) { return c.isFinished(); }));
    };
    ASSERT_TRUE(EachPassUntil([&] { return m_server->GetDeferredCount() > 0 || answered() == c_nBurst; }));
    ASSERT_GT(m_server->GetDeferredCount(), 0) << "the burst was answered as it came";

    // The other client's call comes while the burst waits; the busy mark keeps both where they
    // are until everything sent has reached the program.
    std::optional<CGpsDlg::CBusyMark> busy(std::in_place);
    QDBusMessage m = QDBusMessage::createMethodCall(c_strService, other.m_strDb, QStringLiteral("org.qel.Orvo.GisDatabase"),
                                                    QStringLiteral("GetGroupsCount"));
    QDBusPendingCall call = other.Bus().asyncCall(m, 120000);
    ASSERT_TRUE(EachPassUntil([&] { return answered() + m_server->GetDeferredCount() == c_nBurst + 1; }));
    const int nWaiting = m_server->GetDeferredCount();
    ASSERT_GE(nWaiting, 3);
    // Two calls run, one of each client: the other's is one of them.
    busy.reset();
    ASSERT_TRUE(EachPassUntil([&] { return m_server->GetDeferredCount() <= nWaiting - 2; }));
    busy.emplace();
    ASSERT_TRUE(EachPassUntil(
        [&] { return answered() + int(call.isFinished()) + m_server->GetDeferredCount() == c_nBurst + 1; }));
    EXPECT_TRUE(call.isFinished()) << "the call waits behind the burst";
    EXPECT_GT(m_server->GetDeferredCount(), 0);
    EXPECT_LT(answered(), c_nBurst);
    busy.reset();
    QDBusPendingReply<int> reply(call);
    ASSERT_TRUE(reply.isValid()) << reply.error().message().toStdString();
    EXPECT_EQ(reply.value(), int(m_app->GetGpsDb()->GetFirms().size()));
    // The burst is answered whole.
    QTRY_VERIFY_WITH_TIMEOUT(answered() == c_nBurst, 120000);
    for (const QDBusPendingCall& c : burst)
        EXPECT_EQ(QDBusPendingReply<QString>(c).value(), QStringLiteral("Проба"));
}

// DetectSegments on the vehicle the report pane shows (its export and print read the vehicle's
// loaded history) is answered at once with an error that says so; once the pane has closed it
// detects the segments.
TEST_F(AutomationAppTest, DetectSegmentsOnTheVehicleTheReportPaneShowsIsBusy)
{
    CGpsRoverInfo* pRover = m_app->GetGpsDb()->FindRover(CTestDay::c_nVehicle);
    ASSERT_NE(pRover, nullptr);
    const CTreeCursor vehicleItem = Item(pRover);
    ASSERT_TRUE(vehicleItem);
    CMainFrame* pFrame = GetMainFrame();
    ASSERT_NE(pFrame, nullptr);
    pFrame->show();
    ASSERT_TRUE(pFrame->ShowReportLayout(QStringLiteral("Проба")));
    CDetailReportDlg* pPane = ReportPaneOf(m_app.get());
    ASSERT_NE(pPane, nullptr);
    pPane->ShowReport(QStringLiteral("Проба"), vehicleItem, CTreeCursor(), nullptr, nullptr);
    ASSERT_TRUE(WaitFor([&] { return pPane->isVisible(); }, 30000));

    const double from = Time32ToOleDateTime(CTime32(m_day.t0)), to = Time32ToOleDateTime(CTime32(m_day.tEnd));
    QElapsedTimer waited;
    waited.start();
    const QDBusMessage busy = m_client->Call(m_client->m_strDb, QStringLiteral("GisDatabase"), QStringLiteral("DetectSegments"),
                                             {int(CTestDay::c_nVehicle), from, to});
    EXPECT_EQ(busy.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(busy.errorName(), QStringLiteral("org.qel.Orvo.Error.Busy"));
    EXPECT_TRUE(busy.errorMessage().contains(QStringLiteral("report pane"))) << busy.errorMessage().toStdString();
    // Not after the wait for a busy program: nothing waited at all.
    EXPECT_LT(waited.elapsed(), m_server->m_nDeferLimitMs);
    EXPECT_EQ(m_server->GetDeferredCount(), 0);
    EXPECT_TRUE(Log().contains(QStringLiteral("CGisDatabase::DetectSegments() rover %1 is busy in the report pane").arg(CTestDay::c_nVehicle)));
    // Another vehicle is not busy.
    EXPECT_EQ(m_client->Call(m_client->m_strDb, QStringLiteral("GisDatabase"), QStringLiteral("DetectSegments"),
                             {int(m_day.nUnnamed), from, to}).type(),
              QDBusMessage::ReplyMessage);

    pFrame->HideReportLayout();
    ASSERT_TRUE(WaitFor([&] { return !pPane->isVisible(); }, 30000));
    EXPECT_GT(m_client->Db<int>(QStringLiteral("DetectSegments"), {int(CTestDay::c_nVehicle), from, to}), 0);
}

// A client that leaves the bus holding 50,000 objects: they are freed a slice at a time with the
// event loop running between the slices, and another client's objects stay.
TEST_F(AutomationAppTest, ALeavingClientsObjectsAreFreedInSlices)
{
    constexpr int c_nObjects = 50000;
    m_server->m_nMaxObjects = c_nObjects + 1;
    CClient other(m_bus.Address(), QStringLiteral("other"));
    other.m_mode = QDBus::BlockWithGui;
    ASSERT_TRUE(other.Create());
    const QString kept = other.Path(QStringLiteral("GetCtrlPtPos"), {m_day.nPointA});
    ASSERT_TRUE(kept.startsWith(QStringLiteral("/GisEpoch/")));
    const int nBaseline = m_server->GetObjectCount();
    {
        CClient leaver(m_bus.Address(), QStringLiteral("leaver"));
        leaver.m_mode = QDBus::BlockWithGui;
        ASSERT_TRUE(leaver.Create());
        const QString owner = leaver.Bus().baseService();
        for (int i = 1; i < c_nObjects; ++i)
            ASSERT_TRUE(m_server->Add(new CGisEpoch(*m_server, owner), "GisEpoch").path().startsWith(QStringLiteral("/GisEpoch/")));
        ASSERT_EQ(m_server->GetObjectCount(), nBaseline + c_nObjects);
        EXPECT_EQ(leaver.Get<int>(leaver.m_strDb, QStringLiteral("GisDatabase"), QStringLiteral("GetHour"), {0.5}), 12);
    }
    // Between two of its own turns the event loop saw how many objects were left.
    std::vector<int> seen;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { seen.push_back(m_server->GetObjectCount()); });
    probe.start(0);
    ASSERT_TRUE(WaitFor([&] { return m_server->GetObjectCount() == nBaseline; }, 120000));
    probe.stop();
    seen.push_back(m_server->GetObjectCount());
    EXPECT_EQ(m_server->GetFreeingCount(), 0);
    // No round freed more than a slice, and rounds of other events came between the slices.
    int nSlices = 0;
    int nLargest = 0;
    for (size_t i = 1; i < seen.size(); ++i)
    {
        const int nFreed = seen[i - 1] - seen[i];
        EXPECT_GE(nFreed, 0);
        nLargest = std::max(nLargest, nFreed);
        nSlices += nFreed > 0 ? 1 : 0;
    }
    EXPECT_LE(nLargest, m_server->m_nFreeSlice);
    EXPECT_GE(nSlices, c_nObjects / m_server->m_nFreeSlice);
    EXPECT_TRUE(Log().contains(QStringLiteral("left the bus; %1 objects freed").arg(c_nObjects)));
    // The other client's objects and calls are as they were.
    EXPECT_EQ(Value(Property(other, kept, "Get", {c_strEpoch, QStringLiteral("flag")})).toInt(), 1);
    EXPECT_EQ(other.Db<int>(QStringLiteral("GetHour"), {0.5}), 12);
}

// The same program with the demo's fake service, which can hold its answers back.
class AutomationStallTest : public AutomationAppTest
{
protected:
    static void SetUpTestSuite()
    {
        FakeGisProcess::Options options;
        options.signKey = DemoSigningKey();
        options.strNamespace = DemoSoapNamespace();
        StartSuiteFake(s_fake, options);
    }
    static void TearDownTestSuite() { StopSuiteFake(s_fake); }
    void SetUp() override
    {
        ASSERT_NE(s_fake, nullptr);
        s_fake->Control({{"op", "reset"}});
        AutomationAppTest::SetUp();
    }
    void TearDown() override
    {
        if (s_fake)
            s_fake->Control({{"op", "release"}});
        AutomationAppTest::TearDown();
    }
    QString GisServer() const override { return s_fake->Server(); }
    int Held() { return s_fake->Control({{"op", "held"}}).get<int>(); }

    // The visible progress window of a service wait, or null.
    static QWidget* WaitWindow()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle().startsWith(QStringLiteral("Соединение с сервером")))
                return w;
        return nullptr;
    }

    void RunStalledPageAndAutomationCall();
    // Presses the progress window's Cancel.
    virtual void PressCancel(QPushButton* pCancel) { QTest::mouseClick(pCancel, Qt::LeftButton); }

    inline static FakeGisProcess* s_fake = nullptr;
};

// An automation call and a page's OK both wait on the stalled service: the window keeps its
// pulse, the page's progress window shows after half a second and its Cancel ends the page's
// wait (a read: the registration check of a new vehicle), and the automation caller is
// answered when the service answers.
void AutomationStallTest::RunStalledPageAndAutomationCall()
{
    // Both the automation call and the page's call are held by the service.
    s_fake->Fault("stall", {{"seconds", 60}, {"times", 2}});
    // The UI thread's pulse.
    CUiPulse pulse;
    pulse.Start();

    QDBusMessage m = QDBusMessage::createMethodCall(c_strService, m_client->m_strDb, QStringLiteral("org.qel.Orvo.GisDatabase"),
                                                    QStringLiteral("LoadClients"));
    m.setArguments({QStringLiteral("Гараж")});
    QDBusPendingCall call = m_client->Bus().asyncCall(m, 120000);
    ASSERT_TRUE(WaitFor([&] { return Held() == 1; }, 30000));

    CDialogScript script;
    bool bOpened = false;
    bool bWindowEarly = false;
    bool bWaitEnded = false;
    qint64 nOkAt = 0;
    qint64 nShownAt = 0;
    script.OnOpen([&](QDialog* pDlg) {
        bOpened = true;
        pDlg->findChild<QLineEdit*>(QStringLiteral("id"))->setText(QStringLiteral("4242"));
        pDlg->findChild<QLineEdit*>(QStringLiteral("password"))->setText(QStringLiteral("new1"));
        auto* pOk = pDlg->findChild<QPushButton*>(QStringLiteral("btnOk"));
        QPointer<QDialog> dlg(pDlg);
        QTimer::singleShot(0, pDlg, [&, pOk, dlg] {
            // The watch runs inside the page's wait: the service holds both calls now.
            QTimer watch;
            QObject::connect(&watch, &QTimer::timeout, [&, dlg] {
                if (!nShownAt && WaitWindow() && WaitWindow()->windowHandle() && WaitWindow()->windowHandle()->isExposed() &&
                    Held() == 2)
                {
                    if (WaitWindow() && pulse.Now() - nOkAt < 400)
                        bWindowEarly = true;
                    if (QWidget* w = WaitWindow())
                    {
                        nShownAt = pulse.Now();
                        // Cancel ends the page's wait; the sheet stays open for another try.
                        PressCancel(w->findChild<QPushButton*>());
                    }
                }
            });
            watch.start(20);
            nOkAt = pulse.Now();
            QTest::mouseClick(pOk, Qt::LeftButton);
            // Back here only when the wait has ended.
            bWaitEnded = dlg && dlg->isVisible() && !WaitWindow();
            watch.stop();
            if (dlg)
                dlg->reject();
        });
    });
    CPropertySheet sheet(QStringLiteral("Новое транспортное средство"));
    CRegRoverPg reg;
    reg.SetDb(m_app->GetGpsDb());
    reg.SetNew();
    sheet.AddPage(&reg);
    const int nResult = sheet.DoModal();
    EXPECT_TRUE(bOpened);
    EXPECT_EQ(nResult, IDCANCEL);
    EXPECT_TRUE(bWaitEnded);
    EXPECT_FALSE(bWindowEarly);
    EXPECT_GE(nShownAt - nOkAt, 450);
    // The window kept its pulse while the service held both calls, before the page's progress
    // window came.
    EXPECT_TRUE(pulse.Steady(nOkAt, nShownAt));
    // No box: the user gave up, nothing failed.
    EXPECT_EQ(script.Boxes(), QStringList());

    // The automation caller still waits, and is answered once the service answers: the page's
    // call has ended and the automation's still runs; another client is served meanwhile, so
    // anything that would have answered the caller by now has.
    ASSERT_TRUE(WaitFor([] { return CServiceCall::Running() == 1; }, 60000));
    CClient other(m_bus.Address(), QStringLiteral("other"));
    other.m_mode = QDBus::BlockWithGui;
    ASSERT_TRUE(other.Create());
    EXPECT_EQ(other.Db<int>(QStringLiteral("GetHour"), {0.5}), 12);
    EXPECT_FALSE(call.isFinished());
    s_fake->Control({{"op", "release"}});
    ASSERT_TRUE(WaitFor([&] { return call.isFinished(); }, 30000));
    QDBusPendingReply<QDBusObjectPath> reply(call);
    ASSERT_TRUE(reply.isValid()) << reply.error().message().toStdString();
    pulse.Stop();
}

TEST_F(AutomationStallTest, AStalledServiceNeitherFreezesTheWindowNorLosesTheAutomationReply)
{
    RunStalledPageAndAutomationCall();
}

// A transfer the service holds past the call limit is answered with a timeout error, its thread
// ends, and the client's next call is served.
TEST_F(AutomationStallTest, ATransferPastTheCallLimitGetsATimeoutError)
{
    m_server->m_nTransferLimitMs = 1000;
    s_fake->Fault("stall", {{"seconds", 60}});
    QDBusMessage m = QDBusMessage::createMethodCall(c_strService, m_client->m_strDb, QStringLiteral("org.qel.Orvo.GisDatabase"),
                                                    QStringLiteral("LoadClients"));
    m.setArguments({QStringLiteral("Гараж")});
    QDBusPendingCall call = m_client->Bus().asyncCall(m, 120000);
    ASSERT_TRUE(WaitFor([&] { return call.isFinished(); }, 60000));
    EXPECT_EQ(call.reply().type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(call.reply().errorName(), QStringLiteral("org.freedesktop.DBus.Error.Timeout"));
    EXPECT_TRUE(Log().contains(QStringLiteral("CGisDatabase::LoadClients(): the service did not answer within 1 s")));
    // The call's thread is told to stop and ends, though the service still holds its answer.
    EXPECT_TRUE(WaitFor([] { return CServiceCall::Running() == 0; }, 30000));
    EXPECT_EQ(m_server->GetTransferCount(), 0);
    s_fake->Control({{"op", "release"}});
    m_server->m_nTransferLimitMs = 120000;
    const QDBusMessage again = m_client->Call(m_client->m_strDb, QStringLiteral("GisDatabase"), QStringLiteral("LoadClients"),
                                              {QStringLiteral("Гараж")});
    EXPECT_EQ(again.type(), QDBusMessage::ReplyMessage) << again.errorMessage().toStdString();
}

// Transfers under way at once are bounded for all clients together: the others wait for a place,
// and every one is answered when the service answers.
TEST_F(AutomationStallTest, TransfersBeyondTheBoundWaitForAPlace)
{
    m_server->m_nMaxTransfers = 2;
    s_fake->Fault("stall", {{"seconds", 60}, {"times", 3}});
    std::vector<std::unique_ptr<CClient>> clients;
    std::vector<QDBusPendingCall> calls;
    for (int i = 0; i < 3; ++i)
    {
        clients.push_back(std::make_unique<CClient>(m_bus.Address(), QStringLiteral("stalled%1").arg(i)));
        clients.back()->m_mode = QDBus::BlockWithGui;
        ASSERT_TRUE(clients.back()->Create());
        QDBusMessage m = QDBusMessage::createMethodCall(c_strService, clients.back()->m_strDb,
                                                        QStringLiteral("org.qel.Orvo.GisDatabase"), QStringLiteral("LoadClients"));
        m.setArguments({QStringLiteral("Гараж")});
        calls.push_back(clients.back()->Bus().asyncCall(m, 120000));
    }
    ASSERT_TRUE(WaitFor([&] { return Held() == 2 && m_server->GetDeferredCount() == 1; }, 30000));
    EXPECT_EQ(m_server->GetTransferCount(), 2);
    EXPECT_EQ(CServiceCall::Running(), 2);
    QEventLoop idle;
    QTimer::singleShot(300, &idle, &QEventLoop::quit);
    idle.exec();
    EXPECT_EQ(Held(), 2);
    s_fake->Control({{"op", "release"}});
    ASSERT_TRUE(WaitFor([&] { return std::all_of(calls.begin(), calls.end(), [](const QDBusPendingCall& c) { return c.isFinished(); }); },
                        60000));
    for (const QDBusPendingCall& c : calls)
        EXPECT_EQ(c.reply().type(), QDBusMessage::ReplyMessage) << c.reply().errorMessage().toStdString();
}

// A client that sends without waiting for its answers has a bounded number of calls waiting
// behind its transfer: the ones past the bound are answered LimitsExceeded at once, the others
// in their turn; another client is not bounded by it.
TEST_F(AutomationStallTest, CallsPastTheBoundOfAClientsWaitingCallsAreRefused)
{
    m_server->m_nMaxHeld = 3;
    s_fake->Fault("stall", {{"seconds", 60}});
    QDBusPendingCall transfer = m_client->DbAsync(QStringLiteral("LoadClients"), {QStringLiteral("Гараж")});
    ASSERT_TRUE(WaitFor([&] { return Held() == 1; }, 30000));
    std::vector<QDBusPendingCall> calls;
    for (int i = 0; i < 5; ++i)
        calls.push_back(m_client->DbAsync(QStringLiteral("GetHour"), {0.5}));
    ASSERT_TRUE(WaitFor([&] { return calls[3].isFinished() && calls[4].isFinished(); }, 30000));
    for (size_t i : {3u, 4u})
    {
        EXPECT_EQ(calls[i].reply().type(), QDBusMessage::ErrorMessage) << i;
        EXPECT_EQ(calls[i].reply().errorName(), QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded")) << i;
    }
    EXPECT_EQ(m_server->GetDeferredCount(), 3);
    EXPECT_EQ(Log().count(QStringLiteral("calls waiting; more are refused")), 1);
    CClient other(m_bus.Address(), QStringLiteral("other"));
    other.m_mode = QDBus::BlockWithGui;
    ASSERT_TRUE(other.Create());
    EXPECT_EQ(other.Db<int>(QStringLiteral("GetHour"), {0.5}), 12);
    for (size_t i : {0u, 1u, 2u})
        EXPECT_FALSE(calls[i].isFinished()) << i;

    s_fake->Control({{"op", "release"}});
    ASSERT_TRUE(WaitFor([&] { return transfer.isFinished() && calls[2].isFinished(); }, 60000));
    EXPECT_EQ(transfer.reply().type(), QDBusMessage::ReplyMessage) << transfer.reply().errorMessage().toStdString();
    for (size_t i : {0u, 1u, 2u})
    {
        ASSERT_EQ(calls[i].reply().type(), QDBusMessage::ReplyMessage) << i << ": " << calls[i].reply().errorMessage().toStdString();
        EXPECT_EQ(calls[i].reply().arguments().value(0).toInt(), 12) << i;
    }
}

// The program ends while a client's transfer is under way and its later calls wait behind it:
// not one of them is answered as if it had run; each gets the error the transfer gets.
TEST_F(AutomationStallTest, TheProgramsEndAnswersEveryWaitingCallWithAnError)
{
    s_fake->Fault("stall", {{"seconds", 60}});
    std::vector<QDBusPendingCall> calls{m_client->DbAsync(QStringLiteral("LoadClients"), {QStringLiteral("Гараж")})};
    ASSERT_TRUE(WaitFor([&] { return Held() == 1; }, 30000));
    calls.push_back(m_client->DbAsync(QStringLiteral("GetHour"), {0.5}));
    calls.push_back(m_client->DbAsync(QStringLiteral("LoadClients"), {QStringLiteral("Гараж")}));
    calls.push_back(m_client->DbAsync(QStringLiteral("GetGroupsCount"), {}));
    calls.push_back(m_client->DbAsync(QStringLiteral("CreateClients"), {}));
    ASSERT_TRUE(WaitFor([&] { return m_server->GetDeferredCount() == 4; }, 30000));
    // As main ends it: the service calls stopped, then the server.
    EXPECT_TRUE(CServiceCall::StopAll(60000));
    m_server.reset();
    ASSERT_TRUE(WaitFor([&] { return std::all_of(calls.begin(), calls.end(), [](const QDBusPendingCall& c) { return c.isFinished(); }); },
                        60000));
    for (size_t i = 0; i < calls.size(); ++i)
    {
        const QDBusMessage r = calls[i].reply();
        EXPECT_EQ(r.type(), QDBusMessage::ErrorMessage) << i;
        EXPECT_EQ(r.errorName(), QStringLiteral("org.freedesktop.DBus.Error.Failed")) << i;
        EXPECT_EQ(r.errorMessage(), QStringLiteral("The program ends")) << i;
    }
}

// A transfer that cannot have a thread is answered with an error at once; the program goes on.
TEST_F(AutomationStallTest, ATransferThatCannotStartIsAnsweredWithAnError)
{
    const int nMaxThreads = CServiceCall::MaxThreads();
    CServiceCall::SetMaxThreads(1);
    s_fake->Fault("stall", {{"seconds", 60}});
    QDBusMessage m = QDBusMessage::createMethodCall(c_strService, m_client->m_strDb, QStringLiteral("org.qel.Orvo.GisDatabase"),
                                                    QStringLiteral("LoadClients"));
    m.setArguments({QStringLiteral("Гараж")});
    QDBusPendingCall held = m_client->Bus().asyncCall(m, 120000);
    ASSERT_TRUE(WaitFor([&] { return Held() == 1; }, 30000));
    CClient other(m_bus.Address(), QStringLiteral("other"));
    other.m_mode = QDBus::BlockWithGui;
    ASSERT_TRUE(other.Create());
    const QDBusMessage refused = other.Call(other.m_strDb, QStringLiteral("GisDatabase"), QStringLiteral("LoadClients"),
                                            {QStringLiteral("Гараж")});
    CServiceCall::SetMaxThreads(nMaxThreads);
    EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(refused.errorName(), QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"));
    EXPECT_TRUE(Log().contains(QStringLiteral("Service call not started")));
    EXPECT_EQ(other.Db<int>(QStringLiteral("GetHour"), {0.5}), 12);
    s_fake->Control({{"op", "release"}});
    ASSERT_TRUE(WaitFor([&] { return held.isFinished(); }, 30000));
    EXPECT_EQ(held.reply().type(), QDBusMessage::ReplyMessage) << held.reply().errorMessage().toStdString();
}

// The same, with Cancel pressed through the X server's pointer as a user presses it.
class AutomationStallXTest : public AutomationStallTest
{
protected:
    void SetUp() override
    {
        AutomationStallTest::SetUp();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "real X input needs an X server (run under xvfb-run with ORVO_QPA_PLATFORM=xcb)";
        m_pPointer = std::make_unique<CXInput>();
        if (!m_pPointer->IsValid())
            GTEST_SKIP() << "the X server has no XTest extension";
    }
    void PressCancel(QPushButton* pCancel) override
    {
        ASSERT_NE(pCancel, nullptr);
        m_pPointer->Click(pCancel->mapToGlobal(pCancel->rect().center()));
    }

    std::unique_ptr<CXInput> m_pPointer;
};

TEST_F(AutomationStallXTest, CancelPressedWithThePointerEndsThePagesWait)
{
    RunStalledPageAndAutomationCall();
}

}  // namespace
