// The settings command from the running program's menu, on the demo workspace with the fake
// service: the sheet is filled through the test hook, and what its OK changes is read from the
// settings, the tracking database, the tree, the title and the fake.

#include "SettingsAppFixture.h"

#include "core/Cp1251.h"
#include "history/GpsRoverInfo.h"
#include "history/RoverMapDataItem.h"
#include "shell/MapController.h"
#include "support/StalledCallProbe.h"
#include "ui/ServiceWait.h"
#include "shell/OrvoView.h"
#include "trackdb/GpsEngine.h"
#include "trackdb/GpsEngineTimes.h"

// Each test drives the real menu command: RunSettings queues a step for the sheet, triggers the
// action, and the step edits one page and presses OK or Cancel. Because the steps run before
// RunSettings returns, a test can read the outcome right after it, and has to wait only for what
// the engine does later. A step that opens a further dialog queues another step for it before
// clicking the button. The settings record, the database and the list of message boxes last for a
// whole test, so later runs of the sheet see what earlier ones left.
class SettingsCommandTest : public SettingsAppTest
{
};

// The engine was never started here, so a connection state of 0 after OK shows that the command
// did not start it either, and the missing log line shows that the database was not loaded again.
TEST_F(SettingsCommandTest, NothingChangedLeavesTheEngineAndSavesTheSettings)
{
    const int nTop = TreeTopCount();
    // An empty tree would make the equal count at the end prove nothing.
    ASSERT_GT(nTop, 0);
    RunSettings([](QDialog* pDlg) { Ok(pDlg); });
    EXPECT_TRUE(m_steps.m_boxes.isEmpty()) << m_steps.m_boxes.join(u'\n').toStdString();
    EXPECT_EQ(Db().GetConnectionState(), 0);
    EXPECT_FALSE(Log().contains(QStringLiteral("Reopen GPS database")));
    EXPECT_EQ(theSettings.m_values.strVerServer, s_gis->Server());
    // A separate QSettings object reads the ini file, so the check covers what was written out and
    // not just the record in memory.
    QSettings ini(Path(QStringLiteral("config/QEL/Orvo.ini")), QSettings::IniFormat);
    EXPECT_EQ(ini.value(QStringLiteral("Orvo/VerServer")).toString(), s_gis->Server());
    EXPECT_EQ(TreeTopCount(), nTop);

    // Cancel changes nothing, not even the version server.
    theSettings.m_values.strVerServer = QStringLiteral("127.0.0.1:9");
    // The OK above put the service's address into this value, so the odd address surviving shows
    // that Cancel skips that step as well as the pages' values.
    RunSettings([](QDialog* pDlg) { static_cast<CPropertySheet*>(pDlg)->PressButton(PSBTN_CANCEL); });
    EXPECT_EQ(theSettings.m_values.strVerServer, QStringLiteral("127.0.0.1:9"));
}

