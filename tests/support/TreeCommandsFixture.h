#pragma once
// The running program on the demo workspace with the fake service, started from its
// application object with the hooks main installs and the tree panel's commands on it; the
// commands are chosen from the popups of the tree's items and their dialogs answered through
// the test hook.

#include "account/GpsDbAccount.h"
#include "dialogs/ControlHooks.h"
#include "dialogs/DialogHooks.h"
#include "dialogs/GroupPages.h"
#include "dialogs/PropertySheet.h"
#include "dialogs/RoverPages.h"
#include "commands/SettingsCommand.h"
#include "commands/TreeCommands.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneSet.h"
#include "shell/AppSettings.h"
#include "shell/GpsDlg.h"
#include "shell/GpsNodeCommands.h"
#include "shell/GpsTreeView.h"
#include "shell/MainFrame.h"
#include "shell/OrvoApp.h"
#include "support/DialogScript.h"
#include "support/FakeGisProcess.h"
#include "support/TestApp.h"
#include "support/TestSupport.h"
#include "support/DemoProgramTest.h"
#include "tools/DemoWorkspace.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsShareLogInfo.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <clocale>
#include <memory>

class TreeCommandsTest : public DemoProgramTest
{
protected:
    void SetUp() override
    {
        DemoProgramTest::SetUp();
        EnsureTestApp<QApplication>("test_treecmds");
        PrepareService();
        if (HasFatalFailure())
            return;
        m_pScript = std::make_unique<CDialogScript>();
        StartProgram();
    }
    // The program started on the workspace, as main starts it (the engine held back).
    void StartProgram()
    {
        m_app = std::make_unique<COrvoApp>();
        InstallProgram(*m_app);
        CMainFrame::CPaneFactories panes = m_app->GetPaneFactories();
        InstallTreePanel(panes, *m_app);
        m_app->SetPaneFactories(panes);
        InstallMore(*m_app);
        if (!m_pSettings)
            m_pSettings = std::make_unique<CScopedSettingsRecord>();
        QDir::setCurrent(Dir());
        ASSERT_TRUE(m_app->InitInstance({QStringLiteral("/DoMon"), QStringLiteral("0")}))
            << m_pScript->Boxes().join(u'\n').toStdString();
        ASSERT_NE(m_app->GetGpsDb(), nullptr);
        ASSERT_NE(m_app->GetGpsDlg(), nullptr);
        // The page opens in the test's list, not in a browser.
        Panel().m_hooks.fnOpenFile = [this](const QString& path) {
            m_opened << path;
            return true;
        };
        Panel().m_hooks.fnUpdateMarkers = [this](int n) { m_markers << n; };
    }
    // The program ended as its exit ends it and started again on what it left.
    void RestartProgram()
    {
        CloseProgram();
        StartProgram();
    }
    void TearDown() override
    {
        CloseProgram();
        m_pScript.reset();
        m_pSettings.reset();
        DemoProgramTest::TearDown();
    }

    // The workspace and the service the program starts on: the suite's fake by default.
    virtual void PrepareService() { PrepareDemoWorkspace(); }
    // What a suite adds to the program before it starts.
    virtual void InstallMore(COrvoApp&) {}

    CGpsDlg& Panel() { return *m_app->GetGpsDlg(); }
    CTreeCtrlEx& Tree() { return *Panel().GetTree(); }
    CGpsDb& Db() { return *m_app->GetGpsDb(); }
    CTreeCursor ItemOf(const CGpsNode* p) { return Panel().View().FindNodeItem(p, {}, true); }
    QStringList RootTexts()
    {
        QStringList out;
        for (CTreeCursor c = Tree().GetRootItem(); c; c = c.GetNext())
            out << c.GetText();
        return out;
    }
    static QStringList ChildTexts(const CTreeCursor& item)
    {
        QStringList out;
        for (CTreeCursor c = item.GetChild(); c; c = c.GetNext())
            out << c.GetText();
        return out;
    }

    // The action of a command in the popup the item gets (the general one for none).
    QAction* FindAction(QMenu* pMenu, ECommand command)
    {
        for (QAction* a : pMenu->actions())
        {
            if (a->menu())
                if (QAction* p = FindAction(a->menu(), command))
                    return p;
            if (a->data().toInt() == int(command) && !a->menu())
                return a;
        }
        return nullptr;
    }
    // Chooses a command from the item's popup, as a right click and a menu choice do.
    void Choose(const CTreeCursor& item, ECommand command)
    {
        CGpsDlg& panel = Panel();
        panel.View().m_curItem = item;
        const CGpsNode* pNode = CGpsTreeView::NodeOf(item);
        const int nPopup = item ? CGpsNodeCommands::PopupOfKind(pNode ? int(pNode->m_nKind) : -1) : POPUP_NONE;
        std::unique_ptr<QMenu> pMenu(panel.Commands().CreatePopup(nPopup, true));
        ASSERT_NE(pMenu, nullptr);
        QAction* pAction = FindAction(pMenu.get(), command);
        ASSERT_NE(pAction, nullptr) << int(command);
        ASSERT_TRUE(pAction->isEnabled()) << int(command);
        pAction->trigger();
    }

