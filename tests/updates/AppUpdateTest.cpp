// Updates from the application object, end to end: a demo workspace, the fake version server and
// the fake service. The check starts from the tree panel's timer, prepares what the list offers
// for the open area, the question is answered, the updater that the program carries (the real
// one) replaces the program once this process has "ended" and starts it again; the same for a
// program the service pushes; a new names dictionary of area 3 lands in area 3. And a crash
// report of the last run reaches the service at the next start.

#include "UpdateTestSupport.h"

#include "core/Log.h"
#include "mapcontent/GeoDict.h"
#include "shell/AppSettings.h"
#include "shell/GpsDlg.h"
#include "shell/MainFrame.h"
#include "shell/OrvoApp.h"
#include "support/DemoProgramTest.h"
#include "support/TestApp.h"
#include "trackdb/GpsDb.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QThread>

#include <sys/stat.h>

using nlohmann::json;

namespace {

// The running program's version (compiled in) and one newer.
const QString c_strRunning = QStringLiteral("%1.%2.%3.%4").arg(ORVO_VERSION_MAJOR).arg(ORVO_VERSION_MINOR).arg(ORVO_VERSION_PATCH).arg(ORVO_VERSION_BUILD);
const QString c_strNewer = QStringLiteral("%1.%2.%3.%4").arg(ORVO_VERSION_MAJOR).arg(ORVO_VERSION_MINOR).arg(ORVO_VERSION_PATCH + 1).arg(ORVO_VERSION_BUILD);

// Runs the event loop of the calling thread until pred holds, so timers and queued calls are
// delivered while the test waits. The predicate is tested before the clock, so a condition that
// already holds returns true at once. On timeout it returns false, which callers turn into a fatal
// failure. The limit is looked at only between rounds, so a slow event handler can overrun it.
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred())
    {
        if (timer.elapsed() > timeoutMs)
            return false;
        // processEvents() returns at once when nothing is pending; the short sleep after it keeps
        // the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace

// Fixture that plays an installed program in the workspace directory. SetUp writes the program
// file and its version and installs two hooks, one gathering box texts and one starting the
// updater. A test then drives m_app until its window closes and calls EndAndWaitForRestart, which
// lets the updater finish its work.
class AppUpdateTest : public DemoProgramTestOver<FakeFilesTest>
{
protected:
    void SetUp() override
    {
        FakeFilesTest::SetUp();
        EnsureTestApp<QApplication>("test_updates");
        // The program gets the public half of m_keys as hex, the pair PutSignedProgram signs with.
        // Both settings must be in place before InitInstance.
        PrepareDemoWorkspace([&](QSettings& ini) {
            ini.setValue(QStringLiteral("Orvo/VerServer"), s_fake->Server());
            ini.setValue(QStringLiteral("ServiceKeys/UpdateKey"), QString::fromLatin1(m_keys.pub.toHex()));
        });
        // A failed ASSERT inside a helper leaves only that helper, so SetUp has to stop here by
        // itself.
        if (HasFatalFailure())
            return;
        // The installed program: a stand-in of the running version that shows its restart.
        WriteFileBytes(Path(QStringLiteral("Orvo")), c_standInProgram);
        QFile::setPermissions(Path(QStringLiteral("Orvo")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        WriteFileBytes(Path(QStringLiteral("Orvo.version")), c_strRunning.toLatin1() + "\n");

        // Tests compare the whole list of gathered texts, so an extra box fails them just as a
        // missing one does. The hook captures this and has to be removed before the fixture goes
        // away.
        SetMessageBoxHook([this](const QString& text, const QString&) {
            // The installer's boxes come on the UI thread.
            EXPECT_EQ(QThread::currentThread(), qApp->thread()) << text.toStdString();
            m_boxes << text;
        });
        // This process goes on running the test: the updater waits for a stand-in of it that
        // the test ends once the main window has closed.
        m_ending.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        // processId() is 0 until the process has started, and the updater hook below passes that
        // id on.
        ASSERT_TRUE(m_ending.waitForStarted());
        m_app = std::make_unique<COrvoApp>();
        SetApp(m_app.get());
        // Records the command line as the program built it, then starts the real updater with
        // another process id. With "/pid 4321" from the program, m_updater keeps 4321 while the
        // updater gets the id of m_ending. Without the swap it would wait for the test process
        // itself.
        m_app->SetStartUpdaterHook([this](const QString& program, const QStringList& args, const QString& dir) {
            m_updater = QStringList{program} + args;
            QStringList a = args;
            const qsizetype at = a.indexOf(QStringLiteral("/pid"));
            // The bound check leaves the arguments alone when "/pid" is the last one and has no
            // value after it.
            if (at >= 0 && at + 1 < a.size())
                a[at + 1] = QString::number(m_ending.processId());
            return QProcess::startDetached(program, a, dir);
        });
        // From here on relative paths in this process resolve inside the workspace.
        QDir::setCurrent(Dir());
    }

    // The program is closed while the box hook is still set, so a box raised during closing is
    // still gathered.
    void TearDown() override
    {
        CloseProgram();
        // Tests that reached the restart have already ended this process; after an early failure,
        // or when no updater was started, it is still sleeping.
        if (m_ending.state() != QProcess::NotRunning)
        {
            m_ending.kill();
            m_ending.waitForFinished(5000);
        }
        SetMessageBoxHook(nullptr);
        DemoProgramTestOver::TearDown();
    }

    // Publishes a program zip and, beside it, a ".sig" file. The signature is made over the bytes
    // PutZip returns, which are those the server built; signing a zip packed separately here could
    // give a mismatch.
    void PutSignedProgram(const std::string& path, const QString& version)
    {
        // Mode 0755 is stored for Orvo so that the unpacked program can be started; a test checks
        // the execute bit after the install.
        const QByteArray zip = s_fake->PutZip(path, {{"Orvo", c_standInProgram}, {"Orvo.version", version.toStdString() + "\n"}},
                                              {{"Orvo", 0755}});
        s_fake->Put(path + ".sig", m_keys.Sign(zip));
    }
    // A main window that no longer exists counts as closed too. The same holds before one is
    // created, so this is of use only after InitInstance.
    bool WindowClosed() const { return !m_app->GetMainWnd() || !m_app->GetMainWnd()->isVisible(); }
    // Ends the stand-in of this process; the updater goes on, and the program it starts writes
    // what it was started with.
    QString EndAndWaitForRestart()
    {
        // Waiting after the kill also reaps the child; until then its id would still exist as a
        // zombie.
        m_ending.kill();
        m_ending.waitForFinished(5000);
        // An empty result means that no restart was seen, and it fails the caller's comparison.
        if (!WaitForFile(Path(QStringLiteral("restarted.txt"))))
            return QString();
        return QString::fromUtf8(ReadFileBytes(Path(QStringLiteral("restarted.txt"))));
    }
    // The full command line, program first, as the hook recorded it. The id is that of the test
    // process because recording comes before the swap. With bReplace one "/f" pair follows for
    // each of the two files in the program zip; without it the updater only restarts.
    QStringList ExpectedUpdaterArgs(bool bReplace) const
    {
        QStringList l{Path(QStringLiteral("Trosel")), QStringLiteral("/rd"), Path(QStringLiteral("NewVer")), QStringLiteral("/ld"),
                      Dir(), QStringLiteral("/db"), QStringLiteral("area3"), QStringLiteral("/pid"),
                      QString::number(QCoreApplication::applicationPid())};
        if (bReplace)
            l << QStringLiteral("/f") << QStringLiteral("Orvo") << QStringLiteral("/f") << QStringLiteral("Orvo.version");
        return l;
    }

    TestKeyPair m_keys;
    // Stands for the process whose end the updater waits for.
    QProcess m_ending;
    QStringList m_boxes;
    // Updater program and arguments before the id swap; empty as long as no updater was started.
    QStringList m_updater;
};

// The version page lists only Orvo, so the program is the one update on offer, and the area's own
// file is logged as having no remote version.
TEST_F(AppUpdateTest, CheckedProgramIsInstalledByTheUpdaterAndRestarted)
{
    s_fake->Put("/Versions.htm", QStringLiteral("<p>Orvo=\"%1\"</p>").arg(c_strNewer).toUtf8());
    PutSignedProgram("/Orvo.zip", c_strNewer);
    ASSERT_TRUE(m_app->InitInstance({})) << m_boxes.join(u'\n').toStdString();
    ASSERT_NE(GetGpsDlg(), nullptr);
    // The tree panel's one-time check timer.
    GetGpsDlg()->OnTimer(3);
    // The download, the box and the updater start all happen while events are pumped; the closed
    // window marks the end of that chain.
    ASSERT_TRUE(PumpUntil([&] { return WindowClosed(); })) << Log().toStdString();
    EXPECT_EQ(m_boxes, QStringList({QStringLiteral("Новая версия программы загружена и готова к установке.")}));
    EXPECT_EQ(m_updater, ExpectedUpdaterArgs(true));
    // The open area's components were asked for.
    EXPECT_TRUE(Log().contains(QStringLiteral("Cannot find remote version for area3.g2n")));
    // Another area must not be looked up, since only the open one is checked.
    EXPECT_FALSE(Log().contains(QStringLiteral("area1")));

    // canonicalPath() resolves links in the workspace path, to match the directory that the
    // restarted program wrote down.
    EXPECT_EQ(EndAndWaitForRestart(), QDir(Dir()).canonicalPath() + QStringLiteral("|area3|/NewVer")) << Log().toStdString();
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("Orvo"))), QByteArray(c_standInProgram));
    // The old and the new Orvo have identical bytes here, so it is the version file that shows the
    // replacement took place.
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("Orvo.version"))), c_strNewer.toLatin1() + "\n");
    EXPECT_TRUE(QFileInfo(Path(QStringLiteral("Orvo"))).isExecutable());
}