// The cases run in order on one settings record, each starting from what the one before saved. The
// own-server option goes from 1 to 0 in the second case with the OpenStreetMap tab at 0, so there
// is no notice. The Yandex tab then goes from 0 to 1, the OpenStreetMap tab from 0 to 1, and the
// own-server option from 0 back to 1, now with the tab on, so each of these three gives the
// notice. Reordering the cases changes the expected answers.
TEST_F(SettingsCommandTest, MapOptionsAskForARestartOnlyWhenATabChanges)
{
    const QString notice = QStringLiteral("Настройки списка отображаемых дополнительных карт изменились. Чтобы эти "
                                          "изменения вступили в силу, перезапустите программу");
    struct Case
    {
        const char* control;  // clicked on the map page
        bool bNotice;
    };
    theSettings.m_values.map.bOsmTab = 0;
    theSettings.m_values.map.bYandexTab = 0;
    theSettings.m_values.map.bOwnOsmServer = 1;
    theSettings.m_values.map.nGeocodeMode = 0;
    // The geocoder keeps a mode of its own beside the settings record. Both start at 0, so the 1
    // read from it at the end shows that the command passed the new mode on.
    m_app->GetGeocoder()->SetMode(0);
    const Case cases[] = {
        {"geocodeOsm", false},  // geocoding mode alone
        {"ownOsm", false},      // own server while the OpenStreetMap tab is off
        {"yandex", true},       // the Yandex tab
        {"osm", true},          // the OpenStreetMap tab
        {"ownOsm", true},       // own server while the OpenStreetMap tab is on
    };
    for (const Case& c : cases)
    {
        // The boxes pile up over the whole test. Without the clearing, the notice of the Yandex
        // case would satisfy the two cases after it even if they showed none.
        m_steps.m_boxes.clear();
        RunSettings([&](QDialog* pDlg) {
            auto* pMap = Page<CMapOpts>(pDlg, 4);
            ASSERT_NE(pMap, nullptr);
            Ctrl<QAbstractButton>(pMap, c.control)->click();
            Ok(pDlg);
        });
        EXPECT_EQ(m_steps.m_boxes.contains(notice), c.bNotice) << c.control;
        EXPECT_EQ(Db().GetConnectionState(), 0);
    }
    EXPECT_EQ(theSettings.m_values.map.nGeocodeMode, 1);
    // The segments' places are named through the application's geocoder, now in the new mode.
    EXPECT_EQ(m_app->GetGeocoder()->GetMode(), 1);
    EXPECT_EQ(theSettings.m_values.map.bYandexTab, 1);
    EXPECT_EQ(theSettings.m_values.map.bOsmTab, 1);
    EXPECT_EQ(theSettings.m_values.map.bOwnOsmServer, 1);
}

// The step opens only the print page and never touches the photo size, so the 7 turning into 0
// comes from the OK alone.
TEST_F(SettingsCommandTest, PhotoSizeOutsideTheRangeStoresZeroAndGreyPrintingFollowsThePage)
{
    theSettings.m_values.photo.bSmallPhotos = 7;  // no radio button
    theSettings.m_values.print.bPrintGray = 0;
    RunSettings([](QDialog* pDlg) {
        auto* pPrint = Page<CPrintPg>(pDlg, 2);
        Ctrl<QRadioButton>(pPrint, "greyscale")->click();
        Ok(pDlg);
    });
    EXPECT_EQ(theSettings.m_values.photo.bSmallPhotos, 0);
    EXPECT_EQ(theSettings.m_values.print.bPrintGray, 1);
}

// The engine is started and has reached the service before the sheet opens, so the new connection
// has to replace one that is in use. The proof is taken from the fake's side: a later request that
// came through its proxy, with credentials the proxy accepted.
TEST_F(SettingsCommandTest, ANewProxyRestartsTheEngineThroughIt)
{
    Db().StartHttpEngine();
    ASSERT_TRUE(WaitFor([&] { return !s_gis->Received().empty(); }, 60000));
    RunSettings([&](QDialog* pDlg) {
        auto* pInet = Page<CInetPg>(pDlg, 0);
        Ctrl<QCheckBox>(pInet, "useProxy")->click();
        // The page follows up the click on a timer, so the fields are filled only once that timer
        // is no longer pending. An ASSERT in a step leaves the step only, not the test: the lines
        // after RunSettings still run.
        ASSERT_TRUE(WaitFor([&] { return !pInet->IsTimerPending(); }));
        SetText(Ctrl<QLineEdit>(pInet, "proxyAddress"), QStringLiteral("127.0.0.1"));
        SetText(Ctrl<QLineEdit>(pInet, "proxyPort"), QString::number(s_gis->ProxyPort()));
        SetText(Ctrl<QLineEdit>(pInet, "proxyUser"), QStringLiteral("proxyuser"));
        SetText(Ctrl<QLineEdit>(pInet, "proxyPassword"), QStringLiteral("proxypass"));
        Ok(pDlg);
    });
    EXPECT_TRUE(theSettings.m_values.connection.bUseProxy);
    EXPECT_EQ(theSettings.m_values.connection.nProxyPort, s_gis->ProxyPort());
    EXPECT_TRUE(Db().IsProxyUsed());
    // The count is taken after the sheet has closed, and the wait asks only for requests from that
    // position on, so the direct requests made before the change are not searched.
    const size_t nBefore = s_gis->Received().size();
    EXPECT_TRUE(WaitFor(
        [&] {
            const nlohmann::json r = s_gis->Received(nBefore);
            for (const auto& e : r)
                if (e.value("via_proxy", false))
                    return true;
            return false;
        },
        60000));
    const nlohmann::json log = s_gis->State()["proxy_log"];
    // Calling back() on an empty JSON array is undefined, so an empty proxy log has to end the
    // test here.
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back()["authorized"].get<bool>());
    // The proxy password must not reach the program's log. The sharing test below holds the
    // account password to the same rule.
    EXPECT_FALSE(Log().contains(QStringLiteral("proxypass")));
}

