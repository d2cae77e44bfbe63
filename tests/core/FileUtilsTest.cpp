/*
 * Checks path splitting, temporary names, daily backups, writing a memory file to disk and folder
 * creation. The PathSplit tests are pure string work, while the others run in a temporary folder
 * that the fixture also sets as TMPDIR, with a fixed time zone and, where the weekday matters, a
 * fixed clock. Failures are provoked through missing folders, a regular file in the way or a hook
 * that returns an error for a folder sync, and are then seen in the result, in errno, in the log
 * or in what is left on disk.
 */
#include "core/AtomicFile.h"
#include "core/FileUtils.h"
#include "core/Log.h"
#include "core/Time32.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

TEST(PathSplit, ComponentsOfWindowsAndLinuxPaths)
{
    struct Case
    {
        const char* path;
        const char* drive;
        const char* dir;
        const char* nameExt;
        const char* base;
        const char* replaced;  // with ".001"
    };
    // The directory keeps its separators at both ends, so drive + directory + name gives back the
    // whole path. Only the last dot of the name starts the extension: arch.tar.gz has the base
    // arch.tar.
    const Case cases[] = {
        {"C:\\Data\\Gps\\Firms.gps", "C:", "\\Data\\Gps\\", "Firms.gps", "Firms", "C:\\Data\\Gps\\Firms.001"},
        {"/home/user/Gps/Firms.gps", "", "/home/user/Gps/", "Firms.gps", "Firms", "/home/user/Gps/Firms.001"},
        {"C:/a\\b/c.txt", "C:", "/a\\b/", "c.txt", "c", "C:/a\\b/c.001"},
        {"/data/Firms", "", "/data/", "Firms", "Firms", "/data/Firms.001"},   // no extension: appended
        {"Firms.gps", "", "", "Firms.gps", "Firms", "Firms.001"},             // bare name: no directory
        {"/a.b/c", "", "/a.b/", "c", "c", "/a.b/c.001"},                      // a dot in a folder is no extension
        {"arch.tar.gz", "", "", "arch.tar.gz", "arch.tar", "arch.tar.001"},
        {"/dir/", "", "/dir/", "", "", "/dir/.001"},
        {"", "", "", "", "", ".001"},
    };
    for (const Case& c : cases)
    {
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(GetFileDrive(path), QString::fromUtf8(c.drive)) << c.path;
        EXPECT_EQ(GetFileDirectory(path), QString::fromUtf8(c.dir)) << c.path;
        EXPECT_EQ(GetFileNameExt(path), QString::fromUtf8(c.nameExt)) << c.path;
        EXPECT_EQ(GetFileBaseName(path), QString::fromUtf8(c.base)) << c.path;
        EXPECT_EQ(ReplaceExtension(path, QStringLiteral(".001")), QString::fromUtf8(c.replaced)) << c.path;
    }
}

TEST(PathSplit, SplitPathPartsAppendsNonEmptyComponents)
{
    // The entry already in the list must survive, since SplitPathParts adds to it; that is why the
    // later cases clear it first.
    QStringList parts{QStringLiteral("kept")};
    SplitPathParts(QStringLiteral("\\\\server\\share\\dir/"), parts);
    EXPECT_EQ(parts, (QStringList{QStringLiteral("kept"), QStringLiteral("server"), QStringLiteral("share"),
                                  QStringLiteral("dir")}));
    parts.clear();
    SplitPathParts(QStringLiteral("a//b\\/\\c.png"), parts);
    EXPECT_EQ(parts, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c.png")}));
    parts.clear();
    SplitPathParts(QStringLiteral("///"), parts);
    EXPECT_TRUE(parts.isEmpty());
}

TEST(PathSplit, PlainFileNameRefusesEverythingThatLeavesItsFolder)
{
    // The names . and .. are refused as whole names, not as a prefix, so ..zip passes; separators
    // of either kind, a colon, control characters and an empty name are refused as well.
    const struct
    {
        const char16_t* name;
        bool bPlain;
    } cases[] = {
        {u"Moscow.zip", true}, {u"..zip", true}, {u"a b.gps", true}, {u"Карта.zip", true},
        {u"", false}, {u".", false}, {u"..", false}, {u"../x.zip", false}, {u"a/b", false},
        {u"a\\b", false}, {u"C:x", false}, {u"a\tb", false}, {u"a\nb", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPlainFileName(QString::fromUtf16(c.name)), c.bPlain) << QString::fromUtf16(c.name).toStdString();
}

class FileUtilsTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        m_oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(Dir()));
    }
    void TearDown() override
    {
        // The environment and g_nDebugLevel belong to the whole process, so what a test changed is
        // put back for the next one.
        qputenv("TMPDIR", m_oldTmp);
        g_nDebugLevel = 0;
        TempDirTest::TearDown();
    }
    QByteArray m_oldTmp;
    ScopedTimeZone m_tz{"Europe/Moscow"};
};

