#pragma once
// Helpers of the settings tests: a scoped environment variable, a fixture whose profile lives
// in the test's own folder, and an independent writer and reader of the "Proxy" archive.

#include "support/TestSupport.h"

#include <QSettings>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <cstring>
#include <optional>

class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : m_name(name), m_old(qgetenv(name)), m_hadOld(qEnvironmentVariableIsSet(name))
    {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_hadOld)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    QByteArray m_old;
    bool m_hadOld;
};

class SettingsTest : public TempDirTest
{
protected:
    QString ConfigDir() const { return Path(QStringLiteral("config/QEL")); }
    QString IniPath() const { return ConfigDir() + QStringLiteral("/Orvo.ini"); }
    QString KeyPath() const { return ConfigDir() + QStringLiteral("/Orvo.key"); }

    // Values are put in and read back through a plain QSettings on the expected file.
    void Store(const QString& key, const QVariant& value)
    {
        QSettings s(IniPath(), QSettings::IniFormat);
        s.setValue(key, value);
    }
    QVariant Stored(const QString& key) const
    {
        QSettings s(IniPath(), QSettings::IniFormat);
        return s.value(key);
    }
    QString LogText() const { return QString::fromLatin1(ReadFileBytes(Path(QStringLiteral("Orvo.log")))); }

    // The program never reads the user's proxy variables in these tests.
    ScopedEnv m_env[5] = {{"http_proxy", nullptr}, {"HTTPS_PROXY", nullptr}, {"https_proxy", nullptr},
                          {"ALL_PROXY", nullptr}, {"all_proxy", nullptr}};
    ScopedEnv m_servers[4] = {{"ORVO_GIS_SERVER", nullptr}, {"ORVO_VER_SERVER", nullptr},
                              {"ORVO_PHOTO_SERVER", nullptr}, {"ORVO_TILE_SERVER", nullptr}};
};

// The "Proxy" archive's fields; strings as their stored Windows-1251 bytes.
struct ProxyFields
{
    int32_t useProxy = 1;
    int32_t port = 8080;
    QByteArray user = "\xC8\xE2\xE0\xED";              // "Иван"
    QByteArray password = "p@ss \xEF\xE0\xF0\xEE\xEB\xFC";  // "p@ss пароль"
    QByteArray address = "192.168.7.1";
    int32_t shared = 1;
    QByteArray orgAccount = "Acme";
    QByteArray orgPassword = "org-secret";
    int32_t authUser = 1;
    QByteArray userLogin = "op1";
    QByteArray userPassword = "user-secret";
    int32_t theme = 2;
    int32_t reserved = 555;
    double thinning = 42.25;
};

// Writes the archive the way the stored format's table gives it (little-endian numbers,
// strings with the one-byte length prefix, or 0xFF and a 16-bit length).
class ProxyWriter
{
public:
    void U32(uint32_t v) { Raw(&v, 4); }
    void I32(int32_t v) { Raw(&v, 4); }
    void F64(double v) { Raw(&v, 8); }
    void Str(const QByteArray& s)
    {
        if (s.size() < 255)
            m_bytes += char(uint8_t(s.size()));
        else
        {
            m_bytes += char(0xFF);
            uint16_t n = uint16_t(s.size());
            Raw(&n, 2);
        }
        m_bytes += s;
    }
    QByteArray Bytes() const { return m_bytes; }

private:
    void Raw(const void* p, int n) { m_bytes.append(static_cast<const char*>(p), n); }
    QByteArray m_bytes;
};

inline QByteArray WriteProxyFixture(uint32_t version, const ProxyFields& f)
{
    ProxyWriter w;
    w.U32(version);
    if (version >= 1)
    {
        w.I32(f.useProxy);
        w.I32(f.port);
        w.Str(f.user);
        w.Str(f.password);
    }
    if (version >= 2)
        w.Str(f.address);
    if (version >= 3)
    {
        w.I32(f.shared);
        w.Str(f.orgAccount);
        w.Str(f.orgPassword);
    }
    if (version >= 4)
    {
        w.I32(f.authUser);
        w.Str(f.userLogin);
        w.Str(f.userPassword);
    }
    if (version >= 5)
        w.I32(f.theme);
    if (version >= 6)
        w.I32(f.reserved);
    if (version >= 7)
        w.F64(f.thinning);
    return w.Bytes();
}

// Reads a saved archive back field by field; passwords come back as their stored bytes.
struct SavedProxy
{
    uint32_t version = 0;
    ProxyFields f;
    bool complete = false;  // every field present and nothing after them
};

inline SavedProxy ReadSavedProxy(const QByteArray& b)
{
    SavedProxy out;
    qsizetype pos = 0;
    auto raw = [&](void* p, int n) {
        if (pos + n > b.size())
            return false;
        std::memcpy(p, b.constData() + pos, size_t(n));
        pos += n;
        return true;
    };
    auto str = [&](QByteArray& s) {
        uint8_t n8;
        if (!raw(&n8, 1))
            return false;
        qsizetype n = n8;
        if (n8 == 0xFF)
        {
            uint16_t n16;
            if (!raw(&n16, 2))
                return false;
            n = n16;
        }
        if (pos + n > b.size())
            return false;
        s = b.mid(pos, n);
        pos += n;
        return true;
    };
    ProxyFields& f = out.f;
    out.complete = raw(&out.version, 4) && raw(&f.useProxy, 4) && raw(&f.port, 4) && str(f.user) &&
                   str(f.password) && str(f.address) && raw(&f.shared, 4) && str(f.orgAccount) &&
                   str(f.orgPassword) && raw(&f.authUser, 4) && str(f.userLogin) && str(f.userPassword) &&
                   raw(&f.theme, 4) && raw(&f.reserved, 4) && raw(&f.thinning, 8) && pos == b.size();
    return out;
}
