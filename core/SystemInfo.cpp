/*
 * Asks the running system for its kernel version and disk space, derives a workstation identifier
 * and turns shell error codes into Russian messages. Version codes double as indexes into the name
 * table, and the space summary is built on the disk query. The only state kept between calls is
 * the identifier override, which takes precedence over the checksum of a machine file. Failures
 * come back as zeros, an empty text or 0xFFFFFFFF.
 */
#include "SystemInfo.h"

#include "Crc32.h"
#include "FileUtils.h"
#include "Log.h"

#include <QFile>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/statvfs.h>
#include <sys/utsname.h>

namespace {

// Wider than the serial itself, so that -1 cannot be mistaken for one: a serial of 0xFFFFFFFF is
// held as 4294967295.
std::atomic<int64_t> g_volumeSerial{-1};  // -1: not set

} // namespace

// The results index the table in GetOsVersionName, so the two must change together: 6.1 gives 8,
// which is "Windows 7" there.
int OsVersionCodeFromVersion(uint32_t major, uint32_t minor)
{
    int code = 0;
    switch (major)
    {
    case 5:
        code = minor == 0 ? 4 : minor == 1 ? 5 : minor == 2 ? 6 : 0;
        break;
    case 6:
        code = minor == 0 ? 7 : minor == 1 ? 8 : minor == 2 ? 9 : minor == 3 ? 10 : 0;
        break;
    case 10:
        code = minor == 0 ? 11 : 0;
        break;
    default:
        code = minor == 0 ? 1 : minor == 10 ? 2 : minor == 90 ? 3 : 0;
        break;
    }
    if (code == 0)
        LogMessage("Cannot get OS version: %lu.%lu\n", (unsigned long)major, (unsigned long)minor);
    return code;
}

int GetOsVersionCode(OSVERSIONINFO* pInfo)
{
    // The record is reset first, so if uname fails the caller gets a zero version with the size
    // field filled in.
    if (pInfo)
    {
        *pInfo = OSVERSIONINFO();
        struct utsname u;
        if (::uname(&u) == 0)
        {
            unsigned major = 0, minor = 0, build = 0;
            // Parsing stops at the first part that does not match and the rest stay 0:
            // "6.8.0-45-generic" gives 6, 8 and 0.
            std::sscanf(u.release, "%u.%u.%u", &major, &minor, &build);
            pInfo->dwMajorVersion = major;
            pInfo->dwMinorVersion = minor;
            pInfo->dwBuildNumber = build;
            // At most 127 bytes are copied; the last byte is still zero from the reset and ends
            // the string.
            std::strncpy(pInfo->szCSDVersion, u.release, sizeof pInfo->szCSDVersion - 1);
        }
    }
    return OS_LINUX;
}

QString GetOsVersionName(int code)
{
    static const char* const names[] = {"Unknown OS",    "NT40",          "Windows 98", "Windows ME",
                                        "W2K",           "Windows XP",    "Windows Server 2003",
                                        "Windows Vista", "Windows 7",     "Windows 8",  "Windows 8.1",
                                        "Windows 10",    "Linux"};
    // An index outside the table is named like code 0.
    if (code < 0 || code >= int(std::size(names)))
        code = 0;
    return QString::fromLatin1(names[code]);
}

uint32_t GetDiskFreeSpaceMB(const QString& dir, uint32_t* pTotal, uint32_t* pFree)
{
    // Cleared before the first possible return, so the outputs hold defined values on failure too.
    if (pTotal)
        *pTotal = 0;
    if (pFree)
        *pFree = 0;
    // Without this check the slash added below would turn an empty dir into "/" and report the
    // root disk.
    if (dir.isEmpty())
    {
        LogMessage("GetDiskFreeSpaceEx failed for empty dir\n");
        return 0;
    }
    QString path = dir;
    if (!path.endsWith(u'/'))
        path += u'/';
    struct statvfs st;
    if (::statvfs(QFile::encodeName(path).constData(), &st) != 0)
    {
        LogMessage("GetDiskFreeSpaceEx failed: %lu\n", (unsigned long)errno);
        return 0;
    }
    // The block counts are in units of f_frsize; f_bsize stands in when that is 0.
    const uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    constexpr uint64_t kMB = 1048576;
    if (pTotal)
        *pTotal = uint32_t(uint64_t(st.f_blocks) * unit / kMB);
    // f_bfree includes blocks reserved for privileged processes, f_bavail does not, so the result
    // can be smaller than *pFree. The product is formed in 64 bits and cut to whole megabytes:
    // 1000000 blocks of 4096 bytes give 3906.
    if (pFree)
        *pFree = uint32_t(uint64_t(st.f_bfree) * unit / kMB);
    return uint32_t(uint64_t(st.f_bavail) * unit / kMB);
}

