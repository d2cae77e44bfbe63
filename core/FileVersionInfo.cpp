/*
 * Builds a version record either from compiled-in build constants or from a small text manifest.
 * Read clears the object, fills a local record, and copies it to the members only after every
 * check has passed, so a failed read leaves the object reset.
 */
#include "FileVersionInfo.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstring>

namespace {

constexpr uint32_t kStrucVersion = 0x00010000;
constexpr uint32_t kFileTypeApp = 1;
constexpr qint64 kMaxManifest = 4096;

bool ParseVersion(const QString& text, uint32_t& ms, uint32_t& ls)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    uint32_t v[4];
    for (int i = 0; i < 4; ++i)
    {
        bool ok = false;
        const uint n = parts[i].toUInt(&ok, 10);
        // A part above 65535 would lose high bits or overlap its neighbour when packed.
        if (!ok || n > 0xFFFF)
            return false;
        v[i] = n;
    }
    ms = (v[0] << 16) | v[1];
    ls = (v[2] << 16) | v[3];
    return true;
}

bool IsRunningProgram(const QString& path)
{
    // Both paths are resolved through symbolic links, so a link to the running program matches
    // too. The isEmpty test keeps two unresolved, empty paths from comparing equal.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString file = QFileInfo(path).canonicalFilePath();
    return !self.isEmpty() && self == file;
}

}  // namespace

void CFileVersionInfo::Reset()
{
    m_strFileName.clear();
    m_dwTranslation = 0;
    std::memset(&m_fixed, 0, sizeof m_fixed);
}

bool CFileVersionInfo::Read(const QString& path)
{
    Reset();
    VS_FIXEDFILEINFO fixed;
    std::memset(&fixed, 0, sizeof fixed);
    if (IsRunningProgram(path))
    {
        fixed.dwFileVersionMS = (uint32_t(ORVO_VERSION_MAJOR) << 16) | uint32_t(ORVO_VERSION_MINOR);
        fixed.dwFileVersionLS = (uint32_t(ORVO_VERSION_PATCH) << 16) | uint32_t(ORVO_VERSION_BUILD);
        fixed.dwProductVersionMS = fixed.dwFileVersionMS;
        fixed.dwProductVersionLS = fixed.dwFileVersionLS;
    }
    else
    {
        if (!QFileInfo(path).isFile())
            return false;
        QFile manifest(ManifestPath(path));
        if (!manifest.open(QIODevice::ReadOnly) || manifest.size() > kMaxManifest)
            return false;
        const QStringList lines = QString::fromUtf8(manifest.readAll()).split(QLatin1Char('\n'));
        if (!ParseVersion(lines.value(0), fixed.dwFileVersionMS, fixed.dwFileVersionLS))
            return false;
        // value(1) gives an empty string when there is no second line, and trimming also removes a
        // carriage return.
        const QString product = lines.value(1).trimmed();
        if (product.isEmpty())
        {
            fixed.dwProductVersionMS = fixed.dwFileVersionMS;
            fixed.dwProductVersionLS = fixed.dwFileVersionLS;
        }
        else if (!ParseVersion(product, fixed.dwProductVersionMS, fixed.dwProductVersionLS))
        {
            return false;
        }
    }
    fixed.dwSignature = kSignature;
    fixed.dwStrucVersion = kStrucVersion;
    fixed.dwFileType = kFileTypeApp;
    m_fixed = fixed;
    m_dwTranslation = kTranslation;
    m_strFileName = path;
    return true;
}
