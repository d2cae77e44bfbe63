// The alarm window from the running program on the demo workspace with the fake service: an
// alarm-button record received through the engine opens it (one per vehicle and one per tracker),
// it names the vehicle, shows it in the tree and centres the vector map and both web tabs, sounds
// on a scaled clock through a fake player, and confirms the alarm against commands 17 and 18.

#include "account/GpsDbAccount.h"
#include "dialogs/AlarmWarningDlg.h"
#include "dialogs/ControlHooks.h"
#include "dialogs/DialogHooks.h"
#include "commands/SettingsCommand.h"
#include "history/GpsPhoneInfo.h"
#include "history/GpsRoverInfo.h"
#include "history/RoverMapDataItem.h"
#include "shell/AppSettings.h"
#include "shell/GpsDlg.h"
#include "shell/GpsTreeView.h"
#include "shell/MainFrame.h"
#include "shell/MapController.h"
#include "shell/OrvoApp.h"
#include "shell/OrvoView.h"
#include "shell/WebMapView.h"
#include "support/DialogScript.h"
#include "support/FakeGisProcess.h"
#include "support/TestApp.h"
#include "support/TestSupport.h"
#include "support/DemoProgramTest.h"
#include "tools/DemoWorkspace.h"
#include "core/QelArchive.h"
#include "core/QelFile.h"
#include "trackdb/GpsAccountService.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsShareLogInfo.h"
#include "ui/TreeCursor.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QtEndian>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <clocale>

using nlohmann::json;

// Readable texts in failures.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// A web tab that records the areas it is asked to show.
class CProbeWebView : public QWidget, public IWebMapView
{
public:
    explicit CProbeWebView(QWidget* pParent) : QWidget(pParent) {}
    bool OnUpdateMarkers(int) override { return true; }
    void ShowArea(const CF2DRectF& rc) override { areas.push_back(rc); }
    // Answers at once, before returning, and with an empty rectangle, so a caller that waits for
    // the area is not left hanging.
    void GetRectArea(std::function<void(const CF2DRectF&)> fnDone) override { fnDone({}); }
    void OnActivateView(bool, QWidget*) override {}
    // One entry for each ShowArea call in order, so the size tells how often the tab was moved and
    // the last entry where to.
    std::vector<CF2DRectF> areas;
};

// Counts the sounds of all windows.
struct CSoundLog
{
    std::vector<qint64> times;  // ms since the log began
    // Started in SetUp before the player factory is installed; the times above mean nothing until
    // then.
    QElapsedTimer clock;
};

// Plays nothing and writes the moment of each call into a log that it does not own. The windows
// make their own players through the factory, so a common log is what lets a test count sounds
// over all of them.
class CFakePlayer : public IAlarmSoundPlayer
{
public:
    explicit CFakePlayer(CSoundLog* pLog) : m_pLog(pLog) {}
    void Play() override { m_pLog->times.push_back(m_pLog->clock.elapsed()); }

private:
    CSoundLog* m_pLog;
};

struct CDemoTracker
{
    // Zero means that no vehicle of this kind has been found yet; SetUp relies on it to take the
    // first one and to check that there was one.
    uint32_t nId = 0;
    QString strName;
    QString strPassword;
};

// A tracker record of version 7 from its layout, with the time of the last message and the state.
QByteArray TrackerRecord7(uint32_t nId, const QByteArray& password, int32_t tLast, uint32_t dwState)
{
    // The fields are appended without padding. The strings are a length byte and the bytes, so the
    // offsets after the password move with its length p: the last message time stands at 5 + p,
    // the state at 56 + p, and the record ends at 64 + p. A field added or dropped before the
    // state shifts it, and a cut record made from this one then breaks off elsewhere.
    QByteArray b;
    // Copies the four bytes as they lie in memory, so the record has the byte order of the machine
    // that runs the test.
    auto u32 = [&](uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
    auto str = [&](const QByteArray& s) {
        // One byte of length, so a string may have 255 bytes at most.
        b.append(char(s.size()));
        b.append(s);
    };
    u32(nId);
    str(password);
    u32(uint32_t(tLast));
    u32(uint32_t(tLast - 86400));   // first message
    str("");                        // comment
    u32(0);                         // two parameters
    u32(0);
    b.append(QByteArray(2, '\0'));  // minimum delay
    u32(0);                         // firm
    u32(0);                         // paid date
    u32(0);                         // flags: no extension
    u32(0);                         // firmware
    b.append(QByteArray(4, '\0'));
    u32(0);                         // two dates around 4 raw bytes
    u32(0);
    b.append(QByteArray(4, '\0'));
    u32(dwState);
    u32(0);                         // no extension record follows
    return b;
}

}  // namespace

