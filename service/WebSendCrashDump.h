#pragma once
// Uploads of the crash dump ("PutCrashDump3", zipped with the program log and the error log)
// and of the program log ("PutLogFile"), signed like the GIS pipe and naming the sender by the
// tracking database's GUID and the workstation identifier.

#include "WebMethod.h"
#include "core/QelFile.h"
#include "core/QelTypes.h"

#include <atomic>
#include <cstdint>

// The crash reporter's two files in the start directory; the reporter, the packer of the last
// run's leftovers and the upload use these names alone.
inline constexpr char c_szCrashDumpName[] = "CRASH.DMP";
inline constexpr char c_szErrorLogName[] = "ERRORLOG.TXT";
// What the start-up packs the two into, with the program log of that run.
inline constexpr char c_szPackedDumpName[] = "Minidump.zip";

// "%lx-%x-%x-" and the last eight bytes as "%02x" each: lower case, no braces.
QString FormatDumpSenderId(const GUID& guid);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
QString FormatLogSenderId(const GUID& guid);

class CWebSendCrashDump : public CWebMethod
{
public:
    CWebSendCrashDump();

    // Zips the dump with the extra files next to it (dump.zip, owner-only), sends the zip and
    // deletes it after success; on failure the zip stays and is made anew next time. With
    // m_strZipPath set, that archive is sent as it is and left to the caller.
    bool Call(const CWebSession& session, const QString& server, const QString& path, QString& error) override;
    QByteArray GetParam(int index) override;
    // Success when the result text is "true" in any letter case.
    void OnResult(const QByteArray& text) override;

    QString m_strSenderId;
    QString m_strDumpPath;
    QString m_strZipPath;  // an archive packed already
    QString m_strExtraFile1;
    QString m_strExtraFile2;
    uint32_t m_dwVersion = 0;  // low 32 bits of the program version
    uint32_t m_dwLength = 0;
    uint32_t m_dwVolumeSerial = 0;
    CQelDiskFile m_file;

private:
    QByteArray m_data;  // the bytes being sent
};

class CWebSendLogFile : public CWebMethod
{
public:
    CWebSendLogFile();

    bool Call(const CWebSession& session, const QString& server, const QString& path, QString& error) override;
    QByteArray GetParam(int index) override;
    void OnResult(const QByteArray& text) override;

    QString m_strSenderId;
    QString m_strLogPath;
    uint32_t m_dwLength = 0;
    uint32_t m_dwVolumeSerial = 0;
    CQelDiskFile m_file;

private:
    QByteArray m_data;  // the bytes being sent
};

// What the tracking engine sends at the start of each login sequence.
struct CCrashUploadSource
{
    QString strStartDir;      // where CRASH.DMP and ERRORLOG.TXT lie
    QString strLogFile;       // the program log
    GUID guidDb;              // the tracking database's GUID
    uint32_t dwVersion = 0;   // low 32 bits of the program version
    uint32_t dwVolumeSerial = 0;
    QByteArray strCookie;     // the session cookie header text
    const std::atomic<bool>* pStop = nullptr;  // a set flag aborts the transfers
};

// Sends a waiting crash report, then the program log: the archive the start-up packed, or else
// a dump that was not packed (it is zipped for the upload); whatever was sent is deleted once
// the service accepted it. Failures are logged and do not stop the other upload;
// CWebMethodException passes out to the engine.
void UploadCrashFiles(const CWebSession& session, const QString& server, const QString& path,
                      const CCrashUploadSource& source);
