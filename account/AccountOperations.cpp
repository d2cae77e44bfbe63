/*
 * Sends account, vehicle, client, tracker and alarm commands to the service and turns each answer
 * into stored data, a change stamp or an error text. Every operation runs through RunAccountCall
 * with two callables: one fills the request frame, the other takes the accepted answer. The shared
 * part owns the session, the transport, the refusal test and the exception handling, so an
 * operation adds only its fields, blob and texts. Account content and the alarm database travel
 * zipped; lists, single records and channels travel as plain archive bytes. Nothing is remembered
 * here between calls: results go to the database or to the caller's arguments.
 */
#include "AccountOperations.h"

#include "AccountDb.h"
#include "alarms/AlarmChannel.h"
#include "alarms/BaseRoverInfo.h"
#include "alarms/GpsAlarmDb.h"
#include "core/Crc32.h"
#include "core/Log.h"
#include "core/QelArchive.h"
#include "core/ZipFile.h"
#include "service/GisAccountFrame.h"
#include "service/WebGisPipe3.h"

#include <QFileInfo>

namespace {

const char* const c_szServicePath = "/DurIvorure/Service.asmx";
// First number of the list, tracker record and tracker command blobs written below; its type fixes
// its width in the stream.
const uint32_t c_nListFormat = 1;
// Record version SetClientInfo writes into the list header and hands to each record. Loading uses
// the version named in the answer instead.
const uint32_t c_nClientVersion = 2;

// How one operation words its failures.
struct CCallTexts
{
    // Both pointers are kept, not copied, so the strings must outlive the call.
    CCallTexts(const char* name, const char* agent) : szName(name), szAgent(agent) {}