TEST_F(SettingsCommandTest, AnEngineInsideAServiceCallIsWaitedForBeforeTheConnectionChanges)
{
    // The engine's next call hangs; a plain stop gives up at once.
    CGpsEngineTimes times = Db().GetEngine().GetTimes();
    times.nStopWaitMs = 0;
    Db().GetEngine().SetTimes(times);
    s_gis->Fault("stall", {{"method", "GisPipe3"}, {"seconds", 60}});
    Db().StartHttpEngine();
    // The fake lists the held request with its fault, which is the sign that the engine is now
    // inside the call. Pressing OK before that could catch the engine between calls, where it can
    // stop normally and the log line expected below would not appear.
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const auto& r : s_gis->Received())
                if (r.value("fault", nlohmann::json()) == "stall")
                    return true;
            return false;
        },
        60000));
    RunSettings([&](QDialog* pDlg) {
        auto* pInet = Page<CInetPg>(pDlg, 0);
        Ctrl<QCheckBox>(pInet, "useProxy")->click();
        ASSERT_TRUE(WaitFor([&] { return !pInet->IsTimerPending(); }));
        SetText(Ctrl<QLineEdit>(pInet, "proxyAddress"), QStringLiteral("127.0.0.1"));
        SetText(Ctrl<QLineEdit>(pInet, "proxyPort"), QString::number(s_gis->ProxyPort()));
        // The fake proxy answers 407 to a request without its credentials.
        SetText(Ctrl<QLineEdit>(pInet, "proxyUser"), QStringLiteral("proxyuser"));
        SetText(Ctrl<QLineEdit>(pInet, "proxyPassword"), QStringLiteral("proxypass"));
        Ok(pDlg);
    });
    // The stop waited for the engine, which was cut off from the program before the new
    // session was made; the new engine goes through the proxy.
    EXPECT_TRUE(Log().contains(QStringLiteral("HTTP engine did not stop in time: left to end on its own")));
    EXPECT_TRUE(m_steps.m_boxes.isEmpty()) << m_steps.m_boxes.join(u'\n').toStdString();
    const size_t nBefore = s_gis->Received().size();
    // The old engine's call is still held by the fake at this point, so a request through the
    // proxy must come from the new engine without waiting for the old one to finish.
    EXPECT_TRUE(WaitFor(
        [&] {
            for (const auto& e : s_gis->Received(nBefore))
                if (e.value("via_proxy", false))
                    return true;
            return false;
        },
        60000)) << Log().toStdString();
    // Lets the held call go now instead of leaving it for the rest of its 60 seconds.
    s_gis->Control({{"op", "release"}});
}

