/*
 * Uploads crash dumps and the log file as signed SOAP calls. UploadCrashFiles picks what to send
 * and fills one method object per file; that object's Call goes through SendFile, which loads the
 * file into m_data and then runs the base class call. Building the body there calls GetParam,
 * which signs and encodes those same bytes, so m_data must be filled first. The service's answer
 * comes back through OnResult, and a dump is deleted only after a call that returned true.
 */
#include "WebSendCrashDump.h"

#include "WebGisPipe3.h"
#include "core/Base64.h"
#include "core/Log.h"
#include "core/ZipFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Reads the open file whole from its start and rewinds it.
QByteArray ReadWhole(CQelDiskFile& file, uint32_t length)
{
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    file.SeekToBegin();
    size_t n = file.Read(bytes.data(), length);
    // The file may yield fewer bytes than its length promised; cutting the array keeps
    // uninitialized memory out of the upload.
    bytes.truncate(qsizetype(n));
    file.SeekToBegin();
    return bytes;
}

QByteArray HashParam(CWebMethod& method, const QByteArray& bytes)
{
    uint8_t digest[16];
    // The signature covers the raw file bytes, not their Base64 form in the next parameters.
    SignRequest(digest, bytes.constData(), size_t(bytes.size()),
                method.GetSession() ? method.GetSession()->signKey : QByteArray());
    QString text;
    Base64Encode(digest, 16, text, QStringLiteral("<cHash>"), QStringLiteral("</cHash>\n"));
    return text.toLatin1();
}

QByteArray DataParam(const QByteArray& bytes)
{
    QString text;
    Base64Encode(bytes.constData(), uint32_t(bytes.size()), text, QStringLiteral("<cIn>"), QStringLiteral("</cIn>\n"));
    return text.toLatin1();
}

// Opens filePath, reads it once for both the signature and the data (so a log written
// meanwhile cannot make them disagree) and makes the call. False when the file cannot be opened.
bool SendFile(CWebMethod& method, CQelDiskFile& file, const QString& filePath, QByteArray& data, uint32_t& length,
              const CWebSession& session, const QString& server, const QString& path, QString& error, bool& bOk)
{
    if (!file.Open(filePath, CQelDiskFile::modeRead))
    {
        LogMessage("Cannot open file %s\n", qUtf8Printable(filePath));
        return false;
    }
    // The length is fixed here, so lines added to a log after this point are not part of the
    // upload.
    length = uint32_t(file.GetLength());
    data = ReadWhole(file, length);
    try
    {
        // The qualified name is essential: the subclasses override Call and come here from it, so
        // a virtual call would recurse without end. The function's return value says only that the
        // file was opened; the outcome of the call is in bOk.
        bOk = method.CWebMethod::Call(session, server, path, error);
    }
    catch (...)
    {
        file.Close();
        throw;
    }
    file.Close();
    return true;
}

bool IsTrue(const QByteArray& text)
{
    // Only the word itself counts, in any case: "True" is accepted, while "1" or a text with
    // blanks around it is not.
    return text.compare("true", Qt::CaseInsensitive) == 0;
}

}  // namespace

QString FormatDumpSenderId(const GUID& g)
{
    // The first three groups are not padded, but the last eight bytes always take two digits each.
    // The GUID 0000ABCD-0012-0003-0405-060708090A0B gives "abcd-12-3-0405060708090a0b".
    QString text = QString::asprintf("%x-%x-%x-", g.Data1, unsigned(g.Data2), unsigned(g.Data3));
    for (uint8_t b : g.Data4)
        text += QString::asprintf("%02x", unsigned(b));
    return text;
}

QString FormatLogSenderId(const GUID& g)
{
    // Here every group is padded, in capitals and with braces, so the same GUID gives
    // "{0000ABCD-0012-0003-0405-060708090A0B}". The two forms are not interchangeable, as each
    // method sends its own.
    QString text = QString::asprintf("{%08X-%04X-%04X-%02X%02X-", g.Data1, unsigned(g.Data2), unsigned(g.Data3),
                                     unsigned(g.Data4[0]), unsigned(g.Data4[1]));
    for (int i = 2; i < 8; i++)
        text += QString::asprintf("%02X", unsigned(g.Data4[i]));
    return text + QLatin1Char('}');
}

// ---------------------------------------------------------------------------------------------

CWebSendCrashDump::CWebSendCrashDump() : CWebMethod("PutCrashDump3", 3)
{
    m_bSigned = true;
}

bool CWebSendCrashDump::Call(const CWebSession& session, const QString& server, const QString& path, QString& error)
{
    // A ready archive is sent as it is and stays on disk whatever the outcome; deleting it is up
    // to the caller.
    if (!m_strZipPath.isEmpty())
    {
        bool bOk = false;
        if (!SendFile(*this, m_file, m_strZipPath, m_data, m_dwLength, session, server, path, error, bOk))
            return false;
        if (!bOk)
            LogMessage("CWebSendCrashDump: Cannot send file: %s\n", qUtf8Printable(error));
        return bOk;
    }
    const QFileInfo dump(m_strDumpPath);
    // The archive is placed beside the dump and only the last extension is replaced: "a.b.dmp"
    // becomes "a.b.zip".
    const QString zipPath = dump.dir().filePath(dump.completeBaseName() + QStringLiteral(".zip"));
    {
        CZipFile zip;
        // A stack dump: owner-only like the files it packs.
        if (!zip.CreateArchive(zipPath, 0600))
        {
            LogMessage("CWebSendCrashDump: Cannot create %s\n", qUtf8Printable(zipPath));
            return false;
        }
        if (!zip.AddFile(m_strDumpPath))
        {
            LogMessage("CWebSendCrashDump: Cannot add %s to zip %s\n", qUtf8Printable(m_strDumpPath), qUtf8Printable(zipPath));
            return false;
        }
        // A missing extra file is left out without a word.
        for (const QString& extra : {m_strExtraFile1, m_strExtraFile2})
            if (!extra.isEmpty() && !zip.AddFile(extra))
                LogDebug("Crash report without %s\n", qUtf8Printable(extra));
        // The archive must be closed before SendFile reads it. A failed close ends the call, so an
        // incomplete archive is not sent.
        if (!zip.Close())
        {
            LogMessage("CWebSendCrashDump: Cannot create %s\n", qUtf8Printable(zipPath));
            return false;
        }
    }
    bool bOk = false;
    if (!SendFile(*this, m_file, zipPath, m_data, m_dwLength, session, server, path, error, bOk))
        return false;
    if (!bOk)
    {
        LogMessage("CWebSendCrashDump: Cannot send file: %s\n", qUtf8Printable(error));
        return false;
    }
    // Reached only after the service has confirmed the upload. After a failed one the archive
    // stays beside the dump.
    QFile::remove(zipPath);
    return true;
}

