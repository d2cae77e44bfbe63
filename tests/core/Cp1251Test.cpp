#include "core/Cp1251.h"

#include <gtest/gtest.h>
#include <iconv.h>

// Checks the codec's byte table against glibc's own CP1251 converter, an independent implementation.
TEST(Cp1251, UpperHalfMatchesIconv)
{
    iconv_t cd = iconv_open("UTF-16LE", "CP1251");
    ASSERT_NE(cd, iconv_t(-1));
    int compared = 0;
    for (int b = 0x80; b <= 0xFF; ++b)
    {
        char in[1] = {char(b)};
        char16_t out[2] = {};
        char* pin = in;
        char* pout = reinterpret_cast<char*>(out);
        size_t inLeft = 1, outLeft = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        size_t r = iconv(cd, &pin, &inLeft, &pout, &outLeft);
        if (r == size_t(-1))
        {
            // Only 0x98 has no character in Windows-1251.
            EXPECT_EQ(b, 0x98);
            continue;
        }
        EXPECT_EQ(uint16_t(Cp1251ToUnicode(uint8_t(b))), uint16_t(out[0])) << "byte " << b;
        ++compared;
    }
    iconv_close(cd);
    EXPECT_EQ(compared, 127);
}

TEST(Cp1251, EveryByteRoundTrips)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    EXPECT_EQ(Cp1251Encode(Cp1251Decode(all)), all);
}

TEST(Cp1251, CharactersWithoutAFormBecomeQuestionMarks)
{
    EXPECT_EQ(Cp1251Encode(QStringLiteral("Ёж€ 中 😀")), QByteArray("\xa8\xe6\x88 ? ?"));
}

TEST(Cp1251, CompareFollowsBytesNotUnicodeOrder)
{
    // "Ё" is 0xA8 and sorts before "А" (0xC0) by bytes, though U+0401 < U+0410 either way;
    // "ё" (0xB8) sorts before "а" (0xE0) by bytes but after it in Unicode (U+0451 > U+0430).
    EXPECT_LT(Cp1251Compare(QStringLiteral("ё"), QStringLiteral("а")), 0);
    EXPECT_GT(QString::compare(QStringLiteral("ё"), QStringLiteral("а")), 0);
    EXPECT_LT(Cp1251Compare(QStringLiteral("Z"), QStringLiteral("Я")), 0);
    EXPECT_EQ(Cp1251Compare(QStringLiteral("Гараж"), QStringLiteral("Гараж")), 0);
    EXPECT_LT(Cp1251Compare(QStringLiteral("Гара"), QStringLiteral("Гараж")), 0);
}
