#pragma once
// The version list "Versions.htm" of the version server and the version values it carries.

#include "core/Time32.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

// A file version as two 32-bit words: a.b in the high word, c.d in the low one.
struct CFileVersion
{
    uint32_t dwMS = 0;
    uint32_t dwLS = 0;
};

// True when A is not older than B (high words first, unsigned; equal versions give true).
bool IsVersionAtLeast(const CFileVersion& a, const CFileVersion& b);
// "a.b.c.d", each number taken modulo 65536; the numbers are read as the C library reads them.
CFileVersion ParseProgramVersion(const QString& text);
QString FormatProgramVersion(const CFileVersion& v);
// "a.b" as a × 65536 + b, the form the names dictionary stores.
uint32_t ParseDictVersion(const QString& text);
// "d.m.y h:m:s" in the service's time zone, fixed UTC+3 whatever the local zone is; a year
// below 2000 gets 2000 added. Nothing when the fields do not make a time.
std::optional<CTime32> ParseGeoStamp(const QString& text);

class CVersionList
{
public:
    // The list as read: lines are joined without their line feeds.
    explicit CVersionList(const QByteArray& text);

    // The text between the first two double quotes after the key's first occurrence; false
    // when the key is absent or not followed by two quotes.
    bool Find(const QString& key, QString& value) const;

private:
    QString m_strText;
};
