// The updater on its own: its command line, the copies written aside, the run bits, the wait for
// the ending program and the restart of the program in its folder with the area title.

#include "UpdateTestSupport.h"
#include "shell/UpdateInstaller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>

namespace {

// Runs the updater as a process of its own and judges it by exit code, files and the program it
// restarts. Each test begins with an old program in the start folder and a new one in "NewVer";
// Base() gives the common arguments, to which a test adds what to copy, whom to wait for or that
// nothing is to be started. The restarted program leaves "restarted.txt", which tests wait for
// because it appears after the updater has ended. Further down, helpers read /proc to catch the
// updater at a chosen step and to count running programs.
const QByteArray c_standIn(c_standInProgram);

}  // namespace

class TroselTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        // The base set-up has to come before the first use of Dir(), where the folder and files
        // below are made.
        TempDirTest::SetUp();
        ASSERT_TRUE(QDir(Dir()).mkdir(QStringLiteral("NewVer")));
        WriteFileBytes(Path(QStringLiteral("Orvo")), "old program");
        WriteFileBytes(Path(QStringLiteral("NewVer/Orvo")), c_standIn);
        WriteFileBytes(Path(QStringLiteral("NewVer/area3.gdb")), "new dictionary");
    }
    int Run(const QStringList& args)
    {
        QProcess p;
        p.start(QStringLiteral(TROSEL_PATH), args);
        EXPECT_TRUE(p.waitForFinished(30000));
        // A crash gives -100, which no exit code can equal, so it is not mistaken for the
        // updater's own 255.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -100;
    }
    QStringList Base() const
    {
        // The title has a space and Cyrillic letters, so it must reach the program as one argument
        // and in the right encoding.
        return {QStringLiteral("/rd"), Path(QStringLiteral("NewVer")), QStringLiteral("/ld"), Dir(), QStringLiteral("/db"),
                QStringLiteral("area3 тест")};
    }
};

TEST_F(TroselTest, CopiesTheProgramAndRestartsItInItsFolderWithTheAreaTitle)
{
    EXPECT_EQ(Run(Base() << QStringLiteral("/f") << QStringLiteral("Orvo")), 0);
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("Orvo"))), c_standIn);
    // Without the run bit the restart checked next could not happen.
    EXPECT_TRUE(QFileInfo(Path(QStringLiteral("Orvo"))).isExecutable());
    ASSERT_TRUE(WaitForFile(Path(QStringLiteral("restarted.txt"))));
    EXPECT_EQ(QString::fromUtf8(ReadFileBytes(Path(QStringLiteral("restarted.txt")))),
              QDir(Dir()).canonicalPath() + QStringLiteral("|area3 тест|/NewVer"));
    // Nothing is left aside; the download folder stays as it was.
    QStringList left = QDir(Dir()).entryList(QDir::Files | QDir::Hidden);
    // The log may be there or not and is no leftover, so it is left out of the comparison.
    left.removeAll(QStringLiteral("Orvo.log"));
    left.sort();
    EXPECT_EQ(left, QStringList({QStringLiteral("Orvo"), QStringLiteral("restarted.txt")}));
    EXPECT_TRUE(QFileInfo::exists(Path(QStringLiteral("NewVer/Orvo"))));
}

TEST_F(TroselTest, CopyOnlyStartsNothingAndDataFilesKeepTheirMode)
{
    // The source has no run bit, and the copy must not gain one as a program does.
    QFile::setPermissions(Path(QStringLiteral("NewVer/area3.gdb")), QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(Run(Base() << QStringLiteral("/f") << QStringLiteral("area3.gdb") << QStringLiteral("/a")), 0);
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("area3.gdb"))), "new dictionary");
    EXPECT_FALSE(QFileInfo(Path(QStringLiteral("area3.gdb"))).isExecutable());
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("Orvo"))), "old program");
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("restarted.txt"))));
}