TEST_F(FileUtilsTest, MakeTempFileNameCreatesAnEmptyFileWithThePrefix)
{
    const QString a = MakeTempFileName();
    const QString b = MakeTempFileName(QStringLiteral("abcdef"));
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());
    EXPECT_NE(a, b);
    EXPECT_EQ(QFileInfo(a).absolutePath(), QFileInfo(Dir()).absoluteFilePath());
    EXPECT_TRUE(QFileInfo(a).fileName().startsWith(QLatin1String("tmp")));
    EXPECT_TRUE(QFileInfo(b).fileName().startsWith(QLatin1String("abc")));
    // Only three letters of the prefix are kept, then six random characters.
    EXPECT_EQ(QFileInfo(b).fileName().size(), 9);
    EXPECT_TRUE(QFileInfo::exists(a));
    EXPECT_EQ(QFileInfo(a).size(), 0);
}

TEST_F(FileUtilsTest, MakeTempFileNameFallsBackToTheCurrentFolder)
{
    const QString oldCurrent = QDir::currentPath();
    QDir(Dir()).mkdir(QStringLiteral("cwd"));
    ASSERT_TRUE(QDir::setCurrent(Path(QStringLiteral("cwd"))));
    // A TMPDIR that does not exist forces the fallback.
    qputenv("TMPDIR", QFile::encodeName(Path(QStringLiteral("missing"))));
    const QString name = MakeTempFileName();
    QDir::setCurrent(oldCurrent);
    EXPECT_TRUE(name.startsWith(QLatin1String("./tmp"))) << name.toStdString();
    // The current folder is back to the old one, so the relative name is resolved by hand: mid(2)
    // drops the ./ and the rest is looked for under cwd.
    EXPECT_TRUE(QFileInfo::exists(Path(QStringLiteral("cwd/")) + name.mid(2)));
}

TEST_F(FileUtilsTest, MakeTempFileNameFailureGivesEmptyTextAndDebugLine)
{
    g_nDebugLevel = 1;
    // Being three characters long, the prefix survives the cut with its slash.
    EXPECT_EQ(MakeTempFileName(QStringLiteral("a/b")), QString());  // no folder "a" in the temporary folder
    EXPECT_TRUE(ReadFileBytes(g_strLogFile).endsWith("Cannot get temporary file name\r\n"));
}

TEST_F(FileUtilsTest, BackupFileDailyCopiesToTheWeekdayExtension)
{
    const QString src = Path(QStringLiteral("Firms.gps"));
    WriteFileBytes(src, "sunday");
    {
        // The extension is the weekday counted from Sunday as 1: 10 March 2024 gives 001 and
        // Saturday 16 March gives 007. Both times lie close to midnight, where counting days in
        // another time zone could give a different number.
        ScopedClock sunday(CTime32(2024, 3, 10, 23, 30, 0).GetTime());
        EXPECT_TRUE(BackupFileDaily(src));
    }
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("Firms.001"))), QByteArray("sunday"));

    WriteFileBytes(src, "saturday");
    {
        ScopedClock saturday(CTime32(2024, 3, 16, 0, 10, 0).GetTime());
        EXPECT_TRUE(BackupFileDaily(src));
    }
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("Firms.007"))), QByteArray("saturday"));

    // The same weekday a week later overwrites its copy.
    WriteFileBytes(src, "next sunday");
    {
        ScopedClock sunday(CTime32(2024, 3, 17, 12, 0, 0).GetTime());
        EXPECT_TRUE(BackupFileDaily(src));
    }
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("Firms.001"))), QByteArray("next sunday"));
}