// Runs the whole program for each test, with the web views, the sound player, the message boxes
// and the service's clock replaced. The replacements on CAlarmWarningDlg are static and outlive a
// test, so whatever SetUp or a test changes there has to be put back in TearDown.
class AlarmWindowTest : public DemoProgramTest
{
protected:
    void SetUp() override
    {
        DemoProgramTest::SetUp();
        EnsureTestApp<QApplication>("test_alarmpages");
        // Both web tabs shown, with probes for views.
        PrepareDemoWorkspace([](QSettings& ini) {
            ini.setValue(QStringLiteral("Orvo/Options"), QStringLiteral("0,0,1,1,250,100,0,0,1,1,0,1,1"));
        });
        // A fatal assertion in a called function leaves only that function, so the failure has to
        // be asked for here before the workspace is used.
        if (HasFatalFailure())
            return;
        for (const auto& v : m_vehicles)
        {
            const QJsonObject o = v.toObject();
            CDemoTracker t{uint32_t(o.value(QStringLiteral("id")).toInteger()), o.value(QStringLiteral("name")).toString(),
                           o.value(QStringLiteral("password")).toString()};
            // Any kind other than "phone" counts as a vehicle. The first of each kind is kept and
            // later ones are passed over.
            const bool bPhone = o.value(QStringLiteral("kind")).toString() == QStringLiteral("phone");
            if (bPhone && !m_phone.nId)
                m_phone = t;
            if (!bPhone && !m_rover.nId)
                m_rover = t;
        }
        ASSERT_NE(m_rover.nId, 0u);
        ASSERT_NE(m_phone.nId, 0u);

        m_pScript = std::make_unique<CDialogScript>();
        m_app = std::make_unique<COrvoApp>();
        InstallProgram(*m_app);
        // The hooks are taken into a local object, extended with the alarm windows and set again;
        // without the SetHooks call the addition would stay in the local object.
        CAppHooks hooks = m_app->GetHooks();
        InstallAlarmWarnings(hooks, *m_app);
        m_app->SetHooks(hooks);
        CMyTabView::CViewFactories views = m_app->GetViewFactories();
        // Both factories get the same function, so the probes land in one list in the order in
        // which the tabs are built. They have to be in place before InitInstance: the check for
        // two probes directly after it shows that the tabs are created there.
        for (auto* pFactory : {&views.fnOsm, &views.fnYandex})
            *pFactory = [this](QWidget* pParent) -> QWidget* {
                // The parent widget owns the probe; the list holds plain pointers that are good
                // only while the program's window lives.
                auto* p = new CProbeWebView(pParent);
                m_probes.push_back(p);
                return p;
            };
        m_app->SetViewFactories(views);
        m_sounds.clock.start();
        CAlarmWarningDlg::SetPlayerFactory([this] { return std::make_unique<CFakePlayer>(&m_sounds); });
        CAlarmWarningDlg::s_nSoundPeriodMs = 3000;
        // The progress bar runs to 200, so a step of 1 ms ends the wait in roughly 0.2 s, where
        // the 100 ms put back in TearDown would need about 20 s. Tests that must act during the
        // wait set a longer step.
        CAlarmWarningDlg::s_nWaitStepMs = 1;
        CAlarmWarningDlg::s_fnServerTime = nullptr;
        m_pSettings = std::make_unique<CScopedSettingsRecord>();
        QDir::setCurrent(Dir());
        // The boxes caught by the script are added to the failure text, since a start that fails
        // would otherwise leave no trace of what the program said.
        ASSERT_TRUE(m_app->InitInstance({QStringLiteral("/DoMon"), QStringLiteral("0")}))
            << m_pScript->Boxes().join(u'\n').toStdString();
        ASSERT_NE(m_app->GetGpsDb(), nullptr);
        ASSERT_EQ(m_probes.size(), 2u);
    }
    void TearDown() override
    {
        // The program goes first, while the player factory and the script it may still call exist.
        CloseProgram();
        // Objects given to deleteLater are removed only when their event is delivered, and no
        // event loop runs here, so the events are sent by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The factory holds a pointer to this fixture and must not outlast it.
        CAlarmWarningDlg::SetPlayerFactory(nullptr);
        CAlarmWarningDlg::s_nSoundPeriodMs = 3000;
        CAlarmWarningDlg::s_nWaitStepMs = 100;
        CAlarmWarningDlg::s_fnServerTime = nullptr;
        m_pScript.reset();
        m_pSettings.reset();
        DemoProgramTest::TearDown();
    }

    // Dereferences without a check; SetUp has already asserted that the database is there.
    CGpsDb& Db() { return *m_app->GetGpsDb(); }
    // Looks the vehicle up by its id on each call and gives null when it is gone. Prefer this to a
    // kept pointer once the engine has run, because a merge of the shared account can take the
    // vehicle out.
    CGpsRoverInfo* Rover() { return Db().FindRover(m_rover.nId); }
    CGpsRoverInfo* Phone() { return Db().FindPhone(m_phone.nId); }
    // The program keeps one map of windows for vehicles (true) and one for trackers (false), both
    // keyed by id. An id without an entry yields an empty guarded pointer, and the cast of null is
    // null, so null here means that no window is open.
    CAlarmWarningDlg* RoverWindow(uint32_t nId)
    {
        return qobject_cast<CAlarmWarningDlg*>(m_app->GetAlarmWarnings(true).value(nId).data());
    }
    CAlarmWarningDlg* PhoneWindow(uint32_t nId)
    {
        return qobject_cast<CAlarmWarningDlg*>(m_app->GetAlarmWarnings(false).value(nId).data());
    }
    // Uses local time and a two-digit year: 1797325200 becomes 15.12.26 12:00:00 in Moscow.
    static QString TimeText(int32_t t) { return CTime32(t).Format("%d.%m.%y %H:%M:%S"); }
    // What the service answers to command 17 for the vehicle.
    void SetTrackerState(int32_t tLast, uint32_t dwState)
    {
        // Replaces the stored record, so it can also be called in the middle of a wait to change
        // what the next fetch finds.
        s_gis->Control({{"op", "set_tracker_info"},
                        {"id", m_rover.nId},
                        {"version", 7},
                        {"record_hex", TrackerRecord7(m_rover.nId, m_rover.strPassword.toUtf8(), tLast, dwState).toHex().toStdString()}});
    }
    json TrackerCommands() { return s_gis->State()["tracker_commands"]; }
    // Counts over everything the service has logged, not since the last call. A test that wants a
    // difference takes the number before and after, or resets the service first.
    int InfoRequests()
    {
        int n = 0;
        // Entries without a summary or without a command are passed over; the default of 0 keeps
        // them from matching 17.
        for (const json& r : s_gis->Received())
            if (r.contains("summary") && r["summary"].value("command", 0) == 17)
                ++n;
        return n;
    }
    // The window of the vehicle, opened as an alarm record would open it.
    CAlarmWarningDlg* OpenRoverWindow(int32_t tAlarm = 1797325200)
    {
        // Goes straight to the program without the engine. If a window for the vehicle is already
        // open it is raised with its old text, so the time given here shows only in a new one.
        m_app->ShowAlarmWarning(Rover(), CTime32(tAlarm));
        CAlarmWarningDlg* p = RoverWindow(m_rover.nId);
        EXPECT_NE(p, nullptr);
        return p;
    }
    static QWidget* ProgressWindow()
    {
        // The progress window has no accessor, so it is found by the start of its title among the
        // visible top-level windows. Null means that no wait is running, which the probes use as
        // their signal.
        for (QWidget* p : QApplication::topLevelWidgets())
            if (p->isVisible() && p->windowTitle().startsWith(QStringLiteral("Ожидание связи с трекером")))
                return p;
        return nullptr;
    }
    // Runs the event loop while it waits, so timers, network replies and deferred deletions go on;
    // a plain sleep would stall them.
    static bool WaitFor(const std::function<bool()>& fn, int nMs = 30000) { return QTest::qWaitFor(fn, nMs); }

