// A browser engine that cannot start or loses its page process costs the web tabs only: the
// tabs say why, the log says it once, the program runs on, and the sandbox stays as the user
// left it. The start as root is also run as a user runs it: the program itself, under X.

#include "WebAppFixture.h"

#include "core/Cp1251.h"
#include "core/Log.h"
#include "web/GoogleView.h"
#include "web/WebViews.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QWebEnginePage>

#include <X11/Xatom.h>
#include "support/XInput.h"

#include <csignal>
#include <sys/types.h>

namespace
{
// The engine's helper program where the engine would look for it: a path in its variable that
// leads nowhere is a missing helper, which the tabs explain instead of the engine ending us.
TEST(WebEngineHelper, AMissingHelperProgramIsAReasonForTheTabs)
{
    const QByteArray old = qgetenv("QTWEBENGINEPROCESS_PATH");
    const bool bHad = qEnvironmentVariableIsSet("QTWEBENGINEPROCESS_PATH");
    qunsetenv("QTWEBENGINEPROCESS_PATH");
    const QString installed = WebEngineHelperPath();
    ASSERT_FALSE(installed.isEmpty()) << "the test machine has the engine";

    struct Case
    {
        const char* what;
        QString path;
        bool bMissing;
    } cases[] = {
        {"a path to nothing", QStringLiteral("/nonexistent/QtWebEngineProcess"), true},
        {"a folder", QStringLiteral("/tmp"), true},
        {"the installed helper", installed, false},
    };
    for (const Case& c : cases)
    {
        qputenv("QTWEBENGINEPROCESS_PATH", c.path.toLocal8Bit());
        EXPECT_EQ(WebEngineHelperPath().isEmpty(), c.bMissing) << c.what;
        EXPECT_EQ(WebEngineBlocker().contains(QStringLiteral("QtWebEngineProcess")), c.bMissing) << c.what;
    }
    if (bHad)
        qputenv("QTWEBENGINEPROCESS_PATH", old);
    else
        qunsetenv("QTWEBENGINEPROCESS_PATH");
}

// The OSM tab's page process killed (as the system's memory killer or a crash ends it): the tab
// says so, the log once, and the window runs on.
class WebPageProcessTest : public WebAppTest
{
};

TEST_F(WebPageProcessTest, AKilledPageProcessIsExplainedInTheTabAndLoggedOnce)
{
    ASSERT_EQ(m_pTabs->count(), 2);
    auto* pView = qobject_cast<CGoogleView*>(m_pTabs->widget(1));
    ASSERT_NE(pView, nullptr);
    m_pTabs->setCurrentIndex(1);
    ASSERT_TRUE(WaitFor([&] { return pView->page()->renderProcessPid() > 0; }, 60000));
    ASSERT_EQ(::kill(pid_t(pView->page()->renderProcessPid()), SIGKILL), 0);

    QLabel* pLabel = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        pLabel = pView->findChild<QLabel*>(QStringLiteral("WebMapUnavailable"));
        return pLabel && pLabel->isVisible();
    }, 30000));
    EXPECT_TRUE(pLabel->text().contains(QStringLiteral("процесс браузера"))) << pLabel->text().toStdString();
    EXPECT_GE(pLabel->width(), pView->width() - 1);
    // The rest of the program is as it was: the map tab comes back.
    m_pTabs->setCurrentIndex(0);
    EXPECT_TRUE(WaitFor([&] { return m_pTabs->widget(0)->isVisible(); }, 10000));
    EXPECT_TRUE(m_app->GetMainWnd()->isVisible());
    const QString log = Cp1251Decode(ReadFileBytes(g_strLogFile));
    EXPECT_EQ(log.count(QStringLiteral("the browser's page process ended")), 1) << log.toStdString();
}

#ifdef ORVO_PATH
// Whether a top-level window of the process is mapped on the X server.
bool ProcessHasViewableWindow(Display* pDisplay, qint64 pid)
{
    const Atom pidAtom = XInternAtom(pDisplay, "_NET_WM_PID", True);
    if (pidAtom == 0)
        return false;
    Window root = 0, parent = 0;
    Window* pChildren = nullptr;
    unsigned nChildren = 0;
    if (!XQueryTree(pDisplay, DefaultRootWindow(pDisplay), &root, &parent, &pChildren, &nChildren))
        return false;
    bool bFound = false;
    for (unsigned i = 0; i < nChildren && !bFound; ++i)
    {
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(pDisplay, pChildren[i], &attrs) || attrs.map_state != IsViewable || attrs.width < 200)
            continue;
        Atom type = 0;
        int format = 0;
        unsigned long nItems = 0, nAfter = 0;
        unsigned char* pData = nullptr;
        if (XGetWindowProperty(pDisplay, pChildren[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &nItems, &nAfter,
                               &pData) == Success &&
            pData && nItems == 1 && format == 32)
            bFound = qint64(*reinterpret_cast<unsigned long*>(pData)) == pid;
        if (pData)
            XFree(pData);
    }
    if (pChildren)
        XFree(pChildren);
    return bFound;
}

