#pragma once
// The service's account operations as the tracking database calls them. The service client
// installs the implementation once at start; tests install a fake. Without one every operation
// fails with a text, so that a shared account is never taken for loaded.

#include <QString>

class CGpsDb;

class IGpsAccountService
{
public:
    virtual ~IGpsAccountService() = default;
    // Reads the account's "firms.gps" into pTarget (CGpsDb::Serialize) and stores the account
    // revision in its sharing settings. pConnection gives the server, proxy and session.
    virtual bool LoadAccount(QString& strError, bool bSilent, const QString& strAccount, const QString& strPassword,
                             CGpsDb* pTarget, CGpsDb* pConnection) = 0;
    // Writes pDb as the account's "firms.gps" and stores the new revision in its sharing settings.
    virtual bool SaveAccount(QString& strError, bool bSilent, const QString& strAccount, const QString& strPassword,
                             CGpsDb* pDb) = 0;
    // The account's present revision; 0 with the error text on failure.
    virtual int GetAccountVersion(QString& strError, CGpsDb* pDb) = 0;
};

// The installed operations; null until installed. The pointer is not owned.
IGpsAccountService* GetGpsAccountService();
void SetGpsAccountService(IGpsAccountService* pService);
