/*
 * Checks the system queries against fixed tables and against the machine the tests run on: version
 * codes and names, disk space, launch error texts and the volume serial. Results are observed
 * through return values, the log file and a hook that receives message box texts. The hook and the
 * volume serial setting outlive a single call, so the fixture resets both after each test.
 */
#include "core/Crc32.h"
#include "core/Log.h"
#include "core/SystemInfo.h"
#include "support/TestSupport.h"

#include <QRegularExpression>

class SystemInfoTest : public TempDirTest
{
protected:
    // The hook set by a test captures that test's local list by reference, so it must be gone
    // before another test can trigger a box. The serial override is dropped for the same reason: a
    // later test expects the default.
    void TearDown() override
    {
        SetMessageBoxHook(nullptr);
        SetSystemVolumeSerial(std::nullopt);
        TempDirTest::TearDown();
    }
    // Reads the file afresh on each call, so a check sees lines logged just before it.
    QByteArray Log() const { return ReadFileBytes(g_strLogFile); }
};

TEST_F(SystemInfoTest, WindowsVersionTable)
{
    // Pairs outside the familiar versions pin the fallbacks: 3.10 shares code 2 with 4.10, and 7.0
    // shares code 1 with 4.0, while 5.3, 6.4 and 10.1 give 0. A pair with code 0 also leaves a log
    // line, as 6.4 shows and 6.3 does not.
    const struct
    {
        uint32_t major, minor;
        int code;
    } cases[] = {{4, 0, 1},  {4, 10, 2}, {4, 90, 3}, {5, 0, 4},  {5, 1, 5},  {5, 2, 6},  {6, 0, 7},
                 {6, 1, 8},  {6, 2, 9},  {6, 3, 10}, {10, 0, 11}, {3, 10, 2}, {7, 0, 1},  {10, 1, 0},
                 {5, 3, 0},  {6, 4, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(OsVersionCodeFromVersion(c.major, c.minor), c.code) << c.major << "." << c.minor;
    EXPECT_TRUE(Log().contains("Cannot get OS version: 6.4\r\n"));
    EXPECT_FALSE(Log().contains("Cannot get OS version: 6.3"));
}

TEST_F(SystemInfoTest, LinuxIsTheNewestPlatform)
{
    OSVERSIONINFO info;
    // An impossible major version, so that a lower value afterwards proves the call overwrote it.
    info.dwMajorVersion = 99;
    const int code = GetOsVersionCode(&info);
    EXPECT_EQ(code, OS_LINUX);
    // The Linux code must stay above the Windows ones, so that checks of the form "at least Vista"
    // hold here too.
    EXPECT_GT(code, OS_WIN10);
    EXPECT_GE(code, OS_VISTA);
    EXPECT_EQ(GetOsVersionName(code), QStringLiteral("Linux"));
    EXPECT_LT(info.dwMajorVersion, 99u);  // the kernel's version
    EXPECT_EQ(info.dwOSVersionInfoSize, 148u);
    EXPECT_EQ(GetOsVersionCode(), OS_LINUX);
    EXPECT_EQ(GetOsVersionName(0), QStringLiteral("Unknown OS"));
    EXPECT_EQ(GetOsVersionName(11), QStringLiteral("Windows 10"));
    EXPECT_EQ(GetOsVersionName(99), QStringLiteral("Unknown OS"));
}

TEST_F(SystemInfoTest, DiskFreeSpace)
{
    uint32_t total = 0, free = 0;
    const uint32_t avail = GetDiskFreeSpaceMB(Dir(), &total, &free);
    EXPECT_GT(total, 0u);
    EXPECT_GE(total, free);
    EXPECT_GE(free, avail);
    EXPECT_EQ(GetDiskFreeSpaceMB(Dir()), avail);  // outputs are optional

    const QString info = GetDiskSpaceInfo(Dir());
    // Only the total is matched by value; the two free amounts need only be numbers.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^.+ space info: free to caller \\d+ MB  free \\d+ MB  total %1 MB$")
                                       .arg(total))
                    .match(info)
                    .hasMatch())
        << info.toStdString();
}

