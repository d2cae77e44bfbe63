#pragma once
// The tracking database as the account operations see it, the operations' forms that take the
// database itself, and the account service the database calls for its shared load and save.

#include "AccountDb.h"
#include "AccountDbCopy.h"
#include "AccountOperations.h"
#include "trackdb/GpsAccountService.h"

#include <memory>

class CGpsDb;

// Adapts one CGpsDb; the database must outlive the object.
class CGpsDbAccount : public IAccountDb
{
public:
    explicit CGpsDbAccount(CGpsDb& db) : m_db(db) {}

    CGisConnection GetGisConnection() const override;
    QString GetFirmsPath() const override;
    QString GetOrgAccount() const override;
    QString GetOrgPassword() const override;
    CTime32 GetAccountStamp() const override;
    void SetAccountStamp(CTime32 stamp) override;
    void StoreAccount(CQelArchive& ar) override;
    // Reads the image into a fresh database first; only when that succeeds is the image read
    // into this one, so that a damaged image leaves it as it was.
    void LoadAccount(CQelArchive& ar, bool bFlag) override;

private:
    CGpsDb& m_db;
};

// What an operation on another thread needs of the database, copied now (UI thread).
std::shared_ptr<CAccountDbCopy> CopyAccountDb(CGpsDb& db);

// The operations with the database given as the tracking database.
bool CreateNewAccount(QString& error, bool bSilent, const QString& account, const QString& password, CGpsDb* pDb);
bool LoadAccount(QString& error, bool bSilent, const QString& account, const QString& password, CGpsDb* pTarget, CGpsDb* pDb);
[[nodiscard]] bool SaveAccount(QString& error, bool bSilent, const QString& account, const QString& password, CGpsDb* pDb);
uint32_t GetAccountVersion(QString& error, CGpsDb* pDb);
bool LoadRoverParams(QString& error, bool bSilent, const QString& account, CRoverInfoList& list, CGpsDb* pDb);
bool SetRoverInfo(QString& error, bool bSilent, const QString& account, const CRoverInfoList& list, CGpsDb* pDb,
                  CResultList& results);
bool LoadClientInfo(QString& error, bool bSilent, const QString& account, CClientInfoList& list, CGpsDb* pDb);
bool SetClientInfo(QString& error, bool bSilent, const QString& account, const CClientInfoList& list, CGpsDb* pDb,
                   CResultList& results);
bool LoadFirmwareInfo(QString& error, bool bSilent, uint32_t nTrackerId, const QString& trackerPassword,
                      CBaseRoverInfo& info, CGpsDb* pDb);
bool SendTrackerCommand(QString& error, bool bSilent, uint32_t nTrackerId, uint16_t nCode, uint32_t nArgument, CGpsDb* pDb);
[[nodiscard]] bool SaveAlarmDb(QString& error, bool bSilent, CGpsAlarmDb& alarmDb, CGpsDb* pDb);
long NewAlarmAddress(QString& error, CGpsDb* pDb);
[[nodiscard]] bool SaveAlarmAddress(QString& error, bool bSilent, const CAlarmChannel& channel, uint32_t nAlarmId, CGpsDb* pDb);
bool DeleteAlarmAddress(QString& error, bool bSilent, const CAlarmChannel& channel, uint32_t nAlarmId, CGpsDb* pDb);
bool CheckTrackerLogin(QString& error, uint32_t nId, const QString& password, CGpsDb* pDb, bool bVehicle);
bool ChangePassword(QString& error, uint32_t nId, const QString& oldPassword, const QString& newPassword, CGpsDb* pDb,
                    bool bVehicle);

// The account service of the tracking database over the operations above.
class CGpsAccountService : public IGpsAccountService
{
public:
    bool LoadAccount(QString& strError, bool bSilent, const QString& strAccount, const QString& strPassword,
                     CGpsDb* pTarget, CGpsDb* pConnection) override;
    bool SaveAccount(QString& strError, bool bSilent, const QString& strAccount, const QString& strPassword,
                     CGpsDb* pDb) override;
    int GetAccountVersion(QString& strError, CGpsDb* pDb) override;
};

// Installs one process-wide CGpsAccountService as the database's account service.
void InstallGpsAccountService();
