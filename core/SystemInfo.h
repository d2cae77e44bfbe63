#pragma once
// Disks, the platform version, the texts of failed document openings and the workstation
// identifier that the login and the update check send.

#include <QString>
#include <cstdint>
#include <optional>

// The platform's version record (the layout of the Windows OSVERSIONINFOA, 148 bytes). On
// Linux it carries the kernel's major and minor version and platform id 0.
struct OSVERSIONINFO
{
    uint32_t dwOSVersionInfoSize = sizeof(OSVERSIONINFO);
    uint32_t dwMajorVersion = 0;
    uint32_t dwMinorVersion = 0;
    uint32_t dwBuildNumber = 0;
    uint32_t dwPlatformId = 0;
    char szCSDVersion[128] = {};
};
static_assert(sizeof(OSVERSIONINFO) == 148);

// Platform indexes; 7 and above means Windows Vista or later. Linux is newer than all of them.
enum { OS_UNKNOWN = 0, OS_VISTA = 7, OS_WIN10 = 11, OS_LINUX = 12 };

// The platform index of this system: OS_LINUX. The record, when given, receives the version.
int GetOsVersionCode(OSVERSIONINFO* pInfo = nullptr);
// The Windows index of major.minor (4.0 -> 1 ... 10.0 -> 11); an unknown pair logs
// "Cannot get OS version: %lu.%lu" and gives 0.
int OsVersionCodeFromVersion(uint32_t major, uint32_t minor);
// The name the start-up log gives an index: "Unknown OS", "NT40", ... "Windows 10", "Linux".
QString GetOsVersionName(int code);

// Megabytes available to the caller on the disk of dir; total and free, when given, receive
// the disk's size and free space. 0 (outputs too) with a log line on failure.
uint32_t GetDiskFreeSpaceMB(const QString& dir, uint32_t* pTotal = nullptr, uint32_t* pFree = nullptr);
// "%s space info: free to caller %lu MB  free %lu MB  total %lu MB" for the path's drive (the
// path itself when it has no drive letter).
QString GetDiskSpaceInfo(const QString& path);

// The code to pass to GetShellExecuteErrorText when the desktop could not open a document
// (Qt reports only that it failed): "no association".
constexpr int SE_ERR_NOASSOC = 31;
// Logs "Ошибка ShellExecute: %s" with the Russian text of the code ("%s" in it standing for
// the file name) and, unless quiet, shows it in a message box. Unknown codes give an empty text.
void GetShellExecuteErrorText(int code, const QString& fileName, bool quiet);
QString ShellExecuteErrorText(int code, const QString& fileName);

// The workstation identifier in place of the system volume's serial number: the value set
// from the settings, else the CRC-32 of /etc/machine-id; 0xFFFFFFFF when unreadable or 0.
uint32_t GetSystemVolumeSerial();
// Set by the settings layer; nullopt returns to the default.
void SetSystemVolumeSerial(std::optional<uint32_t> serial);
// The default: the CRC-32 of the file's bytes, 0xFFFFFFFF when it cannot be read or is empty.
uint32_t VolumeSerialFromFile(const QString& path);
