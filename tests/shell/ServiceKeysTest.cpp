/*
 * Loads the service keys from the ServiceKeys section of the settings and checks them in three
 * states: absent, well formed and malformed. Absent and malformed keys both end up empty, and code
 * that needs a key asks through Require, which refuses and logs the key's name. Well-formed keys
 * are followed on into the structure handed to the ciphers and through a save. Malformed ones are
 * reported by name, without their value.
 */
#include "SettingsTestSupport.h"

#include "shell/AppSettings.h"
#include "shell/ServiceKeys.h"

#include <QDir>

namespace {

// The tests loop over this list, so a key missing from it would go unchecked in both the empty and
// the loaded state.
const EServiceKey c_allKeys[] = {EServiceKey::MapKey,         EServiceKey::PhotoKey,         EServiceKey::Whitening,
                                 EServiceKey::FileRollingKey, EServiceKey::StringRollingKey, EServiceKey::SigningKey,
                                 EServiceKey::SoapNamespace,  EServiceKey::UpdateKey};

}  // namespace

TEST_F(SettingsTest, ServiceKeysAreEmptyUntilSuppliedAndUsersRefuse)
{
    CAppSettings s;
    s.Serialize(false);
    for (EServiceKey k : c_allKeys)
        EXPECT_TRUE(s.m_keys.IsEmpty(k)) << CServiceKeys::GetName(k);

    // The second argument names the part of the program that asks, and it opens the logged
    // message.
    EXPECT_FALSE(s.m_keys.Require(EServiceKey::MapKey, "Map database"));
    EXPECT_FALSE(s.m_keys.Require(EServiceKey::SoapNamespace, "SOAP client"));
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("Map database: the service key ServiceKeys/MapKey is not configured")));
    EXPECT_TRUE(log.contains(QStringLiteral("SOAP client: the service key ServiceKeys/SoapNamespace is not configured")));
}

