/*
 * Moves the mail settings between the profile, CMailSettings and the sender's CMailConfig. Load
 * reads the section and unprotects the password; saving takes two steps, ProtectPassword to make
 * the stored bytes and then Store to write them with its result. Bytes that Load could not
 * unprotect are kept in m_baUnreadable and travel back through the same two steps. MakeMailConfig
 * copies the loaded values for the sender.
 */
#include "MailSettings.h"

#include "AppProfile.h"
#include "AppSettings.h"
#include "PasswordProtector.h"
#include "core/Log.h"

#include <QSettings>

void CMailSettings::Load(QSettings& s, const QString& strKeyFile)
{
    s.beginGroup(QString::fromLatin1(c_szSection));
    m_strServer = GetProfileText(s, QStringLiteral("Server"));
    // Set first, so a second Load does not keep the port of the first when the value is missing or
    // bad. "587" gives 587, while "0", "70000" and "abc" are logged and leave 25.
    m_nPort = c_nDefaultPort;
    if (const QString port = GetProfileText(s, QStringLiteral("Port")); !port.isEmpty())
    {
        bool bOk = false;
        const int n = port.toInt(&bOk);
        if (bOk && n >= 1 && n <= 65535)
            m_nPort = n;
        else
            LogMessage("Settings: the mail port %s is not 1 to 65535; %i is used\n", qUtf8Printable(port.left(40)),
                       c_nDefaultPort);
    }
    m_strUser = GetProfileText(s, QStringLiteral("User"));
    m_strPassword.clear();
    // Bytes kept from an earlier Load must not be written back over what this profile holds.
    m_baUnreadable.clear();
    const QByteArray sealed = s.value(QStringLiteral("Password")).toByteArray();
    if (!sealed.isEmpty())
    {
        CPasswordProtector protector(strKeyFile);
        if (!protector.Unprotect(sealed, m_strPassword))
        {
            LogMessage("The stored mail password cannot be unprotected; it must be entered again\n");
            m_strPassword.clear();
            m_baUnreadable = sealed;
        }
    }
    m_strSenderAddress = GetProfileText(s, QStringLiteral("SenderAddress"));
    m_strSenderName = GetProfileText(s, QStringLiteral("SenderName"));
    m_strSwitchPage = GetProfileText(s, QStringLiteral("SwitchPage"));
    m_strCaFile = GetProfileText(s, QStringLiteral("CaFile"));
    m_bAllowPlainAuth = GetProfileText(s, QStringLiteral("AllowPlainAuth")).trimmed() == QLatin1String("1") ? 1 : 0;
    s.endGroup();
}

QByteArray CMailSettings::ProtectPassword(const QString& strKeyFile, bool& bOk) const
{
    bOk = true;
    // With no password the unreadable bytes go back as they were. If there are none either, the
    // result is empty with bOk true, which Store takes as the order to remove the value. A newly
    // entered password takes precedence over the kept bytes.
    if (m_strPassword.isEmpty())
        return m_baUnreadable;
    QByteArray sealed;
    CPasswordProtector protector(strKeyFile);
    bOk = protector.Protect(m_strPassword, sealed);
    return bOk ? sealed : QByteArray();
}

void CMailSettings::Store(QSettings& s, const QByteArray& baPassword, bool bPasswordOk) const
{
    s.beginGroup(QString::fromLatin1(c_szSection));
    s.setValue(QStringLiteral("Server"), m_strServer);
    s.setValue(QStringLiteral("Port"), QString::number(m_nPort));
    s.setValue(QStringLiteral("User"), m_strUser);
    // Never plain text: a password that cannot be protected leaves the stored one as it was.
    if (bPasswordOk)
    {
        // An empty value is removed rather than written, so the next Load finds no password and
        // does not try to unprotect anything.
        if (baPassword.isEmpty())
            s.remove(QStringLiteral("Password"));
        else
            s.setValue(QStringLiteral("Password"), baPassword);
    }
    s.setValue(QStringLiteral("SenderAddress"), m_strSenderAddress);
    s.setValue(QStringLiteral("SenderName"), m_strSenderName);
    s.setValue(QStringLiteral("SwitchPage"), m_strSwitchPage);
    s.setValue(QStringLiteral("CaFile"), m_strCaFile);
    s.setValue(QStringLiteral("AllowPlainAuth"), QString::number(m_bAllowPlainAuth ? 1 : 0));
    s.endGroup();
}

CMailConfig MakeMailConfig(const CAppSettings& settings)
{
    const CMailSettings& m = settings.m_mail;
    CMailConfig config;
    config.smtp.strServer = m.m_strServer;
    // The cast loses nothing for a loaded port, as Load keeps it within 1 to 65535.
    config.smtp.nPort = uint16_t(m.m_nPort);
    config.smtp.strUser = m.m_strUser;
    config.smtp.strPassword = m.m_strPassword;
    config.smtp.strCaFile = m.m_strCaFile;
    config.smtp.bAllowPlainAuth = m.m_bAllowPlainAuth != 0;
    config.strSenderAddress = m.m_strSenderAddress;
    config.strSenderName = m.m_strSenderName;
    config.strSwitchPage = m.m_strSwitchPage;
    config.context = MakeServiceContext(settings);
    return config;
}
