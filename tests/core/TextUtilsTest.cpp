/*
 * Pins the text helpers by comparing them with small tables or with an independent reference: the
 * archive's own output for string sizes, and printf for numbers. The number test switches the
 * process's numeric locale and puts it back once the floating-point checks are done.
 */
#include "core/QelArchive.h"
#include "core/TextUtils.h"
#include "support/TestSupport.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

TEST(SplitString, EmptyPiecesAreDropped)
{
    // The list starts with a stale entry to show that a call replaces the contents rather than
    // appending. The return value is the number of pieces kept, so ";a;;b;" gives 2.
    QStringList pieces{QStringLiteral("old")};
    EXPECT_EQ(SplitString(QStringLiteral(";a;;b;"), u';', pieces), 2);
    EXPECT_EQ(pieces, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(SplitString(QStringLiteral("one"), u',', pieces), 1);
    EXPECT_EQ(pieces, QStringList{QStringLiteral("one")});
    EXPECT_EQ(SplitString(QString(), u',', pieces), 0);
    EXPECT_TRUE(pieces.isEmpty());
    EXPECT_EQ(SplitString(QStringLiteral(",,,"), u',', pieces), 0);
    EXPECT_EQ(SplitString(QStringLiteral("ab,c d,e"), u',', pieces), 3);
    EXPECT_EQ(pieces.at(1), QStringLiteral("c d"));
}

TEST(FormatNumberInstrumental, EndingsByLastDigit)
{
    // Numbers from 5 to 20 take one ending; above that the last digit decides, so 21 goes with 1
    // and 22 with 2. A final 0 above 20, as in 30 or 100, gets no ending, and neither do zero and
    // negatives. Only 11 itself is special: 111 follows its last digit.
    const std::pair<int, const char*> cases[] = {
        {-3, "-3"},     {-1, "-1"},     {0, "0"},        {1, "1-им"},     {2, "2-мя"},     {4, "4-мя"},
        {5, "5-тью"},   {11, "11-тью"}, {12, "12-тью"},  {20, "20-тью"},  {21, "21-им"},   {22, "22-мя"},
        {24, "24-мя"},  {25, "25-тью"}, {29, "29-тью"},  {30, "30"},      {100, "100"},    {101, "101-им"},
        {111, "111-им"}, {113, "113-мя"}, {1000005, "1000005-тью"}};
    for (const auto& [n, text] : cases)
        EXPECT_EQ(FormatNumberInstrumental(n), QString::fromUtf8(text)) << n;
}

TEST(GetArchiveStringSize, AgreesWithWhatTheArchiveWrites)
{
    // Lengths sit on both sides of 255 and 0xFFFF, where an off-by-one in the size of the length
    // prefix would show.
    for (int n : {0, 1, 254, 255, 256, 0xFFFD, 0xFFFE, 0xFFFF, 70000})
    {
        const QString text(n, u'ж');
        CQelMemFile file;
        {
            CQelArchive ar(&file, CQelArchive::store);
            ar << text;
        }
        EXPECT_EQ(GetArchiveStringSize(text), file.GetLength()) << n;
    }
    // 254 characters cost one prefix byte, 254 + 1 = 255; from 255 on the prefix takes three, 255
    // + 3 = 258.
    EXPECT_EQ(GetArchiveStringSize(QString(254, u'a')), 255u);
    EXPECT_EQ(GetArchiveStringSize(QString(255, u'a')), 258u);
}

TEST(RoundToInt, TiesGoToTheFloor)
{
    // Halves go down, not away from zero: 2.5 gives 2 and -2.5 gives -3, where std::lround would
    // give 3 and -3.
    const std::pair<double, int> cases[] = {{2.5, 2},   {-2.5, -3}, {2.4, 2},   {2.6, 3},   {-2.4, -2},
                                            {-2.6, -3}, {0.0, 0},   {-0.5, -1}, {0.5, 0},   {7.0, 7},
                                            {1e9 + 0.5, 1000000000}};
    for (const auto& [x, r] : cases)
        EXPECT_EQ(RoundToInt(x), r) << x;
}

// Numbers written without printf read as printf writes them, with the decimal point of the
// numeric locale in force.
TEST(AppendNumbers, AsPrintfWritesThem)
{
    const double values[] = {0.0, -0.0, 0.05, 0.25, 0.35, 0.45, 2.5, 3.5, -2.5, 12.34, 12.35, 999.95, 1e15 + 0.5,
                             -123456.789, 1e300, 5e-324, std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    // Copied into a string because a later setlocale call may overwrite the buffer this pointer
    // refers to.
    const std::string old = std::setlocale(LC_NUMERIC, nullptr);
    for (const char* locale : {"C", "ru_RU.UTF-8"})
    {
        // A locale that is not installed is skipped, not failed.
        if (!std::setlocale(LC_NUMERIC, locale))
            continue;
        SCOPED_TRACE(locale);
        for (double v : values)
            for (int nDecimals : {0, 1, 3})
            {
                QString text;
                AppendFixed(text, v, nDecimals);
                EXPECT_EQ(text, QString::fromLocal8Bit(QByteArray::fromStdString([&] {
                              // Large enough for 1e300 with three decimals, which needs 305
                              // characters.
                              char buf[512];
                              std::snprintf(buf, sizeof buf, "%.*f", nDecimals, v);
                              return std::string(buf);
                          }()))) << v << " " << nDecimals;
                EXPECT_EQ(CTextBuilder().Latin1("<").Fixed(v, nDecimals).Text(u">").Take(), QLatin1Char('<') + text + QLatin1Char('>'));
            }
    }
    // Values of every size near ties and far from them.
    uint64_t seed = 88172645463325252u;
    auto next = [&seed] {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return seed;
    };
    for (int i = 0; i < 20000; ++i)
    {
        const int nDecimals = int(next() % 4);
        // The scale runs from 1e-4 to 1e12, so values reach about 2e15.
        const double scale = std::pow(10.0, double(int(next() % 17)) - 4);
        double v = double(next() % 2000001) / 1000.0 * scale;
        // Every third value is moved to a half of the last printed digit: 2.34 with one decimal
        // becomes (23 + 0.5) / 10 = 2.35. Whether the stored double lies above, below or on the
        // tie decides the rounding, and it must match printf's.
        if (i % 3 == 0)
            v = (std::floor(v * std::pow(10.0, nDecimals)) + 0.5) / std::pow(10.0, nDecimals);  // a tie or next to one
        if (next() % 2)
            v = -v;
        QString text;
        AppendFixed(text, v, nDecimals);
        char buf[512];
        std::snprintf(buf, sizeof buf, "%.*f", nDecimals, v);
        ASSERT_EQ(text, QString::fromLatin1(buf)) << v << " " << nDecimals;
    }
    std::setlocale(LC_NUMERIC, old.c_str());
    // INT32_MIN is included because its magnitude does not fit in 32 bits.
    for (int64_t n : {int64_t(0), int64_t(7), int64_t(-7), int64_t(10), int64_t(-123), int64_t(INT32_MAX), int64_t(INT32_MIN)})
    {
        QString text;
        AppendInt(text, n);
        EXPECT_EQ(text, QString::asprintf("%lld", static_cast<long long>(n)));
        EXPECT_EQ(CTextBuilder().Int(n).Take(), text);
        if (n >= INT32_MIN && n <= INT32_MAX)
        {
            QString two;
            AppendInt02(two, int(n));
            // The width of two counts the minus sign: 7 gives "07" but -7 stays "-7".
            EXPECT_EQ(two, QString::asprintf("%02d", int(n)));
        }
    }
}
