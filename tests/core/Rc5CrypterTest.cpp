/*
 * Checks the RC5 cipher on single blocks and whole buffers, the two string scramblers, and the
 * installation of keys into the global crypters. TestKeys supplies the key set for these tests.
 * Expected buffers are rebuilt from the one-block cipher plus the whitening words, and expected
 * strings from StringKeyStream, so each fast or combined path is compared with its simple
 * definition. The Scrambler tests also read the log, where the string functions report input they
 * cannot handle.
 */
#include "core/Log.h"
#include "core/Rc5Crypter.h"
#include "support/TestSupport.h"

#include <random>

namespace {

// Test values only; the installation's keys are settings.
CCipherKeys TestKeys()
{
    CCipherKeys keys;
    for (int i = 0; i < 16; ++i)
    {
        // One key climbs from 0x10 to 0x3D and the other falls from 0xF0 to 0xA5, so they differ
        // in every byte and a mix-up of the two changes the results.
        keys.defaultKey[i] = uint8_t(0x10 + 3 * i);
        keys.photoKey[i] = uint8_t(0xF0 - 5 * i);
    }
    keys.nWhitening0 = 0xA5A5F00Du;
    keys.nWhitening1 = 0x0BADC0DEu;
    keys.fileKey = {0x5C, 0xD3, 0x2B};
    keys.stringKey = {0x4D, 100, 60};
    return keys;
}

std::array<uint8_t, 16> Key(const char* hex)
{
    const QByteArray b = FromHex(hex);
    std::array<uint8_t, 16> key{};
    // Copies 16 bytes whatever the text held, so the hex string must have at least 32 digits.
    std::memcpy(key.data(), b.constData(), 16);
    return key;
}

// A block as bytes: first word from bytes 0-3, second from 4-7, little-endian.
void ToWords(const QByteArray& bytes, uint32_t w[2])
{
    // The copy takes the machine's own byte order, so the little-endian reading holds on a
    // little-endian host. The array must hold at least 8 bytes.
    std::memcpy(w, bytes.constData(), 8);
}

QByteArray FromWords(const uint32_t w[2])
{
    return QByteArray(reinterpret_cast<const char*>(w), 8);
}

// The string key stream of the padded pair, from its definition.
std::vector<uint8_t> StringKeyStream(const CRollingKey& k, size_t n, bool reduce)
{
    std::vector<uint8_t> out;
    uint8_t s = k.nInitial;
    for (size_t i = 0; i < n; ++i)
    {
        // The initial value is itself the first key byte; the step below only prepares the next
        // one.
        out.push_back(s);
        unsigned v = s % k.nModulus + k.nAddend;
        // Reduction keeps the key byte below 128, so that XOR with an ASCII character stays below
        // 128 too: a sum of 130 becomes 2. The reduced value also feeds the next step, so the two
        // kinds of stream can differ from here on, not just at this byte.
        if (reduce && v >= 128)
            v -= 128;
        s = uint8_t(v);
    }
    return out;
}

} // namespace

TEST(Rc5, RivestVectorsForRc5_32_12_16)
{
    // Each vector's plaintext is the previous ciphertext.
    const struct
    {
        const char* key;
        const char* plain;
        const char* cipher;
    } vectors[] = {
        {"00000000000000000000000000000000", "0000000000000000", "21A5DBEE154B8F6D"},
        {"915F4619BE41B2516355A50110A9CE91", "21A5DBEE154B8F6D", "F7C013AC5B2B8952"},
        {"783348E75AEB0F2FD7B169BB8DC16787", "F7C013AC5B2B8952", "2F42B3B70369FC92"},
        {"DC49DB1375A5584F6485B413B5F12BAF", "2F42B3B70369FC92", "65C178B284D197CC"},
        {"5269F149D41BA0152497574D7F153125", "65C178B284D197CC", "EB44E415DA319824"},
    };
    // One crypter serves all the vectors, so SetKey must replace the whole key schedule, with
    // nothing left from the key before.
    CRc5Crypter crypter(TestKeys());
    for (const auto& v : vectors)
    {
        crypter.SetKey(Key(v.key));
        uint32_t w[2];
        ToWords(FromHex(v.plain), w);
        crypter.EncryptBlock(w);
        EXPECT_EQ(FromWords(w).toHex().toUpper(), QByteArray(v.cipher)) << v.key;
        // w still holds the ciphertext, so this must lead back to the plaintext in place.
        crypter.DecryptBlock(w);
        EXPECT_EQ(FromWords(w).toHex().toUpper(), QByteArray(v.plain)) << v.key;
    }
}

