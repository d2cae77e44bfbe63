// The whole road of a program update: the check prepares a signed archive from the fake version
// server, the program unpacks the updater from its own resources and starts it, the updater
// replaces the program and starts it again with the area title.

#include "UpdateTestSupport.h"
#include "service/UpdateCheck.h"
#include "core/AtomicFile.h"
#include "shell/UpdateInstaller.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

// Carries an update from the server's list to the restarted program, inside one start folder that
// the check, the installer and the updater share. CUpdateCheck or a test's own rows say what is
// prepared in "NewVer"; OnNewVersion acts on those rows, and OnNewProgram handles the program
// alone. The installer reaches its surroundings through callbacks, so the tests can record a
// message, refuse a process start or invent a dictionary version. The first test starts the
// updater itself, while the dictionary tests replace the start and look at the arguments or at the
// files left behind.
class InstallTest : public FakeFilesTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first, because Dir() and the fake server are used from here on.
        FakeFilesTest::SetUp();
        m_installer.m_strStartDir = Dir();
        m_installer.m_strAreaTitle = QStringLiteral("area3");
        // With 0 the updater gets no /pid, as the argument lists expected below show. Given this
        // process's number it would wait for the test to end, while the test waits for the
        // restart.
        m_installer.m_nWaitPid = 0;
        m_installer.m_fnMessage = [this](const QString& text) { m_messages << text; };
    }
    TestKeyPair m_keys;
    CUpdateInstaller m_installer;
    QStringList m_messages;
};

TEST_F(InstallTest, SignedProgramIsInstalledByTheUpdaterAndRestartedWithTheAreaTitle)
{
    WriteFileBytes(Path(QStringLiteral("Orvo")), "#!/bin/sh\nexit 0\n");
    WriteFileBytes(Path(QStringLiteral("Orvo.version")), "1.0.0.0\n");
    // A "Trosel.zip" lying in the folder is never used.
    WriteFileBytes(Path(QStringLiteral("Trosel.zip")), "not the updater");
    s_fake->Put("/Versions.htm", "Orvo=\"1.0.0.1\"");
    // PutZip returns the archive's bytes, and the signature is made over exactly these, so the
    // archive has to be built before Sign is called.
    const QByteArray zip = s_fake->PutZip("/Orvo.zip", {{"Orvo", c_standInProgram}, {"Orvo.version", "1.0.0.1\n"}});
    s_fake->Put("/Orvo.zip.sig", m_keys.Sign(zip));

    CUpdateConfig config;
    config.strStartDir = Dir();
    config.strVerServer = s_fake->Server();
    config.updateKey = m_keys.pub;
    CUpdateCheck check(config, &m_sessions, m_rows);
    // An assertion, since a check that prepared nothing would leave the installer without work and
    // make the later failures misleading.
    ASSERT_EQ(RunCheck(check), 0);

    bool bReleased = false;
    m_installer.m_fnReleaseInstance = [&] { bReleased = true; };
    EXPECT_EQ(m_installer.OnNewVersion(check.m_components), 1);
    EXPECT_TRUE(bReleased);
    EXPECT_EQ(m_messages, QStringList({QStringLiteral("Новая версия программы загружена и готова к установке.")}));
    // The updater and the program it starts are separate processes that go on after OnNewVersion
    // returns, so the result is waited for.
    ASSERT_TRUE(WaitForFile(Path(QStringLiteral("restarted.txt")))) << Log().toStdString();
    EXPECT_EQ(QString::fromUtf8(ReadFileBytes(Path(QStringLiteral("restarted.txt")))),
              QDir(Dir()).canonicalPath() + QStringLiteral("|area3|/NewVer"));
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("Orvo"))), QByteArray(c_standInProgram));
    EXPECT_TRUE(QFileInfo(Path(QStringLiteral("Trosel"))).isExecutable());
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("Trosel.zip"))), "not the updater");
    EXPECT_TRUE(Log().contains(QStringLiteral("Remote installation scheduled.")));
}

TEST_F(InstallTest, UpdaterThatCannotStartLeavesTheProgramRunning)
{
    // Returning false plays a process that could not be created, without depending on the
    // machine's rights.
    m_installer.m_fnStart = [](const QString&, const QStringList&, const QString&) { return false; };
    EXPECT_EQ(m_installer.OnNewProgram(), 0);
    ASSERT_EQ(m_messages.size(), 2);
    // One arg() call fills both places of %1: for the folder /tmp/x the text names /tmp/x/NewVer
    // as the source and /tmp/x as the target.
    EXPECT_EQ(m_messages[1], QStringLiteral("Недостаточно прав для установки новой версии. Перепишите самостоятельно "
                                            "файл Orvo из каталога %1/NewVer в каталог %1")
                                 .arg(Dir()));
    EXPECT_TRUE(Log().contains(QStringLiteral("Cannot create process /rd %1/NewVer /ld %1 /db area3 /f Orvo").arg(Dir())));
}

