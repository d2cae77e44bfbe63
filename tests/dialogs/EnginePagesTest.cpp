// The engine control page against the fake service (the firmware record, the lock changed
// meanwhile, the warning for a silent tracker, the 20-second wait on a scaled clock and its
// cancel, the node gone during the wait, the missing right) and the data page over data and
// archive files written by the tests' own writer.

#include "support/PageServiceSupport.h"

#include "support/RoverFileFixture.h"
#include "core/FileUtils.h"
#include "dialogs/EnginePages.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsRoverFile.h"
#include "history/GpsRoverInfo.h"
#include "service/ServiceCall.h"
#include "support/StalledCallProbe.h"
#include "support/TestSupport.h"
#include "ui/ServiceWait.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

using namespace page_test;
using nlohmann::json;

namespace {

// The EXPECT records a wrong or null dialog but lets the function go on and return null. The
// ASSERT form can't be used here, because it leaves with a plain return and so needs a void
// function.
CPropertySheet* Sheet(QDialog* pDlg)
{
    auto* p = qobject_cast<CPropertySheet*>(pDlg);
    EXPECT_NE(p, nullptr);
    return p;
}

// A tracker record of version 4 from its layout: id, password, last and first message, comment,
// two parameters, the delay, the firm, the paid date, flags, the firmware word, 4 raw bytes, two
// dates, 4 raw bytes, the state flags.
QByteArray TrackerRecord4(uint32_t nId, const QByteArray& password, int32_t tLast, uint32_t dwFirmware, uint32_t dwState)
{
    // The order of the appends is the record layout itself, with no padding or field tags between
    // them. With the password "secret" the result is 66 bytes, and the firmware word starts at
    // byte 42.
    QByteArray b;
    // Copies the number as it lies in memory, so on a little-endian machine the low byte comes
    // first: 1001 becomes E9 03 00 00.
    auto u32 = [&](uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
    // A string is one length byte and then its bytes without a terminator, so "secret" takes 7
    // bytes. One byte of length limits the strings to 255 bytes.
    auto str = [&](const QByteArray& s) {
        b.append(char(s.size()));
        b.append(s);
    };
    u32(nId);
    str(password);
    u32(uint32_t(tLast));
    // The first message is put one day (86400 seconds) before the last, so the two dates stay in
    // order whatever tLast a test passes.
    u32(uint32_t(tLast - 86400));
    // An empty comment still takes its length byte, a zero. Without it the fields after it would
    // all start one byte early.
    str("");
    u32(0);
    u32(0);
    // The zeros are built with an explicit size. Appending the literal "\0" as a C string would
    // add nothing, since it ends at its first zero.
    b.append(QByteArray(2, '\0'));  // MinDelay
    u32(0);                         // firm
    u32(0);                         // paid date
    u32(0);                         // flags
    u32(dwFirmware);
    b.append(QByteArray(4, '\0'));
    u32(0);
    u32(0);
    b.append(QByteArray(4, '\0'));
    u32(dwState);
    return b;
}

}  // namespace

class EnginePagesTest : public PageServiceTest
{
protected:
    // The tests set the server clock to this value plus the silence they want, so c_tLast + 125
    // stands for a tracker last heard 125 seconds ago.
    static constexpr int32_t c_tLast = 1797325200;  // 2026-12-15 12:00 Moscow