TEST_F(TroselTest, CommandLinesOutsideTheGrammarCopyNothing)
{
    const QStringList f{QStringLiteral("/f"), QStringLiteral("Orvo")};
    QStringList eleven;
    for (int i = 0; i < 11; i++)
        eleven << QStringLiteral("/f") << QStringLiteral("Orvo");
    // Each line breaks one rule: an unknown switch, /f without a value, a name with a folder in it
    // (twice), too many files, no /ld, a process number with a letter in it, and a stray word
    // after /a. Most of them still hold a valid "/f Orvo", so the whole line has to be judged
    // before the first copy.
    const QList<QStringList> cases = {
        Base() << QStringLiteral("/x") << QStringLiteral("1") << f,
        Base() << f << QStringLiteral("/f"),
        Base() << QStringLiteral("/f") << QStringLiteral("../Orvo"),
        Base() << QStringLiteral("/f") << QStringLiteral("sub/Orvo"),
        Base() << eleven,
        {QStringLiteral("/rd"), Path(QStringLiteral("NewVer")), QStringLiteral("/f"), QStringLiteral("Orvo")},
        Base() << QStringLiteral("/pid") << QStringLiteral("12x") << f,
        {QStringLiteral("/a"), QStringLiteral("oops")},
    };
    for (const QStringList& args : cases)
    {
        EXPECT_EQ(Run(args), 255) << args.join(u' ').toStdString();
        // "NewVer" does hold a different program, so even one copy made before the error was found
        // would show here.
        EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("Orvo"))), "old program") << args.join(u' ').toStdString();
    }
}

TEST_F(TroselTest, WaitsForTheEndingProgramBeforeCopying)
{
    QProcess ending;
    // With its input left open, cat runs until the test closes it, which gives a process whose end
    // the test controls.
    ending.start(QStringLiteral("cat"), QStringList());
    ASSERT_TRUE(ending.waitForStarted());
    QProcess updater;
    updater.start(QStringLiteral(TROSEL_PATH), Base() << QStringLiteral("/pid") << QString::number(ending.processId())
                                                      << QStringLiteral("/f") << QStringLiteral("Orvo")
                                                      << QStringLiteral("/a"));
    ASSERT_TRUE(updater.waitForStarted());
    // False means that the 300 ms ran out with the updater still waiting.
    EXPECT_FALSE(updater.waitForFinished(300));
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("Orvo"))), "old program");
    ending.closeWriteChannel();
    // Besides waiting, this lets QProcess collect its child; an ended process that is not
    // collected keeps its number as a zombie.
    ASSERT_TRUE(ending.waitForFinished(5000));
    ASSERT_TRUE(updater.waitForFinished(10000));
    EXPECT_EQ(updater.exitCode(), 0);
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("Orvo"))), c_standIn);
}

namespace {

// A process's state letter from /proc ('T' stopped, 'S' sleeping, ...); 0 when it is gone.
char ProcessState(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray s = f.readAll();
    // The program name stands in parentheses and may itself contain spaces or a ')', so the last
    // one is searched for. In "42 (a) b) S 7" the state is two characters after it.
    const qsizetype close = s.lastIndexOf(')');
    return close >= 0 && close + 2 < s.size() ? s[close + 2] : 0;
}

// Looks every 5 ms for at most 20 s. A process that is gone reads as 0, so waiting for a letter
// then runs to the deadline and returns false.
bool WaitForState(qint64 pid, char state)
{
    QDeadlineTimer deadline(20000);
    while (ProcessState(pid) != state)
    {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

// The processes running the program file at path (its path as their first or second argument:
// a script runs under its interpreter); a script's own forks (its commands before they exec)
// are not counted.
int CountRunning(const QString& path)
{
    QHash<qint64, qint64> parents;  // running it -> its parent
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs))
    {
        QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // Names such as "self" turn into 0 and are skipped; a process that ended after the listing
        // fails to open and is skipped too.
        if (!pid.toLongLong() || !f.open(QIODevice::ReadOnly))
            continue;
        // The arguments are separated by zero bytes. A script appears as its interpreter followed
        // by its path, hence the look at the second one; value() gives an empty array where there
        // is none.
        const QList<QByteArray> args = f.readAll().split('\0');
        if (args.value(0) != path.toLocal8Bit() && args.value(1) != path.toLocal8Bit())
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = stat.readAll();
        // Four characters past the last ')' the parent's number begins: "42 (sh) S 7 42" gives 7.
        parents.insert(pid.toLongLong(), s.mid(s.lastIndexOf(')') + 4).split(' ').value(0).toLongLong());
    }
    int n = 0;
    // Counts a process unless its parent is in the table as well. With 50 started by 7 and 51
    // forked from 50, the table is 50 -> 7 and 51 -> 50, and the result is 1.
    for (auto it = parents.cbegin(); it != parents.cend(); ++it)
        n += !parents.contains(it.value());
    return n;
}

}  // namespace

