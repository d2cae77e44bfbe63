// The vehicle page's check boxes and the alarm window's buttons under a real X server, clicked
// with the server's own pointer (XTest). Skipped without an X server (run under xvfb-run with
// ORVO_QPA_PLATFORM=xcb).

#include "AlarmPagesSupport.h"

#include "dialogs/AlarmWarningDlg.h"
#include "trackdb/GpsDb.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

// Last: the X headers' macros would clash with the Qt headers.
#include "support/XInput.h"

using namespace page_test;

namespace {


QPoint Centre(QWidget* pWidget)
{
    return pWidget->mapToGlobal(pWidget->rect().center());
}

}  // namespace

class AlarmXInputTest : public AlarmPageTest
{
protected:
    void SetUp() override
    {
        AlarmPageTest::SetUp();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "real X input needs an X server (run under xvfb-run with ORVO_QPA_PLATFORM=xcb)";
        m_pPointer = std::make_unique<CXInput>();
        if (!m_pPointer->IsValid())
            GTEST_SKIP() << "the X server has no XTest extension";
    }
    static bool Ready(QWidget* p)
    {
        p->activateWindow();
        return QTest::qWaitForWindowExposed(p, 30000) && QTest::qWaitForWindowActive(p, 30000);
    }

    std::unique_ptr<CXInput> m_pPointer;
};

TEST_F(AlarmXInputTest, CheckBoxesOfTheVehicleTree)
{
    CGpsAreaAlarm alarm;
    CRoverSelPg page;
    const int nResult = RunTreePage(page, &alarm, true, [&] {
        ASSERT_TRUE(Ready(page.window()));
        CTreeCtrlEx* pTree = TreeOf(page);
        QTreeWidgetItem* hA = RootOf(page, 0).GetItem()->child(0);
        hA->setExpanded(true);
        auto click = [&](QTreeWidgetItem* h) {
            m_pPointer->Click(pTree->viewport()->mapToGlobal(StateIconPoint(pTree, h)));
        };
        // One vehicle of three: the group partly checked, the id read after the click.
        click(hA->child(1));
        ASSERT_TRUE(WaitFor([&] { return page.GetValues().roverIds == std::vector<uint32_t>{102}; }));
        EXPECT_EQ(CTreeCtrlEx::GetItemStateImage(hA), STATE_PARTLY);
        // The label beside a box only selects.
        const QRect rcItem = pTree->visualItemRect(hA->child(2));
        m_pPointer->Click(pTree->viewport()->mapToGlobal(QPoint(rcItem.right() - 4, rcItem.center().y())));
        ASSERT_TRUE(WaitFor([&] { return pTree->currentItem() == hA->child(2); }));
        EXPECT_EQ(CTreeCtrlEx::GetItemStateImage(hA->child(2)), STATE_UNCHECKED);
        // The tracker root: its groups and trackers, and nothing of the vehicles.
        click(RootOf(page, 1).GetItem());
        ASSERT_TRUE(WaitFor([&] { return page.GetValues().phoneIds == std::vector<uint32_t>{201}; }));
        EXPECT_EQ(page.GetValues().roverIds, std::vector<uint32_t>{102});
    });
    EXPECT_EQ(nResult, IDOK);
    EXPECT_EQ(alarm.m_aRoverIds, std::vector<uint32_t>{102});
    EXPECT_EQ(alarm.m_aPhoneIds, std::vector<uint32_t>{201});
}

TEST_F(AlarmXInputTest, AlarmWindowButtons)
{
    AddTracker(101, "pw");
    for (const auto& pFirm : m_pDb->GetFirms())
        for (const auto& p : pFirm->m_aRovers)
            p->m_strPassword = QStringLiteral("pw");
    struct CSilent : IAlarmSoundPlayer
    {
        void Play() override {}
    };
    CAlarmWarningDlg::SetPlayerFactory([] { return std::make_unique<CSilent>(); });
    CAlarmWarningDlg::s_nSoundPeriodMs = 60000;
    QPointer<CAlarmWarningDlg> pDlg = new CAlarmWarningDlg;
    pDlg->SetDb(m_pDb.get());
    pDlg->SetSource(101, true, CTime32(1797325200));
    pDlg->show();
    ASSERT_TRUE(Ready(pDlg));
    EXPECT_TRUE(pDlg->GetTextCtrl()->text().contains(QStringLiteral("TC 101 (Объект 101)")));

    // The disabled close button and Esc leave the window as it is.
    m_pPointer->Click(Centre(pDlg->GetCloseButton()));
    m_pPointer->Key(XK_Escape);
    QTest::qWait(100);
    ASSERT_TRUE(pDlg);
    EXPECT_TRUE(pDlg->isVisible());

    // Confirm: the service knows no record of the tracker; nothing is sent.
    m_pPointer->Click(Centre(pDlg->GetConfirmButton()));
    ASSERT_TRUE(WaitFor([&] { return pDlg->GetCloseButton()->isEnabled(); }));
    EXPECT_EQ(Boxes().last(), QStringLiteral("Не удалось проверить регистрационные данные трекера."));
    EXPECT_TRUE(s_fake->State()["tracker_commands"].empty());
    EXPECT_EQ(pDlg->GetSoundTimer(), 0);

    ASSERT_TRUE(Ready(pDlg));
    m_pPointer->Click(Centre(pDlg->GetCloseButton()));
    ASSERT_TRUE(WaitFor([&] { return pDlg.isNull(); }));
    CAlarmWarningDlg::s_nSoundPeriodMs = 3000;
    CAlarmWarningDlg::SetPlayerFactory(nullptr);
}
