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
#include "support/DemoProgramTest.h"
#include "tools/DemoWorkspace.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsRoverInfo.h"
#include "trackdb/GpsDb.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QStatusBar>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTest>

#include <clocale>

#include <gtest/gtest.h>

class ServerMessageTest : public DemoProgramTest
{
protected:
    void SetUp() override
    {
        DemoProgramTest::SetUp();
        EnsureControlsApp();
        PrepareDemoWorkspace();
        if (HasFatalFailure())
            return;
        SetMessageBoxHook([this](const QString& text, const QString&) { m_boxes << text; });
        m_app = std::make_unique<COrvoApp>();
        SetApp(m_app.get());
        CMainFrame::CPaneFactories panes = m_app->GetPaneFactories();
        InstallControlHooks(panes);
        m_app->SetPaneFactories(panes);
        QDir::setCurrent(Dir());
    }
    void TearDown() override
    {
        CloseProgram();
        SetMessageBoxHook(nullptr);
        DemoProgramTest::TearDown();
    }

    QStringList m_boxes;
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
    m_app->GetGpsDb()->StartHttpEngine();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pScroll->GetText() == text; }, 60000));
    EXPECT_TRUE(pScroll->IsScrolling());
    EXPECT_EQ(pScroll->GetPeriod(), 100);
    const int nStart = pScroll->GetPosition();
    EXPECT_TRUE(QTest::qWaitFor([&] { return pScroll->GetPosition() < nStart; }, 60000));
}

// A reply of many records tells in the status bar's first pane what it loads and ends with
// "Ready"; the wait cursor of its steps is gone again.
TEST_F(ServerMessageTest, AReplyOfManyRecordsIsToldInTheStatusBar)
{
    ASSERT_TRUE(m_app->InitInstance({})) << m_boxes.join(u'\n').toStdString();
    ASSERT_NE(GetMainFrame(), nullptr);
    auto* pPane = GetMainFrame()->statusBar()->findChild<QLabel*>(QStringLiteral("separator"));
    ASSERT_NE(pPane, nullptr);
    CGpsDb* pDb = m_app->GetGpsDb();
    ASSERT_TRUE(pDb && !pDb->GetFirms().empty() && !pDb->GetFirms().front()->m_aRovers.empty());
    const uint32_t nId = pDb->GetFirms().front()->m_aRovers.front()->m_nID;
    // After anything the workspace holds: the service sends what follows the last record.
    const int64_t t0 = int64_t(CTime32::GetCurrentTime().m_time) + 1;
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < 150; ++i)
        items.push_back({t0 + i, 55500000, 37300000 + i, 0, 0});
    nlohmann::json bulk = nlohmann::json::object();
    bulk[std::to_string(nId)] = items;
    s_gis->Control({{"op", "queue_positions_bulk"}, {"items_by_id", bulk}});
    pDb->StartHttpEngine();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pPane->text() == QStringLiteral("Ready"); }, 60000)) << pPane->text().toStdString();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}