    // Builds the same tracker twice: in the fake service, and as a node in the local database. Id
    // and password must agree here and in SetRecord. No information record is set yet, so a test
    // that needs one calls SetRecord before it opens the page.
    void SetUp() override
    {
        // GoogleTest calls just the most derived SetUp, so the base one has to be called here,
        // before anything that it prepares is used.
        PageServiceTest::SetUp();
        AddTracker(1001, "secret");
        m_pGroup = new CGpsFirmInfo;
        m_pGroup->m_nID = 1;
        auto p = std::make_unique<CGpsRoverInfo>();
        p->m_nID = 1001;
        p->m_strPassword = QStringLiteral("secret");
        p->m_pParent = m_pGroup;
        // The move hands the node to the group and leaves p empty, which is why the test's pointer
        // is looked up again by id below. The parent link is set by hand beforehand, as the node
        // goes straight into the vector.
        m_pGroup->m_aRovers.push_back(std::move(p));
        m_pDb->AddFirm(m_pGroup);
        m_pRover = m_pDb->FindRover(1001);
    }
    // Replaces what the fake reports about tracker 1001. The last message is c_tLast in every
    // record, so the tests vary the silence through the page's clock and not here. The record goes
    // as hex because JSON can't carry raw bytes. It may be called while a page is open, which is
    // how a change from elsewhere is played.
    void SetRecord(uint32_t dwFirmware, uint32_t dwState)
    {
        s_fake->Control({{"op", "set_tracker_info"},
                         {"id", 1001},
                         {"version", 4},
                         {"record_hex", TrackerRecord4(1001, "secret", c_tLast, dwFirmware, dwState).toHex().toStdString()}});
    }
    int InfoRequests()
    {
        // A running count over the fake's log. Tests that loop over cases send the reset op first,
        // so that each case counts from its own start. The summary key is checked before it is
        // read, because reading a missing key of a const json object is not allowed.
        int n = 0;
        for (const json& r : s_fake->Received())
            if (r.contains("summary") && r["summary"].contains("record_version"))
                ++n;
        return n;
    }
    // Asks the fake for its state at each call, so the result is what the service holds now and
    // not a copy from before the command.
    json Commands() { return s_fake->State()["tracker_commands"]; }

    // Runs the page in a sheet; step runs with the page initialised.
    void RunPage(CRoverCtrlPg& page, const std::function<void()>& step, bool bMayChange = true)
    {
        // The sheet lives for this call, while the page belongs to the caller and can still be
        // questioned after it. The node is set before the sheet opens, so the page finds it when
        // it is initialised.
        CPropertySheet sheet(QStringLiteral("Транспортное средство"));
        page.SetNode(m_pDb.get(), m_pRover, bMayChange);
        sheet.AddPage(&page);
        // Must be registered before DoModal, which doesn't return until the sheet is closed.
        // Capturing by reference works because the callback runs inside DoModal, while this frame
        // is still alive.
        OnOpen([&](QDialog* pDlg) {
            step();
            // Closes the sheet after the step, otherwise DoModal would go on waiting. It is
            // reached only when the step has returned, so a click that waits for the tracker is
            // over by then.
            Sheet(pDlg)->PressButton(PSBTN_CANCEL);
        });
        sheet.DoModal();
    }

