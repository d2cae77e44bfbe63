// The program on a demo workspace, with the fake service's simulated vehicles sending fixes,
// ended by a signal as a log-out, a shut-down or Ctrl-C ends it: it exits the orderly way
// ("Exiting." in the log, every fix it had acknowledged in the data files, the settings and the
// layout written). A second signal while the exit hangs on the disk ends it at once. A display
// that goes away under it still leaves the fixes and the settings written.

#include "support/FakeGisProcess.h"
#include "support/TestSupport.h"

#include "core/IniFile.h"
#include "history/GpsRoverFile.h"
#include "tools/DemoWorkspace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <map>
#include <set>

#if defined(ORVO_PATH) && defined(STALL_FSYNC_PATH)

namespace {

constexpr int c_nWaitMs = 90000;  // the longest a single step may take on a loaded machine

class ExitSignalTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        m_strWs = Path(QStringLiteral("ws"));
        QString error;
        ASSERT_TRUE(WriteDemoWorkspace(m_strWs, DemoWorkspaceParams::Small(), &error)) << qPrintable(error);
        FakeGisProcess::Options options;
        options.signKey = DemoSigningKey();
        options.strNamespace = DemoSoapNamespace();
        m_pFake = std::make_unique<FakeGisProcess>(options);
        ASSERT_TRUE(m_pFake->Start(&error)) << qPrintable(error);
        const QJsonArray vehicles = ReadJson(QStringLiteral("vehicles.json"));
        for (const auto& v : vehicles)
            m_phones[v.toObject().value(QStringLiteral("id")).toInt()] =
                v.toObject().value(QStringLiteral("kind")).toString() == QStringLiteral("phone");
        m_pFake->Control({{"op", "simulate"},
                          {"streets", nlohmann::json::parse(ReadFileBytes(m_strWs + QStringLiteral("/demo/streets.json")).toStdString())},
                          {"vehicles", nlohmann::json::parse(ReadFileBytes(m_strWs + QStringLiteral("/demo/vehicles.json")).toStdString())},
                          {"count", vehicles.size()},
                          {"report_every", 1},
                          {"alarm_per_hour", 0}});
        // The settings point at the fake; what the exit writes is taken out first.
        ASSERT_TRUE(EditIniFile(Settings(), [&](QSettings& s) {
            s.setValue(QLatin1String(c_szDemoServerKey), m_pFake->Server());
            s.setValue(QStringLiteral("Orvo/EnginePollMs"), 300);
            s.remove(QStringLiteral("Orvo/LastView"));
            s.remove(QStringLiteral("Layouts/NormalLayout"));
        }));
        QDir().mkpath(Path(QStringLiteral("run")));
        QFile::setPermissions(Path(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    void TearDown() override
    {
        QFile::remove(StallFile());
        if (m_orvo.state() != QProcess::NotRunning)
        {
            m_orvo.kill();
            m_orvo.waitForFinished(10000);
        }
        m_pFake.reset();
        TempDirTest::TearDown();
    }

    QString Settings() const { return m_strWs + QStringLiteral("/config/QEL/Orvo.ini"); }
    QString StallFile() const { return Path(QStringLiteral("stall")); }
    QJsonArray ReadJson(const QString& name) const
    {
        return QJsonDocument::fromJson(ReadFileBytes(m_strWs + QStringLiteral("/demo/") + name)).array();
    }

    // strDisplay: the X display the program runs on; empty: none (offscreen).
    void StartOrvo(bool bWithStallShim, const QString& strDisplay = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), strDisplay.isEmpty() ? QStringLiteral("offscreen") : QStringLiteral("xcb"));
        if (!strDisplay.isEmpty())
        {
            env.insert(QStringLiteral("DISPLAY"), strDisplay);
            env.remove(QStringLiteral("WAYLAND_DISPLAY"));
            env.remove(QStringLiteral("XAUTHORITY"));
        }
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_strWs + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path(QStringLiteral("run")));
        // A program ended by the second signal leaves its half-made temporary folders: in ours.
        QDir().mkpath(Path(QStringLiteral("tmp")));
        env.insert(QStringLiteral("TMPDIR"), Path(QStringLiteral("tmp")));
        env.remove(QStringLiteral("ORVO_GIS_SERVER"));
        if (bWithStallShim)
        {
            env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(STALL_FSYNC_PATH));
            env.insert(QStringLiteral("ORVO_STALL_FILE"), StallFile());
        }
        m_orvo.setWorkingDirectory(m_strWs);
        m_orvo.setProcessEnvironment(env);
        m_orvo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_orvo.setStandardOutputFile(QProcess::nullDevice());
        m_orvo.start(QStringLiteral(ORVO_PATH), {});
        ASSERT_TRUE(m_orvo.waitForStarted(c_nWaitMs));
    }

    // Waits until the engine has polled n more times; false when the program ended before.
    bool WaitForPolls(int n)
    {
        const int nNow = m_pFake->Control({{"op", "wait_polls"}, {"count", 0}, {"timeout", 0}}).get<int>();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < c_nWaitMs)
        {
            if (m_orvo.state() != QProcess::Running)
                return false;
            const int nPolls = m_pFake->Control({{"op", "wait_polls"}, {"count", nNow + n}, {"timeout", 1.0}}).get<int>();
            if (nPolls >= nNow + n)
                return true;
        }
        return false;
    }

    // True once no thread of the program has sig pending any more: its handler has run.
    bool WaitForHandled(int sig)
    {
        QElapsedTimer t;
        t.start();
        const QString status = QStringLiteral("/proc/%1/status").arg(m_orvo.processId());
        while (t.elapsed() < c_nWaitMs)
        {
            bool bPending = false;
            for (const QByteArray& line : ReadFileBytes(status).split('\n'))
                if (line.startsWith("ShdPnd:") || line.startsWith("SigPnd:"))
                    bPending = bPending || (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (sig - 1)) & 1;
            if (!bPending)
                return true;
            QThread::msleep(5);
        }
        return false;
    }

    bool WaitForFile(const QString& path)
    {
        QElapsedTimer t;
        t.start();
        while (!QFileInfo::exists(path))
        {
            if (t.elapsed() > c_nWaitMs || m_orvo.state() != QProcess::Running)
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    // Every fix the fake sent whose time the engine's last request acknowledged, by tracker.
    std::map<int, std::vector<int32_t>> AcknowledgedFixes()
    {
        std::map<int, int64_t> acked;
        for (const auto& r : m_pFake->Received())
        {
            if (!r.contains("summary") || !r["summary"].contains("type") || r["summary"]["type"] != 19)
                continue;
            for (const char* list : {"vehicles", "phones"})
                for (const auto& item : r["summary"][list])
                    acked[item[0].get<int>()] = item[1].get<int64_t>();
        }
        std::map<int, std::vector<int32_t>> fixes;
        const nlohmann::json state = m_pFake->State();
        for (const auto& [id, items] : state["sent_positions"].items())
            for (const auto& fix : items)
                if (fix[0].get<int64_t>() <= acked[std::stoi(id)])
                    fixes[std::stoi(id)].push_back(fix[0].get<int32_t>());
        return fixes;
    }

    // The fixes of one tracker that its data file lacks.
    std::vector<int32_t> Missing(int id, const std::vector<int32_t>& times)
    {
        CGpsRoverFile file(m_strWs + QStringLiteral("/Gps"), id, m_phones[id]);
        if (!file.OpenForReading())
            return times;
        std::vector<int32_t> missing;
        for (int32_t t : times)
        {
            CGpsRoverFile::CCachedData* cd = file.GetCachedData(CTime32(t));
            bool bFound = false;
            if (cd)
                for (const CEpochFullData& e : cd->aEpochs)
                    bFound = bFound || e.GetTime().m_time == t;
            if (!bFound)
                missing.push_back(t);
        }
        return missing;
    }

    // Every fix the program acknowledged is in its tracker's data file, and there were some.
    void ExpectEveryAcknowledgedFixStored()
    {
        size_t nFixes = 0;
        for (const auto& [id, times] : AcknowledgedFixes())
        {
            nFixes += times.size();
            EXPECT_TRUE(Missing(id, times).empty()) << "tracker " << id << " lacks " << Missing(id, times).size() << " of "
                                                    << times.size() << " fixes";
        }
        EXPECT_GT(nFixes, 0u);
    }

    QString m_strWs;
    std::unique_ptr<FakeGisProcess> m_pFake;
    std::map<int, bool> m_phones;
    QProcess m_orvo;
};

TEST_F(ExitSignalTest, EachSignalEndsTheProgramTheOrderlyWay)
{
    for (int sig : {SIGTERM, SIGHUP, SIGINT})
    {
        SCOPED_TRACE(sig);
        QFile::remove(m_strWs + QStringLiteral("/Orvo.log"));
        ASSERT_TRUE(EditIniFile(Settings(), [](QSettings& s) {
            s.remove(QStringLiteral("Orvo/LastView"));
            s.remove(QStringLiteral("Layouts/NormalLayout"));
        }));
        StartOrvo(false);
        ASSERT_TRUE(WaitForPolls(3)) << "the engine did not poll";
        ::kill(pid_t(m_orvo.processId()), sig);
        ASSERT_TRUE(m_orvo.waitForFinished(c_nWaitMs));
        EXPECT_EQ(m_orvo.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_orvo.exitCode(), 0);

        const QString log = QString::fromUtf8(ReadFileBytes(m_strWs + QStringLiteral("/Orvo.log")));
        EXPECT_TRUE(log.contains(QStringLiteral("Signal %1: exiting").arg(sig))) << log.right(2000).toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Exiting."))) << log.right(2000).toStdString();
        QSettings s(Settings(), QSettings::IniFormat);
        EXPECT_TRUE(s.contains(QStringLiteral("Orvo/LastView")));
        EXPECT_TRUE(s.contains(QStringLiteral("Layouts/NormalLayout")));

        ExpectEveryAcknowledgedFixStored();
    }
}

// The X server goes away under the running program (a virtual display stopped, a remote
// session cut): the window system ends the process, but what the program held is written first.
TEST_F(ExitSignalTest, ALostDisplayStillLeavesTheDataSaved)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "no Xvfb (scripts/setup installs it)";
    // A display of the test's own, its number chosen by the server.
    QProcess display;
    const QString number = Path(QStringLiteral("display"));
    display.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), QStringLiteral("exec \"$0\" -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>\"$1\""),
                   xvfb, number});
    ASSERT_TRUE(display.waitForStarted(c_nWaitMs));
    QElapsedTimer t;
    t.start();
    while (!ReadFileBytes(number).endsWith('\n') && display.state() == QProcess::Running && t.elapsed() < c_nWaitMs)
        QThread::msleep(20);
    const QByteArray n = ReadFileBytes(number).trimmed();
    ASSERT_FALSE(n.isEmpty()) << "the display did not start";

    StartOrvo(false, QStringLiteral(":") + QString::fromLatin1(n));
    ASSERT_TRUE(WaitForPolls(3)) << "the engine did not poll";
    display.terminate();
    ASSERT_TRUE(display.waitForFinished(c_nWaitMs));
    ASSERT_TRUE(m_orvo.waitForFinished(c_nWaitMs));

    const QString log = QString::fromUtf8(ReadFileBytes(m_strWs + QStringLiteral("/Orvo.log")));
    EXPECT_TRUE(log.contains(QStringLiteral("The display is gone: saving before the end"))) << log.right(2000).toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Exiting."))) << log.right(2000).toStdString();
    QSettings s(Settings(), QSettings::IniFormat);
    EXPECT_TRUE(s.contains(QStringLiteral("Orvo/LastView")));
    ExpectEveryAcknowledgedFixStored();
}

TEST_F(ExitSignalTest, ASecondSignalEndsAHangingExitAtOnce)
{
    StartOrvo(true);
    ASSERT_TRUE(WaitForPolls(2)) << "the engine did not poll";
    // From now on the disk hangs: the exit's first save waits for ever.
    WriteFileBytes(StallFile(), "stall");
    ::kill(pid_t(m_orvo.processId()), SIGTERM);
    ASSERT_TRUE(WaitForHandled(SIGTERM));
    ASSERT_TRUE(WaitForFile(StallFile() + QStringLiteral(".stalled"))) << "the exit never reached the disk";
    EXPECT_EQ(m_orvo.state(), QProcess::Running);
    ::kill(pid_t(m_orvo.processId()), SIGTERM);
    ASSERT_TRUE(m_orvo.waitForFinished(c_nWaitMs));
    // The disk still hangs, so the exit could not have gone on: the signal ended the program
    // in the middle of it.
    EXPECT_TRUE(QFileInfo::exists(StallFile()));
    EXPECT_EQ(m_orvo.exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(ReadFileBytes(m_strWs + QStringLiteral("/Orvo.log")).contains("Exiting."));
}

} // namespace

#endif