TEST_F(SettingsCommandTest, TheWheelDirectionAndTheThinningReachTheRunningProgramAtOnce)
{
    COrvoView* pView = m_app->GetMapView();
    ASSERT_NE(pView, nullptr);
    int nApplied = 0;
    m_app->GetWebTabs().SetApplySettingsHook([&] { ++nApplied; });
    // Two passes switch the wheel there and back, so both directions are covered whatever the
    // starting value is. The thinning is 45 and then 46, which makes it a new value in the second
    // pass too.
    for (int i = 0; i < 2; ++i)
    {
        const bool bBefore = pView->GetController().m_bInvertWheel;
        ASSERT_EQ(bBefore, theSettings.m_values.map.bInvertWheel != 0);
        RunSettings([&](QDialog* pDlg) {
            auto* pMap = Page<CMapOpts>(pDlg, 4);
            ASSERT_NE(pMap, nullptr);
            Ctrl<QAbstractButton>(pMap, "invertWheel")->click();
            SetText(Ctrl<QLineEdit>(pMap, "thinning"), QString::number(45 + i));
            Ok(pDlg);
        });
        EXPECT_EQ(pView->GetController().m_bInvertWheel, !bBefore);
        EXPECT_EQ(theSettings.m_values.map.bInvertWheel != 0, !bBefore);
        EXPECT_DOUBLE_EQ(theSettings.m_values.map.dThinning, 45 + i);
        // The web tabs' hook must run exactly once for each OK: 1 after the first pass, 2 after
        // the second.
        EXPECT_EQ(nApplied, i + 1);
        // Neither asks for a restart.
        EXPECT_TRUE(m_steps.m_boxes.isEmpty()) << m_steps.m_boxes.join(u'\n').toStdString();
    }
}

// The account dialog is taken through a refusal first and a success second within one opening.
// Only then does the sheet's OK move the database to the account, which the reload line in the
// log, the share flag, the filled tree and the window title confirm.
TEST_F(SettingsCommandTest, SharingOnCreatesTheAccountAndReloadsIt)
{
    s_gis->Control({{"op", "add_account"}, {"name", "taken"}, {"password", "x"}});
    RunSettings([&](QDialog* pDlg) {
        auto* pShare = Page<CShareLogPg>(pDlg, 3);
        Ctrl<QRadioButton>(pShare, "shared")->click();
        // The create button becomes usable some time after the click on the radio button, so the
        // step waits for it. A click on a disabled button does nothing, and the queued dialog step
        // would never run.
        ASSERT_TRUE(WaitFor([&] { return Ctrl<QWidget>(pShare, "create")->isEnabled(); }));
        m_steps.OnOpen([&](QDialog* pNew) {
            SetText(Ctrl<QLineEdit>(pNew, "account"), QStringLiteral("taken"));
            SetText(Ctrl<QLineEdit>(pNew, "password"), QStringLiteral("pw1"));
            SetText(Ctrl<QLineEdit>(pNew, "confirm"), QStringLiteral("pw1"));
            pNew->accept();
            // The service refused: its message was shown and the dialog stays for another name.
            EXPECT_TRUE(pNew->isVisible());
            // Exactly one box at this point ties the message to the refused name. The second
            // accept must then succeed without adding to it.
            EXPECT_EQ(m_steps.m_boxes.size(), 1);
            SetText(Ctrl<QLineEdit>(pNew, "account"), QStringLiteral("Организация"));
            pNew->accept();
        });
        Ctrl<QPushButton>(pShare, "create")->click();
        EXPECT_EQ(Ctrl<QLineEdit>(pShare, "account")->text(), QStringLiteral("Организация"));
        Ok(pDlg);
    });
    const nlohmann::json accounts = s_gis->State()["accounts"];
    ASSERT_TRUE(accounts.contains("Организация"));
    EXPECT_EQ(accounts["Организация"]["password"], "pw1");
    EXPECT_TRUE(theSettings.m_values.sharing.bSharedAccount);
    EXPECT_EQ(theSettings.m_values.sharing.strOrgAccount, QStringLiteral("Организация"));
    EXPECT_TRUE(Db().GetShareInfo()->m_bShared);
    EXPECT_FALSE(Db().IsLoadFailed()) << Log().toStdString() << m_steps.m_boxes.join(u'\n').toStdString();
    EXPECT_TRUE(Log().contains(QStringLiteral("Reopen GPS database")));
    EXPECT_GT(TreeTopCount(), 0);
    EXPECT_TRUE(m_app->GetMainWnd()->windowTitle().contains(QStringLiteral(" - Организация (Анонимный пользователь)")))
        << m_app->GetMainWnd()->windowTitle().toStdString();
    EXPECT_FALSE(Log().contains(QStringLiteral("pw1")));
}

