// The updater on its own: its command line, the copies written aside, the run bits, the wait for
// the ending program and the restart of the program in its folder with the area title.

#include "UpdateTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

const QByteArray c_standIn(c_standInProgram);

}  // namespace

class TroselTest : public TempDirTest
{
protected:
    void SetUp() override
    {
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
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -100;
    }
    QStringList Base() const
    {
        return {QStringLiteral("/rd"), Path(QStringLiteral("NewVer")), QStringLiteral("/ld"), Dir(), QStringLiteral("/db"),
                QStringLiteral("area3 тест")};
    }
};

TEST_F(TroselTest, CopiesTheProgramAndRestartsItInItsFolderWithTheAreaTitle)
{
    EXPECT_EQ(Run(Base() << QStringLiteral("/f") << QStringLiteral("Orvo")), 0);
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("Orvo"))), c_standIn);
    EXPECT_TRUE(QFileInfo(Path(QStringLiteral("Orvo"))).isExecutable());
    ASSERT_TRUE(WaitForFile(Path(QStringLiteral("restarted.txt"))));
    EXPECT_EQ(QString::fromUtf8(ReadFileBytes(Path(QStringLiteral("restarted.txt")))),
              QDir(Dir()).canonicalPath() + QStringLiteral("|area3 тест|/NewVer"));
    // Nothing is left aside; the download folder stays as it was.
    QStringList left = QDir(Dir()).entryList(QDir::Files | QDir::Hidden);
    left.removeAll(QStringLiteral("Orvo.log"));
    left.sort();
    EXPECT_EQ(left, QStringList({QStringLiteral("Orvo"), QStringLiteral("restarted.txt")}));
    EXPECT_TRUE(QFileInfo::exists(Path(QStringLiteral("NewVer/Orvo"))));
}

TEST_F(TroselTest, CopyOnlyStartsNothingAndDataFilesKeepTheirMode)
{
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
        EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("Orvo"))), "old program") << args.join(u' ').toStdString();
    }
}

TEST_F(TroselTest, WaitsForTheEndingProgramBeforeCopying)
{
    QProcess ending;
    ending.start(QStringLiteral("cat"), QStringList());
    ASSERT_TRUE(ending.waitForStarted());
    QProcess updater;
    updater.start(QStringLiteral(TROSEL_PATH), Base() << QStringLiteral("/pid") << QString::number(ending.processId())
                                                      << QStringLiteral("/f") << QStringLiteral("Orvo")
                                                      << QStringLiteral("/a"));
    ASSERT_TRUE(updater.waitForStarted());
    EXPECT_FALSE(updater.waitForFinished(300));
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("Orvo"))), "old program");
    ending.closeWriteChannel();
    ASSERT_TRUE(ending.waitForFinished(5000));
    ASSERT_TRUE(updater.waitForFinished(10000));
    EXPECT_EQ(updater.exitCode(), 0);
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("Orvo"))), c_standIn);
}
