/*
 * Exercises the binary value Orvo/Proxy, which holds the proxy, account, theme and map thinning
 * fields behind a version number. Older versions are stored as fixtures and loaded, then compared
 * by the number of leading fields they contain. Saves are read back through a separate parser, so
 * the written bytes are checked as well as the round trip. The later tests cover the sealed
 * passwords and the key file they depend on: file modes, a key that is absent or damaged, and a
 * sealed password with a flipped bit. Loading is done into a fresh settings object, so what it
 * holds comes from disk or from the defaults.
 */
#include "SettingsSample.h"
#include "SettingsTestSupport.h"

#include "shell/AppSettings.h"

#include <QDir>
#include <QFile>
#include <sys/stat.h>
#include <vector>

namespace {

// Cyrillic text shows which encoding a field uses: the user name is saved as Windows-1251 bytes,
// while the password is sealed as UTF-8.
const QString c_strUser = QStringLiteral("Иван");
const QString c_strPassword = QStringLiteral("p@ss пароль");

// Byte offsets just after each field of a version-7 fixture (index 0: after the version).
std::vector<qsizetype> FieldEnds(const ProxyFields& f)
{
    // ends[n] is the offset at which field n is complete, so the first ends[n] bytes hold the
    // version and exactly n fields. The result has 15 entries, and the list below must follow the
    // stored order.
    std::vector<qsizetype> ends;
    qsizetype pos = 4;
    ends.push_back(pos);
    // A string takes a length prefix of 1 byte below 255 bytes of text and of 3 bytes from there
    // on. With a 4-byte user name the first offsets are 4, 8, 12 and 12 + 1 + 4 = 17.
    auto str = [](const QByteArray& s) { return (s.size() < 255 ? 1 : 3) + s.size(); };
    for (qsizetype n : {qsizetype(4), qsizetype(4), str(f.user), str(f.password), str(f.address), qsizetype(4),
                        str(f.orgAccount), str(f.orgPassword), qsizetype(4), str(f.userLogin), str(f.userPassword),
                        qsizetype(4), qsizetype(4), qsizetype(8)})
    {
        pos += n;
        ends.push_back(pos);
    }
    return ends;
}

// Fields 1..14 of the stored value after the version: those up to nLoaded come from the fixture,
// the others keep their defaults.
void ExpectFields(const CAppSettings& s, int nLoaded)
{
    // Each threshold is the field's position in the stored order, not in the settings structure.
    // With nLoaded = 5 the five proxy fields hold fixture values, while the account fields stay
    // empty and theme, reserved and thinning stay at 3, 200 and 30.0.
    EXPECT_EQ(s.m_values.connection.bUseProxy, nLoaded >= 1);
    EXPECT_EQ(s.m_values.connection.nProxyPort, nLoaded >= 2 ? 8080 : 80);
    EXPECT_EQ(s.m_values.connection.strProxyUser, nLoaded >= 3 ? c_strUser : QString());
    EXPECT_EQ(s.m_values.connection.strProxyPassword, nLoaded >= 4 ? c_strPassword : QString());
    EXPECT_EQ(s.m_values.connection.strProxyAddress, nLoaded >= 5 ? QStringLiteral("192.168.7.1") : QString());
    EXPECT_EQ(s.m_values.sharing.bSharedAccount, nLoaded >= 6);
    EXPECT_EQ(s.m_values.sharing.strOrgAccount, nLoaded >= 7 ? QStringLiteral("Acme") : QString());
    EXPECT_EQ(s.m_values.sharing.strOrgPassword, nLoaded >= 8 ? QStringLiteral("org-secret") : QString());
    EXPECT_EQ(s.m_values.sharing.bAuthUser, nLoaded >= 9);
    EXPECT_EQ(s.m_values.sharing.strUserLogin, nLoaded >= 10 ? QStringLiteral("op1") : QString());
    EXPECT_EQ(s.m_values.sharing.strUserPassword, nLoaded >= 11 ? QStringLiteral("user-secret") : QString());
    EXPECT_EQ(s.m_nTheme, nLoaded >= 12 ? 2 : 3);
    EXPECT_EQ(s.m_nReserved, nLoaded >= 13 ? 555 : 200);
    EXPECT_EQ(s.m_values.map.dThinning, nLoaded >= 14 ? 42.25 : 30.0);
}

mode_t FileMode(const QString& path)
{
    // A failed stat gives 0, which matches none of the expected modes, so a missing file fails the
    // comparison. The mask drops the file type bits and keeps the permission and special bits.
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

}  // namespace

TEST_F(SettingsTest, ProxyValuesOfVersions1To7Load)
{
    // Fields present from each version: 1 four, 2 five, 3 eight, 4 eleven, 5 to 7 one more each.
    const int loaded[8] = {0, 4, 5, 8, 11, 12, 13, 14};
    for (uint32_t v = 1; v <= 7; ++v)
    {
        SCOPED_TRACE(testing::Message() << "version " << v);
        Store(QStringLiteral("Orvo/Proxy"), WriteProxyFixture(v, ProxyFields()));
        CAppSettings s;
        s.Serialize(false);
        ExpectFields(s, loaded[v]);
    }
    // A value that is complete for its own version must not be reported as cut short, even though
    // it has fewer fields than version 7.
    EXPECT_FALSE(LogText().contains(QStringLiteral("shorter")));
}

TEST_F(SettingsTest, ProxyStringsOfAnyLengthLoad)
{
    ProxyFields f;
    // 300 bytes exceed the one-byte length prefix, and the next string is empty. The thinning is
    // the last field, so its correct value shows that the reader stayed aligned through both.
    f.user = QByteArray(300, 'u');
    f.orgAccount = QByteArray();
    Store(QStringLiteral("Orvo/Proxy"), WriteProxyFixture(7, f));
    CAppSettings s;
    s.Serialize(false);
    EXPECT_EQ(s.m_values.connection.strProxyUser, QString(300, u'u'));
    EXPECT_TRUE(s.m_values.sharing.strOrgAccount.isEmpty());
    EXPECT_EQ(s.m_values.map.dThinning, 42.25);
}

TEST_F(SettingsTest, Version2LoadsProxyOnlyAndTheNextSaveWritesEveryField)
{
    Store(QStringLiteral("Orvo/Proxy"), WriteProxyFixture(2, ProxyFields()));
    CAppSettings s;
    s.Serialize(false);
    ExpectFields(s, 5);
    ASSERT_TRUE(s.Serialize(true));

    const SavedProxy saved = ReadSavedProxy(Stored(QStringLiteral("Orvo/Proxy")).toByteArray());
    ASSERT_TRUE(saved.complete);
    // Saving writes version 8 whatever version was loaded.
    EXPECT_EQ(saved.version, 8u);
    EXPECT_EQ(saved.f.useProxy, 1);
    EXPECT_EQ(saved.f.port, 8080);
    // The four letters of the user name in Windows-1251, one byte each.
    EXPECT_EQ(saved.f.user, QByteArray("\xC8\xE2\xE0\xED"));
    EXPECT_EQ(saved.f.address, QByteArray("192.168.7.1"));
    EXPECT_EQ(saved.f.shared, 0);
    EXPECT_TRUE(saved.f.orgAccount.isEmpty());
    // An empty password is stored as an empty string, not as a sealed empty text, which would
    // still take 40 bytes.
    EXPECT_TRUE(saved.f.orgPassword.isEmpty());
    EXPECT_EQ(saved.f.authUser, 0);
    EXPECT_TRUE(saved.f.userPassword.isEmpty());
    EXPECT_EQ(saved.f.theme, 3);
    EXPECT_EQ(saved.f.reserved, 200);
    EXPECT_EQ(saved.f.thinning, 30.0);
    // The proxy password is sealed: nonce, tag and the UTF-8 text's length.
    EXPECT_EQ(saved.f.password.size(), 24 + 16 + c_strPassword.toUtf8().size());
}

// Searches the saved bytes for the passwords in several encodings, then checks file modes, the
// reload and the log. The ini text and the decoded value are searched separately, because the ini
// format may escape bytes and so hide a match.
TEST_F(SettingsTest, SavedPasswordsCannotBeFoundInTheFileAndLoadBack)
{
    CAppSettings a;
    a.Serialize(false);
    FillSample(a);
    ASSERT_TRUE(a.Serialize(true));

    const QByteArray ini = ReadFileBytes(IniPath());
    const QByteArray proxy = Stored(QStringLiteral("Orvo/Proxy")).toByteArray();
    ASSERT_FALSE(proxy.isEmpty());
    for (const QString& pw : {a.m_values.connection.strProxyPassword, a.m_values.sharing.strOrgPassword, a.m_values.sharing.strUserPassword})
    {
        SCOPED_TRACE(pw.toStdString());
        // toLatin1 replaces Cyrillic letters with question marks, so that form cannot find a
        // Cyrillic password; the hand-written bytes below cover it. The UTF-16 form takes two
        // bytes per code unit, hence size() * 2.
        const QByteArray forms[] = {pw.toUtf8(), pw.toLatin1(), QByteArray(reinterpret_cast<const char*>(pw.utf16()), pw.size() * 2),
                                    pw.toUtf8().toHex(), pw.toUtf8().toBase64()};
        for (const QByteArray& form : forms)
        {
            EXPECT_FALSE(ini.contains(form));
            EXPECT_FALSE(proxy.contains(form));
        }
        // The Windows-1251 form of the Cyrillic one, written out by hand.
        EXPECT_FALSE(proxy.contains("\xEF\xE0\xF0\xEE\xEB\xFC"));
    }
    EXPECT_EQ(ReadSavedProxy(proxy).version, 8u);

    // The key beside the settings and the settings themselves are the user's alone.
    EXPECT_EQ(ReadFileBytes(KeyPath()).size(), 32);
    EXPECT_EQ(FileMode(KeyPath()), mode_t(0600));
    EXPECT_EQ(FileMode(IniPath()), mode_t(0600));
    EXPECT_EQ(FileMode(ConfigDir()), mode_t(0700));

    CAppSettings b;
    b.Serialize(false);
    EXPECT_EQ(b.m_values.connection.strProxyPassword, a.m_values.connection.strProxyPassword);
    EXPECT_EQ(b.m_values.sharing.strOrgPassword, a.m_values.sharing.strOrgPassword);
    EXPECT_EQ(b.m_values.sharing.strUserPassword, a.m_values.sharing.strUserPassword);

    const QString log = LogText();
    for (const QString& pw : {a.m_values.connection.strProxyPassword, a.m_values.sharing.strOrgPassword, a.m_values.sharing.strUserPassword})
        EXPECT_FALSE(log.contains(pw));
}

// The key file appears when there is a password to seal; a user name alone must not create one.
TEST_F(SettingsTest, NoKeyFileWithoutPasswords)
{
    CAppSettings s;
    s.Serialize(false);
    s.m_values.connection.strProxyUser = QStringLiteral("user");
    ASSERT_TRUE(s.Serialize(true));
    EXPECT_FALSE(QFile::exists(KeyPath()));
    const SavedProxy saved = ReadSavedProxy(Stored(QStringLiteral("Orvo/Proxy")).toByteArray());
    ASSERT_TRUE(saved.complete);
    EXPECT_TRUE(saved.f.password.isEmpty());
}

TEST_F(SettingsTest, TruncatedProxyKeepsWhatItHolds)
{
    const ProxyFields f;
    const QByteArray full = WriteProxyFixture(7, f);
    const std::vector<qsizetype> ends = FieldEnds(f);
    // Guards the cuts below: if FieldEnds and the fixture writer disagreed on the layout, they
    // would fall in the wrong fields.
    ASSERT_EQ(ends.back(), full.size());
    const struct
    {
        // cut is the number of bytes kept and loaded the number of whole fields within them. For
        // example, ends[1] + 2 is 8 + 2 = 10: the proxy flag is complete, but the port ends at 12,
        // so one field loads and the port stays 80.
        qsizetype cut;
        int loaded;
    } cases[] = {
        {0, 0},             // not even the version
        {2, 0},
        {ends[0], 0},       // the version alone
        {ends[1] + 2, 1},   // inside the port
        {ends[2] + 3, 2},   // inside the user name
        {ends[4], 4},       // right after the password
        {ends[8] + 1, 8},
        {ends[13] + 7, 13}, // one byte short of the thinning
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "cut at " << c.cut);
        // Without this, the message logged for an earlier cut would satisfy the check for a later
        // one.
        QFile::remove(Path(QStringLiteral("Orvo.log")));
        Store(QStringLiteral("Orvo/Proxy"), full.left(c.cut));
        CAppSettings s;
        s.Serialize(false);
        ExpectFields(s, c.loaded);
        EXPECT_TRUE(LogText().contains(QStringLiteral("shorter than its version declares")));
    }
}