    std::unique_ptr<CDialogScript> m_pScript;
    std::unique_ptr<CScopedSettingsRecord> m_pSettings;
    std::vector<CProbeWebView*> m_probes;
    CSoundLog m_sounds;
    CDemoTracker m_rover, m_phone;
};

TEST_F(AlarmWindowTest, AlarmRecordFromTheServiceOpensTheWindowAndShowsTheVehicle)
{
    CGpsRoverInfo* pRover = Rover();
    ASSERT_NE(pRover, nullptr);
    // Hidden from the map first; the alarm shows it again.
    CGpsDlg* pPanel = m_app->GetGpsDlg();
    ASSERT_NE(pPanel, nullptr);
    CTreeCursor item = pPanel->View().FindNodeItem(pRover, {}, true);
    ASSERT_TRUE(item);
    pPanel->View().ShowRover(item, false);
    // Makes sure that the vehicle really is hidden; otherwise the check below that the alarm shows
    // it again would pass without the alarm doing anything.
    ASSERT_EQ(pRover->m_nCheck, 0);

    const int32_t tAlarm = int32_t(CTime32::GetCurrentTime().m_time);
    s_gis->Control({{"op", "queue_positions"},
                    {"id", m_rover.nId},
                    {"items", {{tAlarm, 0, int(CRoverMapDataItem::c_nAlarmKind), 1, 0}}}});
    Db().StartHttpEngine();
    ASSERT_TRUE(WaitFor([&] { return RoverWindow(m_rover.nId) != nullptr; }));
    // Stops the polling first, so that no further answer changes the tree or the map while they
    // are compared.
    Db().StopHttpEngine(true);

    CAlarmWarningDlg* pDlg = RoverWindow(m_rover.nId);
    // Looked up again, because the engine has been working on the database since the first pointer
    // was taken.
    pRover = Rover();
    EXPECT_TRUE(pDlg->isVisible());
    EXPECT_EQ(pDlg->windowTitle(), QStringLiteral("Активирована тревожная кнопка"));
    // The title bar must offer no close button, as that would be a way around the disabled button
    // in the window.
    EXPECT_FALSE(pDlg->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(pDlg->parentWidget(), m_app->GetMainWnd());
    EXPECT_EQ(pDlg->GetTextCtrl()->text(), QStringLiteral("ВНИМАНИЕ! Активирована тревожная кнопка для TC %1 (%2) %3")
                                               .arg(m_rover.nId)
                                               .arg(pRover->GetName(), TimeText(tAlarm)));
    EXPECT_FALSE(pDlg->GetCloseButton()->isEnabled());
    EXPECT_TRUE(pDlg->GetConfirmButton()->isEnabled());

    // The tree shows the vehicle again, the map is centred on it (40000 units across) and both
    // web tabs got the area of 0.02 degrees around it.
    EXPECT_NE(pRover->m_nCheck, 0);
    EXPECT_EQ(pPanel->View().FindNodeItem(pRover, {}, true).GetStateImage(), 2);
    int32_t x = 0, y = 0;
    float lon = 0, lat = 0;
    ASSERT_TRUE(pRover->GetMapPos(x, y));
    ASSERT_TRUE(pRover->GetGeoPos(lon, lat));
    const CMapRect rc = m_app->GetMapView()->GetController().GetViewRect();
    // The middle of the view is compared with the vehicle, with 200 units of play on a width of
    // 40000, or half a percent.
    EXPECT_NEAR(rc.x + rc.width / 2.0, x, 200.0);
    EXPECT_NEAR(rc.y + rc.height / 2.0, y, 200.0);
    // The shorter side is the one that must span 40000; the longer one depends on the shape of the
    // window. The play of 800 is 2 percent.
    EXPECT_NEAR(std::min(rc.width, rc.height), 40000, 800);
    for (CProbeWebView* pProbe : m_probes)
    {
        // Exactly one request per tab: none would leave the tab where it was, and two would mean
        // that the alarm was shown twice.
        ASSERT_EQ(pProbe->areas.size(), 1u);
        // The rectangle starts 0.01 degrees below the position on both axes and is 0.02 wide and
        // high, which puts the vehicle in its middle: a longitude of 37.60 gives 37.59 to 37.61.
        EXPECT_FLOAT_EQ(pProbe->areas[0].x, lon - 0.01f);
        EXPECT_FLOAT_EQ(pProbe->areas[0].y, lat - 0.01f);
        EXPECT_FLOAT_EQ(pProbe->areas[0].width, 0.02f);
        EXPECT_FLOAT_EQ(pProbe->areas[0].height, 0.02f);
    }
}

TEST_F(AlarmWindowTest, OneWindowPerVehicleAndPerTrackerUntilItIsClosed)
{
    // A minute apart, so the time at the end of the text tells which alarm a window was opened
    // for.
    const int32_t t1 = 1797325200, t2 = t1 + 60, t3 = t1 + 120;
    CAlarmWarningDlg* pDlg = OpenRoverWindow(t1);
    ASSERT_NE(pDlg, nullptr);
    const int nTimer = pDlg->GetSoundTimer();
    EXPECT_NE(nTimer, 0);
    // Becomes null when the window is really deleted, which the plain pointer cannot show.
    QPointer<CAlarmWarningDlg> first(pDlg);

    // A second alarm raises the open window: the same window, timer and text.
    m_app->ShowAlarmWarning(Rover(), CTime32(t2));
    EXPECT_EQ(RoverWindow(m_rover.nId), pDlg);
    EXPECT_EQ(pDlg->GetSoundTimer(), nTimer);
    EXPECT_TRUE(pDlg->GetTextCtrl()->text().endsWith(TimeText(t1)));
    EXPECT_EQ(m_app->GetMainWnd()->findChildren<CAlarmWarningDlg*>().size(), 1);

    // A tracker with the vehicle's id has its own window, "TP".
    CGpsRoverInfo* pPhone = Phone();
    ASSERT_NE(pPhone, nullptr);
    const uint32_t nPhoneId = pPhone->m_nID;
    // The tracker borrows the vehicle's id for a moment, so both windows have the same key and
    // only the separate maps keep them apart. The id is put back below, but the window stays filed
    // under the borrowed one, which is why it is looked up by the vehicle's id at the end.
    pPhone->m_nID = m_rover.nId;
    m_app->ShowAlarmWarning(pPhone, CTime32(t2));
    CAlarmWarningDlg* pPhoneDlg = PhoneWindow(m_rover.nId);
    ASSERT_NE(pPhoneDlg, nullptr);
    EXPECT_NE(pPhoneDlg, pDlg);
    EXPECT_EQ(pPhoneDlg->GetTextCtrl()->text(),
              QStringLiteral("ВНИМАНИЕ! Активирована тревожная кнопка для TP %1 (%2) %3")
                  .arg(m_rover.nId)
                  .arg(pPhone->GetName(), TimeText(t2)));
    pPhone->m_nID = nPhoneId;

    // Close is refused until the first confirmation; then it removes the window.
    pDlg->GetCloseButton()->click();
    // Escape closes a Qt dialog by default, whatever state its buttons are in, so it needs a
    // refusal of its own.
    QTest::keyClick(pDlg, Qt::Key_Escape);
    EXPECT_EQ(RoverWindow(m_rover.nId), pDlg);
    // State 0 means that nothing is left to confirm, so the click ends without a command and
    // without the wait.
    SetTrackerState(t1, 0);
    pDlg->GetConfirmButton()->click();
    EXPECT_EQ(m_pScript->Boxes(), QStringList{QStringLiteral("Прием сигнала тревоги уже подтвержден")});
    EXPECT_TRUE(pDlg->GetCloseButton()->isEnabled());
    EXPECT_EQ(pDlg->GetSoundTimer(), 0);
    pDlg->GetCloseButton()->click();
    // The entry leaves the map during the click, while the widget itself is deleted later from the
    // event loop; hence the wait on the guarded pointer below.
    EXPECT_EQ(RoverWindow(m_rover.nId), nullptr);
    EXPECT_FALSE(m_app->GetAlarmWarnings(true).contains(m_rover.nId));
    ASSERT_TRUE(WaitFor([&] { return first.isNull(); }));

    // The next alarm opens a new window with its own time.
    CAlarmWarningDlg* pNew = OpenRoverWindow(t3);
    ASSERT_NE(pNew, nullptr);
    EXPECT_TRUE(pNew->GetTextCtrl()->text().endsWith(TimeText(t3)));
    EXPECT_EQ(PhoneWindow(m_rover.nId), pPhoneDlg);
}

TEST_F(AlarmWindowTest, TextsForAVehicleATrackerAndAnUnknownId)
{
    const int32_t t = 1797325200;  // 15.12.26 12:00:00 in Moscow
    struct Case
    {
        uint32_t nId;
        // Chooses the database list that is searched and also the letters in the text, TC for true
        // and TP for false.
        bool bRover;
        QString text;
    } cases[] = {
        {m_rover.nId, true,
         QStringLiteral("ВНИМАНИЕ! Активирована тревожная кнопка для TC %1 (%2) 15.12.26 12:00:00").arg(m_rover.nId).arg(Rover()->GetName())},
        {m_phone.nId, false,
         QStringLiteral("ВНИМАНИЕ! Активирована тревожная кнопка для TP %1 (%2) 15.12.26 12:00:00").arg(m_phone.nId).arg(Phone()->GetName())},
        // A vehicle id looked up among the trackers is unknown.
        {m_rover.nId, false, QStringLiteral("ВНИМАНИЕ! Активирована тревожная кнопка для TP 15.12.26 12:00:00")},
        {999999, true, QStringLiteral("ВНИМАНИЕ! Активирована тревожная кнопка для TC 15.12.26 12:00:00")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text.toStdString());
        for (CProbeWebView* p : m_probes)
            p->areas.clear();
        // Built on the stack and not through the program, so it is not entered in the program's
        // maps and goes away at the end of each case. The services, the database and the source
        // must be set before show.
        CAlarmWarningDlg dlg;
        dlg.SetServices(m_app.get());
        dlg.SetDb(&Db());
        dlg.SetSource(c.nId, c.bRover, CTime32(t));
        dlg.show();
        EXPECT_EQ(dlg.GetTextCtrl()->text(), c.text);
        EXPECT_EQ(dlg.GetText(), c.text);
        // Nothing is moved for an unknown vehicle.
        const bool bKnown = c.text.contains(u'(');
        for (CProbeWebView* p : m_probes)
            EXPECT_EQ(p->areas.size(), bKnown ? 1u : 0u);
        // Without a node the confirmation sends nothing.
        if (!bKnown)
        {
            m_pScript->ClearBoxes();
            dlg.GetConfirmButton()->click();
            EXPECT_EQ(m_pScript->Boxes(), QStringList{QStringLiteral("Ровер не найден в локальной базе данных. Подтверждение "
                                                                     "приема сигнала тревоги невозможно")});
            // Holds for the whole test, since the known cases never press the button.
            EXPECT_EQ(InfoRequests(), 0);
        }
    }
}

TEST_F(AlarmWindowTest, SoundRepeatsOnItsPeriodUntilConfirmed)
{
    // Set before the window is opened, because opening it starts the timer.
    CAlarmWarningDlg::s_nSoundPeriodMs = 40;
    // Taken before the opening, so the measured gaps can only come out longer than the real ones.
    // With a period of 40 ms and 5 percent of play, the first sound may come after 38 ms and the
    // fourth after 152 ms.
    const qint64 tStart = m_sounds.clock.elapsed();
    CAlarmWarningDlg* pDlg = OpenRoverWindow();
    ASSERT_NE(pDlg, nullptr);
    ASSERT_TRUE(WaitFor([&] { return m_sounds.times.size() >= 4; }));
    // The n-th sound n periods after opening at the earliest (a coarse timer may come 5 % early;
    // late ones catch up).
    for (size_t i = 0; i < m_sounds.times.size(); i++)
        EXPECT_GE(m_sounds.times[i] - tStart, qint64((i + 1) * 40 * 0.95)) << i;
    SetTrackerState(1797325200, 0);
    pDlg->GetConfirmButton()->click();
    EXPECT_EQ(pDlg->GetSoundTimer(), 0);
    const size_t nAfter = m_sounds.times.size();
    // Five periods long, so a timer that was still running would have added sounds.
    QTest::qWait(200);
    EXPECT_EQ(m_sounds.times.size(), nAfter);
}

// ---- the confirmation against commands 17 and 18

TEST_F(AlarmWindowTest, ConfirmationByTheTrackersState)
{
    const int32_t tLast = 1797325200;
    struct Case
    {
        const char* name;
        uint32_t dwState;
        // Seconds from the last message to the service's clock. From 20 upwards the tracker counts
        // as silent, and the message gives the age in minutes and seconds: 95 is 1 and 35. Below
        // that, negative ages included, the dialog waits for the tracker.
        int nAge;
        QStringList boxes;
        // The command is sent in the silent cases too; only a state of 0 keeps it back.
        int nSent;
        // One fetch before the decision, and a second one only when the wait has run to its end.
        int nFetches;
    } cases[] = {
        {"already confirmed", 0, 5, {QStringLiteral("Прием сигнала тревоги уже подтвержден")}, 0, 1},
        {"silent for 95 s",
         4,
         95,
         {QStringLiteral("Последнее сообщение от трекера было получено 1 минут 35 секунд назад. Трекер может быть неактивен. "
                         "Подтверждение приема сигнала тревоги будет отправлено, когда трекер выйдет на связь.")},
         1,
         1},
        {"silent for exactly 20 s",
         4,
         20,
         {QStringLiteral("Последнее сообщение от трекера было получено 0 минут 20 секунд назад. Трекер может быть неактивен. "
                         "Подтверждение приема сигнала тревоги будет отправлено, когда трекер выйдет на связь.")},
         1,
         1},
        {"online, still pending after the wait",
         4,
         5,
         {QStringLiteral("За истекший период трекер на связь не вышел. Комманда подтверждение приема сигнала тревоги будет "
                         "отправлена, когда трекер выйдет на связь.")},
         1,
         2},
        {"a last message ahead of the service's clock",
         4,
         -30,
         {QStringLiteral("За истекший период трекер на связь не вышел. Комманда подтверждение приема сигнала тревоги будет "
                         "отправлена, когда трекер выйдет на связь.")},
         1,
         2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Empties the service's log, so the counts below are those of this case alone. The tracker
        // is added again after it with its password.
        s_gis->Control({{"op", "reset"}});
        s_gis->Control({{"op", "add_tracker"}, {"id", m_rover.nId}, {"password", m_rover.strPassword.toStdString()}});
        SetTrackerState(tLast, c.dwState);
        m_pScript->ClearBoxes();
        CAlarmWarningDlg::s_fnServerTime = [&] { return CTime32(tLast + c.nAge); };
        CAlarmWarningDlg* pDlg = OpenRoverWindow();
        ASSERT_NE(pDlg, nullptr);
        // The click returns only when the whole exchange is over, any wait included, so the boxes
        // and counts can be checked right after it.
        pDlg->GetConfirmButton()->click();
        EXPECT_EQ(m_pScript->Boxes(), c.boxes);
        const json commands = TrackerCommands();
        ASSERT_EQ(int(commands.size()), c.nSent);
        if (c.nSent)
        {
            EXPECT_EQ(commands[0]["tracker_id"], m_rover.nId);
            EXPECT_EQ(commands[0]["code"], 4);
            EXPECT_EQ(commands[0]["argument"], 0);
        }
        EXPECT_EQ(InfoRequests(), c.nFetches);
        // Shows that the dialog kept the record it fetched and did not only read the state from
        // it.
        EXPECT_EQ(pDlg->GetInfo().LastEpoch.m_time, tLast);
        // Whatever the outcome: the sound ends, both buttons work, the window stays.
        EXPECT_TRUE(pDlg->GetCloseButton()->isEnabled());
        EXPECT_TRUE(pDlg->GetConfirmButton()->isEnabled());
        EXPECT_EQ(pDlg->GetSoundTimer(), 0);
        EXPECT_TRUE(pDlg->isVisible());
        // Without this the next case would raise the same window, with its sound already ended,
        // instead of opening a new one.
        pDlg->GetCloseButton()->click();
    }
}

TEST_F(AlarmWindowTest, WaitEndsWithTheStateFetchedOnceAndButtonsHeld)
{
    const int32_t tLast = 1797325200;
    SetTrackerState(tLast, 4);
    CAlarmWarningDlg::s_fnServerTime = [&] { return CTime32(tLast + 5); };
    // About a second for the 200 steps, which leaves the probe time to catch the bar on its way.
    CAlarmWarningDlg::s_nWaitStepMs = 5;
    CAlarmWarningDlg* pDlg = OpenRoverWindow();
    ASSERT_NE(pDlg, nullptr);
    bool bSeen = false;
    // Stays at -1 if the probe never caught the wait, so it cannot be taken for a count.
    int nFetchesDuring = -1;
    // While the bar runs: both buttons are disabled, nothing has been fetched again, and the
    // tracker meanwhile carries the confirmation out.
    QTimer probe;
    // The click below does not return until the wait is over, but the wait runs the event loop, so
    // this timer still fires and can look at the windows from inside it.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        QWidget* pProgress = ProgressWindow();
        if (!pProgress || bSeen)
            return;
        auto* pBar = pProgress->findChild<QProgressBar*>();
        // Acts only once the bar has reached 10 of 200, when the wait is clearly under way and the
        // earlier steps are done.
        if (!pBar || pBar->value() < 10)
            return;
        bSeen = true;
        EXPECT_EQ(pBar->maximum(), 200);
        EXPECT_FALSE(pDlg->GetConfirmButton()->isEnabled());
        EXPECT_FALSE(pDlg->GetCloseButton()->isEnabled());
        EXPECT_TRUE(m_app->GetGpsDlg()->IsBusy());
        nFetchesDuring = InfoRequests();
        EXPECT_EQ(TrackerCommands().size(), 1u);
        // From here the service reports nothing pending; the dialog can learn of it only through
        // its fetch after the wait.
        SetTrackerState(tLast + 10, 0);
    });
    probe.start(1);
    pDlg->GetConfirmButton()->click();
    probe.stop();
    EXPECT_TRUE(bSeen);
    EXPECT_EQ(nFetchesDuring, 1);
    // One before the command and one after the wait, although the tracker had answered long before
    // the bar was full: the state is not polled in between.
    EXPECT_EQ(InfoRequests(), 2);
    EXPECT_EQ(m_pScript->Boxes(), QStringList{QStringLiteral("Прием сигнала тревоги подтвержден")});
    EXPECT_EQ(ProgressWindow(), nullptr);
    EXPECT_TRUE(pDlg->GetConfirmButton()->isEnabled());
    EXPECT_TRUE(pDlg->GetCloseButton()->isEnabled());
    EXPECT_FALSE(m_app->GetGpsDlg()->IsBusy());
}

