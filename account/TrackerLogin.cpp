/*
 * Asks the web service whether the password of a tracker or phone is right, or asks it to replace
 * that password. Both operations take the connection from the database, open a call session, write
 * a binary packet into the pipe's request file, make the call and read the answer from the reply
 * file. A failed call, a caught exception and a refusal each end in a log line, a message box and
 * false.
 */
#include "TrackerLogin.h"

#include "AccountDb.h"
#include "core/Crc32.h"
#include "core/Log.h"
#include "core/QelArchive.h"
#include "service/GisPacket.h"
#include "service/WebGisPipe3.h"

namespace {

const char* const c_szServicePath = "/DurIvorure/Service.asmx";

QString WebMethodText(const CWebMethodException& e)
{
    return QStringLiteral("Не удалось соединиться с сервером: WebMethodException during login sequence: %1").arg(e.m_strMessage);
}

const QString c_strArchiveText = QStringLiteral("HttpRcvThread: ArchiveException during login sequence.");

}  // namespace

// Sends a login request with a single item, the id and the CRC-32 of the password, and takes the
// status of that item as the answer. Zero means refused, any other value accepted.
bool CheckTrackerLogin(QString& error, uint32_t nId, const QString& password, IAccountDb* pDb, bool bVehicle)
{
    const CGisConnection conn = pDb->GetGisConnection();
    CGisCallSession session(conn, c_szAgentCheckPsw);
    try
    {
        CGisLoginRequest request;
        request.m_byDeviceKind = bVehicle ? CGisLoginRequest::deviceVehicle : CGisLoginRequest::devicePhone;
        // The count is set before m_items[0] is filled; m_status[0] of the reply answers this same
        // item.
        request.SetItemCount(1);
        request.m_items[0].dwNumber = nId;
        request.m_items[0].dwPasswordCrc = CalcStringCrc32(password);

        CWebGisPipe3 pipe(false);
        pipe.m_strCookie = conn.strCookie;
        {
            // The archive has its own block, so it is closed and gone before the pipe sends the
            // request file.
            CQelArchive ar(&pipe.m_fileRequest, CQelArchive::store, 4096);
            request.Write(ar);
            ar.Close();
        }
        QString callError;
        if (!pipe.Call(session.Get(), conn.strServer, QString::fromLatin1(c_szServicePath), callError))
        {
            error = QStringLiteral("Не удалось зарегистрироваться на сервере: %1").arg(callError);
            LogMessage("CheckTrackerLogin: %s\n", qUtf8Printable(error));
            ShowServiceMessageBox(error);
            return false;
        }
        CGisLoginReply reply;
        CQelArchive ar(&pipe.m_fileReply, CQelArchive::load, 4096);
        reply.Read(ar);
        if (reply.m_status[0] == 0)
        {
            LogMessage("CheckTrackerLogin: tracker %u refused\n", nId);
            ShowServiceMessageBox(QStringLiteral("Неправильный идентификатор или пароль"));
            return false;
        }
        return true;
    }
    catch (const CWebMethodException& e)
    {
        error = WebMethodText(e);
        LogMessage("CheckTrackerLogin: %s\n", qUtf8Printable(error));
        ShowServiceMessageBox(error);
    }
    catch (const CArchiveException&)
    {
        LogMessage("CheckTrackerLogin: %s\n", qUtf8Printable(c_strArchiveText));
        ShowServiceMessageBox(c_strArchiveText);
    }
    return false;
}

// One packet object serves both ways: it goes out with the CRC-32 of the old password and the new
// password, and the reply is then read over it.
bool ChangePassword(QString& error, uint32_t nId, const QString& oldPassword, const QString& newPassword,
                    IAccountDb* pDb, bool bVehicle)
{
    const CGisConnection conn = pDb->GetGisConnection();
    CGisCallSession session(conn, c_szAgentCheckPsw);
    try
    {
        CGisPasswordRequest packet;
        packet.m_dwNumber = nId;
        // These kinds are 1 and 2, while the login request uses 3 and 4, so the constants of the
        // two packets cannot be exchanged.
        packet.m_dwDeviceKind = bVehicle ? CGisPasswordRequest::deviceVehicle : CGisPasswordRequest::devicePhone;
        packet.m_dwCheck = CalcStringCrc32(oldPassword);
        packet.m_dwReserved = 0;
        packet.SetNewPassword(newPassword);
        packet.m_dwResult = 0;

        CWebGisPipe3 pipe(false);
        pipe.m_strCookie = conn.strCookie;
        // Comes after the last field is set and just before the packet's bytes are written. The
        // structure goes out as it lies in memory, so its layout is the wire format.
        packet.SetChecksum();
        pipe.m_fileRequest.Write(&packet, sizeof(packet));

        QString callError;
        if (!pipe.Call(session.Get(), conn.strServer, QString::fromLatin1(c_szServicePath), callError))
        {
            error = QStringLiteral("Не удалось подключиться к серверу: %1").arg(callError);
            LogMessage("ChangePassword: %s\n", qUtf8Printable(error));
            ShowServiceMessageBox(error);
            return false;
        }
        CQelArchive ar(&pipe.m_fileReply, CQelArchive::load, 4096);
        // The size is checked before m_dwResult is looked at: after a short reply the field could
        // still hold the zero set above and pass for a wrong password.
        if (packet.Read(ar) < sizeof(packet))
        {
            LogMessage("ChangePassword: the reply is shorter than %d bytes\n", int(sizeof(packet)));
            ShowServiceMessageBox(QStringLiteral("Сервер в настоящий момент не поддерживает эту операцию"));
            return false;
        }
        if (packet.m_dwResult == 0)
        {
            LogMessage("ChangePassword: refused for %u\n", nId);
            ShowServiceMessageBox(QStringLiteral("Неправильный пароль"));
            return false;
        }
        return true;
    }
    catch (const CWebMethodException& e)
    {
        LogMessage("ChangePassword: %s\n", qUtf8Printable(WebMethodText(e)));
        ShowServiceMessageBox(WebMethodText(e));
    }
    catch (const CArchiveException&)
    {
        LogMessage("ChangePassword: %s\n", qUtf8Printable(c_strArchiveText));
        ShowServiceMessageBox(c_strArchiveText);
    }
    return false;
}