QString GetDiskSpaceInfo(const QString& path)
{
    uint32_t total = 0, free = 0;
    // A failed query is not reported separately: the line then shows three zeros.
    const uint32_t avail = GetDiskFreeSpaceMB(path, &total, &free);
    QString drive = GetFileDrive(path);
    if (drive.isEmpty())
        drive = path;
    return QString::asprintf("%s space info: free to caller %lu MB  free %lu MB  total %lu MB", qUtf8Printable(drive),
                             (unsigned long)avail, (unsigned long)free, (unsigned long)total);
}

QString ShellExecuteErrorText(int code, const QString& fileName)
{
    const char* pattern = nullptr;
    switch (code)
    {
    case 0: pattern = "Недостаточно памяти или ресурсов"; break;
    case 2: pattern = "Указанный файл '%1' не найден"; break;
    case 3: pattern = "Указанный путь '%1' не найден"; break;
    case 5: pattern = "Нет доступа к указанному файлу '%1'"; break;
    case 8: pattern = "Недостаточно памяти для выполнения операции"; break;
    case 11: pattern = "Выполняемый файл поврежден"; break;
    case 26: pattern = "Ошибка совместного доступа к файлу"; break;
    case 27: pattern = "Ассоциация с указанным файлом '%1' повреждена или неполна"; break;
    case 28: pattern = "Таймаут DDE операции"; break;
    case 29: pattern = "DDE операция не выполнена"; break;
    case 30: pattern = "DDE операция не может быть выполнена, поскольку выполняется другая DDE операция"; break;
    case 31: pattern = "Нет ассоциация с указанным файлом '%1' или указанный файл не может быть напечатан"; break;
    case 32: pattern = "Указанная DLL не найдена"; break;
    default: return QString();
    }
    QString text = QString::fromUtf8(pattern);
    // QString::arg warns when the text has no place marker, so it is called only for the messages
    // that name the file.
    return text.contains(QLatin1String("%1")) ? text.arg(fileName) : text;
}

void GetShellExecuteErrorText(int code, const QString& fileName, bool quiet)
{
    const QString text = ShellExecuteErrorText(code, fileName);
    LogMessage("Ошибка ShellExecute: %s\n", qUtf8Printable(text));
    if (!quiet)
        ShowCoreMessageBox(text);
}

uint32_t VolumeSerialFromFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0xFFFFFFFFu;
    const QByteArray bytes = f.readAll();
    uint32_t crc = 0xFFFFFFFFu;
    CalcCrc32(bytes.constData(), int32_t(bytes.size()), &crc);
    // 0 is replaced, so callers do not receive it as a serial.
    return crc == 0 ? 0xFFFFFFFFu : crc;
}

uint32_t GetSystemVolumeSerial()
{
    // Loaded once, so the test and the use see the same value even if another thread sets it in
    // between. A set value of 0 still counts as set: the file is not read and the result is
    // 0xFFFFFFFF.
    const int64_t set = g_volumeSerial.load();
    const uint32_t serial = set >= 0 ? uint32_t(set) : VolumeSerialFromFile(QStringLiteral("/etc/machine-id"));
    return serial == 0 ? 0xFFFFFFFFu : serial;
}

void SetSystemVolumeSerial(std::optional<uint32_t> serial)
{
    g_volumeSerial.store(serial ? int64_t(*serial) : -1);
}
