#pragma once
// The connection and the sharing account as the user sets them: sections of the program's
// settings, the values of their pages in the settings sheet, and what a change of them hands to
// the tracking database (ConnectionChange.h). Compared whole, so that a field added here takes
// part in every comparison.

#include <QString>
#include <cstdint>

// "Подключение": the GIS server and the proxy.
struct CConnectionSettings
{
    bool bUseProxy = false;
    QString strGisServer;
    QString strProxyAddress;
    QString strProxyUser;
    QString strProxyPassword;
    int32_t nProxyPort = 80;  // 0 shows an empty field

    bool operator==(const CConnectionSettings&) const = default;
};

// "Общий доступ": local tracking or the organisation account, and the employee's log-on.
struct CSharingSettings
{
    bool bSharedAccount = false;
    QString strOrgAccount;
    QString strOrgPassword;
    bool bAuthUser = false;
    QString strUserLogin;
    QString strUserPassword;

    bool operator==(const CSharingSettings&) const = default;
    // Another account, not merely another user of it.
    bool IsOtherAccount(const CSharingSettings& other) const
    {
        return strOrgAccount != other.strOrgAccount || strOrgPassword != other.strOrgPassword;
    }
};