TEST_F(SettingsTest, ServiceKeysLoadFromTheirSection)
{
    // Written by hand, as an installation would supply them.
    QDir().mkpath(ConfigDir());
    // The notations are mixed on purpose: hex in both cases, decimal beside 0x numbers, and a
    // space after a comma. QSettings reads an unquoted value with commas as a list and a quoted
    // one as a single string, so both forms must load.
    WriteFileBytes(IniPath(), "[ServiceKeys]\n"
                              "MapKey=00112233445566778899aabbccddeeff\n"
                              "PhotoKey=FFEEDDCCBBAA99887766554433221100\n"
                              "SigningKey=0102030405060708090a0b0c0d0e0f10\n"
                              "Whitening=0xDEADBEEF, 17\n"
                              "FileRollingKey=0x5A,251,0x11\n"
                              "StringRollingKey=\"100,127,3\"\n"
                              "SoapNamespace=http://service.test/ns/\n"
                              "UpdateKey=00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n");
    CAppSettings s;
    s.Serialize(false);
    const CServiceKeys& k = s.m_keys;
    for (EServiceKey key : c_allKeys)
        EXPECT_TRUE(k.Require(key, "test")) << CServiceKeys::GetName(key);
    EXPECT_EQ(k.m_baMapKey, FromHex("00112233445566778899aabbccddeeff"));
    EXPECT_EQ(k.m_baPhotoKey, FromHex("FFEEDDCCBBAA99887766554433221100"));
    EXPECT_EQ(k.m_baSigningKey, FromHex("0102030405060708090a0b0c0d0e0f10"));
    EXPECT_EQ(k.m_dwWhitening0, 0xDEADBEEFu);
    EXPECT_EQ(k.m_dwWhitening1, 17u);
    EXPECT_EQ(k.m_fileRollingKey.nInitial, 0x5A);
    EXPECT_EQ(k.m_fileRollingKey.nModulus, 251);
    EXPECT_EQ(k.m_fileRollingKey.nAddend, 0x11);
    EXPECT_EQ(k.m_stringRollingKey.nInitial, 100);
    EXPECT_EQ(k.m_stringRollingKey.nModulus, 127);
    EXPECT_EQ(k.m_stringRollingKey.nAddend, 3);
    EXPECT_EQ(k.m_strSoapNamespace, QStringLiteral("http://service.test/ns/"));
    EXPECT_EQ(k.m_baUpdateKey, FromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"));

    // The crypters receive exactly these values.
    const CCipherKeys ck = k.GetCipherKeys();
    // Compared as raw bytes, since the cipher structure does not hold its keys as QByteArray.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(ck.defaultKey.data()), 16), k.m_baMapKey);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(ck.photoKey.data()), 16), k.m_baPhotoKey);
    EXPECT_EQ(ck.nWhitening0, 0xDEADBEEFu);
    EXPECT_EQ(ck.fileKey.nModulus, 251);
    EXPECT_EQ(ck.stringKey.nAddend, 3);
    // The message logged by a refusal contains "service key", so its absence shows that no key was
    // refused.
    EXPECT_FALSE(LogText().contains(QStringLiteral("service key")));

    // A save leaves the installation's keys as they were.
    ASSERT_TRUE(s.Serialize(true));
    // A fresh object reads the section from disk again; checking s would show only what was
    // already in memory.
    CAppSettings again;
    again.Serialize(false);
    EXPECT_EQ(again.m_keys.m_baMapKey, k.m_baMapKey);
    EXPECT_EQ(again.m_keys.m_dwWhitening0, 0xDEADBEEFu);
}

TEST_F(SettingsTest, MalformedServiceKeysStayEmptyAndAreNotLogged)
{
    const struct
    {
        // Each row breaks one rule. The hex keys have a wrong length (34 digits make 17 bytes) or
        // a letter that is not a hex digit. Whitening needs two numbers that fit 32 bits, and
        // 0x100000000 is one past the largest. The rolling keys need three numbers within their
        // ranges: a file modulus of 251 loads in the test above, while 256 is refused here.
        const char* name;
        const char* value;
        EServiceKey key;
    } cases[] = {
        {"MapKey", "00112233445566778899aabbccddee", EServiceKey::MapKey},      // 15 bytes
        {"PhotoKey", "00112233445566778899aabbccddeeffaa", EServiceKey::PhotoKey},
        {"SigningKey", "0011223344556677889zaabbccddeeff", EServiceKey::SigningKey},
        {"Whitening", "12345", EServiceKey::Whitening},
        {"Whitening", "1,0x100000000", EServiceKey::Whitening},
        {"FileRollingKey", "1,0,3", EServiceKey::FileRollingKey},        // modulus 0 would divide by zero
        {"FileRollingKey", "1,256,3", EServiceKey::FileRollingKey},
        {"StringRollingKey", "128,10,3", EServiceKey::StringRollingKey},  // must stay below 128
        {"StringRollingKey", "1,10,x", EServiceKey::StringRollingKey},
        {"UpdateKey", "00112233445566778899aabbccddeeff", EServiceKey::UpdateKey},  // 16 bytes, not 32
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        // Some names occur in several rows, so both the old log and the old settings must go;
        // otherwise an earlier row could satisfy the check.
        QFile::remove(Path(QStringLiteral("Orvo.log")));
        QFile::remove(IniPath());
        Store(QStringLiteral("ServiceKeys/") + QLatin1String(c.name), QString::fromLatin1(c.value));
        CAppSettings s;
        s.Serialize(false);
        EXPECT_TRUE(s.m_keys.IsEmpty(c.key));
        const QString log = LogText();
        EXPECT_TRUE(log.contains(QStringLiteral("ServiceKeys/%1 is malformed").arg(QLatin1String(c.name))));
        // A malformed value may be a real key with a typing slip, so the log names the key and
        // must not quote it.
        EXPECT_FALSE(log.contains(QLatin1String(c.value)));
    }
}
