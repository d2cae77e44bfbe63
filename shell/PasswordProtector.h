#pragma once
// Protects stored passwords for the current user: libsodium's secretbox under a random key
// kept in an owner-only file. The protected form is the 24-byte nonce followed by the sealed
// UTF-8 text. Nothing here ever writes a password or the key to the log.

#include <QByteArray>
#include <QString>

class CPasswordProtector
{
public:
    // strKeyFile: the key file (created on the first Protect when missing).
    explicit CPasswordProtector(QString strKeyFile);
    CPasswordProtector(const CPasswordProtector&) = delete;
    CPasswordProtector& operator=(const CPasswordProtector&) = delete;
    ~CPasswordProtector();

    // FALSE when no key can be read or created.
    bool Protect(const QString& strPassword, QByteArray& baProtected);
    // FALSE when there is no key, or the bytes were not sealed with it or were damaged.
    bool Unprotect(const QByteArray& baProtected, QString& strPassword);

private:
    bool LoadKey(bool bCreate);
    [[nodiscard]] bool CreateKey();

    QString m_strKeyFile;
    unsigned char m_key[32];
    bool m_bHaveKey = false;
};