TEST_F(AlarmWindowTest, CancelDuringTheWait)
{
    const int32_t tLast = 1797325200;
    SetTrackerState(tLast, 4);
    CAlarmWarningDlg::s_fnServerTime = [&] { return CTime32(tLast + 1); };
    // About four seconds in all, so the cancel comes well before the bar is full.
    CAlarmWarningDlg::s_nWaitStepMs = 20;
    CAlarmWarningDlg* pDlg = OpenRoverWindow();
    ASSERT_NE(pDlg, nullptr);
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (QWidget* pProgress = ProgressWindow())
            if (auto* pCancel = pProgress->findChild<QPushButton*>(); pCancel && pCancel->isVisible())
            {
                // Stopped before the click, so that a further tick cannot press the button a
                // second time.
                probe.stop();
                pCancel->click();
            }
    });
    probe.start(1);
    pDlg->GetConfirmButton()->click();
    EXPECT_EQ(m_pScript->Boxes(), QStringList{QStringLiteral("Ожидание связи с трекером прервано. Комманда будет отправлена "
                                                             "трекеру, как только он выйдет на связь")});
    // The command went out before the wait began, and cancelling does not take it back.
    EXPECT_EQ(TrackerCommands().size(), 1u);
    // Cancelling leaves out the second fetch.
    EXPECT_EQ(InfoRequests(), 1);
    EXPECT_EQ(ProgressWindow(), nullptr);
    EXPECT_TRUE(pDlg->GetCloseButton()->isEnabled());
}

