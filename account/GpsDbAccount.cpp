/*
 * Adapts a CGpsDb to IAccountDb and offers the account operations for callers that hold a CGpsDb.
 * Each such overload wraps the database in a CGpsDbAccount on the stack and calls the function of
 * the same name that takes the interface; the adapter need only live that long, as the calls are
 * synchronous. The database pointers are dereferenced without a test, so they must not be null.
 * CGpsAccountService passes the same functions on to code that reaches them through the installed
 * service object.
 */
#include "GpsDbAccount.h"

#include "TrackerLogin.h"
#include "core/QelArchive.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsShareLogInfo.h"

CGisConnection CGpsDbAccount::GetGisConnection() const
{
    CGisConnection conn;
    conn.strServer = m_db.GetGisServer();
    conn.bUseProxy = m_db.IsProxyUsed();
    conn.strProxyHost = m_db.GetProxy();
    conn.nProxyPort = m_db.GetProxyPort();
    // The database's own session, not a copy; a call on another thread goes through CopyAccountDb
    // instead.
    conn.pSession = m_db.GetInetSession();
    conn.context = m_db.GetServiceContext();
    conn.strCookie = m_db.GetCookie();
    return conn;
}

QString CGpsDbAccount::GetFirmsPath() const
{
    return m_db.GetDbFile();
}

QString CGpsDbAccount::GetOrgAccount() const
{
    return m_db.GetShareInfo()->m_strAccount;
}

QString CGpsDbAccount::GetOrgPassword() const
{
    return m_db.GetShareInfo()->m_strAccountPassword;
}

CTime32 CGpsDbAccount::GetAccountStamp() const
{
    // The revision is unsigned and the stamp signed, so the same 32 bits are reinterpreted:
    // 0xFFFFFFFF reads as -1, and SetAccountStamp turns -1 back into 0xFFFFFFFF.
    return CTime32(int32_t(m_db.GetShareInfo()->m_nRevision));
}

void CGpsDbAccount::SetAccountStamp(CTime32 stamp)
{
    m_db.GetShareInfo()->m_nRevision = uint32_t(stamp.GetTime());
}

void CGpsDbAccount::StoreAccount(CQelArchive& ar)
{
    m_db.Serialize(ar, nullptr, false);
}

void CGpsDbAccount::LoadAccount(CQelArchive& ar, bool bFlag)
{
    // The archive can be read through only once, but the image is needed twice, so the rest of it
    // is taken into memory first.
    const QByteArray image = ar.ReadBytes(ar.BytesRemaining());
    {
        // Neither map objects nor data files: this copy only proves that the image reads.
        CGpsDb fresh(nullptr, nullptr);
        CQelMemFile file(image);
        CQelArchive check(&file, CQelArchive::load, 4096);
        // An exception here leaves before m_db is touched, which keeps the promise that a failed
        // load changes nothing. The trial database is gone at the end of the block, before the
        // real load starts.
        fresh.Serialize(check, nullptr, true);
    }
    CQelMemFile file(image);
    CQelArchive load(&file, CQelArchive::load, 4096);
    // The same bytes have just been read without an error, so this pass replaces the content for
    // real, now with the caller's flag.
    m_db.Serialize(load, nullptr, bFlag);
}

// ---------------------------------------------------------------------------------------------

std::shared_ptr<CAccountDbCopy> CopyAccountDb(CGpsDb& db)
{
    // The adapter ends with this function. That is fine because CAccountDbCopy takes its values in
    // the constructor and keeps no reference to it.
    const CGpsDbAccount adapter(db);
    return std::make_shared<CAccountDbCopy>(adapter);
}

bool CreateNewAccount(QString& error, bool bSilent, const QString& account, const QString& password, CGpsDb* pDb)
{
    CGpsDbAccount db(*pDb);
    // The argument's type picks the IAccountDb overload. Passing pDb on instead would call this
    // function again without end.
    return CreateNewAccount(error, bSilent, account, password, &db);
}

bool LoadAccount(QString& error, bool bSilent, const QString& account, const QString& password, CGpsDb* pTarget, CGpsDb* pDb)
{
    CGpsDbAccount db(*pDb);
    // One adapter must stand for both roles here. The inner LoadAccount compares the two pointers
    // to set the flag, and two adapters over one database would have different addresses, so the
    // connection's own database would be loaded as if it were a second copy.
    if (pTarget == pDb)
        return LoadAccount(error, bSilent, account, password, &db, &db);
    CGpsDbAccount target(*pTarget);
    return LoadAccount(error, bSilent, account, password, &target, &db);
}

bool SaveAccount(QString& error, bool bSilent, const QString& account, const QString& password, CGpsDb* pDb)
{
    CGpsDbAccount db(*pDb);
    // Works on the live database, since its content is serialised during the call.
    return SaveAccount(error, bSilent, account, password, &db);
}

