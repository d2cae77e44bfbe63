// The first-login dialog offscreen against the fake service: the number rules, the datagram
// check (accepted, refused, a spoofed answer, no answer) and the HTTP check, each with its texts;
// the check never blocks the dialog.

#include "support/AccountTestSupport.h"
#include "support/TestApp.h"

#include "core/Cp1251.h"
#include "dialogs/FirstLoginDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace account_test;
using nlohmann::json;

namespace {

const QString c_noConnection = QStringLiteral(
    "Не удалось соединиться с GIS-сервером для проверки регистрационных данных. Проверьте, открыт ли доступ в "
    "Интернет по протоколу UDP (порт 80).");

}  // namespace

// Each test shapes m_config, opens a dialog with MakeDialog, fills and clicks it, then pumps
// events with WaitForCheck. Results are read from the dialog, from m_messages and from the
// datagram log of the fake.
class FirstLoginDlgTest : public FakeServiceTest
{
protected:
    void SetUp() override
    {
        EnsureTestApp<QApplication>("test_updates");
        FakeServiceTest::SetUp();
        // Tracker 1001 with this password is the account the tests log in with; the refusals come
        // from a wrong password for the same number.
        s_fake->Control({{"op", "add_tracker"}, {"id", 1001}, {"password", "secret"}, {"kind", "vehicle"}});
        m_config.bWebLogin = false;
        m_config.strGisServer = QStringLiteral("127.0.0.1");
        m_config.nDatagramPort = uint16_t(s_fake->UdpPort());
        m_config.nTimeoutSecs = 1;  // scaled down from 10 s
        m_config.nSuccessPauseMs = 0;
    }
    // The configuration is handed over in the constructor, so a test changes m_config before
    // calling this. Message texts go to m_messages, where tests compare them as a whole list.
    std::unique_ptr<CFirstLoginDlg> MakeDialog()
    {
        auto p = std::make_unique<CFirstLoginDlg>(m_config, &m_db);
        p->SetMessageBox([this](const QString& text) { m_messages << text; });
        p->show();
        return p;
    }
    // The fields are found by object name; renaming one in the dialog would make findChild()
    // return null here.
    static void Fill(CFirstLoginDlg& dlg, const QString& number, const QString& password)
    {
        dlg.findChild<QLineEdit*>(QStringLiteral("edtNumber"))->setText(number);
        dlg.findChild<QLineEdit*>(QStringLiteral("edtPassword"))->setText(password);
        dlg.findChild<QLineEdit*>(QStringLiteral("edtOrganisation"))->setText(QStringLiteral("Такси №1"));
    }
    static void ClickOk(CFirstLoginDlg& dlg) { QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("btnOk")), Qt::LeftButton); }
    static QString Status(CFirstLoginDlg& dlg) { return dlg.findChild<QLabel*>(QStringLiteral("stcStatus"))->text(); }
    // Runs the event loop until the check has answered (bounded).
    static void WaitForCheck(CFirstLoginDlg& dlg)
    {
        // Fifteen seconds is far above the one-second answer limit set in SetUp. On expiry the
        // function just returns, and the checks that follow in the test fail.
        QDeadlineTimer deadline(15000);
        while (dlg.IsChecking() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Two more rounds deliver events that were queued as the check ended, and those that their
        // handlers queued in turn.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Datagrams the fake has logged; zero shows that a path sent none.
    int UdpCount() { return int(s_fake->State()["udp_log"].size()); }

    CFirstLoginConfig m_config;
    QStringList m_messages;
};

TEST_F(FirstLoginDlgTest, NumberZeroNeedsTheBoxTicked)
{
    auto dlg = MakeDialog();
    Fill(*dlg, QStringLiteral("0"), QString());
    ClickOk(*dlg);
    EXPECT_EQ(m_messages, QStringList({QStringLiteral("Идентификатор GPS-GSM модуля не указан")}));
    EXPECT_TRUE(dlg->isVisible());
    // The refused number must not have started a check.
    EXPECT_FALSE(dlg->IsChecking());

    // Three clicks leave the box ticked. The button text changes with the first one and stays the
    // same when the tick is taken away again.
    auto* pBox = dlg->findChild<QCheckBox*>(QStringLiteral("chkDontShow"));
    pBox->click();
    EXPECT_EQ(dlg->findChild<QPushButton*>(QStringLiteral("btnOk"))->text(), QStringLiteral("Закрыть"));
    pBox->click();
    EXPECT_EQ(dlg->findChild<QPushButton*>(QStringLiteral("btnOk"))->text(), QStringLiteral("Закрыть"));
    pBox->click();
    ClickOk(*dlg);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_TRUE(dlg->GetValues().bDontShow);
    EXPECT_EQ(dlg->GetValues().nNumber, 0u);
    // With the box ticked, number zero is accepted without asking the service.
    EXPECT_EQ(UdpCount(), 0);
}

TEST_F(FirstLoginDlgTest, DatagramAcceptedClosesWithTheValues)
{
    auto dlg = MakeDialog();
    Fill(*dlg, QStringLiteral("1001"), QStringLiteral("secret"));
    ClickOk(*dlg);
    // The check runs aside: the dialog is still handling events.
    EXPECT_TRUE(dlg->IsChecking());
    // No events have been pumped since the click, so this text was set by the click itself.
    EXPECT_EQ(Status(*dlg), QStringLiteral("Регистрация на GIS-сервере ..."));
    WaitForCheck(*dlg);
    EXPECT_EQ(Status(*dlg), QStringLiteral("Регистрация прошла успешно."));
    // The end of the check and the closing of the dialog are separate steps, so the closing gets
    // its own bounded wait.
    QDeadlineTimer deadline(5000);
    while (dlg->isVisible() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(m_messages, QStringList());
    EXPECT_EQ(dlg->GetValues().nNumber, 1001u);
    EXPECT_EQ(dlg->GetValues().strPassword, QStringLiteral("secret"));
    EXPECT_EQ(dlg->GetValues().strOrganisation, QStringLiteral("Такси №1"));
    ASSERT_EQ(UdpCount(), 1);
    const json udp = s_fake->State()["udp_log"][0];
    EXPECT_EQ(udp["length"], 146);
}

TEST_F(FirstLoginDlgTest, DatagramRefusedKeepsTheDialogOpen)
{
    auto dlg = MakeDialog();
    Fill(*dlg, QStringLiteral("1001"), QStringLiteral("wrong"));
    ClickOk(*dlg);
    WaitForCheck(*dlg);
    EXPECT_EQ(m_messages, QStringList({QStringLiteral("Неправильный идентификатор или пароль")}));
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_NE(dlg->result(), QDialog::Accepted);
    // The button works again, so the user can correct the password and retry.
    EXPECT_TRUE(dlg->findChild<QPushButton*>(QStringLiteral("btnOk"))->isEnabled());
}

TEST_F(FirstLoginDlgTest, SpoofedOrMissingAnswerEndsInTheConnectionMessage)
{
    // A genuine-looking acceptance from another port must not count; then nothing comes.
    for (const char* fault : {"udp_other_port", "udp_silent"})
    {
        // Both rounds share the list, so the first round's message must not count for the second.
        m_messages.clear();
        // With then_genuine false no real answer follows the fault, and the check runs into its
        // one-second limit.
        s_fake->Fault(fault, {{"method", "udp"}, {"then_genuine", false}});
        auto dlg = MakeDialog();
        Fill(*dlg, QStringLiteral("1001"), QStringLiteral("secret"));
        ClickOk(*dlg);
        WaitForCheck(*dlg);
        EXPECT_EQ(m_messages, QStringList({c_noConnection})) << fault;
        EXPECT_TRUE(dlg->isVisible()) << fault;
        EXPECT_NE(dlg->result(), QDialog::Accepted) << fault;
        EXPECT_NE(Status(*dlg), QStringLiteral("Регистрация прошла успешно.")) << fault;
    }
    // The log is stored in code page 1251 and has to be decoded before searching for Cyrillic
    // text.
    EXPECT_TRUE(Cp1251Decode(ReadFileBytes(Path(QStringLiteral("Orvo.log")))).contains(QStringLiteral("Таймаут")));
}

TEST_F(FirstLoginDlgTest, CancelEndsARunningCheck)
{
    s_fake->Fault("udp_silent", {{"method", "udp"}});
    // Far beyond the test's run: the worker ends only because the cancel stopped it.
    m_config.nTimeoutSecs = 3600;
    auto dlg = MakeDialog();
    Fill(*dlg, QStringLiteral("1001"), QStringLiteral("secret"));
    ClickOk(*dlg);
    // Without a check still running, the cancel below would prove nothing.
    ASSERT_TRUE(dlg->IsChecking());
    QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("btnCancel")), Qt::LeftButton);
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    dlg.reset();  // joins the worker
    // Looked at after the worker has ended, so it can no longer add a late message.
    EXPECT_EQ(m_messages, QStringList());
}

