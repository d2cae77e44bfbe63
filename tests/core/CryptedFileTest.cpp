/*
 * Checks that a file enciphered on disk reads back through CCryptedFile as its plain bytes. The
 * tests build the enciphered form themselves with Encipher, write it to a temporary folder, and
 * open it after SetCrypter has been given a CRc5Crypter. With a crypter set the file is read-only,
 * needs at least 64 bytes and reports positions and lengths of the plain data; with none it
 * behaves as an ordinary file that can also be written.
 */
#include "core/CryptedFile.h"
#include "core/Rc5Crypter.h"
#include "support/TestSupport.h"

#include <random>

namespace {

CCipherKeys FileKeys()
{
    CCipherKeys keys;
    // The cast keeps the low byte: for i = 8, 0x21 * 8 + 7 = 271 becomes 15.
    for (int i = 0; i < 16; ++i)
        keys.defaultKey[i] = uint8_t(0x21 * i + 7);
    keys.nWhitening0 = 0x13579BDFu;
    keys.nWhitening1 = 0x2468ACE0u;
    keys.fileKey = {0x77, 0xB1, 0x35};
    keys.stringKey = {0x11, 90, 20};
    return keys;
}

// Writes the enciphered layout from its table: eight whitened cipher blocks, then every byte
// XOR the rolling key started at byte 64. Only the bare block function is borrowed.
QByteArray Encipher(const QByteArray& plain, const CCipherKeys& keys)
{
    CRc5Crypter block(keys);
    QByteArray out = plain;
    // Only whole blocks are enciphered, so a 63-byte input gets seven of them and its last 7 bytes
    // stay as they were.
    for (int b = 0; b < 8 && 8 * b + 8 <= out.size(); ++b)
    {
        uint32_t w[2];
        std::memcpy(w, out.constData() + 8 * b, 8);
        block.EncryptBlock(w);
        w[0] ^= keys.nWhitening0;
        w[1] ^= keys.nWhitening1;
        std::memcpy(out.data() + 8 * b, w, 8);
    }
    uint8_t k = keys.fileKey.nInitial;
    for (qsizetype i = 64; i < out.size(); ++i)
    {
        out[i] = char(uint8_t(out[i]) ^ k);
        // The key moves on from its own value alone, not from the data, so the key for byte 64 + i
        // depends only on i and the fileKey numbers.
        k = uint8_t(k % keys.fileKey.nModulus + keys.fileKey.nAddend);
    }
    return out;
}

QByteArray Plain(int n)
{
    std::mt19937 gen(n);
    QByteArray b(n, Qt::Uninitialized);
    for (char& c : b)
        c = char(gen());
    return b;
}

} // namespace

class CryptedFileTest : public TempDirTest
{
protected:
    // Must stay before m_crypter: members are initialised in declaration order, and the crypter is
    // built from these keys.
    CCipherKeys m_keys = FileKeys();
    CRc5Crypter m_crypter{m_keys};
};

TEST_F(CryptedFileTest, RoundTripsAtTheBoundarySizes)
{
    for (int n : {64, 65, 1023, 1024, 1025, 2048, 5000})
    {
        const QByteArray plain = Plain(n);
        const QString path = Path(QStringLiteral("photo%1.bin").arg(n));
        WriteFileBytes(path, Encipher(plain, m_keys));
        CCryptedFile file;
        file.SetCrypter(&m_crypter);
        ASSERT_TRUE(file.Open(path, CQelDiskFile::modeReadWrite)) << n;  // opened for reading whatever the flags
        EXPECT_EQ(file.GetLength(), uint64_t(n));
        EXPECT_EQ(file.GetPosition(), 0u);
        // Ten bytes too many are asked for, so the count must come back as n, cut at the end of
        // the file.
        QByteArray read(n + 10, '\0');
        ASSERT_EQ(file.Read(read.data(), size_t(read.size())), size_t(n)) << n;
        read.truncate(n);
        EXPECT_EQ(read, plain) << n;
        EXPECT_EQ(file.Read(read.data(), 1), 0u);
        file.Close();
    }
}