uint32_t GetAccountVersion(QString& error, CGpsDb* pDb)
{
    CGpsDbAccount db(*pDb);
    return GetAccountVersion(error, &db);
}

bool LoadRoverParams(QString& error, bool bSilent, const QString& account, CRoverInfoList& list, CGpsDb* pDb)
{
    CGpsDbAccount db(*pDb);
    return LoadRoverParams(error, bSilent, account, list, &db);
}

bool SetRoverInfo(QString& error, bool bSilent, const QString& account, const CRoverInfoList& list, CGpsDb* pDb,
                  CResultList& results)
{
    CGpsDbAccount db(*pDb);
    // The database comes before the results in the inner function as in this one.
    return SetRoverInfo(error, bSilent, account, list, &db, results);
}

bool LoadClientInfo(QString& error, bool bSilent, const QString& account, CClientInfoList& list, CGpsDb* pDb)
{
    CGpsDbAccount db(*pDb);
    return LoadClientInfo(error, bSilent, account, list, &db);
}

bool SetClientInfo(QString& error, bool bSilent, const QString& account, const CClientInfoList& list, CGpsDb* pDb,
                   CResultList& results)
{
    CGpsDbAccount db(*pDb);
    return SetClientInfo(error, bSilent, account, list, &db, results);
}

bool LoadFirmwareInfo(QString& error, bool bSilent, uint32_t nTrackerId, const QString& trackerPassword,
                      CBaseRoverInfo& info, CGpsDb* pDb)
{
    CGpsDbAccount db(*pDb);
    return LoadFirmwareInfo(error, bSilent, nTrackerId, trackerPassword, info, &db);
}

bool SendTrackerCommand(QString& error, bool bSilent, uint32_t nTrackerId, uint16_t nCode, uint32_t nArgument, CGpsDb* pDb)
{
    CGpsDbAccount db(*pDb);
    return SendTrackerCommand(error, bSilent, nTrackerId, nCode, nArgument, &db);
}

bool SaveAlarmDb(QString& error, bool bSilent, CGpsAlarmDb& alarmDb, CGpsDb* pDb)
{
    CGpsDbAccount db(*pDb);
    return SaveAlarmDb(error, bSilent, alarmDb, &db);
}

long NewAlarmAddress(QString& error, CGpsDb* pDb)
{
    CGpsDbAccount db(*pDb);
    return NewAlarmAddress(error, &db);
}

bool SaveAlarmAddress(QString& error, bool bSilent, const CAlarmChannel& channel, uint32_t nAlarmId, CGpsDb* pDb)
{
    CGpsDbAccount db(*pDb);
    return SaveAlarmAddress(error, bSilent, channel, nAlarmId, &db);
}

bool DeleteAlarmAddress(QString& error, bool bSilent, const CAlarmChannel& channel, uint32_t nAlarmId, CGpsDb* pDb)
{
    CGpsDbAccount db(*pDb);
    return DeleteAlarmAddress(error, bSilent, channel, nAlarmId, &db);
}

bool CheckTrackerLogin(QString& error, uint32_t nId, const QString& password, CGpsDb* pDb, bool bVehicle)
{
    CGpsDbAccount db(*pDb);
    return CheckTrackerLogin(error, nId, password, &db, bVehicle);
}

bool ChangePassword(QString& error, uint32_t nId, const QString& oldPassword, const QString& newPassword, CGpsDb* pDb,
                    bool bVehicle)
{
    CGpsDbAccount db(*pDb);
    return ChangePassword(error, nId, oldPassword, newPassword, &db, bVehicle);
}

// ---------------------------------------------------------------------------------------------

bool CGpsAccountService::LoadAccount(QString& strError, bool bSilent, const QString& strAccount,
                                     const QString& strPassword, CGpsDb* pTarget, CGpsDb* pConnection)
{
    // The leading :: is needed: inside the class the plain name finds this method, which would
    // then call itself.
    return ::LoadAccount(strError, bSilent, strAccount, strPassword, pTarget, pConnection);
}

bool CGpsAccountService::SaveAccount(QString& strError, bool bSilent, const QString& strAccount,
                                     const QString& strPassword, CGpsDb* pDb)
{
    return ::SaveAccount(strError, bSilent, strAccount, strPassword, pDb);
}

int CGpsAccountService::GetAccountVersion(QString& strError, CGpsDb* pDb)
{
    // Keeps the 32 bits but makes them signed, so a stamp above 0x7FFFFFFF comes out negative; 0
    // still means failure.
    return int(::GetAccountVersion(strError, pDb));
}

void InstallGpsAccountService()
{
    // Static, because the address handed over must stay valid after this function returns. A
    // second call installs the same object again.
    static CGpsAccountService service;
    SetGpsAccountService(&service);
}