// The HTTP check must report through the dialog's own message function; m_boxes staying empty
// shows that no text took the other way. The same dialog is then used for a successful second try.
TEST_F(FirstLoginDlgTest, WebCheckShowsTheOperationsTextsOnTheDialogsThread)
{
    // Has to be set before MakeDialog, which passes the configuration on.
    m_config.bWebLogin = true;
    auto dlg = MakeDialog();
    Fill(*dlg, QStringLiteral("1001"), QStringLiteral("wrong"));
    ClickOk(*dlg);
    WaitForCheck(*dlg);
    EXPECT_EQ(m_messages, QStringList({QStringLiteral("Неправильный идентификатор или пароль")}));
    EXPECT_EQ(m_boxes, QStringList());
    EXPECT_TRUE(dlg->isVisible());

    m_messages.clear();
    Fill(*dlg, QStringLiteral("1001"), QStringLiteral("secret"));
    ClickOk(*dlg);
    WaitForCheck(*dlg);
    EXPECT_EQ(Status(*dlg), QStringLiteral("Регистрация прошла успешно."));
    EXPECT_EQ(m_messages, QStringList());
    // No datagram was sent in either try, and the last request below confirms that the HTTP way
    // was taken.
    EXPECT_EQ(UdpCount(), 0);
    EXPECT_EQ(LastRequest()["method"], "GisPipe3");
}
