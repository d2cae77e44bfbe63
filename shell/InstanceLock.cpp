#include "InstanceLock.h"

#include "AppProfile.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

#include "core/Log.h"

#include <sys/stat.h>
#include <unistd.h>

namespace
{
QString FallbackDir()
{
    return QDir::tempPath() + QStringLiteral("/orvo-") + qEnvironmentVariable("USER");
}

// A folder in the shared temporary folder may have been made by someone else, to hold or
// watch the lock: only this user's own folder, closed to everyone else, is used.
bool IsOwnPrivateFolder(const QString& dir)
{
    struct stat st{};
    if (::lstat(QFile::encodeName(dir).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}
}  // namespace

QString CInstanceLock::DefaultDir()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = FallbackDir();
    return dir;
}

CInstanceLock::CInstanceLock(const QString& dir) : m_strDir(dir.isEmpty() ? DefaultDir() : dir)
{
    MakeOwnerOnlyFolder(m_strDir);
    if (m_strDir == FallbackDir() && !IsOwnPrivateFolder(m_strDir))
    {
        LogMessage("The lock folder %s is not this user's own private folder; it is not used\n", qUtf8Printable(m_strDir));
        m_dwError = 5;  // access denied
        return;
    }
    m_pLock = std::make_unique<QLockFile>(QDir(m_strDir).filePath(QString::fromLatin1(c_szInstanceName) + QStringLiteral(".lock")));
    // A running program holds it however long it runs; only a dead holder's lock is stale.
    m_pLock->setStaleLockTime(0);
    if (m_pLock->tryLock(0))
        return;
    m_dwError = m_pLock->error() == QLockFile::LockFailedError ? ERROR_ALREADY_EXISTS : 5;  // 5: access denied
    m_pLock.reset();
}

CInstanceLock::~CInstanceLock()
{
    Close();
}

bool CInstanceLock::IsHeld() const
{
    return m_pLock && m_pLock->isLocked();
}

void CInstanceLock::Close()
{
    if (m_pLock)
        m_pLock->unlock();
    m_pLock.reset();
}