TEST_F(AlarmWindowTest, FailedFetchesAreReported)
{
    const int32_t tLast = 1797325200;
    CAlarmWarningDlg::s_fnServerTime = [&] { return CTime32(tLast + 5); };
    CAlarmWarningDlg* pDlg = OpenRoverWindow();
    ASSERT_NE(pDlg, nullptr);
    // Before sending: the service knows no record; nothing is sent and no "already confirmed".
    pDlg->GetConfirmButton()->click();
    // The service's own message may come first, so only the last box is compared.
    ASSERT_GE(m_pScript->Boxes().size(), 1);
    EXPECT_EQ(m_pScript->Boxes().back(), QStringLiteral("Не удалось проверить регистрационные данные трекера."));
    EXPECT_FALSE(m_pScript->Boxes().contains(QStringLiteral("Прием сигнала тревоги уже подтвержден")));
    EXPECT_TRUE(TrackerCommands().empty());
    EXPECT_TRUE(pDlg->GetCloseButton()->isEnabled());

    // A damaged record (cut before its state) is no state either.
    m_pScript->ClearBoxes();
    // The state begins at byte 56 plus the length of the password, so 40 bytes always end before
    // it, whatever the password.
    const QByteArray cut = TrackerRecord7(m_rover.nId, m_rover.strPassword.toUtf8(), tLast, 4).left(40);
    s_gis->Control({{"op", "set_tracker_info"}, {"id", m_rover.nId}, {"version", 7}, {"record_hex", cut.toHex().toStdString()}});
    pDlg->GetConfirmButton()->click();
    ASSERT_GE(m_pScript->Boxes().size(), 1);
    EXPECT_EQ(m_pScript->Boxes().back(), QStringLiteral("Не удалось проверить регистрационные данные трекера."));
    EXPECT_TRUE(TrackerCommands().empty());
    // The record must be taken over whole or not at all. The last message time lies near the
    // start, so with a short password it is still in the cut bytes, and a reader that filled the
    // fields as it went would leave it here.
    EXPECT_EQ(pDlg->GetInfo().State, 0u);
    EXPECT_EQ(pDlg->GetInfo().LastEpoch.m_time, 0);  // the record as it stood

    // After the wait: the command went out; the second fetch fails.
    m_pScript->ClearBoxes();
    SetTrackerState(tLast, 4);
    CAlarmWarningDlg::s_nWaitStepMs = 1;
    QTimer probe;
    // The refusal is set only when the progress window is up. By then the first fetch has
    // succeeded, so it strikes the second one.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (ProgressWindow())
        {
            probe.stop();
            s_gis->Control({{"op", "fault"}, {"kind", "refuse"}, {"command", 17}, {"message", "Нет ответа"}});
        }
    });
    probe.start(1);
    pDlg->GetConfirmButton()->click();
    // Both texts in this order: first the message that came with the refusal, then the dialog's
    // own.
    EXPECT_EQ(m_pScript->Boxes(),
              (QStringList{QStringLiteral("Нет ответа"), QStringLiteral("Не удалось проверить регистрационные данные трекера.")}));
    EXPECT_EQ(TrackerCommands().size(), 1u);
    EXPECT_EQ(ProgressWindow(), nullptr);
}