// The fake creates the account and holds back its answer: no Cancel once the request is out,
// the call's time-out says that the account may have been created, and "Создать" pressed again
// asks the service for the account before creating anything.
TEST_F(SettingsCommandTest, AnAccountCreatedWithoutAnAnswerIsLookedUpWhenAskedForAgain)
{
    ASSERT_NE(Db().GetInetSession(), nullptr);
    // The session is copied, changed and set again to shorten its transfer time-out. At 3 seconds
    // against a hold of 60, the call ends by its own time-out and not by the fake's answer.
    CWebSession session = *Db().GetInetSession();
    session.nTransferTimeoutMs = 3000;
    Db().SetInetSession(session);
    s_gis->Fault("stall", {{"method", "GisPipeAccount"}, {"command", 1}, {"seconds", 60}});
    // The probe is made before the sheet opens so that it is in place when the call hangs. What it
    // saw is read from its two flags after the sheet has closed.
    CStalledCallProbe probe(CStalledCallProbe::write, CStalledCallProbe::FakeHolds(*s_gis));
    // Counts the requests the fake has received with this command number. Entries without a
    // summary are passed over, and a summary without a command counts as 0, so it matches neither
    // 1 nor 5.
    auto commands = [&](int nCommand) {
        int n = 0;
        for (const auto& r : s_gis->Received())
            if (r.contains("summary") && r["summary"].value("command", 0) == nCommand)
                ++n;
        return n;
    };
    RunSettings([&](QDialog* pDlg) {
        auto* pShare = Page<CShareLogPg>(pDlg, 3);
        Ctrl<QRadioButton>(pShare, "shared")->click();
        ASSERT_TRUE(WaitFor([&] { return Ctrl<QWidget>(pShare, "create")->isEnabled(); }));
        m_steps.OnOpen([&](QDialog* pNew) {
            SetText(Ctrl<QLineEdit>(pNew, "account"), QStringLiteral("Организация"));
            SetText(Ctrl<QLineEdit>(pNew, "password"), QStringLiteral("pw1"));
            SetText(Ctrl<QLineEdit>(pNew, "confirm"), QStringLiteral("pw1"));
            pNew->accept();
            EXPECT_TRUE(pNew->isVisible());
            EXPECT_EQ(m_steps.m_boxes, QStringList{c_strNoServiceAnswer});
            // The account is already on the service although the program got no answer, which is
            // the state the second press has to cope with.
            EXPECT_TRUE(s_gis->State()["accounts"].contains("Организация"));
            // The hold must end before the second press, so that this press gets its answers.
            s_gis->Control({{"op", "release"}});
            pNew->accept();
        });
        Ctrl<QPushButton>(pShare, "create")->click();
        EXPECT_EQ(Ctrl<QLineEdit>(pShare, "account")->text(), QStringLiteral("Организация"));
        // Cancel keeps the database where it was: only the account dialog is under test, and a
        // reload could add boxes to the list compared below.
        static_cast<CPropertySheet*>(pDlg)->PressButton(PSBTN_CANCEL);
    });
    EXPECT_TRUE(probe.m_bPressed);
    EXPECT_TRUE(probe.m_bCancelGrey);
    // No "already exists": the second press found the account instead of creating it again.
    EXPECT_EQ(m_steps.m_boxes, QStringList{c_strNoServiceAnswer});
    // Two presses give a single request with command 1, so nothing was created twice, and a single
    // one with command 5.
    EXPECT_EQ(commands(1), 1);
    EXPECT_EQ(commands(5), 1);
}

