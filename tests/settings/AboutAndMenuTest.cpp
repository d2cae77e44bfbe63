// The About box from the running program's menu and on its own, and both commands opened from
// the menu bar with the X server's own pointer (XTest; skipped without an X server, run under
// xvfb-run with ORVO_QPA_PLATFORM=xcb).

#include "SettingsAppFixture.h"

#include "dialogs/AboutDlg.h"
#include "mapcontent/GeoDict.h"

#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTableWidget>
#include <QTemporaryDir>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef None
#undef Status
#undef Bool

namespace {

QStringList Rows(CAboutDlg* pDlg)
{
    QStringList rows;
    QTableWidget* pList = pDlg->GetVersionList();
    for (int r = 0; r < pList->rowCount(); ++r)
        rows << pList->item(r, 0)->text() + QLatin1Char('=') + pList->item(r, 1)->text();
    return rows;
}

}  // namespace

class AboutTest : public SettingsAppTest
{
};

TEST_F(AboutTest, TheMenusAboutBoxListsTheProgramAndTheDefaultDictionaryCollapsed)
{
    QAction* pAction = m_app->GetMainWnd()->findChild<QAction*>(QStringLiteral("ID_APP_ABOUT"));
    ASSERT_NE(pAction, nullptr);
    EXPECT_EQ(pAction->property("commandId").toInt(), 57664);
    QList<QUrl> opened;
    const uint32_t dw = CGeoDict::GetFileVersion(Path(QStringLiteral("area3.gdb")));
    ASSERT_NE(dw, 0u);
    m_steps.OnOpen([&](QDialog* pDlg) {
        auto* pAbout = dynamic_cast<CAboutDlg*>(pDlg);
        ASSERT_NE(pAbout, nullptr);
        EXPECT_EQ(pDlg->windowTitle(), QStringLiteral("О программе"));
        EXPECT_EQ(Rows(pAbout), (QStringList{QStringLiteral("Orvo=") + m_app->GetVersion(),
                                             QStringLiteral("area3.gdb=%1.%2").arg(dw >> 16).arg(dw & 0xFFFF)}));
        EXPECT_FALSE(pAbout->IsExpanded());
        EXPECT_FALSE(Ctrl<QGroupBox>(pDlg, "authors")->isVisible());
        EXPECT_FALSE(Ctrl<QWidget>(pDlg, "details")->isVisible());
        pDlg->accept();
    });
    pAction->trigger();
    EXPECT_FALSE(m_app->GetVersion().isEmpty());
}

TEST(AboutBoxTest, AnotherAreaUnknownVersionsAndLinksThroughTheOpener)
{
    EnsureSettingsApp();
    DialogSteps steps;
    steps.Install();
    QTemporaryDir dir;
    // Area area1 is open, but the row names area3's dictionary, which is not there.
    QFile(dir.filePath(QStringLiteral("area1.gdb"))).open(QIODevice::WriteOnly);
    CAboutDlg dlg;
    CAboutDlg::Values values;
    values.strStartDir = dir.path();
    values.contacts.strEmail = QStringLiteral("support@orvo.test");
    values.contacts.strWebSite = QStringLiteral("http://127.0.0.1/orvo");
    values.contacts.strMessenger = QStringLiteral("xmpp:orvo@orvo.test");
    dlg.SetValues(values);
    QList<QUrl> opened;
    dlg.SetUrlOpener([&](const QUrl& url) {
        opened << url;
        return true;
    });
    steps.OnOpen([&](QDialog* pDlg) {
        EXPECT_EQ(Rows(&dlg), (QStringList{QStringLiteral("Orvo=Неизвестно"), QStringLiteral("area3.gdb=0.0")}));
        for (const char* n : {"email", "webSite", "messenger"})
        {
            auto* pLink = Ctrl<QLabel>(pDlg, n);
            emit pLink->linkActivated(pLink->property("url").toString());
        }
        pDlg->accept();
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(opened, (QList<QUrl>{QUrl(QStringLiteral("mailto:support@orvo.test")), QUrl(QStringLiteral("http://127.0.0.1/orvo")),
                                   QUrl(QStringLiteral("xmpp:orvo@orvo.test"))}));
    steps.Uninstall();
}

// ---- real X input

class SettingsXInput : public SettingsAppTest
{
protected:
    void SetUp() override
    {
        EnsureSettingsApp();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "real X input needs an X server (run under xvfb-run with ORVO_QPA_PLATFORM=xcb)";
        m_pDisplay = XOpenDisplay(nullptr);
        int a, b, c, d;
        if (!m_pDisplay || !XTestQueryExtension(m_pDisplay, &a, &b, &c, &d))
            GTEST_SKIP() << "the X server has no XTest extension";
        SettingsAppTest::SetUp();
    }
    void TearDown() override
    {
        SettingsAppTest::TearDown();
        if (m_pDisplay)
            XCloseDisplay(m_pDisplay);
    }
    void Click(QPoint pt)
    {
        XTestFakeMotionEvent(m_pDisplay, -1, pt.x(), pt.y(), CurrentTime);
        XTestFakeButtonEvent(m_pDisplay, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_pDisplay, 1, False, CurrentTime);
        XFlush(m_pDisplay);
    }
    // Opens the menu by its title with the pointer, then clicks the item.
    void ClickMenuItem(const char* menuName, const char* actionName)
    {
        QMainWindow* pFrame = m_app->GetMainWnd();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pFrame));
        QMenuBar* pBar = pFrame->menuBar();
        QMenu* pMenu = nullptr;
        for (QAction* p : pBar->actions())
            if (p->menu() && p->menu()->objectName() == QLatin1String(menuName))
                pMenu = p->menu();
        ASSERT_NE(pMenu, nullptr) << menuName;
        QAction* pItem = pMenu->findChild<QAction*>(QLatin1String(actionName));
        if (!pItem)
            for (QAction* p : pMenu->actions())
                if (p->objectName() == QLatin1String(actionName))
                    pItem = p;
        ASSERT_NE(pItem, nullptr) << actionName;
        const QRect rcTitle = pBar->actionGeometry(pMenu->menuAction());
        Click(pBar->mapToGlobal(rcTitle.center()));
        ASSERT_TRUE(WaitFor([&] { return pMenu->isVisible(); }));
        ASSERT_TRUE(WaitFor([&] { return pMenu->actionGeometry(pItem).isValid(); }));
        Click(pMenu->mapToGlobal(pMenu->actionGeometry(pItem).center()));
    }
    Display* m_pDisplay = nullptr;
};

TEST_F(SettingsXInput, BothCommandsOpenFromTheMenuBar)
{
    bool bSettings = false;
    bool bAbout = false;
    m_steps.OnOpen([&](QDialog* pDlg) {
        bSettings = pDlg->windowTitle() == QStringLiteral("Настройки");
        static_cast<CPropertySheet*>(pDlg)->PressButton(PSBTN_CANCEL);
    });
    ClickMenuItem("FileMenu", "ID_SETTINGS");
    ASSERT_TRUE(WaitFor([&] { return bSettings; }));
    m_steps.OnOpen([&](QDialog* pDlg) {
        bAbout = dynamic_cast<CAboutDlg*>(pDlg) != nullptr;
        pDlg->accept();
    });
    ClickMenuItem("HelpMenu", "ID_APP_ABOUT");
    ASSERT_TRUE(WaitFor([&] { return bAbout; }));
}