TEST_F(FileUtilsTest, FailedBackupKeepsTheEarlierCopy)
{
    WriteFileBytes(Path(QStringLiteral("Firms.001")), "old copy");
    ScopedClock sunday(CTime32(2024, 3, 10, 12, 0, 0).GetTime());
    EXPECT_FALSE(BackupFileDaily(Path(QStringLiteral("Firms.gps"))));  // no source
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("Firms.001"))), QByteArray("old copy"));
    // No half-written or temporary file may remain beside the old copy.
    EXPECT_EQ(QDir(Dir()).entryList(QDir::Files), QStringList{QStringLiteral("Firms.001")});
}

TEST_F(FileUtilsTest, MemFile2DiskWritesWholeContentAndKeepsThePosition)
{
    const QString path = Path(QStringLiteral("answer.xml"));
    // Longer than the new content, so a write that did not cut the file would leave a tail.
    WriteFileBytes(path, "a much longer earlier answer");
    CQelMemFile file;
    file.Write("<answer/>", 9);
    // Away from the start, to show that the whole content is written from byte 0 and the position
    // is still 4 afterwards.
    file.Seek(4, CQelFile::begin);
    qelMemFile2Disk(path, file);
    EXPECT_EQ(ReadFileBytes(path), QByteArray("<answer/>"));
    EXPECT_EQ(file.GetPosition(), 4u);

    CQelMemFile empty;
    qelMemFile2Disk(path, empty);
    EXPECT_EQ(ReadFileBytes(path), QByteArray());
}

TEST_F(FileUtilsTest, MemFile2DiskLogsWhenTheFileCannotBeCreated)
{
    CQelMemFile file;
    file.Write("x", 1);
    const QString path = Path(QStringLiteral("missing/dir/file.xml"));
    qelMemFile2Disk(path, file);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(ReadFileBytes(g_strLogFile).contains("qelMemFile2Disk : can't open " + path.toUtf8() + "\r\n"));
}

TEST_F(FileUtilsTest, AFolderPathMadeIsSyncedIntoItsParentsLevelByLevel)
{
    // The folder syncs the path's writes go through, in order; a failing one fails nothing.
    QStringList synced;
    // Removes the hook when the test ends, even by a failed ASSERT. It is declared after synced,
    // so it is destroyed first and the hook is gone before the list it refers to.
    struct CHookScope
    {
        ~CHookScope() { SetAtomicIoFaultHook(nullptr); }
    } scope;
    SetAtomicIoFaultHook([&](EAtomicIo op, const QString& target) {
        if (op != EAtomicIo::syncDir)
            return 0;
        synced << target;
        // 0 lets the operation go on; an error for the folder b makes it appear twice in the list,
        // once for each attempt.
        return target.endsWith(QStringLiteral("/b")) ? EIO : 0;
    });
    const QString top = Path(QStringLiteral("a"));
    ASSERT_TRUE(MakeFolderPath(top + QStringLiteral("/b/c/")));
    EXPECT_TRUE(QFileInfo(top + QStringLiteral("/b/c")).isDir());
    // "b" failed both attempts and was logged; its folder is there all the same.
    EXPECT_EQ(synced, (QStringList{top, top + QStringLiteral("/b"), top + QStringLiteral("/b"), top + QStringLiteral("/b/c")}));

    // Folders that are there are not made again, nor synced; only the new one is.
    synced.clear();
    ASSERT_TRUE(MakeFolderPath(top + QStringLiteral("/b/d"), 0700));
    EXPECT_EQ(synced, QStringList{top + QStringLiteral("/b/d")});
    // 0700 gives rights to the owner alone, so both read bits must be clear.
    EXPECT_EQ((QFileInfo(top + QStringLiteral("/b/d")).permissions() & (QFile::ReadGroup | QFile::ReadOther)).toInt(), 0);
    synced.clear();
    ASSERT_TRUE(MakeFolderPath(top));
    EXPECT_TRUE(synced.isEmpty());

    // A file in the way: refused, nothing made below it.
    WriteFileBytes(Path(QStringLiteral("file")), "x");
    // Cleared so that ENOTDIR can only come from the call below.
    errno = 0;
    EXPECT_FALSE(MakeFolderPath(Path(QStringLiteral("file/sub"))));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_FALSE(MakeFolderPath(Path(QStringLiteral("file"))));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_TRUE(synced.isEmpty());
}