    CGpsFirmInfo* m_pGroup = nullptr;
    // A plain pointer into the group's vector. It dangles once the vector is cleared or the
    // database is gone, so the tests that do this don't use it afterwards.
    CGpsRoverInfo* m_pRover = nullptr;
};

TEST_F(EnginePagesTest, FirmwareVersionAndStateDecideTheControls)
{
    struct Case
    {
        uint32_t dwFirmware;
        uint32_t dwState;
        bool bShown;
        QString state;
    };
    // The first two rows differ in the firmware alone, and the lower one hides the frame. The last
    // row has a higher firmware but lacks the state bit of value 2 which both shown rows have.
    // Between the shown rows just the lowest state bit changes, and it switches the text from
    // allowed to forbidden.
    const Case cases[] = {
        {0x00FF0005, 2, false, QString()},
        {0x01000000, 2, true, QStringLiteral("Запуск двигателя разрешен")},
        {0x01000000, 3, true, QStringLiteral("Запуск двигателя запрещен")},
        {0x02000000, 1, false, QString()},
    };
    for (const Case& c : cases)
    {
        SetRecord(c.dwFirmware, c.dwState);
        CRoverCtrlPg page;
        RunPage(page, [&] {
            // The firmware is shown as lower-case hex without leading zeros: 0x00FF0005 reads
            // "ff0005" and 0x01000000 reads "1000000". It is shown in the rows with a hidden frame
            // too.
            EXPECT_EQ(Find<QLabel>(&page, "firmware")->text(), QString::number(c.dwFirmware, 16));
            // isVisible is true only while the parents are on screen as well, so this has to be
            // checked with the sheet open.
            EXPECT_EQ(Find<QGroupBox>(&page, "frame")->isVisible(), c.bShown) << std::hex << c.dwFirmware << " " << c.dwState;
            if (c.bShown)
            {
                EXPECT_EQ(Find<QLabel>(&page, "state")->text(), c.state);
                // The button offers the opposite of the present state: with the lowest bit set the
                // start is forbidden, so the button allows it.
                EXPECT_EQ(Find<QPushButton>(&page, "command")->text(),
                          c.dwState & 1 ? QStringLiteral("Разрешить запуск") : QStringLiteral("Запретить запуск"));
                EXPECT_TRUE(Find<QPushButton>(&page, "command")->isEnabled());
            }
        });
    }
    EXPECT_TRUE(Boxes().isEmpty());
}

TEST_F(EnginePagesTest, UnknownTrackerShowsNoControls)
{
    CRoverCtrlPg page;
    RunPage(page, [&] { EXPECT_FALSE(Find<QGroupBox>(&page, "frame")->isVisible()); });
    // SetUp registers the tracker but this test sets no record for it, and the page answers with a
    // box. The ASSERT must come first, as back() on an empty list is undefined.
    ASSERT_FALSE(Boxes().isEmpty());
    EXPECT_EQ(Boxes().back(), QStringLiteral("Не удалось проверить регистрационные данные трекера. Доступ к управлению невозможен"));
}

TEST_F(EnginePagesTest, WithoutTheRightTheCommandIsDisabled)
{
    SetRecord(0x01000000, 2);
    CRoverCtrlPg page;
    RunPage(page, [&] {
        EXPECT_TRUE(Find<QGroupBox>(&page, "frame")->isVisible());
        EXPECT_FALSE(Find<QPushButton>(&page, "command")->isEnabled());
        // A click on a disabled button does nothing in Qt, so the handler is called directly to
        // show that it refuses by itself.
        page.OnEngineCommand();
    }, false);
    // The single request is the page's own read on opening. The refused handler doesn't even ask
    // for the state again.
    EXPECT_EQ(InfoRequests(), 1);
    EXPECT_TRUE(Commands().empty());
}

TEST_F(EnginePagesTest, LockChangedMeanwhileIsReportedAndNothingSent)
{
    SetRecord(0x01000000, 2);
    CRoverCtrlPg page;
    RunPage(page, [&] {
        SetRecord(0x01000000, 3);  // another client locked the start
        // The page still shows the start as allowed, so the button means "forbid". The handler
        // reads the record again before it asks anything, finds the lock already set, updates the
        // label and stops.
        Find<QPushButton>(&page, "command")->click();
        EXPECT_EQ(Find<QLabel>(&page, "state")->text(), QStringLiteral("Запуск двигателя запрещен"));
    });
    // The whole list is compared, so this also proves that the confirmation question was not
    // shown.
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Запуск двигателя уже запрещен")});
    EXPECT_TRUE(Commands().empty());
}

TEST_F(EnginePagesTest, SilentTrackerIsWarnedAndTheCommandSentWithoutWaiting)
{
    struct Case
    {
        int nSilence;
        QString warning;
    };
    // 125 seconds are 2 minutes and 5 seconds. The 20-second row still gets the warning, with its
    // minutes written as 0, while the 5 seconds of TrackerOnlineWaitsThenAsksOnce lead to the
    // wait. The limit therefore lies between 5 and 20 seconds.
    const Case cases[] = {
        {125, QStringLiteral("Последнее сообщение от трекера было получено 2 минут 5 секунд назад. Трекер может быть "
                             "неактивен. Команда запрета запуска двигателя будет отправлена, когда трекер выйдет на связь.")},
        {20, QStringLiteral("Последнее сообщение от трекера было получено 0 минут 20 секунд назад. Трекер может быть "
                            "неактивен. Команда запрета запуска двигателя будет отправлена, когда трекер выйдет на связь.")},
    };
    for (const Case& c : cases)
    {
        // The reset drops the log and the commands of the case before, and the tracker with them,
        // so the tracker and then its record are set up again.
        s_fake->Control({{"op", "reset"}});
        AddTracker(1001, "secret");
        SetRecord(0x01000000, 2);
        m_pScript->ClearBoxes();
        CRoverCtrlPg page;
        // The clock stands still, so the silence is exactly nSilence however slowly the test runs,
        // and the seconds in the warning can be compared as text.
        page.SetServerClock([&] { return CTime32(c_tLast + c.nSilence); });
        RunPage(page, [&] {
            Find<QPushButton>(&page, "command")->click();
            EXPECT_EQ(Find<QLabel>(&page, "state")->text(), QStringLiteral("Запуск двигателя разрешен"));  // until opened again
        });
        ASSERT_EQ(Boxes().size(), 2) << c.nSilence;
        EXPECT_EQ(Boxes()[0], QStringLiteral("В результате выполнения команды запуск двигателя будет запрещен. Вы "
                                             "действительно хотите отправить эту команду трекеру?"));
        EXPECT_EQ(Boxes()[1], c.warning);
        // The argument is the wanted lock: 1 forbids the start, and 0, as in
        // TrackerOnlineWaitsThenAsksOnce, allows it.
        EXPECT_EQ(Commands(), json::array({{{"tracker_id", 1001}, {"code", 2}, {"argument", 1}}}));
        EXPECT_EQ(InfoRequests(), 2);  // the page's and the command's; no wait, no third
    }
}

TEST_F(EnginePagesTest, AnsweringNoSendsNothing)
{
    SetRecord(0x01000000, 3);
    m_pScript->SetAnswer(IDNO);
    CRoverCtrlPg page;
    // A silence of 300 seconds would bring the warning if the command went on. Just the question
    // appears, so the answer is taken before the silence is looked at.
    page.SetServerClock([&] { return CTime32(c_tLast + 300); });
    RunPage(page, [&] { Find<QPushButton>(&page, "command")->click(); });
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("В результате выполнения команды запуск двигателя будет разрешен. Вы "
                                                  "действительно хотите отправить эту команду трекеру?")});
    EXPECT_TRUE(Commands().empty());
}

