#pragma once
// The running program on the demo workspace with the fake service, started from its
// application object with the commands and hooks main installs (the engine starts only when a
// test or a command starts it), and "Настройки ..." run from its menu.

#include "SettingsTestSupport.h"

#include "account/GpsDbAccount.h"
#include "core/Log.h"
#include "dialogs/ControlHooks.h"
#include "commands/SettingsCommand.h"
#include "dialogs/SettingsPages.h"
#include "dialogs/SharingDlg.h"
#include "history/GpsFirmInfo.h"
#include "mapcontent/Geocoder.h"
#include "shell/AppSettings.h"
#include "shell/GpsDlg.h"
#include "shell/MainFrame.h"
#include "shell/OrvoApp.h"
#include "support/FakeGisProcess.h"
#include "tools/DemoWorkspace.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsShareLogInfo.h"
#include "ui/TreeCursor.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>

#include <clocale>

class SettingsAppTest : public TempDirTest
{
protected:
    static void SetUpTestSuite() { StartSuiteFake(s_gis, {.signKey = DemoSigningKey(), .strNamespace = DemoSoapNamespace()}); }
    static void TearDownTestSuite() { StopSuiteFake(s_gis); }

    void SetUp() override
    {
        TempDirTest::SetUp();
        EnsureSettingsApp();
        ASSERT_NE(s_gis, nullptr);
        s_gis->Control({{"op", "reset"}});
        m_strOldDir = QDir::currentPath();
        m_oldLocale = setlocale(LC_ALL, nullptr);
        for (const char* env : {"ORVO_GIS_SERVER", "ORVO_VER_SERVER", "ORVO_TILE_SERVER", "http_proxy"})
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
        m_app = std::make_unique<COrvoApp>();
        SetApp(m_app.get());
        InstallControlHooks(*m_app);
        InstallDialogHooks(m_app.get());
        InstallAppCommands(*m_app);
        InstallGpsAccountService();
        m_steps.Install();
        // theSettings lives for the whole test process; a profile without the "Proxy" value
        // leaves these as an earlier test set them.
        theSettings.m_bSharedAccount = 0;
        theSettings.m_strOrgAccount.clear();
        theSettings.m_strOrgPassword.clear();
        theSettings.m_bAuthUser = 0;
        theSettings.m_strUserLogin.clear();
        theSettings.m_strUserPassword.clear();
        theSettings.m_bUseProxy = 0;
        theSettings.m_strProxyAddress.clear();
        theSettings.m_strProxyUser.clear();
        theSettings.m_strProxyPassword.clear();
        QDir::setCurrent(Dir());
        // The engine starts only when a test or the command starts it.
        ASSERT_TRUE(m_app->InitInstance({QStringLiteral("/DoMon"), QStringLiteral("0")})) << m_steps.m_boxes.join(u'\n').toStdString();
        ASSERT_NE(m_app->m_pGpsDb, nullptr);
        m_strLocalDb = m_app->m_pGpsDb->GetDataDir() + QStringLiteral("/Firms.gps");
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
        m_steps.Uninstall();
        if (!m_strOldDir.isEmpty())
            QDir::setCurrent(m_strOldDir);
        setlocale(LC_ALL, m_oldLocale.constData());
        TempDirTest::TearDown();
    }

    // "Настройки ..." from the main window's menu; step fills and ends the sheet.
    void RunSettings(DialogSteps::Step step)
    {
        QAction* pAction = m_app->m_pMainWnd->findChild<QAction*>(QStringLiteral("ID_SETTINGS"));
        ASSERT_NE(pAction, nullptr);
        EXPECT_EQ(pAction->text(), QStringLiteral("Настройки ..."));
        EXPECT_EQ(pAction->property("commandId").toInt(), 32777);
        m_steps.OnOpen([step](QDialog* pDlg) {
            EXPECT_EQ(pDlg->windowTitle(), QStringLiteral("Настройки"));
            step(pDlg);
        });
        pAction->trigger();
    }
    template <class T>
    static T* Page(QDialog* pDlg, int n)
    {
        auto* pSheet = static_cast<CPropertySheet*>(pDlg);
        EXPECT_TRUE(pSheet->SetActivePage(n));
        return dynamic_cast<T*>(pSheet->GetPage(n));
    }
    static void Ok(QDialog* pDlg) { static_cast<CPropertySheet*>(pDlg)->PressButton(PSBTN_OK); }
    QString Log() const { return QString::fromUtf8(ReadFileBytes(Path(QStringLiteral("Orvo.log")))); }
    CGpsDb& Db() { return *m_app->m_pGpsDb; }
    int TreeTopCount() { return GetGpsDlg()->GetTree()->topLevelItemCount(); }

    // Creates the account on the fake through the page's button and switches to it.
    void TurnSharingOn(const QString& strAccount)
    {
        RunSettings([&](QDialog* pDlg) {
            auto* pShare = Page<CShareLogPg>(pDlg, 3);
            ASSERT_NE(pShare, nullptr);
            Ctrl<QRadioButton>(pShare, 1076)->click();
            ASSERT_TRUE(WaitFor([&] { return Ctrl<QWidget>(pShare, 1077)->isEnabled(); }));
            m_steps.OnOpen([&](QDialog* pNew) {
                EXPECT_EQ(pNew->windowTitle(), QStringLiteral("Регистрация новой учетной записи"));
                SetText(Ctrl<QLineEdit>(pNew, 1067), strAccount);
                SetText(Ctrl<QLineEdit>(pNew, 1004), QStringLiteral("pw1"));
                SetText(Ctrl<QLineEdit>(pNew, 1069), QStringLiteral("pw1"));
                pNew->accept();
            });
            Ctrl<QPushButton>(pShare, 1077)->click();
            EXPECT_EQ(Ctrl<QLineEdit>(pShare, 1067)->text(), strAccount);
            Ok(pDlg);
        });
    }

    static inline FakeGisProcess* s_gis = nullptr;
    std::unique_ptr<COrvoApp> m_app;
    DialogSteps m_steps;
    QString m_strOldDir;
    QByteArray m_oldLocale;
    QString m_strLocalDb;
};