    // Starts each log line and the default web and archive failure texts.
    const char* szName;
    const char* szAgent;
    bool bNeverBox = false;      // no message box whatever the caller asks
    bool bReplyOptional = false;  // an empty answer counts as success
    // %1 takes the transport's own error text.
    QString strConnFail = QStringLiteral("Не удалось подключиться к серверу: %1");
    // By default the server's message is shown alone; SaveAccount puts a prefix before it.
    QString strRefusal = QStringLiteral("%1");
    QString strWebFail;          // empty: "<name>: WebMethodException: %1"
    QString strArchiveFail;      // empty: "<name>: ArchiveException caught."
};

// The vehicle, client and tracker commands send this time in m_dwCheck, the field where the
// account commands send the CRC of a password.
uint32_t Now()
{
    return uint32_t(CTime32::GetCurrentTime().GetTime());
}

// Runs one account command. build fills the request (false with a text: nothing is sent);
// onReply takes an accepted answer and sets the error text itself when it fails.
template <typename Build, typename OnReply>
bool RunAccountCall(QString& error, bool bSilent, IAccountDb* pDb, const CCallTexts& t, Build build, OnReply onReply)
{
    // Either switch alone is enough to suppress the box.
    const bool bShow = !bSilent && !t.bNeverBox;
    // Returns false so that each failure can leave the function in one statement. The error text
    // and the log line are set before the box opens, so both are in place while it waits for the
    // user.
    auto fail = [&](const QString& text) {
        error = text;
        LogMessage("%s: %s\n", t.szName, qUtf8Printable(text));
        if (bShow)
            ShowServiceMessageBox(text);
        return false;
    };

    // One snapshot serves the session, the server name and the cookie for the whole call. The
    // session is declared outside the try block, so it lives until the function returns, past the
    // handlers below.
    const CGisConnection conn = pDb->GetGisConnection();
    CGisCallSession session(conn, t.szAgent);
    try
    {
        CGisAccountFrame request;
        QString buildError;
        // Runs inside the try block because filling a request can throw: storing the content of a
        // CAccountDbCopy, for example, raises CArchiveException, which then ends as the archive
        // failure text and nothing is sent.
        if (!build(request, buildError))
            return fail(buildError);

        CWebGisPipe3 pipe(true);
        pipe.m_strCookie = conn.strCookie;
        {
            // The archive writes through a buffer, so it is closed before Call uses the request
            // file; otherwise the end of the frame could be missing.
            CQelArchive ar(&pipe.m_fileRequest, CQelArchive::store, 4096);
            request.Serialize(ar);
            ar.Close();
        }
        QString callError;
        if (!pipe.Call(session.Get(), conn.strServer, QString::fromLatin1(c_szServicePath), callError))
            return fail(t.strConnFail.arg(callError));
        // Has to come before the frame is read, since an empty answer holds no frame. onReply does
        // not run in this case, so an operation that needs data from the answer must leave
        // bReplyOptional unset.
        if (t.bReplyOptional && pipe.m_fileReply.GetLength() == 0)
            return true;

        CGisAccountFrame reply;
        {
            CQelArchive ar(&pipe.m_fileReply, CQelArchive::load, 4096);
            reply.Serialize(ar);
        }
        // Zero is the service's refusal. onReply is reached only past this test, so the operations
        // need not look at m_dwResult themselves.
        if (reply.m_dwResult == 0)
        {
            // An empty refusal still has to tell the user something.
            const QString message = reply.m_strMessage.isEmpty()
                ? QStringLiteral("Сервер отказал в выполнении операции") : reply.m_strMessage;
            return fail(t.strRefusal.arg(message));
        }
        // Still inside the try block: an archive exception thrown while the answer's blob is read
        // becomes a normal failure with log line and box, not an exception for the caller.
        return onReply(reply);
    }
    catch (const CWebMethodException& e)
    {
        // The parentheses make arg apply to whichever text was chosen. Without a text of its own,
        // LoadAccount reports "LoadAccount: WebMethodException: " followed by the exception's
        // message.
        return fail((t.strWebFail.isEmpty() ? QString::fromLatin1(t.szName) + QStringLiteral(": WebMethodException: %1")
                                            : t.strWebFail).arg(e.m_strMessage));
    }
    catch (const CArchiveException&)
    {
        // Covers the building of the request as well as the reading of the answer and of its blob.
        // The exception's own message is not passed on.
        return fail(t.strArchiveFail.isEmpty() ? QString::fromLatin1(t.szName) + QStringLiteral(": ArchiveException caught.")
                                               : t.strArchiveFail);
    }
}

// A failure of the answer's content: the text without a message box.
bool QuietFail(QString& error, const char* szName, const QString& text)
{
    // Its false goes straight back through onReply and RunAccountCall without passing fail, so no
    // box opens even when bSilent is false.
    error = text;
    LogMessage("%s: %s\n", szName, qUtf8Printable(text));
    return false;
}

// For commands whose accepted answer carries nothing to keep; the result was tested before this
// runs.
bool NoReplyStep(const CGisAccountFrame&)
{
    return true;
}

// Zips what write puts into an archive as the one entry of the request's blob.
template <typename Write> bool ZipBlob(CGisAccountFrame& request, const QString& entry, Write write)
{
    CQelMemFile content;
    {
        CQelArchive ar(&content, CQelArchive::store, 4096);
        write(ar);
        // Closed before the content is zipped, so that everything write produced is in the memory
        // file.
        ar.Close();
    }
    // Writing left the position at the end; the zip has to start from the first byte.
    content.SeekToBegin();
    CQelMemFile zipped;
    // The blob is left as it was on failure, and the caller words the error.
    if (!ZipMemFile(content, zipped, entry))
        return false;
    request.m_blob = zipped.GetData();
    return true;
}

// Reads a "Firms.gps" on disk into a zip blob. No file: no blob. A file that is there but
// cannot be read fails, so that an account is never created empty by mistake.
bool ZipFirmsFile(CGisAccountFrame& request, const QString& path, QString& failure)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return true;
    CQelDiskFile file;
    CQelMemFile content;
    try
    {
        file.OpenOrThrow(path, CQelDiskFile::modeRead);
        char buf[1024];
        // Copies in pieces until a read gives nothing. A file of 2500 bytes arrives as 1024, 1024
        // and 452 bytes, and the fourth read returns 0 and ends the loop.
        for (;;)
        {
            const size_t n = file.Read(buf, sizeof buf);
            if (n == 0)
                break;
            content.Write(buf, n);
        }
    }
    catch (const CFileException& e)
    {
        // The system's reason goes to the log only; the user's text names just the path.
        LogMessage("CreateNewAccount: cannot read %s: %s\n", qUtf8Printable(path), qUtf8Printable(e.GetErrorMessage()));
        failure = QStringLiteral("Не удалось прочитать файл %1").arg(path);
        return false;
    }
    content.SeekToBegin();
    CQelMemFile zipped;
    // LoadAccount looks the content up by this entry name, and SaveAccount writes the same one, so
    // the three must stay equal.
    if (!ZipMemFile(content, zipped, QStringLiteral("firms.gps")))
    {
        failure = QStringLiteral("Не удалось заархивировать файл firms.gps");
        return false;
    }
    request.m_blob = zipped.GetData();
    return true;
}