TEST_F(EnginePagesTest, TrackerOnlineWaitsThenAsksOnce)
{
    // The server clock may lie behind the tracker's last message. A silence of -30 seconds counts
    // as a tracker that is online, the same as 5 seconds.
    for (int nSilence : {5, -30})
    {
        s_fake->Control({{"op", "reset"}});
        AddTracker(1001, "secret");
        SetRecord(0x01000000, 3);
        m_pScript->ClearBoxes();
        CRoverCtrlPg page;
        page.SetWaitStep(1);
        page.SetServerClock([&] { return CTime32(c_tLast + nSilence); });
        bool bWindowSeen = false;
        RunPage(page, [&] {
            // The click below doesn't return until the wait is over, so the window can be seen
            // only from a timer that fires in the event loop of the wait. The probe ends with the
            // step, and its connection with it.
            QTimer probe;
            QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->isVisible() && w->windowTitle() == QStringLiteral("Ожидание связи с трекером"))
                        bWindowSeen = true;
            });
            probe.start(5);
            Find<QPushButton>(&page, "command")->click();
        });
        EXPECT_TRUE(bWindowSeen) << nSilence;
        EXPECT_EQ(Commands(), json::array({{{"tracker_id", 1001}, {"code", 2}, {"argument", 0}}}));
        // One read when the page opens, one before the command is sent and one after the wait. The
        // record still holds the old state at the third, hence the message that the tracker did
        // not appear.
        EXPECT_EQ(InfoRequests(), 3) << nSilence;
        ASSERT_EQ(Boxes().size(), 2);
        EXPECT_EQ(Boxes()[1], QStringLiteral("За истекший период трекер на связь не вышел. Комманда разрешения запуска "
                                             "двигателя будет отправлена, когда трекер выйдет на связь."));
    }
}