TEST_F(TroselTest, KilledAtAnyStepAndRunAgainLeavesAWholeProgramAndNoTemporaryFile)
{
    // Large enough to be cut in the middle of its copy.
    const QByteArray oldProgram = QByteArray("#!/bin/sh\n#") + QByteArray(300000, 'o') + "\n";
    // The padding follows a '#', so the shell takes it as a comment and the program still runs.
    const QByteArray newProgram = c_standIn + QByteArray("#") + QByteArray(300000, 'n') + "\n";
    for (const char* step : {"cleaned", "waited", "partial", "synced", "renamed", "copied"})
    {
        // Both programs are written anew for each step, since the round before has already
        // installed the new one.
        WriteFileBytes(Path(QStringLiteral("Orvo")), oldProgram);
        WriteFileBytes(Path(QStringLiteral("NewVer/Orvo")), newProgram);
        // A file left from the round before would satisfy the wait below without any restart.
        QFile::remove(Path(QStringLiteral("restarted.txt")));
        const QStringList args = Base() << QStringLiteral("/f") << QStringLiteral("Orvo");

        QProcess killed;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Set for this process alone; the second run, through Run(), goes without it and is not
        // halted.
        env.insert(QStringLiteral("TROSEL_STOP_AT"), QLatin1String(step));
        killed.setProcessEnvironment(env);
        killed.start(QStringLiteral(TROSEL_PATH), args);
        ASSERT_TRUE(killed.waitForStarted()) << step;
        // The updater halts at the named step and shows as 'T'. Killing it then hits exactly that
        // step, where a timed kill would land anywhere.
        ASSERT_TRUE(WaitForState(killed.processId(), 'T')) << step;
        ::kill(pid_t(killed.processId()), SIGKILL);
        ASSERT_TRUE(killed.waitForFinished(10000)) << step;
        const QByteArray between = ReadFileBytes(Path(QStringLiteral("Orvo")));
        // Whichever step was cut, the file must be whole, old or new, and never a mixture or a
        // part.
        EXPECT_TRUE(between == oldProgram || between == newProgram) << step;

        EXPECT_EQ(Run(args), 0) << step;
        EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("Orvo"))), newProgram) << step;
        ASSERT_TRUE(WaitForFile(Path(QStringLiteral("restarted.txt")))) << step;
        QStringList left = QDir(Dir()).entryList(QDir::Files | QDir::Hidden);
        left.removeAll(QStringLiteral("Orvo.log"));
        left.sort();
        // The second run must also clear away what the killed one had written aside.
        EXPECT_EQ(left, QStringList({QStringLiteral("Orvo"), QStringLiteral("restarted.txt")})) << step;
    }
}