TEST_F(SettingsTest, MissingProxyTurnsTheProxyOffAndKeepsTheRest)
{
    // Values are set before loading to tell "left alone" from "reset to default": with nothing
    // stored, the load clears the proxy flag and leaves the address and account.
    CAppSettings s;
    s.m_values.connection.bUseProxy = true;
    s.m_values.connection.strProxyAddress = QStringLiteral("10.0.0.1");
    s.m_values.sharing.strOrgAccount = QStringLiteral("Acme");
    s.Serialize(false);
    EXPECT_FALSE(s.m_values.connection.bUseProxy);
    EXPECT_EQ(s.m_values.connection.strProxyAddress, QStringLiteral("10.0.0.1"));
    EXPECT_EQ(s.m_values.sharing.strOrgAccount, QStringLiteral("Acme"));
}

TEST_F(SettingsTest, PasswordsThatCannotBeUnprotectedAreNotWiped)
{
    CAppSettings a;
    a.Serialize(false);
    FillSample(a);
    ASSERT_TRUE(a.Serialize(true));
    const QString away = KeyPath() + QStringLiteral(".away");
    // The key is moved rather than deleted, so that it can come back later and prove that the
    // sealed passwords survived.
    ASSERT_TRUE(QFile::rename(KeyPath(), away));

    CAppSettings b;
    b.Serialize(false);
    EXPECT_TRUE(b.m_values.connection.strProxyPassword.isEmpty());
    EXPECT_TRUE(b.m_values.sharing.strOrgPassword.isEmpty());
    EXPECT_TRUE(b.m_values.sharing.strUserPassword.isEmpty());
    EXPECT_EQ(b.m_values.connection.strProxyUser, a.m_values.connection.strProxyUser);
    EXPECT_EQ(b.m_values.map.dThinning, a.m_values.map.dThinning);
    EXPECT_TRUE(LogText().contains(QStringLiteral("cannot be unprotected")));

    // Saving in between neither wipes them nor needs a new key.
    b.m_nTheme = 5;
    // The passwords are empty in b, yet this save must write the sealed bytes it loaded, not the
    // empty strings. A new key here would also be of no use for opening them.
    ASSERT_TRUE(b.Serialize(true));
    EXPECT_FALSE(QFile::exists(KeyPath()));

    ASSERT_TRUE(QFile::rename(away, KeyPath()));
    CAppSettings c;
    c.Serialize(false);
    // The theme 5 shows that c reads the file saved by b, so the passwords below passed through
    // that save.
    EXPECT_EQ(c.m_nTheme, 5);
    EXPECT_EQ(c.m_values.connection.strProxyPassword, a.m_values.connection.strProxyPassword);
    EXPECT_EQ(c.m_values.sharing.strOrgPassword, a.m_values.sharing.strOrgPassword);
    EXPECT_EQ(c.m_values.sharing.strUserPassword, a.m_values.sharing.strUserPassword);

    const QString log = LogText();
    for (const QString& pw : {a.m_values.connection.strProxyPassword, a.m_values.sharing.strOrgPassword, a.m_values.sharing.strUserPassword})
        EXPECT_FALSE(log.contains(pw));
}