TEST_F(EnginePagesTest, TrackerThatCarriedTheCommandOutShowsTheNewState)
{
    SetRecord(0x01000000, 2);
    CRoverCtrlPg page;
    page.SetWaitStep(1);
    page.SetServerClock([&] { return CTime32(c_tLast + 1); });
    RunPage(page, [&] {
        // The service hands the command over during the wait.
        QTimer::singleShot(20, [&] { SetRecord(0x01000000, 3); });
        // The click starts the wait and returns after it. The timer above fires meanwhile, so the
        // read at the end of the wait finds state 3, and the label changes without the page being
        // opened again.
        Find<QPushButton>(&page, "command")->click();
        EXPECT_EQ(Find<QLabel>(&page, "state")->text(), QStringLiteral("Запуск двигателя запрещен"));
    });
    EXPECT_EQ(Boxes().size(), 1);  // the question only
}

TEST_F(EnginePagesTest, CancelDuringTheWaitEndsWithTheMessage)
{
    SetRecord(0x01000000, 2);
    CRoverCtrlPg page;
    // A longer step than the 1 of the other tests, so that the wait is still running when the 50
    // ms probe looks for its window.
    page.SetWaitStep(10);
    page.SetServerClock([&] { return CTime32(c_tLast); });
    RunPage(page, [&] {
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->windowTitle() == QStringLiteral("Ожидание связи с трекером"))
                    if (auto* pCancel = w->findChild<QPushButton*>())
                        pCancel->click();
        });
        probe.start(50);
        Find<QPushButton>(&page, "command")->click();
        EXPECT_EQ(Find<QLabel>(&page, "state")->text(), QStringLiteral("Запуск двигателя разрешен"));
    });
    ASSERT_EQ(Boxes().size(), 2);
    EXPECT_EQ(Boxes()[1], QStringLiteral("Ожидание связи с трекером прервано. Комманда будет отправлена трекеру, как "
                                         "только он выйдет на связь"));
    // The command went out before the wait began. Cancel ends the waiting and doesn't take the
    // command back, and the read that follows a full wait is left out.
    EXPECT_EQ(Commands().size(), 1u);
    EXPECT_EQ(InfoRequests(), 2);
}

// The fake queues the command and holds back its answer: no Cancel once the request is out, the
// call's time-out says that the command may have been sent, and the page opened again shows the
// lock as the service reports it.
TEST_F(EnginePagesTest, ACommandWithoutAnAnswerOffersNoCancelAndSaysItMayHaveBeenSent)
{
    SetRecord(0x01000000, 2);
    // Three seconds against a stall of 60, so the call ends by its own time-out while the fake is
    // still holding the answer.
    m_session.nTransferTimeoutMs = 3000;
    m_pDb->SetInetSession(m_session);
    // Here command 18 is the sending, while the reads go out as command 17. The stall therefore
    // leaves the two reads before the sending untouched.
    s_fake->Fault("stall", {{"method", "GisPipeAccount"}, {"command", 18}, {"seconds", 60}});
    CStalledCallProbe probe(CStalledCallProbe::write, CStalledCallProbe::FakeHolds(*s_fake));
    CRoverCtrlPg page;
    page.SetWaitStep(1);
    page.SetServerClock([&] { return CTime32(c_tLast); });
    RunPage(page, [&] {
        Find<QPushButton>(&page, "command")->click();
        EXPECT_EQ(Find<QLabel>(&page, "state")->text(), QStringLiteral("Запуск двигателя разрешен"));
    });
    EXPECT_TRUE(probe.m_bPressed);
    EXPECT_TRUE(probe.m_bCancelGrey);
    ASSERT_EQ(Boxes().size(), 2);  // the question, then the missing answer
    EXPECT_EQ(Boxes()[1], c_strNoServiceAnswer);
    // The command is in the queue although no answer came, which is why the box can't claim that
    // it failed. The request count below shows that no further read follows the time-out.
    ASSERT_EQ(Commands().size(), 1u);
    EXPECT_EQ(InfoRequests(), 2);

    // The tracker has taken the command meanwhile.
    s_fake->Control({{"op", "release"}});
    SetRecord(0x01000000, 3);
    // A fresh page reads the record on opening. The first one kept its old label, since it had no
    // answer to go by.
    CRoverCtrlPg again;
    RunPage(again, [&] { EXPECT_EQ(Find<QLabel>(&again, "state")->text(), QStringLiteral("Запуск двигателя запрещен")); });
}

