#pragma once
// Version of a program file. Linux executables carry no version resource: the running program
// reports the version compiled in from the build, and any other file (a downloaded component,
// a new program waiting in "NewVer") reports the version in its manifest, a text file beside it
// named "<file>.version" whose first line is "major.minor.build.revision" and whose optional
// second line is the product version in the same form (the file version when absent).

#include <QString>
#include <cstdint>

// The fixed file information record of a version resource.
struct VS_FIXEDFILEINFO
{
    uint32_t dwSignature;  // 0xFEEF04BD when present
    uint32_t dwStrucVersion;
    uint32_t dwFileVersionMS;
    uint32_t dwFileVersionLS;
    uint32_t dwProductVersionMS;
    uint32_t dwProductVersionLS;
    uint32_t dwFileFlagsMask;
    uint32_t dwFileFlags;
    uint32_t dwFileOS;
    uint32_t dwFileType;
    uint32_t dwFileSubtype;
    uint32_t dwFileDateMS;
    uint32_t dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

class CFileVersionInfo
{
public:
    static constexpr uint32_t kSignature = 0xFEEF04BD;
    // Russian, code page 1251: what the program's resources declared.
    static constexpr uint32_t kTranslation = 0x04E30419;

    CFileVersionInfo() { Reset(); }
    ~CFileVersionInfo() { Reset(); }

    // True with every field filled; false with the object empty when the file or its
    // manifest cannot be read or the manifest is malformed.
    bool Read(const QString& path);
    void Reset();

    bool HasFixedInfo() const { return m_fixed.dwSignature == kSignature; }
    const VS_FIXEDFILEINFO& GetFixedInfo() const { return m_fixed; }
    uint32_t GetFileVersionMS() const { return m_fixed.dwFileVersionMS; }
    uint32_t GetFileVersionLS() const { return m_fixed.dwFileVersionLS; }
    uint32_t GetProductVersionMS() const { return m_fixed.dwProductVersionMS; }
    uint32_t GetProductVersionLS() const { return m_fixed.dwProductVersionLS; }
    uint32_t GetTranslation() const { return m_dwTranslation; }  // language low, code page high
    QString GetFileName() const { return m_strFileName; }

    static QString ManifestPath(const QString& path) { return path + QStringLiteral(".version"); }

private:
    QString m_strFileName;
    uint32_t m_dwTranslation;
    VS_FIXEDFILEINFO m_fixed;
};