namespace {

// The shared account's operations over one stored "firms.gps", in the process.
class CFirmsAccountService : public IGpsAccountService
{
public:
    bool LoadAccount(QString& strError, bool, const QString&, const QString&, CGpsDb* pTarget, CGpsDb* pConnection) override
    {
        try
        {
            // A new file over the stored bytes for each call, so a repeated load starts at the
            // beginning again.
            CQelMemFile file(firms, 0);
            CQelArchive ar(&file, CQelArchive::load);
            pTarget->Serialize(ar, nullptr, pTarget != pConnection);
        }
        catch (const CArchiveException&)
        {
            strError = QStringLiteral("damaged");
            return false;
        }
        // Gives the loaded database the service's revision, so that it matches what
        // GetAccountVersion reports.
        pTarget->GetShareInfo()->m_nRevision = nRevision;
        return true;
    }
    bool SaveAccount(QString& strError, bool, const QString&, const QString&, CGpsDb*) override
    {
        // Refuses to save, so nothing the program does can change the stored account behind the
        // test.
        strError = QStringLiteral("read only");
        return false;
    }
    int GetAccountVersion(QString&, CGpsDb*) override { return int(nRevision); }

    QByteArray firms;
    // Raising this is how the test announces a change of the account.
    uint32_t nRevision = 1;
};

QByteArray StoreDb(CGpsDb& db)
{
    CQelMemFile file(1024);
    CQelArchive ar(&file, CQelArchive::store);
    db.Serialize(ar, nullptr, true);
    // Closed before the bytes are taken, so that nothing the archive still holds back is missing
    // from them.
    ar.Close();
    return file.GetData();
}

}  // namespace

