/*
 * Checks the text forms of binary data: base64 with its own line layout, lower-case hex, and GUIDs
 * in braces. Encode() and Decode() wrap the calls under test so that a case is a single
 * comparison, and Decode() turns a failure into a text of its own. Encoded text is compared with
 * known vectors and with Qt's encoder once its line breaks are removed, and the layout of the
 * lines is checked separately.
 */
#include "core/Base64.h"
#include "core/Log.h"
#include "support/TestSupport.h"

#include <random>

namespace {

QString Encode(const QByteArray& bytes, const QString& prefix = QString(), const QString& suffix = QString())
{
    // The old content must be replaced; were the encoder to append, "stale" would show up in every
    // comparison.
    QString out = QStringLiteral("stale");
    EXPECT_TRUE(Base64Encode(bytes.constData(), uint32_t(bytes.size()), out, prefix, suffix));
    return out;
}

// Decodes text with the source positioned at skip; returns what was written, or "FAILED".
QByteArray Decode(const QByteArray& text, qsizetype skip = 0)
{
    CQelMemFile src(text);
    src.Seek(skip, CQelFile::begin);
    // The target is looked at after a failure too: output written before the bad character gives a
    // different text from a plain "FAILED".
    CQelMemFile dst;
    if (!Base64Decode(src, dst))
        return QByteArray(dst.GetLength() ? "FAILED-WITH-OUTPUT" : "FAILED");
    return dst.GetData();
}

QByteArray Pattern(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    // As 7 is odd, the values 3, 10, 17 and so on run through all 256 bytes before they repeat.
    for (int i = 0; i < n; ++i)
        b[i] = char(i * 7 + 3);
    return b;
}

} // namespace

TEST(Base64, Rfc4648VectorsAfterRemovingLineBreaks)
{
    const std::pair<const char*, const char*> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : vectors)
    {
        QString text = Encode(QByteArray(plain));
        EXPECT_EQ(text.remove(u'\n'), QString::fromLatin1(encoded)) << plain;
        EXPECT_EQ(Decode(encoded), QByteArray(plain)) << plain;
    }
}

TEST(Base64, LineLayout)
{
    struct Case
    {
        int bytes;
        std::vector<int> lineLengths;  // every line ends in "\n"
    };
    // A full line has 72 characters, that is 54 bytes. One or two bytes left over get a padded
    // group on a line of its own: 16 bytes are 15 in 20 characters, then 4 more.
    const Case cases[] = {
        {0, {0}},          // only the line break
        {1, {0, 4}},       // break first, then "xx==" on its own line
        {2, {0, 4}},
        {3, {4}},
        {4, {4, 4}},       // "YWJj" / "ZA=="
        {16, {20, 4}},     // an MD5 digest
        {54, {72}},        // a full line, no second break
        {55, {72, 4}},
        {57, {72, 4}},
        {108, {72, 72}},
        {110, {72, 72, 4}},
        {111, {72, 72, 4}},
    };
    for (const Case& c : cases)
    {
        const QString text = Encode(Pattern(c.bytes));
        ASSERT_TRUE(text.endsWith(u'\n')) << c.bytes;
        QStringList lines = text.split(u'\n');
        // The text ends in a break, so split() leaves an empty piece behind it that is not a line.
        lines.removeLast();
        std::vector<int> lengths;
        for (const QString& l : lines)
            lengths.push_back(int(l.size()));
        EXPECT_EQ(lengths, c.lineLengths) << c.bytes << " bytes: " << text.toStdString();
    }
    EXPECT_EQ(Encode("abcd"), QStringLiteral("YWJj\nZA==\n"));
    // 57 bytes: the last full group goes to a line of its own, not padded.
    EXPECT_FALSE(Encode(Pattern(57)).contains(u'='));
}

TEST(Base64, PrefixAndSuffixFrameTheLines)
{
    EXPECT_EQ(Encode("abcd", QStringLiteral("<cIn>"), QStringLiteral("</cIn>\n")),
              QStringLiteral("<cIn>YWJj\nZA==\n</cIn>\n"));
    // Empty data still gives its one line break between prefix and suffix.
    EXPECT_EQ(Encode("", QStringLiteral("<cIn>"), QStringLiteral("</cIn>\n")), QStringLiteral("<cIn>\n</cIn>\n"));
}