QByteArray CWebSendCrashDump::GetParam(int index)
{
    switch (index)
    {
    case 0:
        return HashParam(*this, m_data);
    case 1:
        // The volume serial goes out in hexadecimal and the version in decimal: serial 6699 and
        // version 7 end the text with "_1a2b_7".
        return QStringLiteral("<strGuid>%1_%2_%3</strGuid>\n")
            .arg(m_strSenderId)
            .arg(m_dwVolumeSerial, 0, 16)
            .arg(m_dwVersion)
            .toLatin1();
    case 2:
        return DataParam(m_data);
    }
    return QByteArray();
}

void CWebSendCrashDump::OnResult(const QByteArray& text)
{
    m_bResult = IsTrue(text);
}

// ---------------------------------------------------------------------------------------------

CWebSendLogFile::CWebSendLogFile() : CWebMethod("PutLogFile", 3)
{
    m_bSigned = true;
}

bool CWebSendLogFile::Call(const CWebSession& session, const QString& server, const QString& path, QString& error)
{
    bool bOk = false;
    if (!SendFile(*this, m_file, m_strLogPath, m_data, m_dwLength, session, server, path, error, bOk))
        return false;
    if (!bOk)
        LogMessage("CWebSendLogFile: Cannot send file: %s\n", qUtf8Printable(error));
    return bOk;
}

QByteArray CWebSendLogFile::GetParam(int index)
{
    switch (index)
    {
    case 0:
        return HashParam(*this, m_data);
    case 1:
        // Unlike in the dump's identifier, the serial is decimal here, so 6699 stays "_6699", and
        // no version follows.
        return QStringLiteral("<strGuid>%1_%2</strGuid>\n").arg(m_strSenderId).arg(m_dwVolumeSerial).toLatin1();
    case 2:
        return DataParam(m_data);
    }
    return QByteArray();
}

void CWebSendLogFile::OnResult(const QByteArray& text)
{
    m_bResult = IsTrue(text);
}

// ---------------------------------------------------------------------------------------------

void UploadCrashFiles(const CWebSession& session, const QString& server, const QString& path,
                      const CCrashUploadSource& source)
{
    const QDir startDir(source.strStartDir);
    const QString dumpPath = startDir.filePath(QString::fromLatin1(c_szCrashDumpName));
    const QString packedPath = startDir.filePath(QString::fromLatin1(c_szPackedDumpName));
    // A packed dump takes precedence. While it exists, an unpacked one beside it is left for a
    // later run, even if this upload succeeds.
    if (QFileInfo(packedPath).isFile())
    {
        CWebSendCrashDump dump;
        dump.m_strCookie = source.strCookie;
        dump.m_pStop = source.pStop;
        dump.m_strSenderId = FormatDumpSenderId(source.guidDb);
        dump.m_strZipPath = packedPath;
        dump.m_dwVersion = source.dwVersion;
        dump.m_dwVolumeSerial = source.dwVolumeSerial;
        QString error;
        // Sent once: gone as soon as the service has it.
        if (dump.Call(session, server, path, error))
            QFile::remove(packedPath);
    }
    else if (QFileInfo::exists(dumpPath))
    {
        CWebSendCrashDump dump;
        dump.m_strCookie = source.strCookie;
        dump.m_pStop = source.pStop;
        dump.m_strSenderId = FormatDumpSenderId(source.guidDb);
        dump.m_strDumpPath = dumpPath;
        // The log also travels inside the dump's archive, so that the report is complete by
        // itself; the separate upload below does not depend on it.
        dump.m_strExtraFile1 = source.strLogFile;
        dump.m_strExtraFile2 = startDir.filePath(QString::fromLatin1(c_szErrorLogName));
        dump.m_dwVersion = source.dwVersion;
        dump.m_dwVolumeSerial = source.dwVolumeSerial;
        QString error;
        // After a failure the dump stays in place, so the next run can pack and send it again.
        if (dump.Call(session, server, path, error))
            QFile::remove(dumpPath);
    }
    // Runs whether or not a dump was found or sent. The log is not deleted afterwards, so each run
    // sends it again as long as it exists.
    if (QFileInfo::exists(source.strLogFile))
    {
        CWebSendLogFile log;
        log.m_strCookie = source.strCookie;
        log.m_pStop = source.pStop;
        log.m_strSenderId = FormatLogSenderId(source.guidDb);
        log.m_strLogPath = source.strLogFile;
        log.m_dwVolumeSerial = source.dwVolumeSerial;
        QString error;
        if (!log.Call(session, server, path, error))
            LogMessage("Failed to send log file: %s\n", qUtf8Printable(error));
    }
}