// The fake has no accounts, so the typed name cannot be opened and the reload after OK fails. The
// local file is compared byte by byte with a copy taken before, after an explicit SaveDb as well,
// because a save in this state would replace the user's list with whatever the failed load left in
// memory.
TEST_F(SettingsCommandTest, AFailedReloadIsToldAndWritesNothing)
{
    const QByteArray local = ReadFileBytes(m_strLocalDb);
    ASSERT_FALSE(local.isEmpty());
    RunSettings([&](QDialog* pDlg) {
        auto* pShare = Page<CShareLogPg>(pDlg, 3);
        Ctrl<QRadioButton>(pShare, "shared")->click();
        ASSERT_TRUE(WaitFor([&] { return Ctrl<QWidget>(pShare, "account")->isEnabled(); }));
        SetText(Ctrl<QLineEdit>(pShare, "account"), QStringLiteral("nobody"));
        SetText(Ctrl<QLineEdit>(pShare, "password"), QStringLiteral("x"));
        Ok(pDlg);
    });
    bool bTold = false;
    // Only the start of the message is fixed, the reason follows it, so the boxes are compared by
    // prefix.
    for (const QString& box : m_steps.m_boxes)
        bTold = bTold || box.startsWith(QStringLiteral("Слежение за объектами невозможно: "));
    EXPECT_TRUE(bTold) << m_steps.m_boxes.join(u'\n').toStdString();
    EXPECT_TRUE(Db().IsLoadFailed());
    EXPECT_FALSE(Db().SaveDb(true));
    EXPECT_EQ(ReadFileBytes(m_strLocalDb), local);
    // OK with an unknown name must not create the account on the service.
    EXPECT_TRUE(s_gis->State()["accounts"].empty());
}

// The parameter is the button given as the answer to the question about keeping the shared list.
class SettingsSharingOffTest : public SettingsCommandTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(SettingsSharingOffTest, SwitchingSharingOffKeepsTheListLocallyOnlyOnYes)
{
    const int nAnswer = GetParam();
    TurnSharingOn(QStringLiteral("org"));
    ASSERT_TRUE(Db().GetShareInfo()->m_bShared);
    ASSERT_FALSE(Db().GetFirms().empty());
    // This name is read after the switch to the account, yet it is expected back from the local
    // file when the answer is not Yes. The test therefore relies on the shared list starting out
    // with the same first group as the local one.
    const QString strLocalName = Db().GetFirms().front()->m_strName;
    // The shared list differs from the local file.
    Db().GetFirms().front()->m_strName = QStringLiteral("Общая группа");
    m_steps.m_boxes.clear();
    // The answer is set before the sheet opens, because the question comes up while its OK is
    // being carried out.
    m_steps.Answer(nAnswer);
    RunSettings([&](QDialog* pDlg) {
        auto* pShare = Page<CShareLogPg>(pDlg, 3);
        Ctrl<QRadioButton>(pShare, "local")->click();
        ASSERT_TRUE(WaitFor([&] { return !Ctrl<QWidget>(pShare, "account")->isEnabled(); }));
        Ok(pDlg);
    });
    EXPECT_TRUE(m_steps.m_boxes.contains(QStringLiteral("Сохранить текущий список ТС в локальной базе данных слежения?")));
    EXPECT_FALSE(theSettings.m_values.sharing.bSharedAccount);
    EXPECT_FALSE(Db().GetShareInfo()->m_bShared);
    ASSERT_FALSE(Db().GetFirms().empty());
    // The list is loaded again from the local file in every case. With IDYES the renamed group was
    // saved there first and comes back; with IDNO or IDCANCEL the file still has the old name, and
    // the rename is lost.
    EXPECT_EQ(Db().GetFirms().front()->m_strName, nAnswer == IDYES ? QStringLiteral("Общая группа") : strLocalName);
    EXPECT_GT(TreeTopCount(), 0);
}

// Closing the question with Cancel has to count as No, hence the third value.
INSTANTIATE_TEST_SUITE_P(Answers, SettingsSharingOffTest, ::testing::Values(int(IDYES), int(IDNO), int(IDCANCEL)));

