#pragma once
// The account operations: each runs one command of the service's account interface, an
// account frame sent through "GisPipeAccount" with the answer frame read back.
//
// All are synchronous on the caller's thread and take no lock. The error text comes first and
// is left as it was on success. bSilent set: no message box at all (the engine thread, the
// database's load and the automation objects pass it; a window must never open there).
// GetAccountVersion and NewAlarmAddress never show one. The database is never null; it gives
// the connection (its own session, or one opened for the call alone).

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class CAlarmChannel;
class CBaseClientInfo;
class CBaseRoverInfo;
class CGpsAlarmDb;
class IAccountDb;

using CRoverInfoList = std::vector<std::unique_ptr<CBaseRoverInfo>>;
using CClientInfoList = std::vector<std::unique_ptr<CBaseClientInfo>>;
using CResultList = std::vector<int16_t>;

// Creates the account on the service with the password and, when "Firms.gps" exists, its
// zipped content; sets the database's change stamp from the answer.
bool CreateNewAccount(QString& error, bool bSilent, const QString& account, const QString& password, IAccountDb* pDb);
// Loads the account into pTarget (all or nothing) and sets pTarget's change stamp. pDb gives
// the connection; a pTarget other than pDb (the engine's second copy) is loaded with the flag.
bool LoadAccount(QString& error, bool bSilent, const QString& account, const QString& password,
                 IAccountDb* pTarget, IAccountDb* pDb);
// Sends the database's whole content as the account; sets its change stamp from the answer.
[[nodiscard]] bool SaveAccount(QString& error, bool bSilent, const QString& account, const QString& password, IAccountDb* pDb);
// The account's change stamp on the service (the organisation account of the sharing
// settings); 0 on failure.
uint32_t GetAccountVersion(QString& error, IAccountDb* pDb);

// Appends the account's vehicle records to list (never cleared).
bool LoadRoverParams(QString& error, bool bSilent, const QString& account, CRoverInfoList& list, IAccountDb* pDb);
// Sends the vehicle records (version 7); results gets one value per record.
bool SetRoverInfo(QString& error, bool bSilent, const QString& account, const CRoverInfoList& list,
                  IAccountDb* pDb, CResultList& results);
// Appends the account's client records to list (never cleared).
bool LoadClientInfo(QString& error, bool bSilent, const QString& account, CClientInfoList& list, IAccountDb* pDb);
// Sends the client records (version 2); results gets one value per record.
bool SetClientInfo(QString& error, bool bSilent, const QString& account, const CClientInfoList& list,
                   IAccountDb* pDb, CResultList& results);
// The service's record of one tracker; info changes only on success.
bool LoadFirmwareInfo(QString& error, bool bSilent, uint32_t nTrackerId, const QString& trackerPassword,
                      CBaseRoverInfo& info, IAccountDb* pDb);
// Relays a command to a tracker: code 4 with argument 0 confirms an alarm, code 2 allows or
// forbids the engine start.
bool SendTrackerCommand(QString& error, bool bSilent, uint32_t nTrackerId, uint16_t nCode, uint32_t nArgument,
                        IAccountDb* pDb);

// Uploads the zipped "alarm.bin" of the alarm database under its GUID.
[[nodiscard]] bool SaveAlarmDb(QString& error, bool bSilent, CGpsAlarmDb& alarmDb, IAccountDb* pDb);
// A new alarm id from the service; anything not above 0 is a failure.
long NewAlarmAddress(QString& error, IAccountDb* pDb);
// Registers or removes the alarm's notification channel.
[[nodiscard]] bool SaveAlarmAddress(QString& error, bool bSilent, const CAlarmChannel& channel, uint32_t nAlarmId, IAccountDb* pDb);
bool DeleteAlarmAddress(QString& error, bool bSilent, const CAlarmChannel& channel, uint32_t nAlarmId, IAccountDb* pDb);
