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
#include "support/DemoProgramTest.h"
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

class SettingsAppTest : public DemoProgramTest
{
protected:
    void SetUp() override
    {
        DemoProgramTest::SetUp();
        EnsureSettingsApp();
        PrepareDemoWorkspace();
        if (HasFatalFailure())
            return;
        m_app = std::make_unique<COrvoApp>();
        InstallProgram(*m_app);
        m_steps.Install();
        m_pSettings = std::make_unique<CScopedSettingsRecord>();
        QDir::setCurrent(Dir());
        // The engine starts only when a test or the command starts it.
        ASSERT_TRUE(m_app->InitInstance({QStringLiteral("/DoMon"), QStringLiteral("0")})) << m_steps.m_boxes.join(u'\n').toStdString();
        ASSERT_NE(m_app->GetGpsDb(), nullptr);
        m_strLocalDb = m_app->GetGpsDb()->GetDataDir() + QStringLiteral("/Firms.gps");
    }
    void TearDown() override
    {
        CloseProgram();
        m_steps.Uninstall();
        m_pSettings.reset();
        DemoProgramTest::TearDown();
    }

    // "Настройки ..." from the main window's menu; step fills and ends the sheet.
    void RunSettings(DialogSteps::Step step)
    {
        QAction* pAction = m_app->GetMainWnd()->findChild<QAction*>(QStringLiteral("ID_SETTINGS"));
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
    CGpsDb& Db() { return *m_app->GetGpsDb(); }
    int TreeTopCount() { return GetGpsDlg()->GetTree()->topLevelItemCount(); }

    // Creates the account on the fake through the page's button and switches to it.
    void TurnSharingOn(const QString& strAccount)
    {
        RunSettings([&](QDialog* pDlg) {
            auto* pShare = Page<CShareLogPg>(pDlg, 3);
            ASSERT_NE(pShare, nullptr);
            Ctrl<QRadioButton>(pShare, "shared")->click();
            ASSERT_TRUE(WaitFor([&] { return Ctrl<QWidget>(pShare, "create")->isEnabled(); }));
            m_steps.OnOpen([&](QDialog* pNew) {
                EXPECT_EQ(pNew->windowTitle(), QStringLiteral("Регистрация новой учетной записи"));
                SetText(Ctrl<QLineEdit>(pNew, "account"), strAccount);
                SetText(Ctrl<QLineEdit>(pNew, "password"), QStringLiteral("pw1"));
                SetText(Ctrl<QLineEdit>(pNew, "confirm"), QStringLiteral("pw1"));
                pNew->accept();
            });
            Ctrl<QPushButton>(pShare, "create")->click();
            EXPECT_EQ(Ctrl<QLineEdit>(pShare, "account")->text(), strAccount);
            Ok(pDlg);
        });
    }

    DialogSteps m_steps;
    std::unique_ptr<CScopedSettingsRecord> m_pSettings;
    QString m_strLocalDb;
};