TEST_F(AppUpdateTest, ProgramPushedByTheServiceIsInstalledByTheUpdaterAndRestarted)
{
    PutSignedProgram("/Orvo-next.zip", c_strNewer);
    // The command is queued before the engine starts, so it is already waiting when the program
    // first contacts the service.
    s_gis->Control({{"op", "queue_command"}, {"kind", 6}, {"texts", {"Orvo-next.zip"}}});
    ASSERT_TRUE(m_app->InitInstance({})) << m_boxes.join(u'\n').toStdString();
    m_app->GetGpsDb()->StartHttpEngine();
    ASSERT_TRUE(PumpUntil([&] { return WindowClosed(); })) << Log().toStdString();
    EXPECT_EQ(m_boxes, QStringList({QStringLiteral("Новая версия программы загружена и готова к установке.")}));
    EXPECT_EQ(m_updater, ExpectedUpdaterArgs(true));
    EXPECT_EQ(EndAndWaitForRestart(), QDir(Dir()).canonicalPath() + QStringLiteral("|area3|/NewVer")) << Log().toStdString();
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("Orvo"))), QByteArray(c_standInProgram));
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("Orvo.version"))), c_strNewer.toLatin1() + "\n");
    // No version page among the requests: the pushed name alone leads to the zip and then to its
    // signature.
    EXPECT_EQ(s_fake->Requests(), json::array({"/Orvo-next.zip", "/Orvo-next.zip.sig"}));
}