TEST(Rc5, BuffersAreEncipheredThenWhitenedWholeBlocksOnly)
{
    const CCipherKeys keys = TestKeys();
    CRc5Crypter crypter(keys);
    QByteArray data = FromHex("00112233445566778899AABBCCDDEEFF0102030405");  // 21 bytes: 2 blocks + 5
    QByteArray buf = data;
    // The return value counts whole blocks, not bytes: 21 / 8 = 2.
    EXPECT_EQ(crypter.EncryptBuffer(buf.data(), int32_t(buf.size())), 2);
    for (int b = 0; b < 2; ++b)
    {
        uint32_t w[2];
        ToWords(data.mid(8 * b, 8), w);
        crypter.EncryptBlock(w);
        w[0] ^= keys.nWhitening0;
        w[1] ^= keys.nWhitening1;
        EXPECT_EQ(buf.mid(8 * b, 8), FromWords(w)) << b;
    }
    // The five bytes after the last whole block stay as plaintext; a caller who needs them
    // enciphered must pad the data first.
    EXPECT_EQ(buf.right(5), data.right(5));
    EXPECT_EQ(crypter.DecryptBuffer(buf.data(), int32_t(buf.size())), 2);
    EXPECT_EQ(buf, data);
}

// Whole buffers are deciphered several blocks at a time; every length and start offset must
// give the bytes of the one-block cipher, the tail left alone.
TEST(Rc5, BufferDecipheringMatchesTheOneBlockCipher)
{
    const CCipherKeys keys = TestKeys();
    CRc5Crypter crypter(keys);
    std::mt19937 gen(11);
    // The 64 spare bytes leave room for the start offsets below at the greatest length.
    QByteArray random(4096 + 64, Qt::Uninitialized);
    for (char& c : random)
        c = char(gen());
    // Offsets 1 and 3 shift the data off word boundaries, which a path that loads several blocks
    // at once must cope with.
    for (int offset : {0, 1, 3})
    {
        // Takes each length from 0 to 160, which covers the mixes of block groups, single blocks
        // and tails, then jumps to 1157, 2154 and 3151.
        for (int n = 0; n <= 4096; n += (n < 160 ? 1 : 997))
        {
            QByteArray buf = random.left(offset + n);
            QByteArray expected = buf;
            for (int b = 0; b < n / 8; ++b)
            {
                uint32_t w[2];
                ToWords(expected.mid(offset + 8 * b, 8), w);
                // Deciphering undoes the steps in reverse: the whitening was applied last, so it
                // comes off before the block is decrypted.
                w[0] ^= keys.nWhitening0;
                w[1] ^= keys.nWhitening1;
                crypter.DecryptBlock(w);
                expected.replace(offset + 8 * b, 8, FromWords(w));
            }
            EXPECT_EQ(crypter.DecryptBuffer(buf.data() + offset, n), n / 8);
            // Compares the whole buffer, so a write before the start offset or into the tail fails
            // as well.
            EXPECT_EQ(buf, expected) << offset << " " << n;
        }
    }
}

TEST(Rc5, BufferLengthEdges)
{
    CRc5Crypter crypter(TestKeys());
    QByteArray data(13, 'x');
    QByteArray buf = data;
    crypter.EncryptBuffer(buf.data(), 13);
    EXPECT_NE(buf.left(8), data.left(8));
    EXPECT_EQ(buf.mid(8), data.mid(8));
    // Less than one block does nothing. For -8 a plain division would give -1 blocks, but the
    // result must be 0.
    for (int32_t n : {0, 7, -8})
    {
        QByteArray small(8, 'y');
        EXPECT_EQ(crypter.EncryptBuffer(small.data(), n), 0);
        EXPECT_EQ(crypter.DecryptBuffer(small.data(), n), 0);
        EXPECT_EQ(small, QByteArray(8, 'y'));
    }
    std::mt19937 gen(5);
    for (int n : {8, 64, 1000, 4096})
    {
        QByteArray b(n, Qt::Uninitialized);
        for (char& c : b)
            c = char(gen());
        QByteArray e = b;
        crypter.EncryptBuffer(e.data(), n);
        EXPECT_NE(e, b);
        crypter.DecryptBuffer(e.data(), n);
        EXPECT_EQ(e, b) << n;
    }
}

TEST(Rc5, TheKeyAndTheWhiteningBothMatter)
{
    CCipherKeys keys = TestKeys();
    CRc5Crypter a(keys);
    // The second whitening word touches only bytes 4 to 7 of a block, so the first half of the
    // output must stay equal below. A changed key bit, by contrast, goes through the cipher
    // itself.
    keys.nWhitening1 ^= 1;
    CRc5Crypter b(keys);
    keys = TestKeys();
    keys.defaultKey[15] ^= 0x80;
    CRc5Crypter c(keys);
    QByteArray x(8, '\0'), y(8, '\0'), z(8, '\0');
    a.EncryptBuffer(x.data(), 8);
    b.EncryptBuffer(y.data(), 8);
    c.EncryptBuffer(z.data(), 8);
    EXPECT_EQ(x.left(4), y.left(4));
    EXPECT_NE(x, y);
    EXPECT_NE(x, z);
}