TEST_F(AlarmWindowTest, MergeArrivingDuringTheWaitIsAppliedAfterTheExchange)
{
    // The service's copy of the shared account without the vehicle: the workspace's own
    // database with the vehicle taken out.
    CFirmsAccountService service;
    {
        // A separate database filled from stored bytes, so taking the vehicle out does not touch
        // the one the program is using.
        CGpsDb copy(nullptr, nullptr);
        CQelMemFile file(StoreDb(Db()), 0);
        CQelArchive ar(&file, CQelArchive::load);
        copy.Serialize(ar, nullptr, true);
        CGpsRoverInfo* pGone = copy.FindRover(m_rover.nId);
        ASSERT_NE(pGone, nullptr);
        // The parent is asked for its children by index because RemoveChild takes an index and not
        // the node.
        CGpsNode* pGroup = pGone->m_pParent;
        for (int i = 0; i < pGroup->GetChildCount(); i++)
            if (pGroup->GetChild(i) == pGone)
                pGroup->RemoveChild(i, &copy);
        ASSERT_EQ(copy.FindRover(m_rover.nId), nullptr);
        service.firms = StoreDb(copy);
    }
    SetGpsAccountService(&service);
    // Declared after the service and so destroyed before it, also when an assertion leaves the
    // test early. The program therefore never keeps a pointer to a service that is gone.
    struct CRestore
    {
        ~CRestore()
        {
            theSettings.m_values.sharing.bSharedAccount = false;
            InstallGpsAccountService();
        }
    } restore;
    CGpsShareLogInfo* pShare = Db().GetShareInfo();
    ASSERT_NE(pShare, nullptr);
    pShare->m_bShared = true;
    pShare->m_strAccount = QStringLiteral("org");
    pShare->m_strAccountPassword = QStringLiteral("secret");
    // Equal revisions mean no change, so the engine starts quietly and the merge comes only when
    // the probe raises the number.
    service.nRevision = pShare->m_nRevision;  // nothing to load yet
    theSettings.m_values.sharing.bSharedAccount = true;

    const int32_t tLast = 1797325200;
    SetTrackerState(tLast, 4);
    CAlarmWarningDlg::s_fnServerTime = [&] { return CTime32(tLast + 5); };
    // About two seconds of waiting, enough for the engine to poll several times.
    CAlarmWarningDlg::s_nWaitStepMs = 10;
    CAlarmWarningDlg* pDlg = OpenRoverWindow();
    ASSERT_NE(pDlg, nullptr);
    // Runs on during the click below, since the dialog's wait keeps the event loop going.
    Db().StartHttpEngine();

    auto mapPolls = [&] {
        int n = 0;
        for (const json& r : s_gis->Received())
            if (r.value("method", "") == "GisPipe3")
                ++n;
        return n;
    };
    int nPollsAtChange = -1, nPollsSeen = 0;
    bool bGoneDuringWait = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!ProgressWindow())
            return;
        if (nPollsAtChange < 0)
        {
            // The account changes on the service while the dispatcher waits.
            nPollsAtChange = mapPolls();
            // One above the revision the program holds, which makes the account look newer and
            // calls for a load.
            service.nRevision = pShare->m_nRevision + 1;
        }
        nPollsSeen = mapPolls() - nPollsAtChange;
        // Once true it stays true, so a vehicle missing at a single tick is not forgotten by a
        // later one.
        bGoneDuringWait = bGoneDuringWait || Db().FindRover(m_rover.nId) == nullptr;
    });
    probe.start(20);
    pDlg->GetConfirmButton()->click();
    probe.stop();
    // Without polls during the wait the vehicle would still be there simply because nobody had
    // asked; two or more show that the merge was held back.
    EXPECT_GE(nPollsSeen, 2) << "the engine kept polling during the wait";
    EXPECT_FALSE(bGoneDuringWait);
    EXPECT_EQ(m_pScript->Boxes(), QStringList{QStringLiteral("За истекший период трекер на связь не вышел. Комманда "
                                                             "подтверждение приема сигнала тревоги будет отправлена, когда "
                                                             "трекер выйдет на связь.")});

    // Once the exchange is over the merge goes through; the window finds no vehicle any more.
    ASSERT_TRUE(WaitFor([&] { return Db().FindRover(m_rover.nId) == nullptr; }));
    m_pScript->ClearBoxes();
    // Taken before the click, because the log already holds the fetches of the first confirmation.
    const int nFetches = InfoRequests();
    pDlg->GetConfirmButton()->click();
    EXPECT_EQ(m_pScript->Boxes(), QStringList{QStringLiteral("Ровер не найден в локальной базе данных. Подтверждение приема "
                                                             "сигнала тревоги невозможно")});
    EXPECT_EQ(InfoRequests(), nFetches);
    Db().StopHttpEngine(true);
    pShare->m_bShared = false;
}

