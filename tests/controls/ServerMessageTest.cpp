// A message the service sends runs through the main window's status bar, from the application
// object on a demo workspace with the fake service: the controls installed as main installs
// them, the engine polling, the message command in a reply.

#include "ControlsApp.h"

#include "core/Log.h"
#include "dialogs/ControlHooks.h"
#include "dialogs/StaticScroll.h"
#include "shell/MainFrame.h"
#include "shell/OrvoApp.h"
#include "support/FakeGisProcess.h"
#include "support/TestSupport.h"
#include "tools/DemoWorkspace.h"
#include "trackdb/GpsDb.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTest>

#include <clocale>

#include <gtest/gtest.h>

class ServerMessageTest : public TempDirTest
{
protected:
    static void SetUpTestSuite() { StartSuiteFake(s_gis, {.signKey = DemoSigningKey(), .strNamespace = DemoSoapNamespace()}); }
    static void TearDownTestSuite() { StopSuiteFake(s_gis); }

    void SetUp() override
    {
        TempDirTest::SetUp();
        EnsureControlsApp();
        ASSERT_NE(s_gis, nullptr);
        s_gis->Control({{"op", "reset"}});
        m_strOldDir = QDir::currentPath();
        m_oldLocale = setlocale(LC_ALL, nullptr);
        for (const char* env : {"ORVO_GIS_SERVER", "ORVO_VER_SERVER", "ORVO_TILE_SERVER"})
            qunsetenv(env);
        QString error;
        ASSERT_TRUE(WriteDemoWorkspace(Dir(), DemoWorkspaceParams::Small(), &error)) << error.toStdString();
        {
            QSettings ini(Path(QStringLiteral("config/QEL/Orvo.ini")), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Orvo/GisServer"), s_gis->Server());
            ini.setValue(QStringLiteral("Orvo/VerServer"), QStringLiteral("127.0.0.1:9"));
            ini.setValue(QStringLiteral("Orvo/EnginePollMs"), 200);
        }
        const QJsonArray vehicles = QJsonDocument::fromJson(ReadFileBytes(Path(QStringLiteral("demo/vehicles.json")))).array();
        for (const auto& v : vehicles)
        {
            const QJsonObject o = v.toObject();
            s_gis->Control({{"op", "add_tracker"},
                            {"id", o.value(QStringLiteral("id")).toInteger()},
                            {"password", o.value(QStringLiteral("password")).toString().toStdString()},
                            {"kind", o.value(QStringLiteral("kind")).toString().toStdString()}});
        }
        SetMessageBoxHook([this](const QString& text, const QString&) { m_boxes << text; });
        m_app = std::make_unique<COrvoApp>();
        SetApp(m_app.get());
        InstallControlHooks(*m_app);
        QDir::setCurrent(Dir());
    }
    void TearDown() override
    {
        if (m_app)
        {
            delete m_app->m_pMainWnd.data();
            m_app->ExitInstance();
            SetApp(nullptr);
            m_app.reset();
        }
        SetMessageBoxHook(nullptr);
        if (!m_strOldDir.isEmpty())
            QDir::setCurrent(m_strOldDir);
        setlocale(LC_ALL, m_oldLocale.constData());
        TempDirTest::TearDown();
    }

    static inline FakeGisProcess* s_gis = nullptr;
    std::unique_ptr<COrvoApp> m_app;
    QStringList m_boxes;
    QString m_strOldDir;
    QByteArray m_oldLocale;
};

TEST_F(ServerMessageTest, TheServiceMessageRunsInTheStatusBar)
{
    const QString text = QStringLiteral("Плановые работы на сервере с 23:00");
    s_gis->Control({{"op", "queue_command"}, {"kind", 2}, {"texts", {text.toStdString()}}});
    ASSERT_TRUE(m_app->InitInstance({})) << m_boxes.join(u'\n').toStdString();
    ASSERT_NE(GetMainFrame(), nullptr);
    auto* pScroll = qobject_cast<CStaticScroll*>(GetMainFrame()->GetScrollPane());
    ASSERT_NE(pScroll, nullptr);
    EXPECT_TRUE(pScroll->GetText().isEmpty());
    m_app->m_pGpsDb->StartHttpEngine();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pScroll->GetText() == text; }, 60000));
    EXPECT_TRUE(pScroll->IsScrolling());
    EXPECT_EQ(pScroll->GetPeriod(), 100);
    const int nStart = pScroll->GetPosition();
    EXPECT_TRUE(QTest::qWaitFor([&] { return pScroll->GetPosition() < nStart; }, 60000));
}
