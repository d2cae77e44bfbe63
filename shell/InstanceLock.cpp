#include "InstanceLock.h"

#include "AppProfile.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

QString CInstanceLock::DefaultDir()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath() + QStringLiteral("/orvo-") + qEnvironmentVariable("USER");
    return dir;
}

CInstanceLock::CInstanceLock(const QString& dir) : m_strDir(dir.isEmpty() ? DefaultDir() : dir)
{
    MakeOwnerOnlyFolder(m_strDir);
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