TEST_F(InstallTest, NewerDictionaryIsCopiedBeforeTheRestartWithoutProgramCopy)
{
    ASSERT_TRUE(QDir(Dir()).mkdir(QStringLiteral("NewVer")));
    WriteFileBytes(Path(QStringLiteral("NewVer/area3.gdb")), "new");
    WriteFileBytes(Path(QStringLiteral("area3.gdb")), "old");
    // Just the dictionary row is marked as prepared, so the updater's arguments must not name a
    // program to copy.
    std::array<CUpdateComponent, 3> rows = MakeUpdateComponents(2);
    rows[UPDATE_DICTIONARY].m_bPrepared = true;
    QStringList started;
    m_installer.m_fnStart = [&](const QString& program, const QStringList& args, const QString&) {
        started = QStringList{program} + args;
        return true;
    };
    // The files hold plain words and no version, so the path decides: 2 below "NewVer" against 1
    // for the installed file makes the prepared copy the newer one.
    m_installer.m_fnDictVersion = [](const QString& path) -> uint32_t { return path.contains(QLatin1String("NewVer")) ? 2 : 1; };
    bool bClosed = false;
    m_installer.m_fnCloseDict = [&] { bClosed = true; };
    EXPECT_EQ(m_installer.OnNewVersion(rows), 1);
    EXPECT_TRUE(bClosed);
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("area3.gdb"))), "new");
    EXPECT_TRUE(Log().contains(QStringLiteral("area3.gdb installed")));
    // There is no /f here: the installer has already copied the dictionary itself, and the updater
    // is left with the restart.
    EXPECT_EQ(started, QStringList({Path(QStringLiteral("Trosel")), QStringLiteral("/rd"), Path(QStringLiteral("NewVer")),
                                    QStringLiteral("/ld"), Dir(), QStringLiteral("/db"), QStringLiteral("area3")}));
}

TEST_F(InstallTest, DictionaryThatCannotBeCopiedInIsReportedAsFailedAndWaitsForTheNextStart)
{
    ASSERT_TRUE(QDir(Dir()).mkdir(QStringLiteral("NewVer")));
    WriteFileBytes(Path(QStringLiteral("NewVer/area3.gdb")), "new");
    WriteFileBytes(Path(QStringLiteral("area3.gdb")), "old");
    std::array<CUpdateComponent, 3> rows = MakeUpdateComponents(2);
    rows[UPDATE_DICTIONARY].m_bPrepared = true;
    bool bStarted = false;
    // The assignment both records the start and yields true, which reports it as successful.
    m_installer.m_fnStart = [&](const QString&, const QStringList&, const QString&) { return bStarted = true; };
    m_installer.m_fnDictVersion = [](const QString& path) -> uint32_t { return path.contains(QLatin1String("NewVer")) ? 2 : 1; };
    const QString target = Path(QStringLiteral("area3.gdb"));
    // EACCES is returned for the rename onto the target and 0, meaning no fault, for the rest. The
    // copy thus fails at its last step, whatever rights the test runs with.
    SetAtomicIoFaultHook([target](EAtomicIo op, const QString& path) { return op == EAtomicIo::rename && path == target ? EACCES : 0; });
    EXPECT_EQ(m_installer.OnNewVersion(rows), 1);
    // Removed straight after the call, because the hook would otherwise go on failing renames onto
    // this path.
    SetAtomicIoFaultHook(nullptr);
    EXPECT_TRUE(bStarted);  // the dictionary was closed: the program starts again
    EXPECT_EQ(ReadFileBytes(target), "old");
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("NewVer/area3.gdb"))), "new");  // for the next start's check
    EXPECT_EQ(m_messages, QStringList({QStringLiteral("Новая версия базы данных наименований объектов загружена и готова к установке."),
                                       QStringLiteral("Не удалось установить новую версию файла area3.gdb: %1. Установка будет "
                                                      "повторена при следующем запуске программы.")
                                           .arg(QString::fromLocal8Bit(std::strerror(EACCES)))}));
    EXPECT_TRUE(Log().contains(QStringLiteral("Cannot copy %1 to %2. Reason: %3").arg(Path(QStringLiteral("NewVer/area3.gdb")), target).arg(EACCES)));
    EXPECT_FALSE(Log().contains(QStringLiteral("area3.gdb installed")));

    // The next start's check finds the copy in "NewVer" newer and offers it again.
    s_fake->Put("/Versions.htm", "area3.gdb=\"0.2\"");
    CUpdateConfig config;
    config.strStartDir = Dir();
    config.strVerServer = s_fake->Server();
    // The list's 0.2 equals the number 2 that this callback gives for the copy in "NewVer". No
    // archive is put on the server, so the row can become prepared through that copy alone.
    config.fnDictVersion = m_installer.m_fnDictVersion;
    m_rows = MakeUpdateComponents(2);
    CUpdateCheck check(config, &m_sessions, m_rows);
    EXPECT_EQ(RunCheck(check), 0);
    EXPECT_TRUE(m_rows[UPDATE_DICTIONARY].m_bPrepared);
}
