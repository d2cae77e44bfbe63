#pragma once
// The program on a small demo workspace against the fake service, as the tests of its commands,
// pages and windows start it: one fake per suite; per test the workspace, its settings pointing
// at the fake, the fake told of the workspace's trackers, and the services main installs.

#include "account/GpsDbAccount.h"
#include "commands/SettingsCommand.h"
#include "dialogs/ControlHooks.h"
#include "dialogs/DialogHooks.h"
#include "service/ServiceCall.h"
#include "shell/AppSettings.h"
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

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <memory>

// The settings record lives for the whole test process: a test starts from a fresh one (a
// profile without a value keeps what the record held, such as an earlier test's account or
// proxy), and the record as it was is put back at the test's end.
class CScopedSettingsRecord
{
public:
    CScopedSettingsRecord() : m_saved(theSettings) { theSettings = CAppSettings(); }
    ~CScopedSettingsRecord() { theSettings = m_saved; }
    CScopedSettingsRecord(const CScopedSettingsRecord&) = delete;
    CScopedSettingsRecord& operator=(const CScopedSettingsRecord&) = delete;

private:
    CAppSettings m_saved;
};

// TBase is the temporary-folder fixture or one over it (one with a fake of its own as well).
template <class TBase>
class DemoProgramTestOver : public TBase
{
protected:
    static void SetUpTestSuite()
    {
        TBase::SetUpTestSuite();
        StartSuiteFake(s_gis, {.signKey = DemoSigningKey(), .strNamespace = DemoSoapNamespace()});
    }
    static void TearDownTestSuite()
    {
        StopSuiteFake(s_gis);
        TBase::TearDownTestSuite();
    }

    // The fake reset, the variables that name other servers cleared, the demo workspace written
    // with its settings pointing at the fake (fnSettings adds to them), and the fake told of the
    // workspace's trackers, which are listed in m_vehicles.
    void PrepareDemoWorkspace(const std::function<void(QSettings&)>& fnSettings = {})
    {
        ASSERT_NE(s_gis, nullptr);
        s_gis->Control({{"op", "reset"}});
        WriteDemoWorkspaceHere();
        if (::testing::Test::HasFatalFailure())
            return;
        PointSettingsAt(s_gis->Server(), fnSettings);
        m_vehicles = QJsonDocument::fromJson(ReadFileBytes(this->Path(QStringLiteral("demo/vehicles.json")))).array();
        for (const auto& v : m_vehicles)
        {
            const QJsonObject o = v.toObject();
            s_gis->Control({{"op", "add_tracker"},
                            {"id", o.value(QStringLiteral("id")).toInteger()},
                            {"password", o.value(QStringLiteral("password")).toString().toStdString()},
                            {"kind", o.value(QStringLiteral("kind")).toString().toStdString()}});
        }
    }
    // Its steps, for a test that starts a fake of its own over the workspace: the variables that
    // name other servers cleared and the workspace written (the current folder and the locale
    // are put back at the end of the test), then its settings pointed at the service.
    void WriteDemoWorkspaceHere()
    {
        m_strOldDir = QDir::currentPath();
        m_oldLocale = setlocale(LC_ALL, nullptr);
        for (const char* env : {"ORVO_GIS_SERVER", "ORVO_VER_SERVER", "ORVO_TILE_SERVER", "http_proxy",
                                "ORVO_GOOGLE_MAPS_SERVER", "ORVO_GOOGLE_MAPS_KEY"})
            qunsetenv(env);
        QString error;
        ASSERT_TRUE(WriteDemoWorkspace(this->Dir(), DemoWorkspaceParams::Small(), &error)) << error.toStdString();
    }
    void PointSettingsAt(const QString& strServer, const std::function<void(QSettings&)>& fnSettings = {})
    {
        QSettings ini(this->Path(QStringLiteral("config/QEL/Orvo.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Orvo/GisServer"), strServer);
        ini.setValue(QStringLiteral("Orvo/VerServer"), QStringLiteral("127.0.0.1:9"));
        ini.setValue(QStringLiteral("Orvo/EnginePollMs"), 200);
        if (fnSettings)
            fnSettings(ini);
    }

    // The services main installs on the application object before it starts.
    static void InstallProgram(COrvoApp& app)
    {
        SetApp(&app);
        CMainFrame::CPaneFactories panes = app.GetPaneFactories();
        InstallControlHooks(panes);
        app.SetPaneFactories(panes);
        CAppHooks hooks = app.GetHooks();
        InstallDialogHooks(&hooks);
        InstallAppCommands(hooks, app);
        app.SetHooks(hooks);
        InstallGpsAccountService();
    }

    // The program the test made in m_app, closed as its exit closes it, the engine stopped and
    // waited for first; for the fixture's own tear-down.
    void CloseProgram()
    {
        if (!m_app)
            return;
        // As main: the service calls still under way end before anything they answer to goes.
        EXPECT_TRUE(CServiceCall::StopAll(60000));
        if (m_app->GetGpsDb())
            m_app->GetGpsDb()->StopHttpEngine(true);
        delete m_app->GetMainWnd();
        m_app->ExitInstance();
        SetApp(nullptr);
        m_app.reset();
    }

    // After the fixture's own tear-down has closed the program.
    void TearDown() override
    {
        if (!m_strOldDir.isEmpty())
            QDir::setCurrent(m_strOldDir);
        if (!m_oldLocale.isEmpty())
            setlocale(LC_ALL, m_oldLocale.constData());
        TBase::TearDown();
    }

    static inline FakeGisProcess* s_gis = nullptr;
    std::unique_ptr<COrvoApp> m_app;
    QJsonArray m_vehicles;
    QString m_strOldDir;
    QByteArray m_oldLocale;
};

using DemoProgramTest = DemoProgramTestOver<TempDirTest>;
