/*
 * Seals and opens short texts with libsodium's secretbox under one key, which is read from a file
 * on first use and then kept in memory until destruction. Sealing and opening both begin by
 * loading the key, but only sealing may create a missing one or replace a damaged one. A new key
 * reaches the member only after its file has been committed, so nothing is sealed under a key that
 * exists in memory alone.
 */
#include "PasswordProtector.h"

#include "AppProfile.h"
#include "core/AtomicFile.h"
#include "core/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

// m_key and the key file hold 32 bytes; a library with another key size stops the build here.
static_assert(crypto_secretbox_KEYBYTES == 32);

namespace {

// Returns true once n bytes have arrived; a shorter file or a read error gives false. bExtra
// reports whether another byte follows, so the caller refuses a 33-byte key file as well as a
// 31-byte one.
bool ReadAll(int fd, unsigned char* buf, size_t n, bool& bExtra)
{
    size_t got = 0;
    while (got < n)
    {
        ssize_t r = ::read(fd, buf + got, n - got);
        // A read interrupted by a signal is repeated, not taken for a damaged file.
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    unsigned char extra;
    ssize_t r;
    do
        r = ::read(fd, &extra, 1);
    while (r < 0 && errno == EINTR);
    bExtra = r > 0;
    return true;
}

}  // namespace

CPasswordProtector::CPasswordProtector(QString strKeyFile) : m_strKeyFile(std::move(strKeyFile))
{
    std::memset(m_key, 0, sizeof m_key);
}

CPasswordProtector::~CPasswordProtector()
{
    sodium_memzero(m_key, sizeof m_key);
}

bool CPasswordProtector::LoadKey(bool bCreate)
{
    if (m_bHaveKey)
        return true;
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0)
    {
        LogMessage("libsodium cannot be initialised\n");
        return false;
    }
    const QByteArray path = QFile::encodeName(m_strKeyFile);
    int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
    {
        bool bExtra = false;
        const bool ok = ReadAll(fd, m_key, sizeof m_key, bExtra) && !bExtra;
        ::close(fd);
        if (ok)
            return m_bHaveKey = true;
        // A short or overlong file has already put bytes into m_key.
        sodium_memzero(m_key, sizeof m_key);
        LogMessage("Password key file %s is damaged\n", qUtf8Printable(m_strKeyFile));
        if (!bCreate)
            return false;
        // Kept aside, never deleted: it may still be the key of some stored value.
        const QString aside = m_strKeyFile + QLatin1Char('.') +
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
        if (!QFile::rename(m_strKeyFile, aside))
        {
            LogMessage("Cannot rename %s aside\n", qUtf8Printable(m_strKeyFile));
            return false;
        }
    }
    else if (errno != ENOENT)
    {
        LogMessage("Cannot open password key file %s: %s\n", qUtf8Printable(m_strKeyFile), strerror(errno));
        return false;
    }
    // Reached when the file was missing or has just been renamed aside, so the name is free for
    // CreateKey.
    return bCreate && CreateKey();
}

bool CPasswordProtector::CreateKey()
{
    const QString dir = QFileInfo(m_strKeyFile).absolutePath();
    if (!MakeOwnerOnlyFolder(dir))
    {
        LogMessage("Cannot create folder %s: %s\n", qUtf8Printable(dir), strerror(errno));
        return false;
    }
    // Written aside and linked into place, so that a second process creating its key at the
    // same moment cannot replace ours: the loser takes the winner's key.
    unsigned char key[sizeof m_key];
    crypto_secretbox_keygen(key);
    CAtomicFile file(m_strKeyFile, 0600);
    const bool ok = file.Open() && file.Write(key, sizeof key) && file.Commit(CAtomicFile::noReplace);
    // Another process linked its key first. Loading with false cannot lead back into CreateKey, so
    // the two methods do not recurse endlessly.
    if (!ok && file.Error() == EEXIST)
    {
        sodium_memzero(key, sizeof key);
        return LoadKey(false);
    }
    if (!ok)
        LogMessage("Cannot write password key file %s: %s\n", qUtf8Printable(m_strKeyFile),
                   qUtf8Printable(file.ErrorString()));
    if (ok)
    {
        std::memcpy(m_key, key, sizeof key);
        m_bHaveKey = true;
    }
    sodium_memzero(key, sizeof key);
    return ok;
}

bool CPasswordProtector::Protect(const QString& strPassword, QByteArray& baProtected)
{
    if (!LoadKey(true))
        return false;
    QByteArray plain = strPassword.toUtf8();
    // The layout is nonce, authentication tag, ciphertext: a password of 5 UTF-8 bytes gives 24 +
    // 16 + 5 = 45 bytes.
    baProtected.resize(qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + plain.size());
    auto* out = reinterpret_cast<unsigned char*>(baProtected.data());
    // A fresh nonce for each call, since secretbox must not reuse one under the same key; the same
    // password sealed twice therefore gives different bytes.
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.constData()),
                          size_t(plain.size()), out, m_key);
    sodium_memzero(plain.data(), size_t(plain.size()));
    return true;
}

bool CPasswordProtector::Unprotect(const QByteArray& baProtected, QString& strPassword)
{
    constexpr qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // The size test keeps the subtraction below from going negative; exactly 40 bytes is a sealed
    // empty text.
    if (baProtected.size() < overhead || !LoadKey(false))
        return false;
    const auto* in = reinterpret_cast<const unsigned char*>(baProtected.constData());
    QByteArray plain(baProtected.size() - overhead, '\0');
    // The tag is verified here; on a mismatch strPassword keeps its old value.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), in + crypto_secretbox_NONCEBYTES,
                                   size_t(baProtected.size()) - crypto_secretbox_NONCEBYTES, in, m_key) != 0)
        return false;
    strPassword = QString::fromUtf8(plain);
    sodium_memzero(plain.data(), size_t(plain.size()));
    return true;
}