// Fixture for the string scramblers. It raises the debug level so that their complaints can be
// looked up in the log, and puts it back to 0 so that later tests do not inherit it.
class Scrambler : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        g_nDebugLevel = 1;
    }
    void TearDown() override
    {
        g_nDebugLevel = 0;
        TempDirTest::TearDown();
    }
    QByteArray Log() const { return ReadFileBytes(g_strLogFile); }

    // Must stay declared before m_crypter, which is constructed from it; members are initialised
    // in order of declaration.
    CCipherKeys m_keys = TestKeys();
    CRc5Crypter m_crypter{m_keys};
};

TEST_F(Scrambler, PaddedPairFollowsItsDefinitionAndRoundTrips)
{
    const QByteArray text("Hello, World! 0123456789 ~`!@#$%^&*()_+-={}[]|\\:;\"'<>,.?/ password");
    const QByteArray scrambled = m_crypter.EncryptString(text);
    const std::vector<uint8_t> s = StringKeyStream(m_keys.stringKey, size_t(text.size()), true);
    QByteArray expected;  // with 0x80 standing for each filler
    int fillers = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
    {
        uint8_t x = uint8_t(text[i]) ^ s[size_t(i)];
        // A result below 32 would be a control character. It is moved up by 32 and announced by a
        // filler byte: 'H' (0x48) under key byte 0x4D gives 0x05, stored as a filler and then
        // 0x25.
        if (x < 32)
        {
            expected += char(0x80);
            x += 32;
            ++fillers;
        }
        expected += char(x);
    }
    ASSERT_GT(fillers, 0) << "the text must exercise the shifted characters";
    ASSERT_EQ(scrambled.size(), text.size() + fillers);
    for (qsizetype i = 0; i < scrambled.size(); ++i)
    {
        const uint8_t b = uint8_t(scrambled[i]);
        EXPECT_GE(b, 32) << i;
        // Filler values vary from call to call, so only their range can be checked. The mark 0x80
        // is unambiguous, because ASCII text and the reduced key stream are both below 128 and so
        // is their XOR.
        if (uint8_t(expected[i]) == 0x80)
            EXPECT_TRUE(b >= 128 && b <= 217) << i;
        else
            EXPECT_EQ(b, uint8_t(expected[i])) << i;
    }
    EXPECT_EQ(m_crypter.DecStr(scrambled), text);
    EXPECT_FALSE(Log().contains("Wrong"));
}

TEST_F(Scrambler, TwoCallsDifferOnlyInFillerBytes)
{
    const QByteArray text("The quick brown fox jumps over the lazy dog 42 times");
    QByteArray first = m_crypter.EncryptString(text);
    bool differed = false;
    for (int i = 0; i < 20; ++i)
    {
        const QByteArray again = m_crypter.EncryptString(text);
        // The number of fillers depends on the text and the key alone, so the length repeats even
        // though the bytes do not.
        ASSERT_EQ(again.size(), first.size());
        for (qsizetype j = 0; j < first.size(); ++j)
        {
            if (first[j] != again[j])
            {
                // Any byte that changed must be a filler; the characters carrying the text are the
                // same in each call.
                EXPECT_GE(uint8_t(first[j]), 128);
                differed = true;
            }
        }
        EXPECT_EQ(m_crypter.DecStr(again), text);
    }
    EXPECT_TRUE(differed);
}

TEST_F(Scrambler, EveryCrypterScramblesAlike)
{
    CRc5Crypter other(m_keys);
    // A new block key must leave the string scramblers alone: they run on stringKey, so either
    // crypter can read what the other wrote.
    other.SetKey(m_keys.photoKey);
    const QByteArray text("same on both");
    EXPECT_EQ(other.DecStr(m_crypter.EncryptString(text)), text);
    EXPECT_EQ(other.EncryptStringNoPad(text), m_crypter.EncryptStringNoPad(text));
}

TEST_F(Scrambler, CyrillicFailsThePaddedPairButSurvivesThePlainOne)
{
    const QByteArray text("pw\xCF\xE0\xF0\xEE\xEB\xFC");  // "pwПароль" in Windows-1251
    const QByteArray padded = m_crypter.EncryptString(text);
    EXPECT_TRUE(Log().contains("Wrong ASCII in EncryptString\r\n"));
    // A byte such as 0xCF keeps its high bit after XOR with a key byte below 128, so the decoder
    // cannot tell it from a filler and the text is lost.
    EXPECT_NE(m_crypter.DecStr(padded), text);
    const QByteArray plain = m_crypter.EncryptStringNoPad(text);
    EXPECT_EQ(plain.size(), text.size());
    EXPECT_EQ(m_crypter.DecStrNoPad(plain), text);
}

