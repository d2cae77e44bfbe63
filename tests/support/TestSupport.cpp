/*
 * Backs the tests' shared helpers: process-wide state changed for a while and then put back, an
 * argument list for exec, and small file and hex functions. The scoped objects save the old
 * environment value when built and restore it when destroyed, so nested ones must end in reverse
 * order. TempDirTest does the same between SetUp and TearDown.
 */
#include "TestSupport.h"

#include "core/IniFile.h"
#include "core/Log.h"
#include "core/Time32.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <cstdlib>
#include <ctime>

ExecArgs::ExecArgs(const QByteArray& program, const QStringList& args)
{
    m_bytes.push_back(program);
    for (const QString& a : args)
        m_bytes.push_back(a.toLocal8Bit());
    // A second pass, once m_bytes has stopped growing: data() detaches any array still shared with
    // the caller, so the pointers lead to this object's own bytes.
    for (QByteArray& a : m_bytes)
        m_pointers.push_back(a.data());
    m_pointers.push_back(nullptr);
}

ScopedTimeZone::ScopedTimeZone(const char* tz)
{
    const char* old = std::getenv("TZ");
    m_hadOld = old != nullptr;
    // Copied because setenv may invalidate the string getenv returned.
    if (old)
        m_old = old;
    setenv("TZ", tz, 1);
    tzset();
}

ScopedTimeZone::~ScopedTimeZone()
{
    if (m_hadOld)
        setenv("TZ", m_old.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

ScopedClock::ScopedClock(int32_t now) : m_now(now)
{
    Set(now);
}

ScopedClock::~ScopedClock()
{
    CTime32::SetClock(nullptr);
}

ScopedTempFolder::ScopedTempFolder(const QString& path) : m_old(qgetenv("TMPDIR"))
{
    QDir().mkpath(path);
    qputenv("TMPDIR", QFile::encodeName(path));
}

ScopedTempFolder::~ScopedTempFolder()
{
    // A null array means the variable was not set, which differs from set but empty.
    if (m_old.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", m_old);
}

void ScopedClock::Set(int32_t now)
{
    m_now = now;
    // The lambda holds its own copy of the time, so each change installs a new one.
    CTime32::SetClock([now] { return now; });
}

void TempDirTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    m_oldLog = g_strLogFile;
    g_strLogFile = m_dir.filePath(QStringLiteral("Orvo.log"));
    m_oldXdg = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
    // QSettings reads XDG_CONFIG_HOME once per process; point it at this test's folder too.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("config")));
}

void TempDirTest::TearDown()
{
    // A settings write still under way would go to this test's folder after it is gone.
    FlushIniFileEdits(10000);
    g_strLogFile = m_oldLog;
    if (m_oldXdg.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", m_oldXdg);
}

QByteArray ReadFileBytes(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads the same as an empty one.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

void WriteFileBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        ADD_FAILURE() << "cannot write " << path.toStdString();
    f.write(bytes);
}

QByteArray FromHex(const char* hex)
{
    QByteArray s(hex);
    s.replace(' ', "");
    s.replace('\n', "");
    // An odd digit count gets a leading zero: "1 23" becomes the bytes 01 23.
    return QByteArray::fromHex(s);
}