TEST_F(AppUpdateTest, OlderProgramPushedByTheServiceIsRefusedAndTheProgramGoesOn)
{
    const QString strOlder = QStringLiteral("%1.%2.%3.%4").arg(ORVO_VERSION_MAJOR - 1).arg(ORVO_VERSION_MINOR).arg(9).arg(9);
    // The package is properly signed, which leaves the version as the reason for the refusal.
    PutSignedProgram("/Orvo-old.zip", strOlder);
    s_gis->Control({{"op", "queue_command"}, {"kind", 6}, {"texts", {"Orvo-old.zip"}}});
    ASSERT_TRUE(m_app->InitInstance({})) << m_boxes.join(u'\n').toStdString();
    m_app->GetGpsDb()->StartHttpEngine();
    // The window stays open in this case, so the log line is what ends the wait.
    ASSERT_TRUE(PumpUntil([&] { return Log().contains(QStringLiteral("Program update refused")); })) << Log().toStdString();
    EXPECT_TRUE(Log().contains(QStringLiteral("Program update refused: version %1 is not newer than the running %2").arg(strOlder, c_strRunning)));
    // Let a notice that should not come have its chance.
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join(u'\n').toStdString();
    EXPECT_TRUE(m_updater.isEmpty());
    EXPECT_FALSE(WindowClosed());
    // Nothing of the refused package may be left in the folder the updater copies from.
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("NewVer/Orvo"))));
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("Orvo.version"))), c_strRunning.toLatin1() + "\n");
}

