#pragma once
// Shared helpers of the test executables: a per-test temporary directory, a pinned time zone
// and an injected clock.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Sets TZ for its lifetime and restores the previous value.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* tz);
    ~ScopedTimeZone();

private:
    std::string m_old;
    bool m_hadOld;
};

// Pins CTime32::GetCurrentTime for its lifetime.
class ScopedClock
{
public:
    explicit ScopedClock(int32_t now);
    ~ScopedClock();
    void Set(int32_t now);

private:
    int32_t m_now;
};

// Points TMPDIR (the system's temporary folder) at a folder, created when missing, for its
// lifetime, so that temporary files a test leaves behind show there.
class ScopedTempFolder
{
public:
    explicit ScopedTempFolder(const QString& path);
    ~ScopedTempFolder();
    ScopedTempFolder(const ScopedTempFolder&) = delete;
    ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

private:
    QByteArray m_old;
};

// A fixture whose tests each run in their own temporary directory, with the settings and the
// program log redirected inside it.
class TempDirTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    QString Dir() const { return m_dir.path(); }

    QTemporaryDir m_dir;

private:
    QString m_oldLog;
    QByteArray m_oldXdg;
};

// A child program's arguments as exec takes them: the program and its arguments in the
// locale's encoding, kept by the object, behind a null-ended list of pointers.
class ExecArgs
{
public:
    ExecArgs(const QByteArray& program, const QStringList& args);
    ExecArgs(const ExecArgs&) = delete;
    ExecArgs& operator=(const ExecArgs&) = delete;
    char* const* Argv() const { return m_pointers.data(); }

private:
    std::vector<QByteArray> m_bytes;
    std::vector<char*> m_pointers;
};

QByteArray ReadFileBytes(const QString& path);
void WriteFileBytes(const QString& path, const QByteArray& bytes);
QByteArray FromHex(const char* hex);  // spaces are ignored
