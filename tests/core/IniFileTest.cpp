// Settings-file edits: the background writer's edits and the UI thread's own never lose each
// other's keys, run in their order, and leave the file owner-only.

#include "core/IniFile.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QSettings>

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