// The program started as a user starts it, with both web tabs on, on an X server without a GPU:
// as root with no sandbox switch anywhere (the engine cannot start: the log says why once), and
// with the user's own switch (the engine starts without a GPU). Either way the main window
// shows, the program runs on, and it ends the orderly way when asked.
struct CEngineStart
{
    const char* name;
    const char* flags;  // the user's QTWEBENGINE_CHROMIUM_FLAGS, or null
    bool bBlocked;
};

class WebEngineProcessTest : public TempDirTest, public ::testing::WithParamInterface<CEngineStart>
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        if (!WebEngineRunsAsRoot())
            GTEST_SKIP() << "not root";
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        QString error;
        ASSERT_TRUE(WriteDemoWorkspace(Dir(), DemoWorkspaceParams::Small(), &error)) << error.toStdString();
        QSettings ini(Path(QStringLiteral("config/QEL/Orvo.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Orvo/GisServer"), QStringLiteral("127.0.0.1:9"));
        ini.setValue(QStringLiteral("Orvo/VerServer"), QStringLiteral("127.0.0.1:9"));
        // No first login; the OSM and the Yandex tabs on.
        ini.setValue(QStringLiteral("Orvo/Options"), QStringLiteral("0,0,1,1,250,100,0,0,1,1,0,1,1"));
        ini.sync();
        QDir().mkpath(Path(QStringLiteral("run")));
        QFile::setPermissions(Path(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    void TearDown() override
    {
        if (m_orvo.state() != QProcess::NotRunning)
        {
            m_orvo.kill();
            m_orvo.waitForFinished(10000);
        }
        TempDirTest::TearDown();
    }
    QString Log() const
    {
        const QByteArray bytes = ReadFileBytes(Path(QStringLiteral("Orvo.log")));
        return Cp1251Decode(bytes.constData(), bytes.size());
    }

    QProcess m_orvo;
};

TEST_P(WebEngineProcessTest, TheMainWindowShowsAndTheProgramRunsOn)
{
    const CEngineStart& c = GetParam();
    const QString why = QStringLiteral("Web maps: the browser engine refuses to run as root");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QTWEBENGINE_CHROMIUM_FLAGS", "QTWEBENGINE_DISABLE_SANDBOX", "ORVO_GIS_SERVER", "ORVO_VER_SERVER",
                             "ORVO_TILE_SERVER", "ORVO_QPA_PLATFORM", "ORVO_MAP_PAGE_SERVER", "ORVO_OSM_TILES",
                             "ORVO_YANDEX_API_SERVER", "ORVO_YANDEX_API_KEY"})
        env.remove(QString::fromLatin1(name));
    if (c.flags)
        env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QString::fromLatin1(c.flags));
    // Nothing leaves the machine: the pages' servers are a closed port.
    env.insert(QStringLiteral("ORVO_MAP_PAGE_SERVER"), QStringLiteral("http://127.0.0.1:9"));
    env.insert(QStringLiteral("ORVO_OSM_TILES"), QStringLiteral("http://127.0.0.1:9/${z}/${x}/${y}.png"));
    env.insert(QStringLiteral("ORVO_YANDEX_API_SERVER"), QStringLiteral("http://127.0.0.1:9"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), Path(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path(QStringLiteral("run")));
    env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Moscow"));
    m_orvo.setWorkingDirectory(Dir());
    m_orvo.setProcessEnvironment(env);
    m_orvo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_orvo.setStandardOutputFile(QProcess::nullDevice());
    m_orvo.start(QStringLiteral(ORVO_PATH), {});
    ASSERT_TRUE(m_orvo.waitForStarted(60000));

    Display* pDisplay = XOpenDisplay(nullptr);
    ASSERT_NE(pDisplay, nullptr);
    QElapsedTimer t;
    t.start();
    bool bShown = false;
    while (!bShown && t.elapsed() < 120000 && m_orvo.state() == QProcess::Running)
    {
        bShown = ProcessHasViewableWindow(pDisplay, m_orvo.processId()) && (!c.bBlocked || Log().contains(why));
        if (!bShown)
            m_orvo.waitForFinished(100);
    }
    XCloseDisplay(pDisplay);
    ASSERT_EQ(m_orvo.state(), QProcess::Running) << "the program ended: " << Log().toStdString();
    ASSERT_TRUE(bShown) << Log().toStdString();
    // A while later it still runs (the engine, where it starts, has made its pages meanwhile).
    EXPECT_FALSE(m_orvo.waitForFinished(5000)) << Log().toStdString();
    // Both tabs were made; the reason, where there is one, went to the log once.
    EXPECT_EQ(Log().count(why), c.bBlocked ? 1 : 0) << Log().toStdString();

    // It ends the orderly way when asked, as at a log-out.
    m_orvo.terminate();
    ASSERT_TRUE(m_orvo.waitForFinished(60000));
    EXPECT_EQ(m_orvo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_orvo.exitCode(), 0);
    EXPECT_TRUE(Log().contains(QStringLiteral("Exiting."))) << Log().toStdString();
    EXPECT_EQ(Log().count(why), c.bBlocked ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Starts, WebEngineProcessTest,
                         ::testing::Values(CEngineStart{"AsRootWithoutTheSandboxSwitch", nullptr, true},
                                           CEngineStart{"WithTheUsersSwitchAndNoGpu", "--no-sandbox", false}),
                         [](const ::testing::TestParamInfo<CEngineStart>& info) { return std::string(info.param.name); });
#endif
}  // namespace
