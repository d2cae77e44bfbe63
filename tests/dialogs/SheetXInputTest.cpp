// A sheet and a wizard under a real X server, driven with the server's own pointer and keys
// (XTest): a click on the second tab while the first page fails keeps the first page, a click on
// it after the fix switches; Esc with a page that refuses the cancel keeps the sheet; the buttons
// end the runs. Skipped without an X server (run under xvfb-run with ORVO_QPA_PLATFORM=xcb).

#include "support/SheetTestSupport.h"

#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include "support/XInput.h"

namespace {


QPoint Centre(QWidget* pWidget)
{
    return pWidget->mapToGlobal(pWidget->rect().center());
}

QPoint TabCentre(QTabBar* pBar, int nTab)
{
    return pBar->mapToGlobal(pBar->tabRect(nTab).center());
}

}  // namespace

class SheetXInputTest : public SheetTest
{
protected:
    void SetUp() override
    {
        SheetTest::SetUp();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "real X input needs an X server (run under xvfb-run with ORVO_QPA_PLATFORM=xcb)";
        m_pInput = std::make_unique<CXInput>();
        if (!m_pInput->IsValid())
            GTEST_SKIP() << "the X server has no XTest extension";
    }

    // The sheet on the screen with the keyboard.
    static bool Ready(CPropertySheet* s)
    {
        s->activateWindow();
        return QTest::qWaitForWindowExposed(s, 30000) && QTest::qWaitForWindowActive(s, 30000);
    }

    std::unique_ptr<CXInput> m_pInput;
};

TEST_F(SheetXInputTest, TabClicksEscAndButtons)
{
    CPropertySheet sheet(QStringLiteral("Под X"));
    CCountingPage first(QStringLiteral("Первая страница")), second(QStringLiteral("Вторая страница"));
    sheet.AddPage(&first);
    sheet.AddPage(&second);
    first.bAllowCancel = false;

    OnOpen([&](QDialog* pDlg) {
        auto* s = qobject_cast<CPropertySheet*>(pDlg);
        ASSERT_TRUE(Ready(s));
        QTabBar* pBar = s->GetTabControl()->tabBar();

        first.m_pEdit->setText(QStringLiteral("abc"));
        m_pInput->Click(TabCentre(pBar, 1));
        ASSERT_TRUE(WaitFor([&] { return Boxes().size() == 1; }));
        EXPECT_EQ(Boxes().last(), QStringLiteral("Введите целое число."));
        EXPECT_EQ(pBar->currentIndex(), 0);
        EXPECT_EQ(s->GetActiveIndex(), 0);
        EXPECT_EQ(second.nInit, 0);
        EXPECT_EQ(first.m_pEdit->text(), QStringLiteral("abc"));

        first.m_pEdit->setText(QStringLiteral("4"));
        // A second press at the same place would be a double click, which a tab bar does not
        // take as a choice.
        m_pInput->Click(TabCentre(pBar, 1) + QPoint(12, 0));
        ASSERT_TRUE(WaitFor([&] { return s->GetActiveIndex() == 1; }));
        EXPECT_EQ(pBar->currentIndex(), 1);
        EXPECT_EQ(second.nInit, 1);
        m_pInput->Click(TabCentre(pBar, 0));
        ASSERT_TRUE(WaitFor([&] { return s->GetActiveIndex() == 0; }));

        // Esc asks the active page, which refuses.
        ASSERT_TRUE(Ready(s));
        m_pInput->Key(XK_Escape);
        ASSERT_TRUE(WaitFor([&] { return first.nQueryCancel == 1; }));
        EXPECT_TRUE(s->isVisible());
        m_pInput->Click(Centre(s->GetButton(PSBTN_CANCEL)));
        ASSERT_TRUE(WaitFor([&] { return first.nQueryCancel == 2; }));
        EXPECT_TRUE(s->isVisible());
        EXPECT_EQ(first.nCancel, 0);

        m_pInput->Click(Centre(s->GetButton(PSBTN_OK)));
        ASSERT_TRUE(WaitFor([&] { return !s->isVisible(); }));
    });
    EXPECT_EQ(sheet.DoModal(), IDOK);
    EXPECT_EQ(first.m_nValue, 4);
    EXPECT_EQ(first.nOK, 1);
    EXPECT_EQ(second.nOK, 1);
}

TEST_F(SheetXInputTest, AWizardByItsButtons)
{
    CPropertySheet sheet(QStringLiteral("Мастер под X"));
    CCountingPage first(QStringLiteral("Шаг 1")), second(QStringLiteral("Шаг 2"));
    sheet.AddPage(&first);
    sheet.AddPage(&second);
    sheet.SetWizardMode();

    OnOpen([&](QDialog* pDlg) {
        auto* s = qobject_cast<CPropertySheet*>(pDlg);
        ASSERT_TRUE(Ready(s));
        first.m_pEdit->setText(QString());
        m_pInput->Click(Centre(s->GetButton(PSBTN_NEXT)));
        ASSERT_TRUE(WaitFor([&] { return Boxes().size() == 1; }));
        EXPECT_EQ(s->GetActiveIndex(), 0);

        first.m_pEdit->setText(QStringLiteral("9"));
        m_pInput->Click(Centre(s->GetButton(PSBTN_NEXT)));
        ASSERT_TRUE(WaitFor([&] { return s->GetActiveIndex() == 1; }));
        QPushButton* pFinish = s->GetButton(PSBTN_FINISH);
        ASSERT_TRUE(WaitFor([&] { return pFinish->isVisible(); }));
        m_pInput->Click(Centre(pFinish));
        ASSERT_TRUE(WaitFor([&] { return !s->isVisible(); }));
    });
    EXPECT_EQ(sheet.DoModal(), ID_WIZFINISH);
    EXPECT_EQ(first.m_nValue, 9);
    EXPECT_EQ(second.nOK, 1);
}