    void OnOpen(CDialogScript::Step step) { m_pScript->OnOpen(std::move(step)); }
    const QStringList& Boxes() const { return m_pScript->Boxes(); }
    static CPropertySheet* Sheet(QDialog* pDlg)
    {
        auto* p = qobject_cast<CPropertySheet*>(pDlg);
        EXPECT_NE(p, nullptr);
        return p;
    }
    template <class T>
    static T* Page(QDialog* pDlg, int n)
    {
        CPropertySheet* pSheet = Sheet(pDlg);
        EXPECT_TRUE(pSheet->SetActivePage(n));
        return dynamic_cast<T*>(pSheet->GetPage(n));
    }
    template <class T>
    static T* Child(QWidget* p, const char* pszName)
    {
        T* c = p->findChild<T*>(QLatin1String(pszName));
        EXPECT_NE(c, nullptr) << pszName;
        return c;
    }
    static void SetText(QWidget* pParent, const char* pszName, const QString& text)
    {
        if (auto* p = Child<QLineEdit>(pParent, pszName))
            p->setText(text);
    }
    static void Ok(QDialog* pDlg) { Sheet(pDlg)->PressButton(PSBTN_OK); }
    static void Cancel(QDialog* pDlg) { Sheet(pDlg)->PressButton(PSBTN_CANCEL); }

    // The new-group sheet: the name typed and OK.
    static CDialogScript::Step NameStep(const QString& name, QString* pProposed = nullptr, QString* pCaption = nullptr)
    {
        return [=](QDialog* pDlg) {
            if (pCaption)
                *pCaption = pDlg->windowTitle();
            if (pProposed)
                *pProposed = Child<QLineEdit>(pDlg, "groupName")->text();
            SetText(Sheet(pDlg)->GetPage(0), "groupName", name);
            Ok(pDlg);
        };
    }
    // The new-vehicle pages: number, password, name; OK.
    static CDialogScript::Step VehicleStep(uint32_t nId, const QString& password, const QString& name)
    {
        return [=](QDialog* pDlg) {
            CPropertySheet* pSheet = Sheet(pDlg);
            SetText(pSheet->GetPage(0), "id", QString::number(nId));
            SetText(pSheet->GetPage(0), "password", password);
            if (!name.isEmpty())
            {
                EXPECT_TRUE(pSheet->SetActivePage(1));
                SetText(pSheet->GetPage(1), "name", name);
            }
            Ok(pDlg);
        };
    }
    void AddTracker(uint32_t nId, const char* pszPassword, const char* pszKind = "vehicle")
    {
        s_gis->Control({{"op", "add_tracker"}, {"id", nId}, {"password", pszPassword}, {"kind", pszKind}});
    }

    // How often the engine logged in (its client record opens every run).
    int EngineLogins()
    {
        int n = 0;
        for (const auto& e : s_gis->Received())
            if (e.contains("summary") && e["summary"].value("type", -1) == 17)
                ++n;
        return n;
    }
    // Starts the engine and waits for its login and first polls.
    void StartEngine()
    {
        const int n = EngineLogins();
        Db().StartHttpEngine();
        ASSERT_TRUE(QTest::qWaitFor([&] { return EngineLogins() > n; }, 30000));
    }

    // The database as the next start reads it.
    std::unique_ptr<CGpsDb> Reopen()
    {
        auto pDb = std::make_unique<CGpsDb>(nullptr, nullptr);
        QString error;
        EXPECT_TRUE(pDb->Open(Db().GetDataDir(), Path(QStringLiteral("area3.g2n")), &error, true, nullptr))
            << error.toStdString();
        return pDb;
    }

    // A shared account whose current user holds the given rights (entries of group id, bits).
    void ShareWithRights(std::vector<std::pair<uint32_t, uint32_t>> rights)
    {
        CGpsShareLogInfo* pShare = Db().GetShareInfo();
        pShare->m_bShared = true;
        pShare->EnsureBuiltInUsers();
        pShare->m_nCurrentUser = 0;
        CGpsShareUser* pUser = pShare->GetCurrentUser();
        ASSERT_NE(pUser, nullptr);
        pUser->m_aRights.clear();
        for (auto [nGroup, nBits] : rights)
            pUser->SetGroupRights(nGroup, nBits);
    }

    std::unique_ptr<CDialogScript> m_pScript;
    std::unique_ptr<CScopedSettingsRecord> m_pSettings;
    QStringList m_opened;
    QList<int> m_markers;
};