TEST_F(TroselTest, WaitsForAnOldProgramThatTakesLongToEndAndThenOneProgramRuns)
{
    // The old program ends only when the test tells it; the new one stays until told.
    WriteFileBytes(Path(QStringLiteral("Orvo")), "#!/bin/sh\nwhile [ ! -e end-old ]; do sleep 0.02; done\n");
    // The test starts this script directly, so it needs the run bit.
    QFile::setPermissions(Path(QStringLiteral("Orvo")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    WriteFileBytes(Path(QStringLiteral("NewVer/Orvo")), QByteArray(c_standInProgram) +
                                                          "while [ ! -e end-new ]; do sleep 0.02; done\n");
    QProcess old;
    // The script looks for "end-old" by a relative name, so it must run in the folder where the
    // test will create that file.
    old.setWorkingDirectory(Dir());
    old.start(Path(QStringLiteral("Orvo")), QStringList());
    ASSERT_TRUE(old.waitForStarted());

    QProcess updater;
    updater.start(QStringLiteral(TROSEL_PATH), Base() << QStringLiteral("/pid") << QString::number(old.processId())
                                                      << QStringLiteral("/f") << QStringLiteral("Orvo"));
    ASSERT_TRUE(updater.waitForStarted());
    // However long the old program takes: the wait has no limit, so a few seconds stand for
    // any time. (ORVO_LONG_TESTS=1 makes it the full 90 s.)
    const int nWaitMs = qEnvironmentVariableIntValue("ORVO_LONG_TESTS") ? 90000 : 3000;
    QDeadlineTimer observed(nWaitMs);
    while (!observed.hasExpired())
    {
        // Checked on every round and not just at the end, so a new program that started early and
        // went away again is likely to be noticed.
        ASSERT_EQ(updater.state(), QProcess::Running);
        ASSERT_FALSE(QFileInfo::exists(Path(QStringLiteral("restarted.txt"))));
        ASSERT_EQ(CountRunning(Path(QStringLiteral("Orvo"))), 1);
        QThread::msleep(50);
    }
    // The first 40 bytes reach into the loop's "sleep" and contain "end-old", which sets the old
    // script apart from the new.
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("Orvo"))).left(40), QByteArray("#!/bin/sh\nwhile [ ! -e end-old ]; do sle"));

    WriteFileBytes(Path(QStringLiteral("end-old")), "");
    ASSERT_TRUE(old.waitForFinished(10000));
    ASSERT_TRUE(updater.waitForFinished(20000));
    EXPECT_EQ(updater.exitCode(), 0);
    ASSERT_TRUE(WaitForFile(Path(QStringLiteral("restarted.txt"))));
    // The new program loops until "end-new" exists, so it is still there to be counted, and a
    // second copy would be as well.
    EXPECT_EQ(CountRunning(Path(QStringLiteral("Orvo"))), 1);
    WriteFileBytes(Path(QStringLiteral("end-new")), "");
    QDeadlineTimer ended(10000);
    // Gives the program time to leave before the test ends, since its working folder is the
    // temporary one.
    while (CountRunning(Path(QStringLiteral("Orvo"))) != 0 && !ended.hasExpired())
        QThread::msleep(10);
}

TEST_F(TroselTest, UnreadableNewProgramRestartsTheOldOneAndTheNextStartLogsWhy)
{
    // The old program is the stand-in, so its restart shows.
    WriteFileBytes(Path(QStringLiteral("Orvo")), c_standIn);
    QFile::setPermissions(Path(QStringLiteral("Orvo")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::remove(Path(QStringLiteral("NewVer/Orvo")));
    ASSERT_TRUE(QDir(Dir()).mkpath(QStringLiteral("NewVer/Orvo")));  // no file to read, even for root
    QElapsedTimer timer;
    timer.start();
    // The exit code reports the failed copy even though the old program is started again.
    EXPECT_EQ(Run(Base() << QStringLiteral("/f") << QStringLiteral("Orvo")), 255);
    ASSERT_TRUE(WaitForFile(Path(QStringLiteral("restarted.txt"))));
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("Orvo"))), c_standIn);
    const QByteArray report = ReadFileBytes(Path(QStringLiteral("Trosel.err")));
    // The report is written in the local encoding, so the path is converted the same way before
    // comparing.
    EXPECT_TRUE(report.startsWith("cannot read " + Path(QStringLiteral("NewVer/Orvo")).toLocal8Bit())) << report.toStdString();

    LogUpdaterReport(Dir());
    EXPECT_TRUE(QString::fromUtf8(ReadFileBytes(Path(QStringLiteral("Orvo.log"))))
                    .contains(QStringLiteral("Trosel: cannot read %1").arg(Path(QStringLiteral("NewVer/Orvo")))));
    // Once its text is in the log the report is deleted, so a later start does not log it a second
    // time.
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("Trosel.err"))));
}
