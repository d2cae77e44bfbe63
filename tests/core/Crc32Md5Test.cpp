/*
 * Checks the CRC-32, CRC-32C and MD5 routines against known values and independent
 * implementations. The CRC results are compared with slow bit-by-bit versions that follow the
 * definition, and for CRC-32 also with zlib, while MD5 is compared with Qt's. Md5Of drives one
 * CMd5 object through a chosen series of Update calls and a single Final, so the same data can be
 * hashed whole or in pieces and must give one digest. The random generators have fixed seeds,
 * which makes a failure repeatable.
 */
#include "core/Crc32.h"
#include "core/Cp1251.h"
#include "core/Md5.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <random>
#include <zlib.h>

namespace {

// The bitwise definition: reflected polynomial, all-ones start, final complement.
uint32_t ReferenceCrc(const QByteArray& b)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (char ch : b)
    {
        crc ^= uint8_t(ch);
        // 0u - (crc & 1) is all ones when the lowest bit is set and zero otherwise, so the
        // polynomial is XORed in only when a 1 is shifted out.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Hashes data in successive Update calls of the lengths in pieces, then passes whatever is left,
// possibly nothing, in a last one. The lengths must not add up to more than data.size(), or the
// last length would go negative.
QByteArray Md5Of(const QByteArray& data, const std::vector<int>& pieces = {})
{
    CMd5 md5;
    int pos = 0;
    for (int n : pieces)
    {
        md5.Update(data.constData() + pos, n);
        pos += n;
    }
    md5.Update(data.constData() + pos, int(data.size()) - pos);
    uint8_t digest[16];
    md5.Final(digest);
    return QByteArray(reinterpret_cast<const char*>(digest), 16).toHex();
}

} // namespace

TEST(Crc32, CheckValueAndEmptyInput)
{
    uint32_t crc = 0;
    EXPECT_EQ(CalcCrc32("123456789", 9, &crc), 0);
    EXPECT_EQ(crc, 0xCBF43926u);
    // The junk value shows that an empty input still writes the result: the all-ones start,
    // without the final complement.
    crc = 0x1234;
    EXPECT_EQ(CalcCrc32("123456789", 0, &crc), 0);
    EXPECT_EQ(crc, 0xFFFFFFFFu);
    crc = 0x1234;
    EXPECT_EQ(CalcCrc32(nullptr, -5, &crc), 0);
    EXPECT_EQ(crc, 0xFFFFFFFFu);
    CalcCrc32("a", 1, &crc);
    EXPECT_EQ(crc, 0xE8B7BE43u);
}

TEST(Crc32, EachCallStartsAfresh)
{
    uint32_t crc = 0xDEADBEEF;
    CalcCrc32("123456789", 9, &crc);
    CalcCrc32("123456789", 9, &crc);
    EXPECT_EQ(crc, 0xCBF43926u);
}

TEST(Crc32, RandomBuffersAgainstTheDefinitionAndZlib)
{
    std::mt19937 gen(7);
    for (int n : {1, 2, 3, 4, 7, 8, 255, 1000, 65537})
    {
        QByteArray b(n, Qt::Uninitialized);
        for (char& c : b)
            c = char(gen());
        uint32_t crc = 0;
        CalcCrc32(b.constData(), n, &crc);
        EXPECT_EQ(crc, ReferenceCrc(b)) << n;
        EXPECT_EQ(crc, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(b.constData()), uInt(n)))) << n;
    }
}

// CRC-32C: the check value of the Castagnoli polynomial, and random buffers of every length
// around the 8-byte steps against the bitwise definition.
TEST(Crc32, Crc32cAgainstTheDefinition)
{
    auto reference = [](const QByteArray& b) {
        uint32_t c = 0xFFFFFFFFu;
        for (char ch : b)
        {
            c ^= uint8_t(ch);
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        }
        return ~c;
    };
    EXPECT_EQ(CalcCrc32c("123456789", 9), 0xE3069283u);
    EXPECT_EQ(CalcCrc32c("", 0), 0u);
    uint32_t seed = 7;
    for (int n = 0; n < 80; ++n)
    {
        QByteArray b(n, '\0');
        for (char& ch : b)
        {
            seed = seed * 1103515245u + 12345u;
            // The upper bits are taken because the low bits of such a generator repeat after a few
            // steps.
            ch = char(seed >> 16);
        }
        EXPECT_EQ(CalcCrc32c(b.constData(), size_t(n)), reference(b)) << n;
    }
}

TEST(Crc32, StringCrc)
{
    // Unlike CalcCrc32 above, an empty string gives 0 here, the complement of the all-ones start.
    EXPECT_EQ(CalcStringCrc32(""), 0u);
    EXPECT_EQ(CalcStringCrc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(CalcStringCrc32(QString()), 0u);
    // Passwords are hashed over their Windows-1251 bytes.
    const QString password = QStringLiteral("Пароль1");
    const QByteArray bytes = Cp1251Encode(password);
    EXPECT_EQ(CalcStringCrc32(password), ReferenceCrc(bytes));
    EXPECT_EQ(CalcStringCrc32(bytes.constData()), ReferenceCrc(bytes));
}

TEST(Md5, Rfc1321Suite)
{
    const std::pair<const char*, const char*> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : suite)
    {
        const QByteArray data(text);
        EXPECT_EQ(Md5Of(data), QByteArray(digest)) << text;
        // Fed in pieces of every split that crosses block boundaries.
        if (data.size() >= 65)
        {
            // 1 + 63 fills the first 64-byte block exactly, the next byte opens the second, and of
            // the 80 bytes 15 remain for the last call.
            EXPECT_EQ(Md5Of(data, {1, 63, 1}), QByteArray(digest));
            EXPECT_EQ(Md5Of(data, {0, 10, 0, 54, 0}), QByteArray(digest));
        }
        for (int i = 0; i <= data.size(); ++i)
            EXPECT_EQ(Md5Of(data, {i}), QByteArray(digest)) << text << " split at " << i;
    }
}

TEST(Md5, PaddingBoundariesAndLongInputs)
{
    // Against Qt's MD5 at the lengths where the padding changes shape.
    std::mt19937 gen(3);
    // With the 0x80 marker and the 8-byte length, 55 bytes fill one block exactly (55 + 1 + 8 =
    // 64), while 56 need a second; 119 and 120 do the same one block later.
    for (int n : {55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 100000})
    {
        QByteArray b(n, Qt::Uninitialized);
        for (char& c : b)
            c = char(gen());
        const QByteArray expected = QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex();
        EXPECT_EQ(Md5Of(b), expected) << n;
        EXPECT_EQ(Md5Of(b, {n / 3, 1, n / 5}), expected) << n;
    }
}