// The command run from inside one of the engine's steps (an alarm's handler here, as the alarm
// window's nested loop lets the menu through) can only mark the engine's stop: once the step
// has returned and the engine has stopped, the "Yes" to keeping the shared list is carried out
// and the database leaves the account in this run, and tracking goes on afterwards.
TEST_F(SettingsCommandTest, AChangeGivenInsideAnEngineStepIsAppliedOnceTheEngineHasStopped)
{
    TurnSharingOn(QStringLiteral("org"));
    ASSERT_TRUE(Db().GetShareInfo()->m_bShared);
    ASSERT_FALSE(Db().GetFirms().empty());
    const QString strShared = QStringLiteral("Общая группа");
    Db().GetFirms().front()->m_strName = strShared;
    // Reads the file afresh at each call and looks for the name in Windows-1251 bytes, the
    // encoding the file holds it in. The check that follows makes sure the name is not there yet,
    // so finding it later means it was saved.
    auto localHolds = [&] { return ReadFileBytes(m_strLocalDb).contains(Cp1251Encode(strShared)); };
    ASSERT_FALSE(localHolds());
    ASSERT_FALSE(Db().GetFirms().front()->m_aRovers.empty());
    const uint32_t nId = Db().GetFirms().front()->m_aRovers.front()->m_nID;

    m_steps.m_boxes.clear();
    m_steps.Answer(IDYES);
    bool bRan = false;
    bool bKeptInsideTheStep = false;
    Db().SetAlarmWarningHandler([&](CGpsRoverInfo*, CTime32) {
        if (bRan)
            return;
        // The flag is set before the sheet opens, because the sheet runs an event loop of its own
        // and a further alarm could enter this handler again while it is open.
        bRan = true;
        RunSettings([&](QDialog* pDlg) {
            auto* pShare = Page<CShareLogPg>(pDlg, 3);
            Ctrl<QRadioButton>(pShare, "local")->click();
            ASSERT_TRUE(WaitFor([&] { return !Ctrl<QWidget>(pShare, "account")->isEnabled(); }));
            Ok(pDlg);
        });
        // OK once more, still inside the step: the change that waits stays whole.
        RunSettings([&](QDialog* pDlg) { Ok(pDlg); });
        // Recorded here and checked after the handler: while the step is still running, the local
        // file must not have been written, even though Yes has been given.
        bKeptInsideTheStep = localHolds();
    });
    // A queued position with the alarm kind and the current time makes the engine call the handler
    // from within its step. It is queued before the engine starts, so it is ready for the engine's
    // requests.
    s_gis->Control({{"op", "queue_positions"},
                    {"id", nId},
                    {"items", {{int32_t(CTime32::GetCurrentTime().m_time), 0, int(CRoverMapDataItem::c_nAlarmKind), 1, 0}}}});
    Db().StartHttpEngine();
    ASSERT_TRUE(WaitFor([&] { return bRan; }, 60000)) << Log().toStdString();
    EXPECT_TRUE(m_steps.m_boxes.contains(QStringLiteral("Сохранить текущий список ТС в локальной базе данных слежения?")))
        << m_steps.m_boxes.join(u'\n').toStdString();
    // Nothing to restart for: the change needs no one's hand.
    EXPECT_FALSE(m_steps.m_boxes.join(u'\n').contains(QStringLiteral("перезапуска программы")))
        << m_steps.m_boxes.join(u'\n').toStdString();
    EXPECT_FALSE(bKeptInsideTheStep);
    EXPECT_FALSE(theSettings.m_values.sharing.bSharedAccount);
    // The settings record says local as soon as the sheet closes, as checked just above, while the
    // database follows only when the engine has stopped. That is why this one is waited for.
    ASSERT_TRUE(WaitFor([&] { return !Db().GetShareInfo()->m_bShared; }, 60000)) << Log().toStdString();
    EXPECT_TRUE(localHolds());
    // OK was pressed twice inside the step, but the waiting change must be applied once.
    EXPECT_EQ(Log().count(QStringLiteral("Settings: the tracking engine has stopped after its step; the new connection is applied")), 1);
    // The tree shows the kept list, and tracking goes on with it.
    ASSERT_FALSE(Db().GetFirms().empty());
    EXPECT_EQ(Db().GetFirms().front()->m_strName, strShared);
    EXPECT_GT(TreeTopCount(), 0);
    const size_t nBefore = s_gis->Received().size();
    // A new request alone could be the tail of the old connection, so the connection state must be
    // non-zero as well.
    EXPECT_TRUE(WaitFor([&] { return s_gis->Received().size() > nBefore && Db().GetConnectionState() != 0; }, 60000));
}

