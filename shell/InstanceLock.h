#pragma once
// The single-instance test: a lock file of the current user's that the first running program
// holds. A second start finds it held and records ERROR_ALREADY_EXISTS (183), as the start-up
// expects of the named mutex it replaces. A lock left by a program that died is taken over.

#include <QString>
#include <cstdint>
#include <memory>

class QLockFile;

inline constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr char c_szInstanceName[] = "{BE540E3F-5E5B-4299-9EA5-70D7DBBE1BB9}";

class CInstanceLock
{
public:
    // Takes the lock in dir (the user's runtime folder when empty).
    explicit CInstanceLock(const QString& dir = QString());
    ~CInstanceLock();
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    // 0 when this process holds the lock, ERROR_ALREADY_EXISTS when another one does, another
    // non-zero value when the lock file could not be used at all.
    uint32_t GetError() const { return m_dwError; }
    bool IsHeld() const;
    // Gives the lock up early, so that a program started by this one can take it.
    void Close();
    // The folder of the lock and of the running program's local socket.
    QString GetDir() const { return m_strDir; }
    static QString DefaultDir();

private:
    QString m_strDir;
    std::unique_ptr<QLockFile> m_pLock;
    uint32_t m_dwError = 0;
};