TEST_F(CryptedFileTest, ShortFilesAreRefused)
{
    for (int n : {0, 7, 63})
    {
        const QString path = Path(QStringLiteral("short.bin"));
        WriteFileBytes(path, Encipher(Plain(n), m_keys));
        CCryptedFile file;
        file.SetCrypter(&m_crypter);
        const COpenResult r = file.Open(path, CQelDiskFile::modeRead);
        ASSERT_FALSE(r) << n;
        EXPECT_EQ(r.Error().m_cause, CFileException::invalidFile) << n;
    }
}

TEST_F(CryptedFileTest, SeekPositionAndLengthActOnTheDecipheredCopy)
{
    const QByteArray plain = Plain(5000);
    const QString path = Path(QStringLiteral("photo.bin"));
    WriteFileBytes(path, Encipher(plain, m_keys));
    CCryptedFile file;
    file.SetCrypter(&m_crypter);
    ASSERT_TRUE(file.Open(path, CQelDiskFile::modeRead));
    char buf[100];
    EXPECT_EQ(file.Seek(1500, CQelFile::begin), 1500u);
    ASSERT_EQ(file.Read(buf, 100), 100u);
    EXPECT_EQ(QByteArray(buf, 100), plain.mid(1500, 100));
    EXPECT_EQ(file.GetPosition(), 1600u);
    EXPECT_EQ(file.Seek(-10, CQelFile::end), 4990u);
    EXPECT_EQ(file.Read(buf, 100), 10u);
    EXPECT_EQ(QByteArray(buf, 10), plain.right(10));
    file.Seek(30, CQelFile::begin);
    // 30 + 10 gives position 40, and the 40 bytes read from there cover 40 to 79, either side of
    // byte 64.
    file.Seek(10, CQelFile::current);
    file.Read(buf, 40);
    EXPECT_EQ(QByteArray(buf, 40), plain.mid(40, 40));  // across the end of the cipher blocks
    EXPECT_THROW(file.Write("x", 1), CFileException);
}

TEST_F(CryptedFileTest, WrongKeyGivesOtherBytes)
{
    const QByteArray plain = Plain(300);
    const QString path = Path(QStringLiteral("photo.bin"));
    WriteFileBytes(path, Encipher(plain, m_keys));
    CCipherKeys other = m_keys;
    // One changed bit in the block key is enough; the whitening and fileKey values stay equal,
    // which is why the bytes from 64 on still match.
    other.defaultKey[0] ^= 1;
    CRc5Crypter wrong(other);
    CCryptedFile file;
    file.SetCrypter(&wrong);
    ASSERT_TRUE(file.Open(path, CQelDiskFile::modeRead));
    QByteArray read(300, '\0');
    file.Read(read.data(), 300);
    EXPECT_NE(read.left(64), plain.left(64));
    EXPECT_EQ(read.mid(64), plain.mid(64));  // the rolling bytes do not depend on the key
}

TEST_F(CryptedFileTest, WithoutACrypterItIsAPlainFile)
{
    const QString path = Path(QStringLiteral("plain.bin"));
    WriteFileBytes(path, "just bytes");
    CCryptedFile file;
    ASSERT_TRUE(file.Open(path, CQelDiskFile::modeReadWrite));
    file.Seek(5, CQelFile::begin);
    char buf[5];
    ASSERT_EQ(file.Read(buf, 5), 5u);
    EXPECT_EQ(QByteArray(buf, 5), QByteArray("bytes"));
    // The read has left the position at 10, the end of the file, so this byte is appended.
    file.Write("!", 1);
    file.Close();
    EXPECT_EQ(ReadFileBytes(path), QByteArray("just bytes!"));

    const COpenResult plain = file.Open(Path(QStringLiteral("missing")), CQelDiskFile::modeRead);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.Error().m_cause, CFileException::fileNotFound);
    file.SetCrypter(&m_crypter);
    const COpenResult ciphered = file.Open(Path(QStringLiteral("missing")), CQelDiskFile::modeRead);
    ASSERT_FALSE(ciphered);
    EXPECT_EQ(ciphered.Error().m_cause, CFileException::fileNotFound);
}
