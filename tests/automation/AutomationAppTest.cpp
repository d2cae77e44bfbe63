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

#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDialog>
#include <QTimer>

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
            ini.setValue(QStringLiteral("Orvo/GisServer"), QStringLiteral("127.0.0.1:9"));
            ini.setValue(QStringLiteral("Orvo/VerServer"), QStringLiteral("127.0.0.1:9"));
            // No first login, no web tabs.
            ini.setValue(QStringLiteral("Orvo/Options"), QStringLiteral("0,0,1,1,250,100,0,0,0,1,0,1,0"));
        }
        m_app = std::make_unique<COrvoApp>();
        SetApp(m_app.get());
        QDir::setCurrent(Dir());
        ASSERT_TRUE(m_app->InitInstance({}));
        ASSERT_NE(GetGpsDlg(), nullptr);
        m_probe = std::make_unique<CProbeWebView>();
        m_app->SetOsmView(m_probe.get());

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
        m_client.reset();
        m_server.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("orvo"));
        if (m_app)
        {
            m_app->SetOsmView(nullptr);
            delete m_app->m_pMainWnd.data();
            m_app->ExitInstance();
            SetApp(nullptr);
            m_app.reset();
        }
        if (!m_strOldDir.isEmpty())
            QDir::setCurrent(m_strOldDir);
        m_probe.reset();
        TempDirTest::TearDown();
    }

    CTreeCursor Item(const void* pNode) const { return GetGpsDlg()->GetTree()->FindItemByData(pNode); }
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

    CGpsDb* pDb = GetGpsDb();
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
    for (CTreeCursor c = GetGpsDlg()->GetTree()->GetRootItem(); c; c = c.GetNext())
        tops << c.GetText();
    EXPECT_EQ(tops.count(QStringLiteral("Группа клиента")), 1) << tops.join(QLatin1Char('|')).toStdString();
}

TEST_F(AutomationAppTest, ACallDuringAModalDialogIsAnsweredWhenItCloses)
{
    const int nGroups = int(GetGpsDb()->GetFirms().size());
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

}  // namespace