TEST_F(SettingsCommandTest, RightsChangedInTheRightsSheetWaitForTheSettingsSheetsOk)
{
    CGpsShareLogInfo& live = *Db().GetShareInfo();
    // Makes sure there is a first user whose rights can be read and changed below.
    live.EnsureBuiltInUsers();
    const uint32_t nRights = live.m_aUsers[0]->m_aRights[0].m_nRights;
    // Cancel goes first, since its checks need the starting rights and an empty password, and the
    // second pass must meet the same dialogs as the first. After the OK the database is loaded
    // again, so the final checks fetch the share information anew instead of using the reference
    // taken at the top.
    for (bool bOk : {false, true})
    {
        RunSettings([&](QDialog* pDlg) {
            auto* pShare = Page<CShareLogPg>(pDlg, 3);
            Ctrl<QRadioButton>(pShare, "shared")->click();
            ASSERT_TRUE(WaitFor([&] { return Ctrl<QWidget>(pShare, "accessRights")->isEnabled(); }));
            // One click on the rights button opens two dialogs in turn, the password one and then
            // the rights sheet. Both steps are queued before the click, in the order the dialogs
            // open, because the click returns only when both are closed.
            m_steps.OnOpen([&](QDialog* pName) {
                SetText(Ctrl<QLineEdit>(pName, "password"), QStringLiteral("adm"));
                SetText(Ctrl<QLineEdit>(pName, "confirm"), QStringLiteral("adm"));
                pName->accept();
            });
            m_steps.OnOpen([&](QDialog* pRights) {
                EXPECT_EQ(pRights->windowTitle(), QStringLiteral("Настройки общего доступа"));
                auto* pPage = static_cast<CShareRightsPg*>(static_cast<CPropertySheet*>(pRights)->GetPage(0));
                pPage->OnRightsCellClicked(0, 4);
                static_cast<CPropertySheet*>(pRights)->PressButton(PSBTN_OK);
            });
            Ctrl<QPushButton>(pShare, "accessRights")->click();
            // The rights sheet's own OK does not end the editing: the change stays pending until
            // the settings sheet is closed, and either way of closing it must clear the flag.
            EXPECT_TRUE(live.m_bEditing);
            // Going back to the local list before closing keeps OK from trying to move the
            // database to an account, so the rights are saved with the local file.
            Ctrl<QRadioButton>(pShare, "local")->click();
            ASSERT_TRUE(WaitFor([&] { return !Ctrl<QWidget>(pShare, "accessRights")->isEnabled(); }));
            static_cast<CPropertySheet*>(pDlg)->PressButton(bOk ? PSBTN_OK : PSBTN_CANCEL);
        });
        EXPECT_FALSE(Db().GetShareInfo()->m_bEditing);
        if (!bOk)
        {
            EXPECT_EQ(live.m_aUsers[0]->m_aRights[0].m_nRights, nRights);
            EXPECT_TRUE(live.GetAdministrator()->m_strPassword.isEmpty());
        }
    }
    // Taken over, saved locally and read back by the reload.
    CGpsShareLogInfo& reloaded = *Db().GetShareInfo();
    ASSERT_NE(reloaded.GetAdministrator(), nullptr);
    EXPECT_EQ(reloaded.GetAdministrator()->m_strPassword, QStringLiteral("adm")) << Log().toStdString() << m_steps.m_boxes.join(u'\n').toStdString();
    // The click on row 0, column 4 takes away the bit with value 8 and leaves the others: rights
    // of 15, for example, would become 7.
    EXPECT_EQ(reloaded.m_aUsers[0]->m_aRights[0].m_nRights, nRights & ~8u);
    EXPECT_FALSE(Log().contains(QStringLiteral("adm\n")));
}
