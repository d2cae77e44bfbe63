// The alarm e-mail sender's section of the settings and the configuration built from it.

#include "SettingsTestSupport.h"

#include "shell/AppSettings.h"
#include "shell/MailSettings.h"

#include <QFile>

namespace {

// Port 587 and plain auth 1 differ from the defaults of 25 and 0 that the round trip test checks
// first, so a field that is not saved shows up as a mismatch. The Cyrillic strings make the round
// trip cover text outside ASCII as well.
void FillMail(CMailSettings& m)
{
    m.m_strServer = QStringLiteral("smtp.orvo.test");
    m.m_nPort = 587;
    m.m_strUser = QStringLiteral("оповещения");
    m.m_strPassword = QStringLiteral("smtp-пароль-42");
    m.m_strSenderAddress = QStringLiteral("alarm@orvo.test");
    m.m_strSenderName = QStringLiteral("Служба оповещений");
    m.m_strSwitchPage = QStringLiteral("https://gis.orvo.test/DurIvorure/CancelAlarm.aspx");
    m.m_strCaFile = QStringLiteral("/etc/orvo/mail-ca.pem");
    m.m_bAllowPlainAuth = 1;
}

// Compares field by field with EXPECT, so one run reports every field that differs. A new mail
// field needs a line here and in FillMail, or its loss goes unnoticed.
void ExpectSameMail(const CMailSettings& a, const CMailSettings& b)
{
    EXPECT_EQ(a.m_strServer, b.m_strServer);
    EXPECT_EQ(a.m_nPort, b.m_nPort);
    EXPECT_EQ(a.m_strUser, b.m_strUser);
    EXPECT_EQ(a.m_strPassword, b.m_strPassword);
    EXPECT_EQ(a.m_strSenderAddress, b.m_strSenderAddress);
    EXPECT_EQ(a.m_strSenderName, b.m_strSenderName);
    EXPECT_EQ(a.m_strSwitchPage, b.m_strSwitchPage);
    EXPECT_EQ(a.m_strCaFile, b.m_strCaFile);
    EXPECT_EQ(a.m_bAllowPlainAuth, b.m_bAllowPlainAuth);
}

}  // namespace

TEST_F(SettingsTest, MailSectionRoundTripsWithThePasswordProtected)
{
    // Serialize(false) loads and Serialize(true) saves; with nothing stored yet, the load has to
    // yield the defaults.
    CAppSettings fresh;
    fresh.Serialize(false);
    EXPECT_EQ(fresh.m_mail.m_nPort, 25);
    EXPECT_EQ(fresh.m_mail.m_bAllowPlainAuth, 0);
    EXPECT_TRUE(fresh.m_mail.m_strServer.isEmpty());

    CAppSettings a;
    a.Serialize(false);
    FillMail(a.m_mail);
    ASSERT_TRUE(a.Serialize(true));

    const QString pw = a.m_mail.m_strPassword;
    const QByteArray ini = ReadFileBytes(IniPath());
    // The bare prefix catches a password whose Cyrillic part was escaped on writing. The server
    // name does not trip it, since "smtp.orvo.test" has a dot where the password has a hyphen.
    for (const QByteArray& form : {pw.toUtf8(), pw.toUtf8().toHex(), pw.toUtf8().toBase64(), QByteArray("smtp-")})
        EXPECT_FALSE(ini.contains(form)) << form.constData();
    // Without this check, a save that dropped the password altogether would pass the search above.
    EXPECT_FALSE(Stored(QStringLiteral("Mail/Password")).toByteArray().isEmpty());
    EXPECT_EQ(Stored(QStringLiteral("Mail/Server")).toString(), QStringLiteral("smtp.orvo.test"));

    CAppSettings b;
    b.Serialize(false);
    ExpectSameMail(a.m_mail, b.m_mail);

    // A lost key: the password loads empty, and a save in between keeps the stored one.
    const QString away = KeyPath() + QStringLiteral(".away");
    // The key is moved aside rather than deleted, because the last load needs the same key to
    // recover the password.
    ASSERT_TRUE(QFile::rename(KeyPath(), away));
    CAppSettings c;
    c.Serialize(false);
    EXPECT_TRUE(c.m_mail.m_strPassword.isEmpty());
    EXPECT_TRUE(LogText().contains(QStringLiteral("The stored mail password cannot be unprotected")));
    c.m_mail.m_strSenderName = QStringLiteral("Другая служба");
    ASSERT_TRUE(c.Serialize(true));
    // QFile::rename does not overwrite, so a key file created in the meantime has to go first;
    // having none is fine too.
    ASSERT_TRUE(QFile::remove(KeyPath()) || !QFile::exists(KeyPath()));
    ASSERT_TRUE(QFile::rename(away, KeyPath()));
    CAppSettings d;
    d.Serialize(false);
    EXPECT_EQ(d.m_mail.m_strPassword, pw);
    // The new name proves that the save without the key did write the section, while the password
    // survived it.
    EXPECT_EQ(d.m_mail.m_strSenderName, QStringLiteral("Другая служба"));

    EXPECT_FALSE(LogText().contains(QStringLiteral("smtp-")));
}

TEST_F(SettingsTest, MailPortOutsideItsRangeFallsBackTo25)
{
    // 0 and 65536 lie just beyond the ends of 1..65535; the others are a word and a negative
    // number.
    for (const char* port : {"0", "65536", "smtp", "-25"})
    {
        SCOPED_TRACE(port);
        Store(QStringLiteral("Mail/Port"), QString::fromLatin1(port));
        CAppSettings s;
        s.Serialize(false);
        EXPECT_EQ(s.m_mail.m_nPort, 25);
    }
    // Checked once after the loop, so it shows that at least one of the four loads logged the
    // port, not that each did.
    EXPECT_TRUE(LogText().contains(QStringLiteral("the mail port")));
}

TEST(MailConfig, TakesTheMailSectionAndTheSigningConstant)
{
    CAppSettings s;
    FillMail(s.m_mail);
    s.m_keys.m_baSigningKey = QByteArray(16, 'k');

    const CMailConfig c = MakeMailConfig(s);
    EXPECT_EQ(c.smtp.strServer, QStringLiteral("smtp.orvo.test"));
    EXPECT_EQ(c.smtp.nPort, 587);
    EXPECT_EQ(c.smtp.strUser, s.m_mail.m_strUser);
    EXPECT_EQ(c.smtp.strPassword, s.m_mail.m_strPassword);
    EXPECT_EQ(c.smtp.strCaFile, s.m_mail.m_strCaFile);
    EXPECT_TRUE(c.smtp.bAllowPlainAuth);
    // FillMail sets no timeouts; these values come from building the configuration.
    EXPECT_EQ(c.smtp.nConnectTimeoutMs, 10000);
    EXPECT_EQ(c.smtp.nReplyTimeoutMs, 30000);
    EXPECT_FALSE(c.smtp.resolve);
    EXPECT_EQ(c.strSenderAddress, s.m_mail.m_strSenderAddress);
    EXPECT_EQ(c.strSenderName, s.m_mail.m_strSenderName);
    EXPECT_EQ(c.strSwitchPage, s.m_mail.m_strSwitchPage);
    EXPECT_EQ(c.context.signKey, QByteArray(16, 'k'));
}