// Layout: format, version, count, then the records back to back. Three client records start with
// the numbers 1, 2, 3, twelve bytes before the first record. ReadRecordList expects the same
// order. The list's pointers must not be null.
template <typename T> void WriteRecordList(CGisAccountFrame& request, uint32_t nVersion, const std::vector<std::unique_ptr<T>>& list)
{
    CQelMemFile file;
    CQelArchive ar(&file, CQelArchive::store, 4096);
    // The count is narrowed to 32 bits so that its width in the stream does not follow the
    // platform's size_t.
    ar << c_nListFormat << nVersion << uint32_t(list.size());
    for (const auto& p : list)
    {
        T record(*p);  // Serialize reads as well as writes, so it takes no const record
        // Must be the version written in the header, because the reader decodes each record by
        // that number.
        record.Serialize(ar, nVersion);
    }
    ar.Close();
    request.m_blob = file.GetData();
}

// Appends each record once it is read whole. nMinSize: the fewest bytes a record takes.
template <typename T> void ReadRecordList(const QByteArray& blob, std::vector<std::unique_ptr<T>>& list, uint64_t nMinSize)
{
    CQelMemFile file(blob);
    CQelArchive ar(&file, CQelArchive::load, 4096);
    uint32_t nFormat, nVersion, nCount;
    ar >> nFormat >> nVersion >> nCount;
    // The count comes from the answer, so it is tested before the loop relies on it. With a
    // smallest record of 5 bytes, a count of 100 implies at least 500 bytes of records.
    ar.CheckCount(nCount, nMinSize);
    for (uint32_t i = 0; i < nCount; i++)
    {
        // If Serialize throws, the unfinished record is freed here and the earlier ones stay in
        // the list. When the third of five fails, the caller gets false and a list longer by two.
        auto record = std::make_unique<T>();
        record->Serialize(ar, nVersion);
        list.push_back(std::move(record));
    }
}

// Unlike a record list, this blob has no version number: format, count, then 16-bit values.
void ReadResults(const QByteArray& blob, CResultList& results)
{
    CQelMemFile file(blob);
    CQelArchive ar(&file, CQelArchive::load, 4096);
    uint32_t nFormat, nCount;
    ar >> nFormat >> nCount;
    // Each value takes two bytes, so four results need eight. The test stands before assign so
    // that the vector is not sized from an untested count.
    ar.CheckCount(nCount, sizeof(uint16_t));
    // Replaces what the caller's vector held, whereas the record lists are appended to.
    results.assign(nCount, 0);
    for (uint32_t i = 0; i < nCount; i++)
        ar >> results[i];
}

