// "Отчеты..." while the history player runs, clicked with the X server's own pointer: the player
// keeps the window to itself, so the button is greyed and its click opens nothing; once the player
// is closed (Esc) the same click opens "Формирование отчета". Skipped without an X server (run
// under xvfb-run with ORVO_QPA_PLATFORM=xcb).

#include "ReportCommandsFixture.h"

#include "overlays/AnimateHistDlg.h"

#include <QLabel>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

// Last: the X headers' macros would clash with the Qt headers.
#include "support/XInputWaits.h"

class ReportsXInputTest : public ReportCommandsTest
{
protected:
    void SetUp() override
    {
        ReportCommandsTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "real X input needs an X server (run under xvfb-run with ORVO_QPA_PLATFORM=xcb)";
        m_pInput = std::make_unique<CXInput>();
        if (!m_pInput->IsValid())
            GTEST_SKIP() << "the X server has no XTest extension";
    }
    static bool Ready(QWidget* p)
    {
        p->activateWindow();
        return QTest::qWaitForWindowExposed(p, 30000) && QTest::qWaitForWindowActive(p, 30000);
    }
    static QPoint Centre(QWidget* p) { return p->mapToGlobal(p->rect().center()); }

    std::unique_ptr<CXInput> m_pInput;
};

TEST_F(ReportsXInputTest, ReportsIsGreyedWhileThePlayerRunsAndOpensOnceItIsClosed)
{
    QWidget* pMain = m_app->GetMainWnd();
    ASSERT_TRUE(Ready(pMain));
    QPushButton* pReports = Panel().GetReportsButton();
    ASSERT_TRUE(pReports->isEnabled());
    CGpsRoverInfo* pRover = Vehicle(0, 0);
    const CTime32 tNow = CTime32::GetCurrentTime();
    CGpsCondition* pQuery = AddHistory(pRover, LocalMidnight(tNow) - CTimeSpan32(3 * 86400), tNow);

    // "Анимация..." runs the player modally; meanwhile the pointer clicks "Отчеты...", then a
    // button of the player, whose answer shows that the click before it was taken too.
    bool bRan = false, bGreyed = false;
    QString speedAfter;
    QTimer::singleShot(0, [&] {
        QPointer<CAnimateHistDlg> pPlayer;
        ASSERT_TRUE(WaitFor([&] {
            pPlayer = qobject_cast<CAnimateHistDlg*>(QApplication::activeModalWidget());
            return !pPlayer.isNull();
        }));
        bRan = true;
        const auto close = qScopeGuard([&] {
            if (pPlayer && pPlayer->isVisible())
                pPlayer->reject();
        });
        ASSERT_TRUE(Ready(pPlayer));
        ASSERT_FALSE(pPlayer->frameGeometry().contains(Centre(pReports)));
        bGreyed = !pReports->isEnabled();
        m_pInput->Click(Centre(pReports));
        QLabel* pSpeed = pPlayer->GetSpeedLabel();
        const QString speed = pSpeed->text();
        m_pInput->Click(Centre(pPlayer->GetButton(CAnimateHistDlg::BTN_FASTER)));
        ASSERT_TRUE(WaitFor([&] { return pSpeed->text() != speed; }));
        speedAfter = pSpeed->text();
        // Esc closes the player.
        ASSERT_TRUE(Ready(pPlayer));
        m_pInput->Key(XK_Escape);
        EXPECT_TRUE(WaitFor([&] { return !pPlayer || !pPlayer->isVisible(); }));
    });
    Choose(ItemOf(pQuery), ECommand::AnimateHistory);
    ASSERT_TRUE(bRan) << "the player did not open";
    EXPECT_TRUE(bGreyed);
    EXPECT_EQ(speedAfter, QStringLiteral(" x70"));
    EXPECT_EQ(Boxes(), QStringList{});
    EXPECT_EQ(m_nCalls, 0);
    EXPECT_FALSE(m_pScript->HasSteps());

    // The player closed: the button is back, and its click opens the report sheet.
    ASSERT_TRUE(pReports->isEnabled());
    QString caption;
    OnOpen([&](QDialog* pDlg) {
        caption = pDlg->windowTitle();
        Cancel(pDlg);
    });
    ASSERT_TRUE(Ready(pMain));
    m_pInput->Click(Centre(pReports));
    EXPECT_TRUE(WaitFor([&] { return !caption.isEmpty(); }));
    EXPECT_EQ(caption, QStringLiteral("Формирование отчета"));
}