TEST_F(Scrambler, PlainPairFollowsItsDefinitionAndKeepsZeroBytes)
{
    // The first character equals the first key byte, so the scrambled form starts with zero.
    QByteArray text;
    text += char(m_keys.stringKey.nInitial);
    text += "abc\xFF\x01 long enough to pass the unreduced key values";
    const QByteArray plain = m_crypter.EncryptStringNoPad(text);
    const std::vector<uint8_t> s = StringKeyStream(m_keys.stringKey, size_t(text.size()), false);
    ASSERT_EQ(plain.size(), text.size());
    for (qsizetype i = 0; i < text.size(); ++i)
        EXPECT_EQ(uint8_t(plain[i]), uint8_t(text[i]) ^ s[size_t(i)]) << i;
    // The scrambled form can hold zero bytes anywhere, so its length must travel with it; reading
    // it as a C string would give nothing here.
    EXPECT_EQ(plain[0], '\0');
    EXPECT_EQ(m_crypter.DecStrNoPad(plain), text);
}

TEST_F(Scrambler, DecStrOfDamagedTexts)
{
    // Fillers use up no key byte, so the first real character is decoded with s0 even when a
    // filler stands before it.
    const uint8_t s0 = m_keys.stringKey.nInitial;
    // Ends in a filler byte: the characters before it come back.
    QByteArray text = m_crypter.EncryptString("ok");
    // A filler promises a shifted character after it. Here the text ends instead, and the decoder
    // has to stop rather than read past the end.
    text += char(0xA0);
    EXPECT_EQ(m_crypter.DecStr(text), QByteArray("ok"));
    EXPECT_TRUE(Log().contains("DecStr: i >= nLength\r\n"));
    // A filler followed by a byte that decodes to 128 or more, or below 32.
    QByteArray high;
    high += char(0xA0);
    // Built backwards from the wanted result: the decoder takes off 32 after the filler, and XOR
    // with s0 then yields 0x80. That is exactly 128, so the limit itself already counts as wrong
    // and comes back as '+'.
    high += char(uint8_t((0x80 ^ s0) + 32));
    EXPECT_EQ(m_crypter.DecStr(high), QByteArray("+"));
    EXPECT_TRUE(Log().contains("DecStr: Wrong symbol > 128\r\n"));
    QByteArray low;
    low += char(0xA0);
    // The same construction for 0x05. A result below 32 is replaced by '-', which tells the two
    // kinds of damage apart.
    low += char(uint8_t((0x05 ^ s0) + 32));
    EXPECT_EQ(m_crypter.DecStr(low), QByteArray("-"));
    EXPECT_TRUE(Log().contains("DecStr: Wrong symbol < 32\r\n"));
    // Decoding stops at a zero byte.
    QByteArray zero = m_crypter.EncryptString("ab");
    // Only the padded pair treats zero as an end; the plain pair carries zero bytes through, as
    // the test before this one shows.
    zero += '\0';
    zero += "zz";
    EXPECT_EQ(m_crypter.DecStr(zero), QByteArray("ab"));
}

TEST(CipherKeys, SettingsInstallTheKeysIntoBothGlobalCrypters)
{
    // The crypters are globals shared by the whole process, so the keys found here are kept and
    // installed again at the end; otherwise later tests would run with the test keys.
    const CCipherKeys old = GetCipherKeys();
    const CCipherKeys keys = TestKeys();
    SetCipherKeys(keys);
    CRc5Crypter reference(keys);
    QByteArray a(16, 'k'), b(16, 'k'), c(16, 'k');
    theCrypter.EncryptBuffer(a.data(), 16);
    thePhotoCrypter.EncryptBuffer(b.data(), 16);
    reference.EncryptBuffer(c.data(), 16);
    EXPECT_EQ(a, c);
    // Installing keys gives the photo crypter the default key as well. Code that needs the photo
    // key must set it after each SetCipherKeys, or it will work with the wrong one.
    EXPECT_EQ(b, c);
    // The photo loader gives the photo crypter its own key.
    thePhotoCrypter.SetKey(GetCipherKeys().photoKey);
    QByteArray d(16, 'k');
    thePhotoCrypter.EncryptBuffer(d.data(), 16);
    EXPECT_NE(d, c);
    // Re-keying a crypter must not alter the stored key set.
    EXPECT_EQ(GetCipherKeys().photoKey, keys.photoKey);
    SetCipherKeys(old);
}