void WriteChannel(CGisAccountFrame& request, const CAlarmChannel& channel, uint32_t nAlarmId)
{
    // SerializeForServer works on a copy, so the caller's const channel stays untouched.
    CAlarmChannel copy(channel);
    CQelMemFile file;
    CQelArchive ar(&file, CQelArchive::store, 4096);
    // The alarm id goes in through this call, and no format or version number is written ahead of
    // it here.
    copy.SerializeForServer(ar, nAlarmId);
    ar.Close();
    request.m_blob = file.GetData();
}

}  // namespace

bool CreateNewAccount(QString& error, bool bSilent, const QString& account, const QString& password, IAccountDb* pDb)
{
    CCallTexts t{"CreateNewAccount", c_szAgentCheckPsw};
    t.strConnFail = QStringLiteral("CreateNewAccount: GisPipe2 failed: %1");
    t.strWebFail = QStringLiteral("CreateNewAccount: WebMethodException caught: %1");
    t.strArchiveFail = QStringLiteral("CreateNewAccount: ArchiveException caught.");
    return RunAccountCall(
        error, bSilent, pDb, t,
        [&](CGisAccountFrame& request, QString& failure) {
            request.m_dwCommand = GIS_CMD_CREATE_ACCOUNT;
            request.m_strAccount = account;
            // Creation sends the password itself beside its CRC; loading, saving and the version
            // query send the CRC alone.
            request.m_strSecondText = password;
            request.m_dwCheck = CalcStringCrc32(password);
            // The content is taken from the file on disk, not from memory, so changes not yet
            // written to that file are not sent. This also lets the command work on a
            // CAccountDbCopy, which knows the path but has no content.
            return ZipFirmsFile(request, pDb->GetFirmsPath(), failure);
        },
        [&](const CGisAccountFrame& reply) {
            pDb->SetAccountStamp(reply.m_timeStamp);
            return true;
        });
}

bool LoadAccount(QString& error, bool bSilent, const QString& account, const QString& password,
                 IAccountDb* pTarget, IAccountDb* pDb)
{
    return RunAccountCall(
        error, bSilent, pDb, CCallTexts{"LoadAccount", c_szAgentCheckPsw},
        [&](CGisAccountFrame& request, QString&) {
            request.m_dwCommand = GIS_CMD_LOAD_ACCOUNT;
            request.m_strAccount = account;
            request.m_dwCheck = CalcStringCrc32(password);
            return true;
        },
        [&](const CGisAccountFrame& reply) {
            // An accepted answer without content counts as a failure, and the target keeps what it
            // has.
            if (reply.m_blob.isEmpty())
                return QuietFail(error, "LoadAccount", QStringLiteral("Учетная запись пуста"));
            CQelMemFile zipped(reply.m_blob);
            CQelMemFile content;
            if (!UnzipMemFile(zipped, content, QStringLiteral("firms.gps")))
            {
                LogMessage("Failed to unzip shared profile. Zip size is %lu\n", (unsigned long)reply.m_blob.size());
                return false;
            }
            content.SeekToBegin();
            CQelArchive ar(&content, CQelArchive::load, 4096);
            // The flag is found by comparing addresses, so a caller that loads a database through
            // its own connection must pass the same object twice.
            pTarget->LoadAccount(ar, pTarget != pDb);
            // Set only after the content was taken in. If LoadAccount throws, the old stamp stays
            // with the old content.
            pTarget->SetAccountStamp(reply.m_timeStamp);
            return true;
        });
}

