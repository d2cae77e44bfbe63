// Settings-file edits: the background writer's edits and the UI thread's own never lose each
// other's keys, run in their order, and leave the file owner-only.

#include "core/IniFile.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QSettings>

#include <cstdio>
#include <cstdlib>
#include <thread>

class IniFileTest : public TempDirTest
{
};

TEST_F(IniFileTest, BackgroundAndForegroundEditsOfOneFileKeepEveryKey)
{
    const QString path = Path(QStringLiteral("config/QEL/Orvo.ini"));
    ASSERT_TRUE(EditIniFile(path, [](QSettings& s) { s.setValue(QStringLiteral("Orvo/Kept"), 1); }));
    constexpr int c_nEdits = 40;
    // The writer works through its queue while this thread edits the same file: each edit copies
    // the file, so two at once would drop one side's keys.
    std::thread other([&] {
        for (int i = 0; i < c_nEdits; ++i)
            EXPECT_TRUE(EditIniFile(path, [i](QSettings& s) { s.setValue(QStringLiteral("Fg/K%1").arg(i), i); }));
    });
    for (int i = 0; i < c_nEdits; ++i)
    {
        EditIniFileInBackground(path, [i](QSettings& s) { s.setValue(QStringLiteral("Bg/K%1").arg(i), i); });
        // The same key again and again: the last one queued is what stays.
        EditIniFileInBackground(path, [i](QSettings& s) { s.setValue(QStringLiteral("Bg/Last"), i); });
    }
    other.join();
    ASSERT_TRUE(FlushIniFileEdits(60000));
    EXPECT_FALSE(IniFileEditsPending());

    QSettings s(path, QSettings::IniFormat);
    EXPECT_EQ(s.value(QStringLiteral("Orvo/Kept")).toInt(), 1);
    for (int i = 0; i < c_nEdits; ++i)
    {
        EXPECT_EQ(s.value(QStringLiteral("Fg/K%1").arg(i), -1).toInt(), i);
        EXPECT_EQ(s.value(QStringLiteral("Bg/K%1").arg(i), -1).toInt(), i);
    }
    EXPECT_EQ(s.value(QStringLiteral("Bg/Last")).toInt(), c_nEdits - 1);
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
}

// The end of main closes the writer: what was queued is on disk when the close returns, and an
// edit asked for afterwards is written at once instead of starting a thread that the statics'
// destruction would meet. Run in a child process, which the close ends for good.
TEST_F(IniFileTest, ClosingTheWriterWritesWhatIsQueuedAndLaterEditsAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString path = Path(QStringLiteral("config/QEL/Orvo.ini"));
    EXPECT_EXIT(
        {
            constexpr int c_nEdits = 30;
            for (int i = 0; i < c_nEdits; ++i)
                EditIniFileInBackground(path, [i](QSettings& s) { s.setValue(QStringLiteral("Bg/K%1").arg(i), i); });
            CloseIniFileWriter();
            int nWrong = IniFileEditsPending() ? 1 : 0;
            {
                QSettings s(path, QSettings::IniFormat);
                for (int i = 0; i < c_nEdits; ++i)
                    nWrong += s.value(QStringLiteral("Bg/K%1").arg(i), -1).toInt() != i;
            }
            EditIniFileInBackground(path, [](QSettings& s) { s.setValue(QStringLiteral("Bg/Later"), 7); });
            nWrong += IniFileEditsPending();
            nWrong += QSettings(path, QSettings::IniFormat).value(QStringLiteral("Bg/Later")).toInt() != 7;
            std::fprintf(stderr, "wrong: %d\n", nWrong);
            std::exit(nWrong == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "wrong: 0");
}
