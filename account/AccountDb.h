#pragma once
// What the account operations and the tracker login check need of the tracking database: its
// connection, the path of its file, the organisation account of its sharing settings, the
// account's change stamp and its content in the Firms.gps format. The tracking database is
// adapted to it; tests give the operations a small fake.

#include "core/Time32.h"
#include "service/GisConnection.h"

#include <QString>

class CQelArchive;

class IAccountDb
{
public:
    virtual ~IAccountDb() = default;

    virtual CGisConnection GetGisConnection() const = 0;
    // The path of "Firms.gps"; may be empty.
    virtual QString GetFirmsPath() const = 0;
    // The organisation account's name and password from the sharing settings.
    virtual QString GetOrgAccount() const = 0;
    virtual QString GetOrgPassword() const = 0;
    virtual CTime32 GetAccountStamp() const = 0;
    virtual void SetAccountStamp(CTime32 stamp) = 0;

    // Writes the whole content in the Firms.gps format (no progress, flag 0).
    virtual void StoreAccount(CQelArchive& ar) = 0;
    // Replaces the whole content with a Firms.gps image, all or nothing: when reading fails
    // (the archive's or any other exception passes out) the content stays as it was. bFlag is
    // handed to every node's serialisation (set when this is not the connection's database).
    virtual void LoadAccount(CQelArchive& ar, bool bFlag) = 0;
};