// A read that the fake holds back is still given up at once: the command ends, nothing is sent.
TEST_F(EnginePagesTest, AStalledReadIsCancelledAtOnce)
{
    SetRecord(0x01000000, 2);
    // The time-out is set to 120 seconds so that it can't be what ends the call: finishing within
    // 60 seconds needs the cancel.
    m_session.nTransferTimeoutMs = 120000;
    m_pDb->SetInetSession(m_session);
    CRoverCtrlPg page;
    page.SetServerClock([&] { return CTime32(c_tLast); });
    std::unique_ptr<CStalledCallProbe> pProbe;
    QElapsedTimer clock;
    qint64 nTook = -1;
    RunPage(page, [&] {
        // Set inside the step, when the page's opening read is already done. Set earlier, the
        // stall would catch that read, and the click would not be the call under test.
        s_fake->Fault("stall", {{"method", "GisPipeAccount"}, {"command", 17}, {"seconds", 120}});
        pProbe = std::make_unique<CStalledCallProbe>(CStalledCallProbe::read, CStalledCallProbe::FakeHolds(*s_fake));
        clock.start();
        Find<QPushButton>(&page, "command")->click();
        nTook = clock.elapsed();
    });
    EXPECT_TRUE(pProbe->m_bPressed);
    EXPECT_LT(nTook, 60000);  // far below the call's time-out
    // The read comes before the question, so giving it up leaves no box at all. On a failure the
    // boxes that did appear are printed.
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(u'|').toStdString();
    EXPECT_TRUE(Commands().empty());
    s_fake->Control({{"op", "release"}});
}

// A stalled read given up on, then its page and the database it was opened on gone before the
// service answers: the call's thread touches nothing of either and ends; nothing is shown and
// nothing sent. (The sanitizer run takes this case.)
TEST_F(EnginePagesTest, AReadGivenUpOnOutlivesItsPageAndItsDatabase)
{
    SetRecord(0x01000000, 2);
    m_session.nTransferTimeoutMs = 120000;
    m_pDb->SetInetSession(m_session);
    // The page is on the heap, unlike in the other tests, so that it can be destroyed while its
    // call is still held.
    auto pPage = std::make_unique<CRoverCtrlPg>();
    pPage->SetServerClock([] { return CTime32(c_tLast); });
    std::unique_ptr<CStalledCallProbe> pProbe;
    RunPage(*pPage, [&] {
        s_fake->Fault("stall", {{"method", "GisPipeAccount"}, {"command", 17}, {"seconds", 120}});
        pProbe = std::make_unique<CStalledCallProbe>(CStalledCallProbe::read, CStalledCallProbe::FakeHolds(*s_fake));
        Find<QPushButton>(pPage.get(), "command")->click();
    });
    ASSERT_TRUE(pProbe->m_bPressed);
    // The order is the point of the test: probe, page and database go first, and the fake lets its
    // answer out last. The raw pointers are cleared before the database, as their targets are not
    // to be used after it.
    pProbe.reset();
    pPage.reset();
    m_pRover = nullptr;
    m_pGroup = nullptr;
    m_pDb.reset();
    s_fake->Control({{"op", "release"}});
    // qWaitFor keeps the event loop running, so anything the late call might still post would be
    // delivered before the checks below. It gives up after 60 seconds and returns false.
    EXPECT_TRUE(QTest::qWaitFor([] { return CServiceCall::Running() == 0; }, 60000));
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(u'|').toStdString();
    EXPECT_TRUE(Commands().empty());
}