TEST_F(SettingsTest, DamagedSealedPasswordLoadsEmpty)
{
    CAppSettings a;
    a.Serialize(false);
    FillSample(a);
    ASSERT_TRUE(a.Serialize(true));
    QByteArray proxy = Stored(QStringLiteral("Orvo/Proxy")).toByteArray();
    const QByteArray sealed = ReadSavedProxy(proxy).f.orgPassword;
    const qsizetype at = proxy.indexOf(sealed);
    // indexOf gives -1 if the bytes are not found and 0 if the sealed password is empty; either
    // stops the test before the wrong byte is changed.
    ASSERT_GT(at, 0);
    // Flipping one bit of the last byte keeps the length, so the fields after it still line up.
    // The damage must cost this password alone.
    proxy[at + sealed.size() - 1] = char(proxy[at + sealed.size() - 1] ^ 0x01);
    Store(QStringLiteral("Orvo/Proxy"), proxy);

    CAppSettings b;
    b.Serialize(false);
    EXPECT_TRUE(b.m_values.sharing.strOrgPassword.isEmpty());
    EXPECT_EQ(b.m_values.connection.strProxyPassword, a.m_values.connection.strProxyPassword);
    EXPECT_EQ(b.m_values.sharing.strUserPassword, a.m_values.sharing.strUserPassword);
    EXPECT_EQ(b.m_values.sharing.strUserLogin, a.m_values.sharing.strUserLogin);
}

TEST_F(SettingsTest, DamagedKeyFileIsKeptAsideAndReplaced)
{
    // Nothing has been saved yet, so the directory may not exist when the key file is planted.
    QDir().mkpath(ConfigDir());
    WriteFileBytes(KeyPath(), "short");
    CAppSettings s;
    s.Serialize(false);
    s.m_values.sharing.strUserPassword = QStringLiteral("new-secret");
    ASSERT_TRUE(s.Serialize(true));
    EXPECT_EQ(ReadFileBytes(KeyPath()).size(), 32);
    // The pattern requires something after "Orvo.key.", which picks out the copy set aside.
    const QStringList aside = QDir(ConfigDir()).entryList({QStringLiteral("Orvo.key.*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(ReadFileBytes(ConfigDir() + u'/' + aside.first()), QByteArray("short"));

    // Reading the password back shows that it was sealed with the key now on disk.
    CAppSettings b;
    b.Serialize(false);
    EXPECT_EQ(b.m_values.sharing.strUserPassword, QStringLiteral("new-secret"));
}