bool SaveAccount(QString& error, bool bSilent, const QString& account, const QString& password, IAccountDb* pDb)
{
    CCallTexts t{"SaveAccount", c_szAgentCheckPsw};
    t.strConnFail = QStringLiteral("Ошибка при сохранении базы данных слежения: не удалось подключиться к серверу: %1");
    t.strRefusal = QStringLiteral("Ошибка при сохранении базы данных слежения: %1");
    t.strWebFail = QStringLiteral("Ошибка при сохранении базы данных слежения (web): %1");
    t.strArchiveFail = QStringLiteral("Ошибка при сохранении базы данных слежения: ArchiveException caught.");
    return RunAccountCall(
        error, bSilent, pDb, t,
        [&](CGisAccountFrame& request, QString& failure) {
            request.m_dwCommand = GIS_CMD_SAVE_ACCOUNT;
            request.m_strAccount = account;
            request.m_dwCheck = CalcStringCrc32(password);
            // Takes the content from memory through StoreAccount, not from the file as
            // CreateNewAccount does, so it needs the real database and cannot run on a
            // CAccountDbCopy.
            if (!ZipBlob(request, QStringLiteral("firms.gps"), [&](CQelArchive& ar) { pDb->StoreAccount(ar); }))
            {
                failure = QStringLiteral("Ошибка при сохранении базы данных слежения: не удалось заархивировать файл firms.gps");
                return false;
            }
            return true;
        },
        [&](const CGisAccountFrame& reply) {
            // The stamp is the service's, not the local clock's, and changes only when the save
            // was accepted.
            pDb->SetAccountStamp(reply.m_timeStamp);
            return true;
        });
}

uint32_t GetAccountVersion(QString& error, IAccountDb* pDb)
{
    CCallTexts t{"GetAccountVersion", c_szAgentCheckPsw};
    t.bNeverBox = true;
    uint32_t nStamp = 0;
    const bool bOk = RunAccountCall(
        error, true, pDb, t,
        [&](CGisAccountFrame& request, QString&) {
            request.m_dwCommand = GIS_CMD_GET_ACCOUNT_VERSION;
            // Uses the account of the sharing settings, so the caller passes no name or password.
            request.m_strAccount = pDb->GetOrgAccount();
            request.m_dwCheck = CalcStringCrc32(pDb->GetOrgPassword());
            return true;
        },
        [&](const CGisAccountFrame& reply) {
            nStamp = uint32_t(reply.m_timeStamp.GetTime());
            return true;
        });
    // A failed call and a stamp of 0 look the same in the return value; the error text tells them
    // apart.
    return bOk ? nStamp : 0;
}

bool LoadRoverParams(QString& error, bool bSilent, const QString& account, CRoverInfoList& list, IAccountDb* pDb)
{
    return RunAccountCall(
        error, bSilent, pDb, CCallTexts{"LoadRoverParams", c_szAgentRoverParams},
        [&](CGisAccountFrame& request, QString&) {
            request.m_dwCommand = GIS_CMD_LOAD_ROVER_PARAMS;
            request.m_strAccount = account;
            request.m_dwCheck = Now();
            return true;
        },
        [&](const CGisAccountFrame& reply) {
            if (reply.m_blob.isEmpty())
                return QuietFail(error, "LoadRoverParams", QStringLiteral("Список роверов пуст"));
            // Records are added behind those already in list, so a caller that reloads must clear
            // it first.
            ReadRecordList(reply.m_blob, list, 5);  // the id and an empty password at least
            return true;
        });
}

bool SetRoverInfo(QString& error, bool bSilent, const QString& account, const CRoverInfoList& list,
                  IAccountDb* pDb, CResultList& results)
{
    return RunAccountCall(
        error, bSilent, pDb, CCallTexts{"SetRoverInfo", c_szAgentRoverParams},
        [&](CGisAccountFrame& request, QString&) {
            request.m_dwCommand = GIS_CMD_SET_ROVER_INFO;
            request.m_strAccount = account;
            request.m_dwCheck = Now();
            // Written in the current version, whatever version the records were loaded with.
            WriteRecordList(request, CBaseRoverInfo::c_nCurrentVersion, list);
            return true;
        },
        [&](const CGisAccountFrame& reply) {
            // Every record should have a result, so an accepted answer without a blob is a
            // failure; results then keeps its old values.
            if (reply.m_blob.isEmpty())
                return QuietFail(error, "SetRoverInfo", QStringLiteral("Список роверов пуст"));
            ReadResults(reply.m_blob, results);
            return true;
        });
}