TEST_F(SystemInfoTest, DiskFreeSpaceFailures)
{
    // Nonzero start values show that a failed call clears both outputs instead of leaving them
    // alone.
    uint32_t total = 7, free = 7;
    EXPECT_EQ(GetDiskFreeSpaceMB(QString(), &total, &free), 0u);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(free, 0u);
    EXPECT_TRUE(Log().contains("GetDiskFreeSpaceEx failed for empty dir\r\n"));
    total = free = 7;
    EXPECT_EQ(GetDiskFreeSpaceMB(Path(QStringLiteral("missing")), &total, &free), 0u);
    EXPECT_EQ(total + free, 0u);
    EXPECT_TRUE(Log().contains("GetDiskFreeSpaceEx failed: 2\r\n"));
}

TEST_F(SystemInfoTest, ShellExecuteErrorTexts)
{
    QStringList shown;
    SetMessageBoxHook([&](const QString& text, const QString&) { shown << text; });
    GetShellExecuteErrorText(2, QStringLiteral("report.htm"), false);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0], QStringLiteral("Указанный файл 'report.htm' не найден"));
    GetShellExecuteErrorText(SE_ERR_NOASSOC, QStringLiteral("a.xlsx"), true);
    EXPECT_EQ(shown.size(), 1);  // quiet: no box
    // An unknown code still opens a box, with an empty text.
    GetShellExecuteErrorText(1234, QStringLiteral("x"), false);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[1], QString());
    EXPECT_EQ(ShellExecuteErrorText(8, QStringLiteral("x")), QStringLiteral("Недостаточно памяти для выполнения операции"));
    EXPECT_EQ(ShellExecuteErrorText(31, QStringLiteral("a.xlsx")),
              QStringLiteral("Нет ассоциация с указанным файлом 'a.xlsx' или указанный файл не может быть напечатан"));
}

TEST_F(SystemInfoTest, ShellExecuteLogLinesAreWindows1251)
{
    GetShellExecuteErrorText(2, QStringLiteral("report.htm"), true);
    GetShellExecuteErrorText(77, QStringLiteral("x"), true);
    const QByteArray bytes = Log();
    EXPECT_TRUE(bytes.contains(QByteArray("\xCE\xF8\xE8\xE1\xEA\xE0 ShellExecute: \xD3\xEA")));  // "Ошибка", "Ук"
    // Code 77 has no text, so its line ends right after the prefix.
    EXPECT_TRUE(bytes.endsWith("ShellExecute: \r\n"));
}

TEST_F(SystemInfoTest, VolumeSerialDefaultsToTheCrcOfTheMachineId)
{
    WriteFileBytes(Path(QStringLiteral("machine-id")), "0123456789abcdef0123456789abcdef\n");
    // The CRC covers the raw bytes, including the trailing newline. A missing file and an empty
    // one both give 0xFFFFFFFF.
    EXPECT_EQ(VolumeSerialFromFile(Path(QStringLiteral("machine-id"))),
              CalcStringCrc32("0123456789abcdef0123456789abcdef\n"));
    EXPECT_EQ(VolumeSerialFromFile(Path(QStringLiteral("missing"))), 0xFFFFFFFFu);
    WriteFileBytes(Path(QStringLiteral("empty")), QByteArray());
    EXPECT_EQ(VolumeSerialFromFile(Path(QStringLiteral("empty"))), 0xFFFFFFFFu);

    const uint32_t first = GetSystemVolumeSerial();
    EXPECT_EQ(GetSystemVolumeSerial(), first);  // stable
    EXPECT_EQ(first, VolumeSerialFromFile(QStringLiteral("/etc/machine-id")));
}

TEST_F(SystemInfoTest, VolumeSerialSetting)
{
    SetSystemVolumeSerial(0x1234ABCDu);
    EXPECT_EQ(GetSystemVolumeSerial(), 0x1234ABCDu);
    // Zero is not handed back as a serial: it reads as 0xFFFFFFFF, whereas nullopt restores the
    // value derived from the machine id.
    SetSystemVolumeSerial(0u);
    EXPECT_EQ(GetSystemVolumeSerial(), 0xFFFFFFFFu);
    SetSystemVolumeSerial(std::nullopt);
    EXPECT_EQ(GetSystemVolumeSerial(), VolumeSerialFromFile(QStringLiteral("/etc/machine-id")));
}