TEST_F(EnginePagesTest, NodeGoneDuringTheWaitEndsQuietly)
{
    SetRecord(0x01000000, 2);
    CRoverCtrlPg page;
    page.SetWaitStep(1);
    page.SetServerClock([&] { return CTime32(c_tLast); });
    RunPage(page, [&] {
        // Clearing the vector destroys the node that the page was given, and m_pRover dangles from
        // here on. The page has to notice this after the wait, and it ends without the third read
        // and without a box.
        QTimer::singleShot(20, [&] { m_pGroup->m_aRovers.clear(); });
        Find<QPushButton>(&page, "command")->click();
    });
    EXPECT_EQ(Boxes().size(), 1);  // the question only
    EXPECT_EQ(InfoRequests(), 2);
    EXPECT_EQ(Commands().size(), 1u);
}

// ---- data page

class RoverDataPageTest : public SheetTest
{
};

TEST_F(RoverDataPageTest, FilesAndFragmentsOfTheDataFileAndItsArchives)
{
    // The zone comes first, because the local times below and the calendar slots built from them
    // depend on it. The clock is then held at that noon.
    ScopedTimeZone zone("Europe/Moscow");
    const int32_t now = fixture::LocalTime(2026, 12, 15, 12);
    ScopedClock clock(now);
    const QString dir = QDir::currentPath();
    constexpr int32_t kId = 777;
    auto write = [](const QString& path, const fixture::File& f) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(fixture::Write(f));
    };
    auto rec = [](int32_t t) {
        fixture::Rec r;
        r.t = t;
        r.x = r.y = 1;
        return r;
    };
    // Puts n records one minute apart into the slot that holds t. The slot includes its start and
    // excludes its end. A t outside the slots changes nothing, and all the records go into the
    // slot of the first one, so a run must not cross midnight.
    auto put = [&](fixture::File& f, int32_t t, int n) {
        std::vector<fixture::Rec> recs;
        for (int i = 0; i < n; i++)
            recs.push_back(rec(t + 60 * i));
        for (fixture::Slot& s : f.entries)
            if (s.t0 <= t && t < s.t1)
                s.block = fixture::Block(2, recs);
    };
    // A first time in 2030 and a last time in 2000 stand for "no records", as the start lies after
    // the end. The page shows "-" for such a pair.
    const int32_t tEmptyFirst = fixture::LocalTime(2030, 1, 1);
    const int32_t tEmptyLast = fixture::LocalTime(2000, 1, 1);

    // Two archives of 200 days before the data file, the older with two runs of days.
    QDir().mkpath(dir + QStringLiteral("/Archive"));
    for (int nArchive : {1, 2})
    {
        fixture::File a;
        a.id = kId;
        // Archive 1 starts 200 + 200 * 2 = 600 days back and archive 2 starts 400 days back, each
        // 200 days long. They meet without overlap, and the second ends where the data file
        // begins.
        a.entries = fixture::CalendarSlots(now, 200 + 200 * (3 - nArchive), 200);
        const int32_t t0 = a.entries[10].t0 + 3600;
        put(a, t0, 3);
        a.tFirst = t0;
        a.tLast = t0 + 120;
        a.tFirstFuel = tEmptyFirst;
        a.tLastFuel = tEmptyLast;
        if (nArchive == 1)
        {
            // A second run 40 slots after the first makes two fragments out of one file. Its
            // records lie at 3600 and 3660 seconds into the day, so the last time of the file
            // moves to 3660.
            put(a, a.entries[50].t0 + 3600, 2);
            a.tLast = a.entries[50].t0 + 3660;
        }
        write(dir + QString::asprintf("/Archive/%08i_%03i.rvr", kId, nArchive), a);
    }
    // A damaged archive is left out.
    QFile bad(dir + QString::asprintf("/Archive/%08i_%03i.rvr", kId, 3));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("xx");
    bad.close();
    // The data file has no record yet.
    fixture::File data;
    data.id = kId;
    data.entries = fixture::CalendarSlots(now, 200, 400);
    data.tFirst = data.tFirstFuel = tEmptyFirst;
    data.tLast = data.tLastFuel = tEmptyLast;
    write(CGpsRoverFile::GetFileName(dir, kId, false), data);

    CGpsDb db(nullptr, nullptr);
    ASSERT_TRUE(db.NewDatabase(dir));
    auto* pGroup = new CGpsFirmInfo;
    pGroup->m_nID = 1;
    db.AddFirm(pGroup);
    CGpsRoverInfo* pRover = pGroup->GetRover(kId);
    // The files must be on disk before this, as the node opens its data file from the database
    // folder. A null here would make the table checks meaningless.
    ASSERT_NE(pRover->GetFile(), nullptr);

    CPropertySheet sheet(QStringLiteral("Транспортное средство"));
    CRoverDataPg page;
    page.SetNode(&db, pRover);
    sheet.AddPage(&page);
    OnOpen([&](QDialog* pDlg) {
        QTableWidget* pFiles = page.findChild<QTableWidget*>(QStringLiteral("files"));
        ASSERT_NE(pFiles, nullptr);
        ASSERT_EQ(pFiles->columnCount(), 5);
        EXPECT_EQ(pFiles->horizontalHeaderItem(1)->text(), QStringLiteral("Начало сооб"));
        // Two archives in order of their number, then the data file. The damaged archive 003 gets
        // no row and, as the end of the test checks, no box.
        ASSERT_EQ(pFiles->rowCount(), 3);
        EXPECT_EQ(pFiles->item(0, 0)->text(), QString::asprintf("%08i_001", kId));
        EXPECT_EQ(pFiles->item(1, 0)->text(), QString::asprintf("%08i_002", kId));
        EXPECT_EQ(pFiles->item(2, 0)->text(), QString::asprintf("%08i", kId));
        for (int c = 1; c <= 4; c++)
            EXPECT_EQ(pFiles->item(2, c)->text(), QStringLiteral("-")) << c;
        EXPECT_EQ(pFiles->item(0, 3)->text(), QStringLiteral("-"));
        EXPECT_EQ(pFiles->item(1, 1)->text(), FormatTime(CTime32(fixture::CalendarSlots(now, 400, 200)[10].t0 + 3600)));

        QTableWidget* pFrags = page.findChild<QTableWidget*>(QStringLiteral("fragments"));
        ASSERT_NE(pFrags, nullptr);
        ASSERT_EQ(pFrags->columnCount(), 4);
        // Two fragments from archive 1, one from archive 2 and none from the empty data file. The
        // last column counts the records, 3 and 2 for the two runs of archive 1.
        ASSERT_EQ(pFrags->rowCount(), 3);
        EXPECT_EQ(pFrags->item(0, 0)->text(), QString::asprintf("%08i_001", kId));
        EXPECT_EQ(pFrags->item(0, 3)->text(), QStringLiteral("3"));
        EXPECT_EQ(pFrags->item(1, 0)->text(), QString::asprintf("%08i_001", kId));
        EXPECT_EQ(pFrags->item(1, 3)->text(), QStringLiteral("2"));
        EXPECT_EQ(pFrags->item(2, 0)->text(), QString::asprintf("%08i_002", kId));
        const CTime32 tDay(fixture::CalendarSlots(now, 400, 200)[10].t0);
        // The run of archive 2 lies within one day, so its first and last day are the same date.
        EXPECT_EQ(pFrags->item(2, 1)->text(), tDay.Format("%d.%m.%y"));
        EXPECT_EQ(pFrags->item(2, 2)->text(), tDay.Format("%d.%m.%y"));
        Sheet(pDlg)->PressButton(PSBTN_OK);
    });
    EXPECT_EQ(sheet.DoModal(), IDOK);
    EXPECT_TRUE(Boxes().isEmpty());
}