TEST(AlarmSound, TheProgramCarriesAOneSecondStereoWave)
{
    // A path in the Qt resources, so the test also fails when the sound has not been built into
    // the program.
    QFile file(QStringLiteral(":/sounds/Alarm.wav"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray wav = file.readAll();
    // The size of the plain header: 12 bytes of RIFF, 24 of format and 8 before the samples. The
    // fixed offsets below read inside it, so this must hold first.
    ASSERT_GE(wav.size(), 44);
    auto u16 = [&](int at) { return qFromLittleEndian<quint16>(wav.constData() + at); };
    auto u32 = [&](int at) { return qFromLittleEndian<quint32>(wav.constData() + at); };
    EXPECT_EQ(wav.mid(0, 4), "RIFF");
    // RIFF counts the bytes after its own first eight.
    EXPECT_EQ(u32(4), quint32(wav.size() - 8));
    EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(u16(20), 1);      // PCM
    EXPECT_EQ(u16(22), 2);      // channels
    EXPECT_EQ(u32(24), 44100u);
    EXPECT_EQ(u16(34), 16);     // bits per sample
    // Finding the data here means that the format block has its shortest form and no other block
    // stands before the samples.
    EXPECT_EQ(wav.mid(36, 4), "data");
    const quint32 nData = u32(40);
    EXPECT_EQ(nData, quint32(wav.size() - 44));
    // Two channels of two bytes make 4 bytes a frame, so a second is 176400 bytes and the play of
    // 0.05 allows 167580 to 185220.
    EXPECT_NEAR(nData / (44100.0 * 4), 1.0, 0.05);  // seconds
    // Not silence.
    int nLoud = 0;
    // Steps through the samples of both channels in turn; the bound leaves out an odd last byte.
    // Loud means beyond 8000 in either direction, about a quarter of the full range of 16 bits.
    for (int i = 44; i + 2 <= wav.size(); i += 2)
        nLoud += std::abs(qint16(u16(i))) > 8000;
    EXPECT_GT(nLoud, 1000);
}
