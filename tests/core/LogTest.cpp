#include "core/Cp1251.h"
#include "core/Log.h"
#include "core/Time32.h"
#include "support/TestSupport.h"

#include <QFile>

class LogTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        g_nDebugLevel = 0;
    }
    void TearDown() override
    {
        g_nDebugLevel = 0;
        TempDirTest::TearDown();
    }
    QByteArray LogBytes() const { return ReadFileBytes(g_strLogFile); }

    ScopedTimeZone m_tz{"Europe/Moscow"};
    // 2014-03-30 12:34:56 Moscow (UTC+4 then).
    ScopedClock m_clock{CTime32(2014, 3, 30, 12, 34, 56).GetTime()};
};

// An entry without a line end of its own still ends its line: the next one never runs into it.
TEST_F(LogTest, LinesHavePrefixesCrLfAndWindows1251)
{
    LogMessage("Старт %d\n", 7);
    g_nDebugLevel = 1;
    LogDebug("debug %s", "text");
    LogMessage("next\n");
    EXPECT_EQ(LogBytes(), QByteArray("30.03.14 12:34:56: ") + Cp1251Encode(QStringLiteral("Старт 7")) +
                              "\r\n30.03.14 12:34:56 - D: debug text\r\n30.03.14 12:34:56: next\r\n");
}

TEST_F(LogTest, DebugLevelZeroWritesNothing)
{
    LogDebug("hidden %d\n", 1);
    EXPECT_FALSE(QFile::exists(g_strLogFile));
    g_nDebugLevel = 2;
    LogDebug("shown\n");
    EXPECT_EQ(LogBytes(), QByteArray("30.03.14 12:34:56 - D: shown\r\n"));
}

TEST_F(LogTest, LongTextsAreCutAt511Characters)
{
    LogMessage("%s", std::string(600, 'q').c_str());
    QByteArray bytes = LogBytes();
    EXPECT_EQ(bytes.size(), 19 + 511 + 2);  // and the line end
    // The cut counts characters, not UTF-8 bytes.
    QFile::remove(g_strLogFile);
    std::string cyr;
    for (int i = 0; i < 600; ++i)
        cyr += "ж";
    LogMessage("%s", cyr.c_str());
    EXPECT_EQ(LogBytes().size(), 19 + 511 + 2);
}

// A text from outside cannot forge entries: whatever it holds, an entry is one line, its control
// characters written escaped.
TEST_F(LogTest, AnEntryIsOneLineWhateverItsTextHolds)
{
    const struct
    {
        const char* text;
        const char* written;
    } cases[] = {
        {"fault\n30.03.14 12:00:00: forged\n", "fault\\n30.03.14 12:00:00: forged"},
        {"a\r\nb\rc\td", "a\\r\\nb\\rc\\td"},
        {"bell\a del\x7f", "bell\\x07 del\\x7F"},
        {"next line\xc2\x85 separator\xe2\x80\xa8 end", "next line\\x85 separator\\u2028 end"},
        {"ends its line\r\n\n", "ends its line"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        QFile::remove(g_strLogFile);
        LogMessage("%s\n", c.text);
        EXPECT_EQ(LogBytes(), QByteArray("30.03.14 12:34:56: ") + c.written + "\r\n");
    }
    // Escaping lengthens a text; the entry is still cut at 511 characters.
    QFile::remove(g_strLogFile);
    LogMessage("%s", std::string(400, '\x01').c_str());
    EXPECT_EQ(LogBytes(), QByteArray("30.03.14 12:34:56: ") + QByteArray("\\x01").repeated(128).left(511) + "\r\n");
}

TEST_F(LogTest, TruncationIsTestedForEachPiece)
{
    // A file of exactly 30000 bytes is still appended to; one byte more empties it first.
    WriteFileBytes(g_strLogFile, QByteArray(30000, 'x'));
    AppendToLog(QStringLiteral("piece\n"));
    EXPECT_EQ(LogBytes(), QByteArray(30000, 'x') + "piece\r\n");

    WriteFileBytes(g_strLogFile, QByteArray(30001, 'x'));
    LogMessage("after\n");
    EXPECT_EQ(LogBytes(), QByteArray("Truncated 30.03.2014 at 12:34:56\r\n30.03.14 12:34:56: after\r\n"));

    // At 30000 the prefix still fits, which carries the file past the limit: the text then
    // stands alone after the "Truncated" line.
    for (int size : {29990, 30000})
    {
        SCOPED_TRACE(size);
        WriteFileBytes(g_strLogFile, QByteArray(size, 'x'));
        LogMessage("text\n");
        EXPECT_EQ(LogBytes(), QByteArray("Truncated 30.03.2014 at 12:34:56\r\ntext\r\n"));
    }
}

TEST_F(LogTest, AppendToLogWithAPathAppliesTheSameLimit)
{
    const QString other = Path("GeoCode.txt");
    AppendToLog(QStringLiteral("a\n"), other);
    EXPECT_EQ(ReadFileBytes(other), QByteArray("a\r\n"));
    WriteFileBytes(other, QByteArray(30001, 'y'));
    AppendToLog(QStringLiteral("b"), other);
    EXPECT_EQ(ReadFileBytes(other), QByteArray("Truncated 30.03.2014 at 12:34:56\r\nb"));
    EXPECT_FALSE(QFile::exists(g_strLogFile));
}

TEST_F(LogTest, UnwritableLogIsSilent)
{
    g_strLogFile = Path("missing/dir/Orvo.log");
    EXPECT_NO_THROW(LogMessage("lost\n"));
}

TEST_F(LogTest, LastErrorTextGoesThroughTheHook)
{
    QString shown, caption;
    SetMessageBoxHook([&](const QString& t, const QString& c) { shown = t; caption = c; });
    errno = ENOENT;
    GetLastErrorText();
    SetMessageBoxHook(nullptr);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Ошибка: ")));
    EXPECT_GT(shown.size(), 8);
    EXPECT_EQ(caption, GetAppTitle());
}