TEST(Base64, RandomBuffersRoundTripAndMatchQt)
{
    // The fixed seed gives the same buffers on each run, so a failure can be repeated.
    std::mt19937 gen(42);
    for (int n : {1, 2, 3, 53, 54, 55, 56, 57, 58, 200, 1000, 4097})
    {
        QByteArray b(n, Qt::Uninitialized);
        for (char& c : b)
            c = char(gen());
        QString text = Encode(b);
        // Decoded with the breaks still in; the next check removes them from text in place, so the
        // order matters.
        EXPECT_EQ(Decode(text.toLatin1()), b) << n;
        EXPECT_EQ(text.remove(u'\n').toLatin1(), b.toBase64()) << n;
    }
}

TEST(Base64, DecoderSkipsWhitespaceEvenInsideAGroup)
{
    EXPECT_EQ(Decode("Zm\r\n9v \tYm\nFy"), QByteArray("foobar"));
    EXPECT_EQ(Decode(" \t\r\n"), QByteArray());
}

TEST(Base64, DecoderStopsAtFirstPad)
{
    EXPECT_EQ(Decode("Zm8=Zm9v"), QByteArray("fo"));
    // The characters after the pad are not even looked at: the exclamation marks would otherwise
    // make the decoder fail.
    EXPECT_EQ(Decode("Zg==garbage!!"), QByteArray("f"));
    // Without pads the decoder keeps the whole bytes it has.
    EXPECT_EQ(Decode("Zm8"), QByteArray("fo"));
    // One character holds only six bits, too few for a byte, so nothing is written, yet the call
    // still succeeds.
    EXPECT_EQ(Decode("Z"), QByteArray());
}

TEST(Base64, DecoderStartsAtTheSourcePosition)
{
    EXPECT_EQ(Decode("!!!Zm9v", 3), QByteArray("foo"));
}

class Base64Log : public TempDirTest
{
};

TEST_F(Base64Log, BadCharacterFailsWithLogLineAndWritesNothing)
{
    // A byte above 0x7F, a bad character after two complete groups, and the minus sign of the
    // URL-safe alphabet. The second shows that groups already decoded are not written either.
    for (const QByteArray& text : {QByteArray("Zm9v\xC0Zm9v"), QByteArray("Zm9vZm9v*"), QByteArray("Zm-9")})
    {
        // Removed for each text, so the line found below comes from this failure and not from an
        // earlier one.
        QFile::remove(g_strLogFile);
        EXPECT_EQ(Decode(text), QByteArray("FAILED")) << text.toHex().toStdString();
        EXPECT_TRUE(ReadFileBytes(g_strLogFile).contains("Bad base64 character encountered\r\n"));
    }
}

TEST(Hex, BytesToHexIsLowerCaseTwoDigitsPerByte)
{
    QString out = QStringLiteral("stale");
    // The length is passed because the data holds a zero byte that would end a C string.
    BytesToHex("\x00\x0f\xa0\xff", 4, out);
    EXPECT_EQ(out, QStringLiteral("000fa0ff"));
    BytesToHex("", 0, out);
    EXPECT_EQ(out, QString());
}

TEST(Hex, MemFileToHexKeepsTheBytesRewindsAndStopsGrowth)
{
    CQelMemFile file;
    file.Write("\x12\xab\x00\x7f", 4);
    QString out;
    MemFileToHex(file, out);
    EXPECT_EQ(out, QStringLiteral("12ab007f"));
    EXPECT_EQ(file.GetData(), QByteArray("\x12\xab\x00\x7f", 4));
    EXPECT_EQ(file.GetPosition(), 0u);
    // The file is back at position 0 with a length of 4, so four bytes fit exactly and the next
    // one would need growth.
    file.Write("\x01\x02\x03\x04", 4);  // overwrite within the length still works
    EXPECT_THROW(file.Write("x", 1), CFileException);
}

TEST(GuidText, WindowsLayoutUpperCaseInBraces)
{
    GUID g;
    g.Data1 = 0x00112233;
    g.Data2 = 0x4455;
    g.Data3 = 0x6677;
    const uint8_t d4[8] = {0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    std::memcpy(g.Data4, d4, 8);
    // The bytes as stored: 33 22 11 00 55 44 77 66 88 ...
    QByteArray stored(reinterpret_cast<const char*>(&g), 16);
    EXPECT_EQ(stored.toHex(), QByteArray("33221100554477668899aabbccddeeff"));
    // The text is built from the field values, so it does not show the swapped order in which the
    // bytes are stored.
    EXPECT_EQ(GuidToString(g), QStringLiteral("{00112233-4455-6677-8899-AABBCCDDEEFF}"));
    EXPECT_EQ(GuidToString(GUID{}), QStringLiteral("{00000000-0000-0000-0000-000000000000}"));
    // 32 digits, 4 hyphens and 2 braces.
    EXPECT_EQ(GuidToString(g).size(), 38);
}