TEST_F(AppUpdateTest, NewDictionaryOfArea3IsInstalledInArea3AndTheProgramRestarts)
{
    const QByteArray oldDict = ReadFileBytes(Path(QStringLiteral("area3.gdb")));
    const uint32_t nOld = CGeoDict::GetFileVersion(Path(QStringLiteral("area3.gdb")));
    ASSERT_NE(nOld, 0u);
    const uint32_t nNew = nOld + 1;
    // Only the version changes: the loop writes it into the first four bytes, lowest byte first.
    // Version 0x00010002 becomes 02 00 01 00, and the page below shows it as "1.2", high half
    // first.
    QByteArray newDict = oldDict;
    for (int i = 0; i < 4; i++)
        newDict[i] = char((nNew >> (8 * i)) & 0xFF);
    s_fake->Put("/Versions.htm", QStringLiteral("area3.gdb=\"%1.%2\"").arg(nNew >> 16).arg(nNew & 0xFFFF).toUtf8());
    // The dictionary is binary and JSON strings must be valid UTF-8, so the entry travels as hex.
    s_fake->Control({{"op", "put_zip"}, {"path", "/area3gdb.zip"}, {"entries", {{"area3.gdb", {{"hex", newDict.toHex().toStdString()}}}}}});

    ASSERT_TRUE(m_app->InitInstance({})) << m_boxes.join(u'\n').toStdString();
    GetGpsDlg()->OnTimer(3);
    ASSERT_TRUE(PumpUntil([&] { return WindowClosed(); })) << Log().toStdString();
    EXPECT_EQ(m_boxes, QStringList({QStringLiteral("Новая версия базы данных наименований объектов загружена и готова к установке.")}));
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("area3.gdb"))), newDict);
    EXPECT_TRUE(Log().contains(QStringLiteral("area3.gdb installed")));
    EXPECT_EQ(s_fake->Requests(), json::array({"/Versions.htm", "/area3gdb.zip"}));
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("area1.gdb"))));
    // A restart without a program copy.
    EXPECT_EQ(m_updater, ExpectedUpdaterArgs(false));
    EXPECT_EQ(EndAndWaitForRestart(), QDir(Dir()).canonicalPath() + QStringLiteral("|area3|/NewVer"));
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("Orvo.version"))), c_strRunning.toLatin1() + "\n");
}

TEST_F(AppUpdateTest, CrashReportOfTheLastRunReachesTheServiceAtTheNextStartAndIsRemovedOnce)
{
    // The crash happens in a child process, which leaves its files in the workspace as an earlier
    // run would, while the test lives on.
    QProcess crash;
    crash.start(QStringLiteral(CRASH_CHILD_PATH), {QStringLiteral("nullwrite"), Dir()});
    ASSERT_TRUE(crash.waitForFinished(60000));
    ASSERT_TRUE(QFileInfo::exists(Path(QStringLiteral("CRASH.DMP"))));
    ASSERT_TRUE(QFileInfo::exists(Path(QStringLiteral("ERRORLOG.TXT"))));

    ASSERT_TRUE(m_app->InitInstance({})) << m_boxes.join(u'\n').toStdString();
    // Packed at the start, owner-only.
    ASSERT_TRUE(QFileInfo::exists(Path(QStringLiteral("Minidump.zip"))));
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(Path(QStringLiteral("Minidump.zip"))).constData(), &st), 0);
    // The mask keeps the permission bits only; 0600 is read and write for the owner and nothing
    // for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("CRASH.DMP"))));

    m_app->GetGpsDb()->StartHttpEngine();
    // Fetches the service's state anew on each call, so it can be polled. Entries without a method
    // count as an empty name and are skipped.
    auto uploads = [&](const char* method) {
        const json state = s_gis->State();
        json out = json::array();
        for (const json& u : state["uploads"])
            if (u.value("method", "") == method)
                out.push_back(u);
        return out;
    };
    auto dumps = [&] { return uploads("PutCrashDump3"); };
    // Both conditions are needed: the service can record the upload before the program has handled
    // the reply and removed its zip.
    ASSERT_TRUE(PumpUntil([&] { return !dumps().empty() && !QFileInfo::exists(Path(QStringLiteral("Minidump.zip"))); }))
        << Log().toStdString();
    const json sent = dumps();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].value("zip_ok", false));
    const auto entries = sent[0]["entries"].get<std::vector<std::string>>();
    // The order of the entries in the zip is checked too, as vectors compare element by element.
    EXPECT_EQ(entries, (std::vector<std::string>{"ERRORLOG.TXT", "CRASH.DMP", "Orvo.log"}));
    // A second login sends nothing more.
    m_app->GetGpsDb()->StopHttpEngine(false);
    m_app->GetGpsDb()->StartHttpEngine();
    const size_t nLogs = uploads("PutLogFile").size();
    // A further log upload shows that the second session got as far as sending files; only then
    // does an unchanged dump count mean anything.
    ASSERT_TRUE(PumpUntil([&] { return uploads("PutLogFile").size() > nLogs; }));
    EXPECT_EQ(dumps().size(), 1u);
}
