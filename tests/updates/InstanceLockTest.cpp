// The single-instance lock's fallback folder in the shared temporary folder is used only when it
// is this user's own and closed to others; an area title from the command line is a plain name.

#include "UpdateTestSupport.h"

#include "core/Log.h"
#include "shell/InstanceLock.h"
#include "shell/OrvoApp.h"
#include "support/TestApp.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

// Checks what the program refuses before it uses a folder or a title from outside. The first test
// builds the fallback folder in a different state for each case and compares the lock's error, its
// held state and the log. The second gives a fresh COrvoApp one bad title at a time, which must
// end in a message and a log line with no workspace opened.
TEST_F(TempDirTest, InstanceLockFallbackFolderMustBeTheUsersOwnAndPrivate)
{
    ScopedTempFolder temp(Dir());
    const QString fallback = QDir::tempPath() + QStringLiteral("/orvo-") + qEnvironmentVariable("USER");
    // Guards the deletions below: unless the temporary folder was redirected into Dir(), the loop
    // would remove the user's own lock folder.
    ASSERT_TRUE(fallback.startsWith(Dir()));
    struct Case
    {
        const char* what;
        std::function<void()> make;
        // 0 means the lock is held; the refused folders give 5.
        uint32_t nError;
    } cases[] = {
        {"missing: made private", [] {}, 0},
        {"open to others", [&] { ::mkdir(QFile::encodeName(fallback).constData(), 0777), ::chmod(QFile::encodeName(fallback).constData(), 0777); }, 5},
        {"readable by the group", [&] { ::mkdir(QFile::encodeName(fallback).constData(), 0750), ::chmod(QFile::encodeName(fallback).constData(), 0750); }, 5},
        {"a link to a private folder", [&] {
             QDir(Dir()).mkdir(QStringLiteral("elsewhere"));
             ::chmod(QFile::encodeName(Path(QStringLiteral("elsewhere"))).constData(), 0700);
             // The link's target is private and the user's own, so the refusal must come from the
             // link itself.
             QFile::link(Path(QStringLiteral("elsewhere")), fallback);
         }, 5},
        {"private", [&] { ::mkdir(QFile::encodeName(fallback).constData(), 0700); }, 0},
    };
    for (const Case& c : cases)
    {
        // Takes away a link without following it; a folder is left to the next line.
        QFile::remove(fallback);
        QDir(fallback).removeRecursively();
        c.make();
        CInstanceLock lock(fallback);
        EXPECT_EQ(lock.GetError(), c.nError) << c.what;
        EXPECT_EQ(lock.IsHeld(), c.nError == 0) << c.what;
        if (c.nError)
        {
            EXPECT_TRUE(QString::fromUtf8(ReadFileBytes(Path(QStringLiteral("Orvo.log"))))
                            .contains(QStringLiteral("The lock folder %1 is not this user's own private folder").arg(fallback)))
                << c.what;
        }
    }
}

TEST_F(TempDirTest, AreaTitleFromTheCommandLineMustBeAPlainName)
{
    EnsureTestApp<QApplication>("test_updates");
    QStringList boxes;
    SetMessageBoxHook([&](const QString& text, const QString&) { boxes << text; });
    for (const char* title : {"../area3", "sub/area3", "a\\area3", ".hidden", ".."})
    {
        boxes.clear();
        COrvoApp app;
        app.SetStartDir(Dir());
        app.ParseCommandLine({QString::fromLatin1(title)});
        EXPECT_FALSE(app.OpenWorkspace(app.GetAreaTitle())) << title;
        EXPECT_EQ(boxes, QStringList({QStringLiteral("Недопустимое имя области: %1").arg(QLatin1String(title))})) << title;
        EXPECT_TRUE(QString::fromUtf8(ReadFileBytes(Path(QStringLiteral("Orvo.log"))))
                        .contains(QStringLiteral("Area title refused: %1").arg(QLatin1String(title))))
            << title;
    }
    // The hook refers to the local list, so it must not outlive this test.
    SetMessageBoxHook(nullptr);
}
