// Two processes of the program: the second start hands over to the first and ends without
// touching the settings.

#include "support/ShellAreaFixture.h"

#include "shell/InstanceLock.h"
#include "shell/OrvoApp.h"
#include "shell/SingleInstance.h"
#include "trackdb/GpsDb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

namespace
{
class SecondStartTest : public ShellAreaTest
{
protected:
    void TearDown() override
    {
        if (m_first.state() != QProcess::NotRunning)
        {
            m_first.kill();
            m_first.waitForFinished(10000);
        }
        ShellAreaTest::TearDown();
    }

    QProcessEnvironment Env() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), Path("config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path("run"));
        env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Moscow"));
        return env;
    }

    void Start(QProcess& p)
    {
        p.setWorkingDirectory(Dir());
        p.setProcessEnvironment(Env());
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral(ORVO_PATH), {QStringLiteral("/dl"), QStringLiteral("1")});
    }

    // Waits for a condition the other process brings about, at most 60 s.
    template <class F>
    bool WaitFor(F&& ready)
    {
        QElapsedTimer t;
        t.start();
        while (!ready())
        {
            if (t.elapsed() > 60000 || m_first.state() == QProcess::NotRunning)
                return false;
            QTest::qWait(20);
        }
        return true;
    }

    // The map key of the area in the profile, and a database with a vehicle, so that no
    // first-login dialog asks.
    void PrepareProfileAndDatabase()
    {
        auto profile = OpenAppProfile();
        profile->setValue(QStringLiteral("ServiceKeys/MapKey"),
                          QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(ShellTestKeys().defaultKey.data()), 16).toHex()));
        profile->setValue(QStringLiteral("ServiceKeys/Whitening"), QStringLiteral("0x11223344,0x55667788"));
        profile->sync();
        CGpsDb db(nullptr, nullptr);
        QString strError;
        ASSERT_TRUE(db.Open(Path("Gps"), Path("area3.g2n"), &strError, false, nullptr)) << strError.toStdString();
        CFirstLoginAnswer answer;
        answer.bOk = true;
        answer.nNumber = 4711;
        RegisterFirstVehicle(db, answer);
    }

    QProcess m_first;
};
}  // namespace

TEST_F(SecondStartTest, HandsOverToTheRunningProgram)
{
    WriteArea(QStringLiteral("area3"));
    ASSERT_TRUE(QDir().mkpath(Path("run")));
    QFile::setPermissions(Path("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    PrepareProfileAndDatabase();
    const QString profilePath = GetAppProfileFileName();

    Start(m_first);
    const QString socket = CInstanceServer::SocketPath(Path("run"));
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(socket); })) << Log().toStdString();
    ASSERT_TRUE(m_boxes.isEmpty());
    // The first program writes its settings (the progress window's place) on a writer thread
    // after its start: the second starts once they stopped changing.
    QString profileBefore = QString::fromUtf8(ReadFileBytes(profilePath));
    QElapsedTimer settled;
    settled.start();
    ASSERT_TRUE(WaitFor([&] {
        const QString now = QString::fromUtf8(ReadFileBytes(profilePath));
        if (now != profileBefore)
        {
            profileBefore = now;
            settled.restart();
        }
        return settled.elapsed() > 1500;
    }));

    QProcess second;
    Start(second);
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(WaitFor([&] { return Log().contains("Second start: the main window comes forward\r\n"); }))
        << Log().toStdString();

    // The second process's lines: its start, the mutex, its exit; nothing of a workspace.
    const QString log = Log();
    const qsizetype found = log.indexOf(QStringLiteral("Mutex found\r\n"));
    ASSERT_GE(found, 0);
    EXPECT_EQ(log.count(QStringLiteral("Starting on ")), 2) << log.toStdString();
    // The first program answers while the second is ending: its line may fall between the
    // second's last line and the blank line after it.
    EXPECT_GT(log.indexOf(QStringLiteral("Exiting.\r\n"), found), found) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("The running program did not answer")));
    EXPECT_EQ(log.count(QStringLiteral("Open area3 area")), 1);
    // The second start saved no settings.
    EXPECT_EQ(QString::fromUtf8(ReadFileBytes(profilePath)).toStdString(), profileBefore.toStdString());
    EXPECT_EQ(m_first.state(), QProcess::Running);
}

TEST_F(SecondStartTest, AStaleLockIsTakenOver)
{
    WriteArea(QStringLiteral("area3"));
    ASSERT_TRUE(QDir().mkpath(Path("run")));
    QFile::setPermissions(Path("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    PrepareProfileAndDatabase();
    const QString socket = CInstanceServer::SocketPath(Path("run"));

    // A program that died holding the lock leaves its lock file and socket behind.
    Start(m_first);
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(socket); })) << Log().toStdString();
    m_first.kill();
    ASSERT_TRUE(m_first.waitForFinished(10000));
    ASSERT_TRUE(QFileInfo::exists(socket));
    QFile::remove(Path("Orvo.log"));

    // The next start runs as the only instance.
    Start(m_first);
    ASSERT_TRUE(WaitFor([&] { return Log().contains("Before ProcessShellCommand"); })) << Log().toStdString();
    EXPECT_FALSE(Log().contains("Mutex found"));
    EXPECT_EQ(m_first.state(), QProcess::Running);
}
