// The main of every test executable. What the tests rely on is set here rather than by whoever
// starts them, so that ctest, a debugger or a test binary run by hand behave the same: the time
// zone, the Qt platform, the locale, and a fresh temporary folder for each test that is also the
// current folder, the settings folder and the place of the program log. Nothing a test writes by
// a relative path or through the log's default can land in the working tree.

#include "core/IniFile.h"
#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

// Points the log, the settings and the current folder into dir.
void UseFolder(const QString& dir)
{
    const QString config = dir + QStringLiteral("/config");
    QDir().mkpath(config);
    QDir::setCurrent(dir);
    g_strLogFile = dir + QStringLiteral("/Orvo.log");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    // What a program started by a test registers for its user (the automation service file)
    // stays in the folder too.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir + QStringLiteral("/data")));
    // QSettings reads XDG_CONFIG_HOME once per process; point it at the folder as well.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
}

// One folder per test, inside the executable's own; the executable's folder holds what runs
// outside a test (suite set-up, listing).
class TestFolderListener : public ::testing::EmptyTestEventListener
{
public:
    explicit TestFolderListener(QString processDir) : m_processDir(std::move(processDir)) {}

    void OnTestStart(const ::testing::TestInfo&) override
    {
        m_pDir = std::make_unique<QTemporaryDir>(m_processDir + QStringLiteral("/test-XXXXXX"));
        if (m_pDir->isValid())
            UseFolder(m_pDir->path());
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        // Settings writes the test left queued land in its own folder, not in a removed one.
        if (!FlushIniFileEdits(120000))
            fprintf(stderr, "settings writes still pending at the end of the test\n");
        UseFolder(m_processDir);
        m_pDir.reset();
    }

private:
    QString m_processDir;
    std::unique_ptr<QTemporaryDir> m_pDir;
};

// The executable's folder; a global so that a test program ended by exit() removes it too.
std::unique_ptr<QTemporaryDir> g_pProcessDir;

}  // namespace

#if defined(__SANITIZE_THREAD__)
#define ORVO_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVO_UNDER_TSAN 1
#endif
#endif
#ifdef ORVO_UNDER_TSAN
// A ThreadSanitizer build reads the suppressions kept in the tree for what the uninstrumented
// libraries leave; TSAN_OPTIONS set by hand still add to them.
extern "C" const char* __tsan_default_options()
{
    return "suppressions=" ORVO_SOURCE_DIR "/tests/tsan.supp";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
#define ORVO_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVO_UNDER_ASAN 1
#endif
#endif
#ifdef ORVO_UNDER_ASAN
// The leak check at exit reads the suppressions kept in the tree for what the system libraries
// keep until the end (fontconfig, Qt's own statics); LSAN_OPTIONS set by hand still add to them.
extern "C" const char* __lsan_default_options()
{
    return "suppressions=" ORVO_SOURCE_DIR "/tests/lsan.supp";
}
#endif

int main(int argc, char** argv)
{
    // Days and local times in the tests are Moscow's; the C library reads TZ at tzset.
    setenv("TZ", "Europe/Moscow", 1);
    tzset();
    // Widgets need no display; a test that needs real windows runs under xvfb-run and sets its own.
    // ORVO_QPA_PLATFORM names the platform of such a run (xcb under xvfb-run).
    const char* pszPlatform = getenv("ORVO_QPA_PLATFORM");
    setenv("QT_QPA_PLATFORM", pszPlatform && *pszPlatform ? pszPlatform : "offscreen", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    std::setlocale(LC_ALL, "");

    g_pProcessDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/orvo-test-XXXXXX"));
    if (!g_pProcessDir->isValid())
    {
        fprintf(stderr, "cannot make a temporary folder: %s\n", qPrintable(g_pProcessDir->errorString()));
        return 2;
    }
    UseFolder(g_pProcessDir->path());

    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestFolderListener(g_pProcessDir->path()));
    const int rc = RUN_ALL_TESTS();
    // The settings writer's thread ends while the application object and Qt's statics are
    // still there.
    CloseIniFileWriter();
    // Leave the folder before it goes.
    QDir::setCurrent(QDir::tempPath());
    return rc;
}
