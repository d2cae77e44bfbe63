#include "core/QelArchive.h"
#include "core/TextUtils.h"
#include "support/TestSupport.h"

TEST(SplitString, EmptyPiecesAreDropped)
{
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
    EXPECT_EQ(GetArchiveStringSize(QString(254, u'a')), 255u);
    EXPECT_EQ(GetArchiveStringSize(QString(255, u'a')), 258u);
}

TEST(RoundToInt, TiesGoToTheFloor)
{
    const std::pair<double, int> cases[] = {{2.5, 2},   {-2.5, -3}, {2.4, 2},   {2.6, 3},   {-2.4, -2},
                                            {-2.6, -3}, {0.0, 0},   {-0.5, -1}, {0.5, 0},   {7.0, 7},
                                            {1e9 + 0.5, 1000000000}};
    for (const auto& [x, r] : cases)
        EXPECT_EQ(RoundToInt(x), r) << x;
}
