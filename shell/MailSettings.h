#pragma once
// The alarm e-mail sender's settings: section "Mail" of the profile. The password is kept
// protected for the current user (CPasswordProtector) and never reaches the log.
//
// Values: "Server" (host name), "Port" (25), "User" (empty: no authentication), "Password"
// (the protected bytes), "SenderAddress", "SenderName", "SwitchPage" (the http(s) address of
// the service's page that switches a channel's e-mails), "CaFile" (PEM certificates trusted
// besides the system's) and "AllowPlainAuth" (1: authenticate also where the server offers no
// STARTTLS; 0 by default).

#include "alarms/MailConfig.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

class CAppSettings;
class QSettings;

class CMailSettings
{
public:
    static constexpr const char* c_szSection = "Mail";
    static constexpr int32_t c_nDefaultPort = 25;

    // Reads the section; a password that cannot be unprotected is logged (never its bytes),
    // left empty and written back unchanged, so that a lost key file does not wipe it.
    void Load(QSettings& s, const QString& strKeyFile);
    // The password's stored form; bOk FALSE when it cannot be protected.
    QByteArray ProtectPassword(const QString& strKeyFile, bool& bOk) const;
    // Writes the section; the password only when bPasswordOk (else the stored one stays).
    void Store(QSettings& s, const QByteArray& baPassword, bool bPasswordOk) const;

    QString m_strServer;
    int32_t m_nPort = c_nDefaultPort;
    QString m_strUser;
    QString m_strPassword;  // never logged
    QString m_strSenderAddress;
    QString m_strSenderName;
    QString m_strSwitchPage;
    QString m_strCaFile;
    int32_t m_bAllowPlainAuth = 0;

private:
    QByteArray m_baUnreadable;
};

// The sender's configuration from the settings, with the switch links' signing constant.
CMailConfig MakeMailConfig(const CAppSettings& settings);