bool LoadClientInfo(QString& error, bool bSilent, const QString& account, CClientInfoList& list, IAccountDb* pDb)
{
    return RunAccountCall(
        error, bSilent, pDb, CCallTexts{"LoadClientInfo", c_szAgentRoverParams},
        [&](CGisAccountFrame& request, QString&) {
            request.m_dwCommand = GIS_CMD_LOAD_CLIENT_INFO;
            request.m_strAccount = account;
            request.m_dwCheck = Now();
            return true;
        },
        [&](const CGisAccountFrame& reply) {
            if (reply.m_blob.isEmpty())
                return QuietFail(error, "LoadClientInfo", QStringLiteral("Список клиентов пуст"));
            // The minimum adds up as 4 + 4 for the numbers and one byte for each of the three
            // texts, 11 in all. It must follow any change to the smallest client record.
            ReadRecordList(reply.m_blob, list, 11);  // two numbers and three empty texts
            return true;
        });
}

bool SetClientInfo(QString& error, bool bSilent, const QString& account, const CClientInfoList& list,
                   IAccountDb* pDb, CResultList& results)
{
    return RunAccountCall(
        error, bSilent, pDb, CCallTexts{"SetClientInfo", c_szAgentRoverParams},
        [&](CGisAccountFrame& request, QString&) {
            request.m_dwCommand = GIS_CMD_SET_CLIENT_INFO;
            request.m_strAccount = account;
            request.m_dwCheck = Now();
            // Same list layout as for vehicles, with the client version in the header.
            WriteRecordList(request, c_nClientVersion, list);
            return true;
        },
        [&](const CGisAccountFrame& reply) {
            if (reply.m_blob.isEmpty())
                return QuietFail(error, "SetClientInfo", QStringLiteral("список результатов пуст"));
            ReadResults(reply.m_blob, results);
            return true;
        });
}

bool LoadFirmwareInfo(QString& error, bool bSilent, uint32_t nTrackerId, const QString& trackerPassword,
                      CBaseRoverInfo& info, IAccountDb* pDb)
{
    return RunAccountCall(
        error, bSilent, pDb, CCallTexts{"LoadFirmwareInfo", c_szAgentRoverParams},
        [&](CGisAccountFrame& request, QString&) {
            request.m_dwCommand = GIS_CMD_GET_TRACKER_INFO;
            request.m_dwCheck = Now();
            // Only the id and the password are filled in; the other fields go out with the values
            // a new record has.
            CBaseRoverInfo record;
            record.RoverID = nTrackerId;
            record.Password = trackerPassword;
            CQelMemFile file;
            CQelArchive ar(&file, CQelArchive::store, 4096);
            // A single record is sent without a count, so ReadRecordList's layout does not apply
            // here. The answer is read the same way: format, version, record.
            ar << c_nListFormat << CBaseRoverInfo::c_nCurrentVersion;
            record.Serialize(ar, CBaseRoverInfo::c_nCurrentVersion);
            ar.Close();
            request.m_blob = file.GetData();
            return true;
        },
        [&](const CGisAccountFrame& reply) {
            if (reply.m_blob.isEmpty())
                return QuietFail(error, "LoadFirmwareInfo", QStringLiteral("Список роверов пуст"));
            CQelMemFile file(reply.m_blob);
            CQelArchive ar(&file, CQelArchive::load, 4096);
            uint32_t nFormat, nVersion;
            ar >> nFormat >> nVersion;
            CBaseRoverInfo record;  // the caller's record changes only when this one is whole
            record.Serialize(ar, nVersion);
            info = record;
            return true;
        });
}

bool SendTrackerCommand(QString& error, bool bSilent, uint32_t nTrackerId, uint16_t nCode, uint32_t nArgument,
                        IAccountDb* pDb)
{
    return RunAccountCall(
        error, bSilent, pDb, CCallTexts{"SendTrackerCommand", c_szAgentRoverParams},
        [&](CGisAccountFrame& request, QString&) {
            request.m_dwCommand = GIS_CMD_SEND_TRACKER_COMMAND;
            request.m_dwCheck = Now();
            CQelMemFile file;
            CQelArchive ar(&file, CQelArchive::store, 4096);
            // The types set the layout: 4 + 4 + 2 + 4 = 14 bytes. Confirming an alarm on tracker 7
            // writes 1, 7, 4, 0, with the code in 16 bits, so widening a parameter would shift
            // what follows.
            ar << c_nListFormat << nTrackerId << nCode << nArgument;
            ar.Close();
            request.m_blob = file.GetData();
            // The answer is required here, since bReplyOptional stays unset. True means that the
            // service accepted the command, not that the tracker has carried it out.
            return true;
        },
        NoReplyStep);
}

bool SaveAlarmDb(QString& error, bool bSilent, CGpsAlarmDb& alarmDb, IAccountDb* pDb)
{
    CCallTexts t{"SaveAlarmDb", c_szAgentCheckPsw};
    t.bReplyOptional = true;
    return RunAccountCall(
        error, bSilent, pDb, t,
        [&](CGisAccountFrame& request, QString& failure) {
            request.m_dwCommand = GIS_CMD_SAVE_ALARM_DB;
            request.m_dwCheck = 0;
            // The GUID names the alarm database; neither an account name nor a password check is
            // set for this command.
            request.m_guid = alarmDb.m_guid;
            if (!ZipBlob(request, QStringLiteral("alarm.bin"), [&](CQelArchive& ar) { alarmDb.Serialize(ar); }))
            {
                failure = QStringLiteral("Не удалось заархивировать файл alarm.bin");
                return false;
            }
            return true;
        },
        NoReplyStep);
}

long NewAlarmAddress(QString& error, IAccountDb* pDb)
{
    CCallTexts t{"NewAlarmAddress", c_szAgentCheckPsw};
    t.bNeverBox = true;
    long nId = 0;
    const bool bOk = RunAccountCall(
        error, true, pDb, t,
        [&](CGisAccountFrame& request, QString&) {
            request.m_dwCommand = GIS_CMD_NEW_ALARM_ADDRESS;
            return true;
        },
        [&](const CGisAccountFrame& reply) {
            // Goes through int32_t to keep the sign where long has 64 bits: 0xFFFFFFFF becomes -1,
            // a failure by the "above 0" rule, while a direct cast would give 4294967295 and pass
            // for an id.
            nId = long(int32_t(reply.m_dwParameter));
            return true;
        });
    return bOk ? nId : 0;
}

bool SaveAlarmAddress(QString& error, bool bSilent, const CAlarmChannel& channel, uint32_t nAlarmId, IAccountDb* pDb)
{
    CCallTexts t{"SaveAlarmAddress", c_szAgentCheckPsw};
    t.bReplyOptional = true;
    return RunAccountCall(
        error, bSilent, pDb, t,
        [&](CGisAccountFrame& request, QString&) {
            request.m_dwCommand = GIS_CMD_SAVE_ALARM_ADDRESS;
            // DeleteAlarmAddress sends the same blob; the command alone decides between
            // registering and removing.
            WriteChannel(request, channel, nAlarmId);
            return true;
        },
        NoReplyStep);
}

bool DeleteAlarmAddress(QString& error, bool bSilent, const CAlarmChannel& channel, uint32_t nAlarmId, IAccountDb* pDb)
{
    CCallTexts t{"DeleteAlarmAddress", c_szAgentCheckPsw};
    t.bReplyOptional = true;
    return RunAccountCall(
        error, bSilent, pDb, t,
        [&](CGisAccountFrame& request, QString&) {
            request.m_dwCommand = GIS_CMD_DELETE_ALARM_ADDRESS;
            WriteChannel(request, channel, nAlarmId);
            return true;
        },
        NoReplyStep);
}
